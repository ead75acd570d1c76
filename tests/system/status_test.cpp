// Status: the kind and the wall's code a failure carries, from the code the
// wall names or from the system's error number.
#include "system/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace graffito {
namespace {

TEST(Status, SuccessHasNoKindCodeOrReason) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.kind(), Status::Kind::kOk);
  EXPECT_EQ(ok.code(), 0);
  EXPECT_TRUE(ok.reason().empty());
}

TEST(Status, TheKindFollowsFromTheCodeOrTheSystemsError) {
  struct Case {
    Status status;
    Status::Kind kind;
    int code;
  };
  const Case cases[] = {
      {Status::WithCode(kFileNotFound, "x"), Status::Kind::kNotFound, 53},
      {Status::WithCode(kInputPastEnd, "x"), Status::Kind::kCorruption, 62},
      {Status::WithCode(kNotANumber, "x"), Status::Kind::kCorruption, 13},
      {Status::WithCode(kFileTooLarge, "x"), Status::Kind::kTooLarge, 7},
      {Status::InvalidArgument("x"), Status::Kind::kInvalidArgument, 5},
      {Status::FromErrno("x", ENOENT), Status::Kind::kNotFound, 53},
      {Status::FromErrno("x", ENOTDIR), Status::Kind::kPathNotFound, 76},
      {Status::FromErrno("x", EDQUOT), Status::Kind::kDiskFull, 61},
      {Status::FromErrno("x", EFBIG), Status::Kind::kDiskFull, 61},
      {Status::FromErrno("x", EROFS), Status::Kind::kPermissionDenied, 70},
      {Status::FromErrno("x", EIO), Status::Kind::kIOError, 57},
      {Status::Failed("no error number"), Status::Kind::kIOError, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.reason());
    EXPECT_FALSE(c.status.ok());
    EXPECT_EQ(c.status.kind(), c.kind);
    EXPECT_EQ(c.status.code(), c.code);
  }
  // Where a file is written, a missing name is a missing folder.
  EXPECT_EQ(CodeForErrno(ENOENT, false), kPathNotFound);
  const Status s = Status::FromErrno("WALL.DAT: cannot write", ENOSPC);
  EXPECT_TRUE(s.IsDiskFull());
  EXPECT_EQ(s.error(), ENOSPC);
  EXPECT_EQ(s.reason(), "WALL.DAT: cannot write: No space left on device");
}

}  // namespace
}  // namespace graffito
