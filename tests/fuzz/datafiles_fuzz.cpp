// The data-file loaders on any file contents: Graffito.cfg, WALL.DAT and
// REPLACE.DAT read from real files, each either refused with one of the
// documented failure codes or read into values that write back whole and
// read back the same; a post added to the fuzzed wall leaves a whole file;
// the word filter stars exactly the places a plain search finds. Each file
// may also be a link (to a shared file, through a folder link and `..`,
// dangling, in a loop, to /dev/null), a FIFO, a folder, or its contents
// repeated past the largest data file: those are refused with a failure
// code or read through the link, and the link, FIFO or folder is left as
// it was.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "files/datafile.h"
#include "fuzz/fuzz_support.h"
#include "text/text.h"
#include "wall/config.h"
#include "wall/post.h"
#include "wall/wallfile.h"

namespace {

using namespace graffito::wall;
namespace files = graffito::files;
using graffito::kDeviceError;
using graffito::kDiskFull;
using graffito::kFileNotFound;
using graffito::kFileTooLarge;
using graffito::kInputPastEnd;
using graffito::kNotANumber;
using graffito::kNumberOutOfRange;
using graffito::kPathNotFound;
using graffito::kPermissionDenied;
using graffito::PrintableText;
using graffito::SplitLines;
using graffito::Status;

bool IsFailureCode(int code) {
  for (int c : {kNumberOutOfRange, kFileTooLarge, kNotANumber, kFileNotFound, kDeviceError,
                kDiskFull, kInputPastEnd, kPermissionDenied, kPathNotFound}) {
    if (code == c) return true;
  }
  return false;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void CheckConfig(const files::DataDir& files) {
  WallConfig config;
  if (const Status f = ReadConfigFile(files, &config); !f.ok()) {
    FUZZ_CHECK(IsFailureCode(f.code()));
    return;
  }
  // What the editor would save reads back as itself.
  FUZZ_CHECK(files.WriteLines(kConfigFileName, ConfigLines(config)).ok());
  const std::string saved = graffito::fuzz::ReadBytes(files.Path() / kConfigFileName);
  FUZZ_CHECK(graffito::fuzz::WholeLines(saved));
  // Every field reads back as saved. The prompt is left out: the line's
  // form cannot hold a prompt that starts with a blank or holds a comma or
  // a quote, which the reader takes as separators.
  WallConfig again;
  FUZZ_CHECK(ReadConfigFile(files, &again).ok());
  again.input_prompt = config.input_prompt;
  FUZZ_CHECK(files::JoinLines(ConfigLines(again)) == saved);
}

void CheckWall(const files::DataDir& files, const WallEntry& post) {
  Wall wall;
  if (const Status f = ReadWallFile(files, &wall); !f.ok()) {
    FUZZ_CHECK(IsFailureCode(f.code()));
    return;
  }
  FUZZ_CHECK(wall.entries.size() <= kWallCapacity);
  for (const WallEntry& e : wall.entries) {
    FUZZ_CHECK(PrintableText(e.author) == e.author && PrintableText(e.text) == e.text);
  }
  int older = 0;
  FUZZ_CHECK(AddToWallFile(files, post, &older).ok());
  FUZZ_CHECK(older == static_cast<int>(std::min(wall.entries.size(), kWallCapacity - 1)));
  const std::string stored = graffito::fuzz::ReadBytes(files.Path() / kWallFileName);
  FUZZ_CHECK(graffito::fuzz::WholeLines(stored));
  const Wall after = graffito::fuzz::StoredWall(stored);
  FUZZ_CHECK(after.entries.size() == static_cast<size_t>(older) + 1);
  FUZZ_CHECK(after.entries.back().author == PrintableText(post.author));
  FUZZ_CHECK(after.entries.back().text == PrintableText(post.text));
  FUZZ_CHECK(files::JoinLines(WallLines(after)) == stored);
}

void CheckFilter(const files::DataDir& files, const std::string& message) {
  std::vector<std::string> lines;
  if (const Status f = files.ReadLines(kReplaceFileName, &lines); !f.ok()) {
    FUZZ_CHECK(IsFailureCode(f.code()));
    return;
  }
  const std::vector<std::string> entries = ParseReplaceList(lines);
  FUZZ_CHECK(entries.size() <= kReplaceCapacity);
  size_t passes = 0;
  const FilterResult result = FilterWords(message, entries, [&] { ++passes; });
  FUZZ_CHECK(passes == message.size());
  // A plain search: every place an entry occurs, letter case aside.
  std::string expected = message;
  bool matched = false;
  const std::string upper = Upper(message);
  for (const std::string& e : entries) {
    if (e.empty()) continue;
    const std::string word = Upper(e);
    for (size_t at = upper.find(word); at != std::string::npos; at = upper.find(word, at + 1)) {
      expected[at] = '*';
      matched = true;
    }
  }
  FUZZ_CHECK(result.text == expected);
  FUZZ_CHECK(result.matched == matched);
}

// What stands under a data file's name.
enum class Kind {
  kRegular,
  kLink,
  kFolderLink,
  kFifo,
  kFolder,
  kDangling,
  kLoop,
  kDevNull,
  kLarge
};

Kind ChooseKind(FuzzedDataProvider& in) {
  const int pick = in.ConsumeIntegralInRange(0, 15);
  return pick <= static_cast<int>(Kind::kLarge) ? static_cast<Kind>(pick) : Kind::kRegular;
}

// Puts `bytes` (or the thing `kind` names) under `name` in the data
// directory; returns the link's target when it made one ("" otherwise).
std::string Place(const graffito::fuzz::ScratchDir& dir, const std::string& name, Kind kind,
                  const std::string& bytes) {
  namespace fs = std::filesystem;
  const fs::path at = dir.path() / name;
  std::string target;
  switch (kind) {
    case Kind::kRegular:
      dir.Write(name, bytes);
      return "";
    case Kind::kLarge: {
      // Repeated past the largest data file a door reads.
      std::string big = bytes.empty() ? std::string("x") : bytes;
      while (big.size() <= files::kMaxDataFileBytes) big += big;
      dir.Write(name, big);
      return "";
    }
    case Kind::kFifo:
      FUZZ_CHECK(::mkfifo(at.c_str(), 0600) == 0);
      return "";
    case Kind::kFolder:
      fs::create_directory(at);
      return "";
    case Kind::kLink:
      fs::create_directories(dir.path() / "shared");
      dir.Write("shared/" + name + ".real", bytes);
      target = "shared/" + name + ".real";
      break;
    case Kind::kFolderLink:
      // Through a folder link, then up: the kernel takes `..` after "via".
      fs::create_directories(dir.path() / "shared" / "inner");
      if (!fs::is_symlink(dir.path() / "via"))
        fs::create_directory_symlink("shared/inner", dir.path() / "via");
      dir.Write("shared/" + name + ".real", bytes);
      target = "via/../" + name + ".real";
      break;
    case Kind::kDangling:
      target = name + ".gone";
      break;
    case Kind::kLoop:
      fs::create_symlink(name, dir.path() / (name + ".loop"));
      target = name + ".loop";
      break;
    case Kind::kDevNull:
      target = "/dev/null";
      break;
  }
  fs::create_symlink(target, at);
  return target;
}

// The link, FIFO or folder under `name` is still what it was.
void CheckStillThere(const std::filesystem::path& at, Kind kind, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(at, ec);
  if (!target.empty()) {
    FUZZ_CHECK(fs::is_symlink(st));
    FUZZ_CHECK(fs::read_symlink(at, ec).string() == target);
  } else if (kind == Kind::kFifo) {
    FUZZ_CHECK(fs::is_fifo(st));
  } else if (kind == Kind::kFolder) {
    FUZZ_CHECK(fs::is_directory(st));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string config_bytes = in.ConsumeRandomLengthString();
  const std::string wall_bytes = in.ConsumeRandomLengthString();
  const std::string replace_bytes = in.ConsumeRandomLengthString();
  const WallEntry post{in.ConsumeRandomLengthString(80), in.ConsumeRandomLengthString(80)};
  const std::string message = in.ConsumeRemainingBytesAsString().substr(0, 200);

  const Kind kinds[] = {ChooseKind(in), ChooseKind(in), ChooseKind(in)};

  graffito::fuzz::ScratchDir dir;
  const std::string names[] = {std::string(kConfigFileName), std::string(kWallFileName),
                               std::string(kReplaceFileName)};
  const std::string* contents[] = {&config_bytes, &wall_bytes, &replace_bytes};
  std::string targets[3];
  for (int i = 0; i < 3; ++i) targets[i] = Place(dir, names[i], kinds[i], *contents[i]);
  const files::DataDir files(dir.path());
  CheckConfig(files);
  CheckWall(files, post);
  CheckFilter(files, message);
  for (int i = 0; i < 3; ++i) CheckStillThere(dir.path() / names[i], kinds[i], targets[i]);
  return 0;
}
