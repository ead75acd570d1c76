// Tests of the local screen emulator. The behaviour tables live in topic
// scripts (emulator_scripts/*.txt), each case replayed whole, byte by byte
// and cut at every offset; hostile AVATAR patterns and random bytes check
// the bounds; the shared real art checks invariants, splits and golden
// screens (rewritten only by tools/regen-golden).
//
// Script lines:
//   case NAME                 a fresh emulator (window bottom 23, AVATAR on)
//   avatar off | mono on      emulator settings
//   bottom N                  window bottom N, then a reset
//   window L T R B            SetWindow
//   push "BYTES"              one Feed; escapes \e \r \n \t \b \f \\ \" \xHH
//                             and \^X for control-X (\^V is 22, \^Y is 25)
//   cursor R,C                expected cursor
//   row R "TEXT"              expected row text without trailing blanks
//   text R,C "TEXT"           expected characters from column C on
//   attr R,C HH               expected attribute of a cell (hex)
//   attribute HH              expected current attribute (hex)
#include "doorkit/emulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "doorkit/emulator_art.h"
#include "support/paths.h"
#include "text/cp437.h"

namespace graffito {
namespace {

using testing::SourceDir;

// Everything observable about an emulator and its page.
struct Snapshot {
  std::string page;
  int row = 0, col = 0, hw_row = 0, hw_col = 0, attribute = 0;
  int esc = 0, music = 0, avatar_count = 0, avatar_command = 0, insert = 0;
  std::string avatar_args;
};

Snapshot Take(Emulator& emu) {
  Snapshot s;
  for (int i = 0; i < VideoMemory::kBytes; ++i) {
    s.page.push_back(static_cast<char>(emu.Video().ReadByte(i)));
  }
  const EmulatorState& st = emu.State();
  s.row = st.row;
  s.col = st.column;
  s.hw_row = emu.Video().CursorRow0();
  s.hw_col = emu.Video().CursorCol0();
  s.attribute = st.attribute;
  s.esc = st.esc_state;
  s.music = st.music_state;
  s.avatar_count = st.avatar_count;
  s.avatar_command = st.avatar_command;
  s.insert = st.insert_mode;
  s.avatar_args = st.avatar_args;
  return s;
}

// "" when equal, else what differs first.
std::string Difference(const Snapshot& a, const Snapshot& b) {
  for (int i = 0; i < VideoMemory::kBytes; ++i) {
    if (a.page[static_cast<size_t>(i)] != b.page[static_cast<size_t>(i)]) {
      std::ostringstream os;
      os << (i % 2 ? "attribute" : "character") << " at row " << i / VideoMemory::kRowBytes + 1
         << " column " << (i % VideoMemory::kRowBytes) / 2 + 1;
      return os.str();
    }
  }
  std::ostringstream os;
  auto field = [&os](const char* name, int x, int y) {
    if (x != y && os.tellp() == 0) os << name << " " << x << " vs " << y;
  };
  field("row", a.row, b.row);
  field("column", a.col, b.col);
  field("hardware row", a.hw_row, b.hw_row);
  field("hardware column", a.hw_col, b.hw_col);
  field("attribute", a.attribute, b.attribute);
  field("escape state", a.esc, b.esc);
  field("music state", a.music, b.music);
  field("avatar count", a.avatar_count, b.avatar_count);
  field("avatar command", a.avatar_command, b.avatar_command);
  field("insert mode", a.insert, b.insert);
  if (os.tellp() == 0 && a.avatar_args != b.avatar_args) os << "avatar arguments";
  return os.str();
}

// Cursor inside the window and cell_offset pointing at the cursor cell.
std::string InvariantBroken(const Emulator& emu) {
  const EmulatorState& s = emu.State();
  std::ostringstream os;
  if (s.column < s.left_column || s.column > s.right_column || s.row < s.top_row ||
      s.row > s.bottom_row) {
    os << "cursor " << s.row << "," << s.column << " outside the window";
  } else if (s.cell_offset != (s.row - 1) * 160 + (s.column - 1) * 2) {
    os << "cell offset " << s.cell_offset << " for cursor " << s.row << "," << s.column;
  }
  return os.str();
}

// --- The script format -------------------------------------------------

struct Step {
  enum Kind {
    kPush,
    kAvatarOff,
    kMonoOn,
    kBottom,
    kWindow,
    kCursor,
    kRow,
    kText,
    kAttr,
    kAttribute
  };
  Kind kind = kPush;
  int line = 0;
  std::string bytes;
  int a = 0, b = 0, c = 0, d = 0;
  bool Expectation() const { return kind >= kCursor; }
};

struct ScriptCase {
  std::string file;
  std::string name;
  std::vector<Step> steps;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.file << ".txt " << c.name; }

struct Script {
  std::vector<ScriptCase> cases;
  std::vector<std::string> errors;
};

// Reads a quoted text with escapes from `in`; false when malformed.
bool ReadQuoted(std::istream& in, std::string& out) {
  in >> std::ws;
  if (in.get() != '"') return false;
  out.clear();
  for (int ch = in.get(); ch != EOF; ch = in.get()) {
    if (ch == '"') return true;
    if (ch != '\\') {
      out.push_back(static_cast<char>(ch));
      continue;
    }
    const int e = in.get();
    switch (e) {
      case 'e':
        out.push_back('\x1b');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case '^': {
        const int x = in.get();
        if (x == EOF) return false;
        out.push_back(static_cast<char>(x & 0x1F));
        break;
      }
      case 'x': {
        char hex[3] = {0, 0, 0};
        if (!in.get(hex[0]) || !in.get(hex[1])) return false;
        char* end = nullptr;
        const long v = std::strtol(hex, &end, 16);
        if (end != hex + 2) return false;
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool ReadPosition(std::istream& in, int& row, int& col) {
  char comma = 0;
  return static_cast<bool>(in >> row >> comma >> col) && comma == ',';
}

bool ReadHex(std::istream& in, int& v) {
  return static_cast<bool>(in >> std::hex >> v >> std::dec);
}

bool ParseStep(const std::string& word, std::istringstream& in, Step& step) {
  if (word == "push") {
    step.kind = Step::kPush;
    return ReadQuoted(in, step.bytes);
  }
  if (word == "avatar") {
    std::string v;
    step.kind = Step::kAvatarOff;
    return in >> v && v == "off";
  }
  if (word == "mono") {
    std::string v;
    step.kind = Step::kMonoOn;
    return in >> v && v == "on";
  }
  if (word == "bottom") {
    step.kind = Step::kBottom;
    return static_cast<bool>(in >> step.a);
  }
  if (word == "window") {
    step.kind = Step::kWindow;
    return static_cast<bool>(in >> step.a >> step.b >> step.c >> step.d);
  }
  if (word == "cursor") {
    step.kind = Step::kCursor;
    return ReadPosition(in, step.a, step.b);
  }
  if (word == "row") {
    step.kind = Step::kRow;
    return in >> step.a && ReadQuoted(in, step.bytes);
  }
  if (word == "text") {
    step.kind = Step::kText;
    return ReadPosition(in, step.a, step.b) && ReadQuoted(in, step.bytes);
  }
  if (word == "attr") {
    step.kind = Step::kAttr;
    return ReadPosition(in, step.a, step.b) && ReadHex(in, step.c);
  }
  if (word == "attribute") {
    step.kind = Step::kAttribute;
    return ReadHex(in, step.a);
  }
  return false;
}

Script LoadScripts() {
  Script script;
  const auto dir = SourceDir() / "tests/doorkit/emulator_scripts";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".txt") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) script.errors.push_back("no scripts in " + dir.string());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    const std::string file = path.stem().string();
    for (int number = 1; std::getline(in, line); ++number) {
      std::istringstream words(line);
      std::string word;
      if (!(words >> word) || word[0] == '#') continue;
      const std::string where = file + ".txt:" + std::to_string(number);
      if (word == "case") {
        std::string name;
        if (!(words >> name)) script.errors.push_back(where + ": case without a name");
        script.cases.push_back({file, name, {}});
        continue;
      }
      Step step;
      step.line = number;
      std::string rest;
      if (script.cases.empty() || !ParseStep(word, words, step) || (words >> rest)) {
        script.errors.push_back(where + ": cannot read \"" + line + "\"");
        continue;
      }
      script.cases.back().steps.push_back(step);
    }
  }
  return script;
}

const Script& Scripts() {
  static const Script script = LoadScripts();
  return script;
}

// Builds the emulator the way the door opens it.
struct Bench {
  VideoMemory video;
  Emulator emu{video};
  Bench() {
    emu.SetWindowBottom(23);
    emu.ResetEmulator();
  }
};

// How a push is handed to the emulator in one replay.
enum class Delivery { kWhole, kByteByByte, kCutAt };

void Apply(const Step& step, Emulator& emu, Delivery delivery = Delivery::kWhole, size_t cut = 0) {
  switch (step.kind) {
    case Step::kPush:
      if (delivery == Delivery::kByteByByte) {
        for (char ch : step.bytes) emu.EmulateChar(static_cast<uint8_t>(ch));
        emu.PlaceHardwareCursor();
      } else if (delivery == Delivery::kCutAt) {
        emu.Feed(std::string_view(step.bytes).substr(0, cut));
        emu.Feed(std::string_view(step.bytes).substr(cut));
      } else {
        emu.Feed(step.bytes);
      }
      return;
    case Step::kAvatarOff:
      emu.SetAvatarEnabled(false);
      return;
    case Step::kMonoOn:
      emu.SetMonoScreen(true);
      return;
    case Step::kBottom:
      emu.SetWindowBottom(static_cast<int16_t>(step.a));
      emu.ResetEmulator();
      return;
    case Step::kWindow:
      emu.SetWindow(static_cast<int16_t>(step.a), static_cast<int16_t>(step.b),
                    static_cast<int16_t>(step.c), static_cast<int16_t>(step.d));
      return;
    default:
      return;
  }
}

std::string Shown(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch >= 32 && ch < 127) {
      out.push_back(static_cast<char>(ch));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", ch);
      out += buf;
    }
  }
  return out;
}

// `placed`: the hardware cursor has been placed since the last setting.
void Check(const Step& step, Emulator& emu, bool placed) {
  VideoMemory& v = emu.Video();
  SCOPED_TRACE("script line " + std::to_string(step.line));
  switch (step.kind) {
    case Step::kCursor:
      EXPECT_EQ(emu.Row(), step.a);
      EXPECT_EQ(emu.Column(), step.b);
      if (placed) {
        EXPECT_EQ(v.CursorRow0(), step.a - 1) << "hardware cursor";
        EXPECT_EQ(v.CursorCol0(), step.b - 1) << "hardware cursor";
      }
      return;
    case Step::kRow:
      EXPECT_EQ(Shown(v.RowTextTrimmed(step.a)), Shown(step.bytes));
      return;
    case Step::kText:
      EXPECT_EQ(Shown(v.RowText(step.a).substr(static_cast<size_t>(step.b - 1), step.bytes.size())),
                Shown(step.bytes));
      return;
    case Step::kAttr:
      EXPECT_EQ(v.Attr(step.a, step.b), step.c) << std::hex;
      return;
    case Step::kAttribute:
      EXPECT_EQ(emu.Attribute(), step.a) << std::hex;
      return;
    default:
      return;
  }
}

class EmulatorScript : public ::testing::TestWithParam<ScriptCase> {};

TEST(EmulatorScripts, AllScriptsRead) {
  for (const auto& e : Scripts().errors) ADD_FAILURE() << e;
  EXPECT_FALSE(Scripts().cases.empty());
}

TEST_P(EmulatorScript, ExpectationsHold) {
  Bench b;
  bool placed = false;
  for (const Step& step : GetParam().steps) {
    Apply(step, b.emu);
    if (!step.Expectation()) placed = step.kind == Step::kPush;
    Check(step, b.emu, placed);
    ASSERT_EQ(InvariantBroken(b.emu), "") << "after script line " << step.line;
  }
}

TEST_P(EmulatorScript, SameScreenByteByByte) {
  Bench whole, bytes;
  for (const Step& step : GetParam().steps) {
    Apply(step, whole.emu);
    Apply(step, bytes.emu, Delivery::kByteByByte);
  }
  EXPECT_EQ(Difference(Take(whole.emu), Take(bytes.emu)), "");
}

TEST_P(EmulatorScript, SameScreenWhenAPushIsCutAnywhere) {
  const auto& steps = GetParam().steps;
  Bench reference;
  for (const Step& step : steps) Apply(step, reference.emu);
  const Snapshot expected = Take(reference.emu);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind != Step::kPush) continue;
    for (size_t cut = 1; cut < steps[i].bytes.size(); ++cut) {
      Bench b;
      for (size_t j = 0; j < steps.size(); ++j) {
        Apply(steps[j], b.emu, j == i ? Delivery::kCutAt : Delivery::kWhole, cut);
      }
      ASSERT_EQ(Difference(expected, Take(b.emu)), "")
          << "push at line " << steps[i].line << " cut after byte " << cut;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  std::string name = info.param.file + "_" + info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Topics, EmulatorScript, ::testing::ValuesIn(Scripts().cases), CaseName);

// --- Patterns and bounds ------------------------------------------------

std::string RepeatPattern(const std::string& body, int times) {
  return std::string("\x16\x19") + static_cast<char>(body.size()) + body + static_cast<char>(times);
}

TEST(EmulatorPatterns, EmbeddedRepeatsExpandInsideCopies) {
  // The outer copies each hold an inner ^V^Y, expanded in turn.
  const std::string inner = RepeatPattern("x", 2) + "-";
  EXPECT_EQ(ExpandPattern(RepeatPattern(inner, 3)).bytes, "xx-xx-xx-");
  const ExpandedPattern cut = ExpandPattern("ab\x16\x19\x05z");
  EXPECT_EQ(cut.bytes, "ab\x16\x19\x05z");
  EXPECT_EQ(cut.literal_from, 2u);
}

TEST(EmulatorPatterns, NestedExpansionIsCapped) {
  // Each level multiplies by 255: unbounded, this would be 255^40 bytes.
  std::string p = "x";
  for (int level = 0; level < 40 && p.size() + 4 <= 255; ++level) p = RepeatPattern(p, 255);
  const ExpandedPattern e = ExpandPattern(p);
  EXPECT_LE(e.bytes.size(), kMaxPatternOutput + 255);
  EXPECT_EQ(e.bytes.find('\x16'), std::string::npos);

  Bench b;
  b.emu.Feed(RepeatPattern(p, 255) + "\r\nok");
  EXPECT_EQ(InvariantBroken(b.emu), "");
  EXPECT_EQ(b.emu.State().esc_state, 0);
  EXPECT_EQ(b.emu.Video().RowTextTrimmed(b.emu.Row()), "ok");
}

TEST(EmulatorPatterns, PlaybackStopsAfterTheCap) {
  // 255 passes of 256 bytes would print 65280 characters; the cap lets
  // 255 * 255 = 65025 through. On a one-row window the cursor column shows
  // the count modulo 80: 65025 leaves it at 66, 65280 would at 1.
  Bench b;
  b.emu.SetWindow(1, 1, 80, 1);
  b.emu.Feed(RepeatPattern(RepeatPattern("x", 255) + "z", 255));
  EXPECT_EQ(b.emu.Column(), 65025 % 80 + 1);
  EXPECT_EQ(b.emu.State().esc_state, 0);
}

TEST(EmulatorBounds, MusicTextDoesNotGrowWithoutLimit) {
  Bench b;
  b.emu.Feed("\x1b[MF" + std::string(100000, 'C'));
  EXPECT_LE(b.emu.State().music_text.size(), 255u);
  b.emu.Feed("\x0eok");
  EXPECT_EQ(b.emu.Video().RowTextTrimmed(1), "ok");
}

TEST(EmulatorBounds, RandomBytesKeepTheInvariantsAndSplitFreely) {
  // Bytes drawn mostly from the codes the parser knows, so that sequences
  // of every kind start, nest and break off.
  const std::string alphabet =
      "\x1b[;0123456789HfABCDsuJKmnM?F\x0e\x16\x19\x01\x08\x09\x0a"
      "\x0b\x0c\x0d\x0e\x19\x08\x0d\x0axyz\xdb\x07";
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
      bytes.push_back(rng() % 4 == 0 ? static_cast<char>(rng() % 256)
                                     : alphabet[rng() % alphabet.size()]);
    }
    Bench whole, pieces;
    whole.emu.Feed(bytes);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min<size_t>(1 + rng() % 9, bytes.size() - at);
      pieces.emu.Feed(std::string_view(bytes).substr(at, n));
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(InvariantBroken(pieces.emu), "");
      at += n;
    }
    ASSERT_EQ(Difference(Take(whole.emu), Take(pieces.emu)), "") << "round " << round;
  }
}

// --- Real art -----------------------------------------------------------

const std::vector<testing::ArtFile>& Art() {
  static const std::vector<testing::ArtFile> art = testing::LoadArt();
  return art;
}

struct ArtBench : Bench {
  explicit ArtBench(const testing::ArtFile& f) { emu.SetAvatarEnabled(f.avatar); }
};

TEST(EmulatorArt, EveryFileKeepsTheInvariantsAtEveryByte) {
  GRAFFITO_SKIP_WITHOUT_SHARED("art");
  ASSERT_FALSE(Art().empty()) << "no art under " << testing::SharedDir();
  for (const auto& f : Art()) {
    ArtBench b(f);
    // The whole file, SAUCE record included: arbitrary bytes must be safe.
    for (size_t i = 0; i < f.bytes.size(); ++i) {
      b.emu.EmulateChar(static_cast<uint8_t>(f.bytes[i]));
      const std::string broken = InvariantBroken(b.emu);
      ASSERT_EQ(broken, "") << f.name << " at byte " << i;
    }
  }
}

TEST(EmulatorArt, SameScreenHoweverTheBytesAreCut) {
  GRAFFITO_SKIP_WITHOUT_SHARED("art");
  std::mt19937 rng(7);
  for (const auto& f : Art()) {
    const std::string_view body = testing::ArtBody(f.bytes);
    ArtBench reference(f);
    reference.emu.Feed(body);
    const Snapshot expected = Take(reference.emu);

    ArtBench bytes(f), chunks(f);
    for (size_t i = 0; i < body.size(); ++i) bytes.emu.Feed(body.substr(i, 1));
    for (size_t at = 0; at < body.size();) {
      const size_t n = 1 + rng() % 64;
      chunks.emu.Feed(body.substr(at, n));
      at += n;
    }
    EXPECT_EQ(Difference(expected, Take(bytes.emu)), "") << f.name << ": cut at every byte";
    EXPECT_EQ(Difference(expected, Take(chunks.emu)), "") << f.name << ": random pieces";

    // Single cuts: every offset of small files, a spread of them in big ones.
    const size_t step = std::max<size_t>(1, body.size() / 24);
    for (size_t cut = 1; cut < body.size(); cut += step) {
      ArtBench b(f);
      b.emu.Feed(body.substr(0, cut));
      b.emu.Feed(body.substr(cut));
      ASSERT_EQ(Difference(expected, Take(b.emu)), "") << f.name << " cut after byte " << cut;
    }
  }
}

// The golden form of a screen: the cursor, the rows as UTF-8 (NUL shown as
// U+2400 to keep it apart from a blank), then every attribute in hex.
std::string GoldenText(Emulator& emu) {
  std::ostringstream os;
  os << "cursor " << emu.Row() << "," << emu.Column() << " attribute " << std::hex
     << int{emu.Attribute()} << std::dec << "\n";
  VideoMemory& v = emu.Video();
  for (int r = 1; r <= VideoMemory::kRows; ++r) {
    std::string line;
    for (int c = 1; c <= VideoMemory::kCols; ++c) {
      const uint8_t ch = v.Char(r, c);
      AppendUtf8(line, ch == 0 ? U'\u2400' : Cp437ToUnicode(ch));
    }
    os << line << "\n";
  }
  for (int r = 1; r <= VideoMemory::kRows; ++r) {
    char buf[3];
    for (int c = 1; c <= VideoMemory::kCols; ++c) {
      std::snprintf(buf, sizeof buf, "%02x", v.Attr(r, c));
      os << buf;
    }
    os << "\n";
  }
  return os.str();
}

// Colour and cursor work, control glyphs with clearing, saved positions,
// and two AVATAR pieces.
const char* const kGoldenFiles[] = {"al_43-nslv1.ans", "icy_font_art1.ans", "icy_NAUWH-VN.ANS",
                                    "icy_parrot2.avt", "tm_GRMAIN.AVT"};

TEST(EmulatorArt, GoldenScreens) {
  GRAFFITO_SKIP_WITHOUT_SHARED("art");
  const bool regenerate = std::getenv("GRAFFITO_REGEN_GOLDEN") != nullptr;
  for (const char* name : kGoldenFiles) {
    const auto it = std::find_if(Art().begin(), Art().end(),
                                 [name](const testing::ArtFile& f) { return f.name == name; });
    ASSERT_NE(it, Art().end()) << name << " missing from the shared art";
    ArtBench b(*it);
    b.emu.Feed(testing::ArtBody(it->bytes));
    const std::string actual = GoldenText(b.emu);
    const auto path = SourceDir() / "tests/doorkit/golden" / (std::string(name) + ".txt");
    if (regenerate) {
      std::ofstream(path, std::ios::binary) << actual;
      continue;
    }
    const std::string expected = testing::ReadFileBytes(path);
    ASSERT_FALSE(expected.empty()) << path << " is missing: run tools/regen-golden";
    if (expected == actual) continue;
    std::istringstream e(expected), a(actual);
    std::string el, al;
    for (int line = 1; std::getline(e, el) && std::getline(a, al); ++line) {
      if (el != al) {
        ADD_FAILURE() << name << ": golden line " << line << " differs\n  golden: " << el
                      << "\n  now:    " << al;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace graffito
