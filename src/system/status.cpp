// The outcome of an operation at the system's edge.
#include "system/status.h"

#include <cstring>
#include <utility>

namespace graffito {

Status Status::Failed(std::string reason, int error) {
  Status s;
  s.reason_ = reason.empty() ? std::string("failed") : std::move(reason);
  s.error_ = error;
  return s;
}

Status Status::FromErrno(const std::string& what, int error) {
  return Failed(what + ": " + std::strerror(error), error);
}

}  // namespace graffito
