// The outcome of an operation, its kind and its code.
#include "system/status.h"

#include <cstring>
#include <utility>

namespace graffito {

namespace {

Status::Kind KindOf(int code) {
  switch (code) {
    case kFileNotFound:
      return Status::Kind::kNotFound;
    case kDiskFull:
      return Status::Kind::kDiskFull;
    case kPermissionDenied:
      return Status::Kind::kPermissionDenied;
    case kPathNotFound:
      return Status::Kind::kPathNotFound;
    case kFileTooLarge:
      return Status::Kind::kTooLarge;
    case kNumberOutOfRange:
    case kNotANumber:
    case kInputPastEnd:
      return Status::Kind::kCorruption;
    case kIllegalFunctionCall:
      return Status::Kind::kInvalidArgument;
    default:
      return Status::Kind::kIOError;
  }
}

}  // namespace

int CodeForErrno(int error, bool missing_means_not_found) {
  switch (error) {
    case ENOENT:
      return missing_means_not_found ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermissionDenied;
    default:
      return kDeviceError;
  }
}

Status Status::WithCode(int code, std::string reason, int error) {
  Status s;
  s.kind_ = KindOf(code);
  s.code_ = code;
  s.reason_ = reason.empty() ? std::string("failed") : std::move(reason);
  s.error_ = error;
  return s;
}

Status Status::Failed(std::string reason, int error) {
  return WithCode(error != 0 ? CodeForErrno(error) : kDeviceError, std::move(reason), error);
}

Status Status::FromErrno(const std::string& what, int error) {
  return Failed(what + ": " + std::strerror(error), error);
}

Status FileError(int error, const std::filesystem::path& path, std::string_view what,
                 bool missing_means_not_found) {
  return Status::WithCode(CodeForErrno(error, missing_means_not_found),
                          path.string() + ": " + std::string(what) + ": " + std::strerror(error),
                          error);
}

}  // namespace graffito
