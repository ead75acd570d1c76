// The data directory's links against the kernel's: the input builds a tree
// of folders, files and symbolic links (to files and to folders, relative
// with `..` and `.`, absolute, dangling, in loops) in a scratch folder, and
// the door writes WALL.DAT through it. Where the kernel's realpath finds a
// regular file the write must land in exactly that file; whenever the
// write succeeds, the kernel reads the written bytes through the door's
// name; no link is ever replaced.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "files/datafile.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using graffito::files::DataDir;

// The tree lies this deep in the scratch folder, deeper than any chain of
// at most kMaxLinks links with kMaxUps `..` each can climb, so nothing the
// door writes can land outside the scratch folder.
constexpr int kDepth = 64;
constexpr int kMaxLinks = 8;
constexpr int kMaxUps = 3;

const char* const kNames[] = {"a", "b", "c", "WALL.DAT"};

std::string Name(FuzzedDataProvider& in) { return kNames[in.ConsumeIntegralInRange(0, 3)]; }

// A path of one to three names below the tree's root.
std::string Place(FuzzedDataProvider& in) {
  std::string p = Name(in);
  for (int n = in.ConsumeIntegralInRange(0, 2); n > 0; --n) p += "/" + Name(in);
  return p;
}

// A link's target: names, `.` and at most kMaxUps `..`, relative or from
// the tree's root.
std::string Target(FuzzedDataProvider& in, const fs::path& root) {
  std::string t = in.ConsumeBool() ? root.string() + "/" : "";
  int ups = 0;
  const int parts = in.ConsumeIntegralInRange(1, 5);
  for (int i = 0; i < parts; ++i) {
    if (i > 0) t += "/";
    const int pick = in.ConsumeIntegralInRange(0, 5);
    if (pick == 4 && ups < kMaxUps) {
      t += "..";
      ++ups;
    } else if (pick == 5) {
      t += ".";
    } else {
      t += kNames[pick % 4];
    }
  }
  return t;
}

// The kernel's full resolution of `p`, or nothing.
std::optional<fs::path> RealPath(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

bool IsRegular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  graffito::fuzz::ScratchDir scratch;
  fs::path root = fs::canonical(scratch.path());
  for (int i = 0; i < kDepth; ++i) root /= "d";
  fs::create_directories(root);

  std::vector<std::pair<fs::path, std::string>> links;
  int files = 0;
  for (int step = 0; step < 24 && in.remaining_bytes() > 0; ++step) {
    const fs::path at = root / Place(in);
    std::error_code ec;
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0:
        fs::create_directories(at, ec);
        break;
      case 1:
        if (fs::is_directory(at.parent_path(), ec) && !fs::exists(fs::symlink_status(at, ec)))
          scratch.Write(fs::relative(at, scratch.path()).string(),
                        "file " + std::to_string(++files) + "\r\n");
        break;
      case 2:
        if (links.size() < kMaxLinks && fs::is_directory(at.parent_path(), ec)) {
          const std::string target = Target(in, root);
          if (::symlink(target.c_str(), at.c_str()) == 0) links.emplace_back(at, target);
        }
        break;
    }
  }

  const fs::path name = root / "WALL.DAT";
  const std::optional<fs::path> kernel = RealPath(name);
  const bool kernel_file = kernel && IsRegular(*kernel);
  const std::string written = "written by the door\r\n";
  const bool ok = DataDir(root).WriteLines("WALL.DAT", {"written by the door"}).ok();
  // A file the kernel reaches is the one written, and in full.
  if (kernel_file) {
    FUZZ_CHECK(ok);
    FUZZ_CHECK(graffito::fuzz::ReadBytes(*kernel) == written);
  }
  // Whatever the door wrote, the kernel finds under the door's name.
  if (ok) FUZZ_CHECK(graffito::fuzz::ReadBytes(name) == written);
  // The links are all still there as they were.
  for (const auto& [path, target] : links) {
    std::error_code ec;
    FUZZ_CHECK(fs::is_symlink(fs::symlink_status(path, ec)));
    FUZZ_CHECK(fs::read_symlink(path, ec).string() == target);
  }
  return 0;
}
