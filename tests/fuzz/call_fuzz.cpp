// Whole calls over the fake machine and line: a DOOR32.SYS with a fuzzed
// caller name, level, minutes and emulation; each data file the example's,
// fuzzed or missing; fuzzed caller bytes, sysop keys and carrier loss. The
// call must end the orderly way and leave every file it wrote whole, free of
// control bytes, and no temporary file behind.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_keys.h"
#include "files/datafile.h"
#include "fuzz/fuzz_support.h"
#include "machine/fake_machine.h"
#include "serial/fake_serial.h"
#include "startup/file_exists.h"
#include "startup/startup.h"
#include "support/recording_event_log.h"
#include "system/event_log.h"
#include "wall/config.h"
#include "wall/post.h"
#include "wall/wall.h"
#include "wall/wallfile.h"

namespace {

using namespace graffito;
namespace fs = std::filesystem;

const std::vector<std::string> kDataFiles = {
    std::string(wall::kConfigFileName), std::string(wall::kWallFileName),
    std::string(wall::kReplaceFileName), std::string(wall::kLogFileName)};

// A data file as the call found it: the example's, fuzzed, or missing.
std::optional<std::string> ChooseFile(FuzzedDataProvider& in, const std::string& name) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 1:
      return in.ConsumeRandomLengthString(2048);
    case 2:
      return std::nullopt;
    default:
      if (name == wall::kLogFileName) return std::string();
      return fuzz::ReadBytes(fs::path(GRAFFITO_SOURCE_DIR) / "examples" / name);
  }
}

std::string WithoutLineEnds(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\x1a'; });
  return text;
}

void CheckWrittenFile(const std::string& name, const std::optional<std::string>& before,
                      const std::string& now) {
  if (before && *before == now) return;  // untouched
  if (name == wall::kLogFileName && before && now.rfind(*before, 0) == 0) {
    // Records are only ever appended to the log.
    FUZZ_CHECK(fuzz::WholeLines(std::string_view(now).substr(before->size())));
    return;
  }
  FUZZ_CHECK(fuzz::WholeLines(now));
  if (name == wall::kWallFileName) {
    // A count line, then exactly that many author and text lines.
    const std::vector<std::string> lines = SplitLines(now, EndOfFileMark::kFinal);
    const wall::Wall w = fuzz::StoredWall(now);
    FUZZ_CHECK(lines.size() == 1 + 2 * w.entries.size());
  } else if (name == wall::kConfigFileName) {
    fuzz::StoredConfig(now);
  }
}

// The post a log record written in this call names, as the wall must hold
// it: its author ("Anonymous" when hidden) and text; nothing when the call
// wrote no record.
std::optional<wall::WallEntry> LoggedPost(const std::optional<std::string>& before,
                                          const std::string& now) {
  const std::string old = before.value_or("");
  const std::string added = now.starts_with(old) ? now.substr(old.size()) : now;
  const std::vector<std::string> lines = SplitLines(added, EndOfFileMark::kFinal);
  const std::string wrote = " Wrote a Message";
  if (lines.size() < 4 || !lines[0].starts_with("\xC4\xC4\xCD\xCD Log Opened at ") ||
      !lines[1].ends_with(wrote)) {
    return std::nullopt;
  }
  const std::string name = lines[1].substr(0, lines[1].size() - wrote.size());
  size_t at = 2;
  const bool hidden = lines[at] == name + "'s Message did not Display Author";
  if (hidden) ++at;
  if (at < lines.size() && lines[at].starts_with("Graffito has Dected")) ++at;
  FUZZ_CHECK(at + 1 < lines.size() && lines[at] == "The Message Is:");
  return wall::WallEntry{hidden ? "Anonymous" : name, lines[at + 1]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = WithoutLineEnds(in.ConsumeRandomLengthString(60));
  const int security = in.ConsumeBool() ? 100 : in.ConsumeIntegralInRange<int>(-5, 200);
  // Mostly a few minutes; sometimes any number a drop file could hold.
  const int64_t minutes = in.ConsumeBool()
                              ? in.ConsumeIntegralInRange<int64_t>(-99999999999, 99999999999)
                              : in.ConsumeIntegralInRange<int64_t>(-2, 90);
  const int emulation = in.ConsumeIntegralInRange<int>(0, 2);
  const bool drop_carrier = in.ConsumeBool();
  const std::string sysop_keys = in.ConsumeRandomLengthString(16);
  std::map<std::string, std::optional<std::string>> files;
  for (const std::string& f : kDataFiles) files[f] = ChooseFile(in, f);
  const std::string caller_bytes = in.ConsumeRemainingBytesAsString();

  fuzz::ScratchDir bbs;
  fuzz::ScratchDir door_dir;
  const std::string drop_file =
      bbs.Write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nFUZZ BBS\r\n1\r\n" + name + "\r\n\r\n" +
                                  std::to_string(security) + "\r\n" + std::to_string(minutes) +
                                  "\r\n" + std::to_string(emulation) + "\r\n1\r\n")
          .string();
  for (const auto& [f, bytes] : files) {
    if (bytes) door_dir.Write(f, *bytes);
  }

  FakeMachine machine;
  FakeSerialPort line;
  line.PushInput(caller_bytes);
  // Sysop keys: a byte with the top bit set is Alt with the key of its
  // low seven bits (the hot keys), any other an ordinary key.
  uint64_t at_tick = 18;
  for (const char c : sysop_keys) {
    const auto b = static_cast<uint8_t>(c);
    if (b & 0x80) {
      machine.PushAltKey(kAsciiScan[b & 0x7F], at_tick);
    } else {
      machine.PushKey(BiosKey{b, kAsciiScan[b]}, false, at_tick);
    }
    at_tick += 18;
  }
  // The caller hangs up once everything is typed: at once when asked to,
  // else ten minutes of the call's time later (a chat has no time-out of its
  // own; a real sysop or caller would end it).
  const uint64_t give_up_tick = drop_carrier ? 0 : at_tick + 18 * 600;
  machine.on_tick = [&line, give_up_tick](uint64_t elapsed) {
    if (elapsed >= give_up_tick && line.CharsWaiting() == 0) line.carrier = false;
  };

  const StartupPlan plan = ReadCall(drop_file, PlainFileExists);
  FUZZ_CHECK(plan.ok());
  RecordingEventLog log;
  WallDoor wall_door(door_dir.path(), log);
  FUZZ_CHECK(RunDoor(plan, machine, line, WallIdentity(), wall_door, log) == 0);

  const VideoMemory& video = machine.Video();
  FUZZ_CHECK(video.CursorRow0() >= 0 && video.CursorRow0() < VideoMemory::kRows);
  FUZZ_CHECK(video.CursorCol0() >= 0 && video.CursorCol0() < VideoMemory::kCols);

  // Only the data files, their locks and the wall's backup may be left.
  for (const fs::directory_entry& e : fs::directory_iterator(door_dir.path())) {
    const std::string f = e.path().filename().string();
    const bool lock = f.size() > 6 && f.front() == '.' && f.ends_with(".lock");
    const bool known = files.count(f) != 0 || f == std::string(wall::kWallFileName) + ".bak";
    if (!lock && !known) std::fprintf(stderr, "left behind: %s\n", f.c_str());
    FUZZ_CHECK(lock || known);
  }
  for (const auto& [f, before] : files) {
    const fs::path p = door_dir.path() / f;
    if (!fs::exists(p)) continue;
    CheckWrittenFile(f, before, fuzz::ReadBytes(p));
  }
  // The log's record of a post is written only once the post is on the wall.
  const fs::path log_path = door_dir.path() / std::string(wall::kLogFileName);
  if (fs::exists(log_path)) {
    const auto posted =
        LoggedPost(files[std::string(wall::kLogFileName)], fuzz::ReadBytes(log_path));
    if (posted) {
      const wall::Wall w =
          fuzz::StoredWall(fuzz::ReadBytes(door_dir.path() / std::string(wall::kWallFileName)));
      FUZZ_CHECK(!w.entries.empty());
      FUZZ_CHECK(w.entries.back() == *posted);
    }
  }
  return 0;
}
