// The data-file loaders on any file contents: Graffito.cfg, WALL.DAT and
// REPLACE.DAT read from real files, each either refused with one of the
// documented failure codes or read into values that write back whole and
// read back the same; a post added to the fuzzed wall leaves a whole file;
// the word filter stars exactly the places a plain search finds.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "wall/config.h"
#include "wall/datafile.h"
#include "wall/post.h"
#include "text/text.h"
#include "wall/wallfile.h"

namespace {

using namespace graffito::wall;
using graffito::PrintableText;
using graffito::SplitLines;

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

void CheckConfig(const DataDir& files) {
  WallConfig config;
  try {
    config = ParseConfig(files.ReadLines(kConfigFileName));
  } catch (const FileFailure& f) {
    FUZZ_CHECK(IsFailureCode(f.code));
    return;
  }
  // What the editor would save reads back as itself.
  files.WriteLines(kConfigFileName, ConfigLines(config));
  const std::string saved = graffito::fuzz::ReadBytes(files.Path() / kConfigFileName);
  FUZZ_CHECK(graffito::fuzz::WholeLines(saved));
  // Every field reads back as saved. The prompt is left out: the line's
  // form cannot hold a prompt that starts with a blank or holds a comma or
  // a quote, which the reader takes as separators.
  WallConfig again = ParseConfig(files.ReadLines(kConfigFileName));
  again.InputPrompt = config.InputPrompt;
  FUZZ_CHECK(JoinLines(ConfigLines(again)) == saved);
}

void CheckWall(const DataDir& files, const WallEntry& post) {
  Wall wall;
  try {
    wall = ParseWall(files.ReadLines(kWallFileName));
  } catch (const FileFailure& f) {
    FUZZ_CHECK(IsFailureCode(f.code));
    return;
  }
  FUZZ_CHECK(wall.entries.size() <= WallCapacity);
  for (const WallEntry& e : wall.entries) {
    FUZZ_CHECK(PrintableText(e.Author) == e.Author && PrintableText(e.Text) == e.Text);
  }
  const int older = AddToWallFile(files, post);
  FUZZ_CHECK(older == static_cast<int>(std::min(wall.entries.size(), WallCapacity - 1)));
  const std::string stored = graffito::fuzz::ReadBytes(files.Path() / kWallFileName);
  FUZZ_CHECK(graffito::fuzz::WholeLines(stored));
  const Wall after = ParseWall(SplitLines(stored, graffito::EndOfFileMark::kFinal));
  FUZZ_CHECK(after.entries.size() == static_cast<size_t>(older) + 1);
  FUZZ_CHECK(after.entries.back().Author == PrintableText(post.Author));
  FUZZ_CHECK(after.entries.back().Text == PrintableText(post.Text));
  FUZZ_CHECK(JoinLines(WallLines(after)) == stored);
}

void CheckFilter(const DataDir& files, const std::string& message) {
  std::vector<std::string> entries;
  try {
    entries = ParseReplaceList(files.ReadLines(kReplaceFileName));
  } catch (const FileFailure& f) {
    FUZZ_CHECK(IsFailureCode(f.code));
    return;
  }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string config_bytes = in.ConsumeRandomLengthString();
  const std::string wall_bytes = in.ConsumeRandomLengthString();
  const std::string replace_bytes = in.ConsumeRandomLengthString();
  const WallEntry post{in.ConsumeRandomLengthString(80), in.ConsumeRandomLengthString(80)};
  const std::string message = in.ConsumeRemainingBytesAsString().substr(0, 200);

  graffito::fuzz::ScratchDir dir;
  dir.Write(std::string(kConfigFileName), config_bytes);
  dir.Write(std::string(kWallFileName), wall_bytes);
  dir.Write(std::string(kReplaceFileName), replace_bytes);
  const DataDir files(dir.path());
  CheckConfig(files);
  CheckWall(files, post);
  CheckFilter(files, message);
  return 0;
}
