// The code of the failure an operation throws, for tests of what the data
// files' operations say when they fail.
#pragma once

#include <functional>

#include "system/status.h"

namespace graffito::testing {

// The code of the Status `operation` throws; 0 when it throws none.
inline int FailureCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Status& f) {
    return f.code();
  }
  return 0;
}

}  // namespace graffito::testing
