// What an operation gave: success, or a failure of some kind with the
// reason for the sysop's log, the system's error number behind it and the
// DOS-style code the wall's failure screen shows.
//
// The Linux edge (the console, the watch socket, the Linux machine and
// line), the door's files (src/files), the wall's file steps, the network
// wall and the web copies answer this way; what an operation makes comes
// back through its last parameter. Nothing throws it: the wall's Guarded
// boundary hands a failed step's Status to the failure screen, and the
// network wall and the web copies log it and go on. The kit's own
// failures go to the application's failure handler.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace graffito {

// The codes of the failures the wall shows as the "Internal Error" of its
// failure screen, as the DOS-era door numbered them.
inline constexpr int kIllegalFunctionCall =
    5;                                        // a value the door cannot take (a setting's mistake)
inline constexpr int kNumberOutOfRange = 6;   // a number beyond the 16-bit field
inline constexpr int kFileTooLarge = 7;       // a file above what may be read whole
inline constexpr int kNotANumber = 13;        // a number expected, other text found
inline constexpr int kFileNotFound = 53;      // a file to open or delete does not exist
inline constexpr int kDeviceError = 57;       // any other error of the system
inline constexpr int kDiskFull = 61;          // no space left (or the file size limit)
inline constexpr int kInputPastEnd = 62;      // a file shorter than its contents say
inline constexpr int kPermissionDenied = 70;  // no permission, or a read-only file system
inline constexpr int kPathNotFound = 76;      // the directory is missing or not a directory

class [[nodiscard]] Status {
 public:
  enum class Kind {
    kOk,
    kNotFound,          // kFileNotFound
    kIOError,           // kDeviceError: anything else the system refused
    kDiskFull,          // kDiskFull
    kPermissionDenied,  // kPermissionDenied
    kPathNotFound,      // kPathNotFound
    kTooLarge,          // kFileTooLarge
    kCorruption,        // kNumberOutOfRange, kNotANumber, kInputPastEnd: a file's contents
    kInvalidArgument,   // kIllegalFunctionCall: a value given that the door cannot take
  };

  // Success.
  Status() = default;
  // A failure for `reason` (never empty), with the system's error number
  // `error` when one caused it (0 when none did); its kind and code follow
  // from the error number (kIOError when there is none).
  static Status Failed(std::string reason, int error = 0);
  // A failure of `what`, said as "`what`: <the system's text for error>".
  static Status FromErrno(const std::string& what, int error = errno);
  // A failure with one of the codes above; its kind follows from the code.
  static Status WithCode(int code, std::string reason, int error = 0);
  // A value the door was given and cannot take (a setting's mistake).
  static Status InvalidArgument(std::string reason) {
    return WithCode(kIllegalFunctionCall, std::move(reason));
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  bool IsIOError() const { return kind_ == Kind::kIOError; }
  bool IsDiskFull() const { return kind_ == Kind::kDiskFull; }
  bool IsPermissionDenied() const { return kind_ == Kind::kPermissionDenied; }
  bool IsPathNotFound() const { return kind_ == Kind::kPathNotFound; }
  bool IsTooLarge() const { return kind_ == Kind::kTooLarge; }
  bool IsCorruption() const { return kind_ == Kind::kCorruption; }
  bool IsInvalidArgument() const { return kind_ == Kind::kInvalidArgument; }
  // The code the wall shows (0 on success).
  int code() const { return code_; }
  // Empty on success.
  const std::string& reason() const { return reason_; }
  // The system's error number, 0 on success or when none caused it.
  int error() const { return error_; }

 private:
  Kind kind_ = Kind::kOk;
  int code_ = 0;
  std::string reason_;
  int error_ = 0;
};

// The code a system error number stands for. ENOENT is a file not found
// where a file is opened or deleted (`missing_means_not_found`); while
// writing it means the directory itself is gone.
int CodeForErrno(int error, bool missing_means_not_found = true);

// The failure of `what` on the file `path` that the system's error `error`
// caused, said as "PATH: WHAT: <the system's text>", with its code
// (CodeForErrno) and the error number kept.
Status FileError(int error, const std::filesystem::path& path, std::string_view what,
                 bool missing_means_not_found = false);

}  // namespace graffito
