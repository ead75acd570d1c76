// The drop-file readers: format choice, the shared text rules, every
// format's fields, files that end early, and the real files BBSes wrote.
#include "startup/dropfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <ostream>

#include "support/paths.h"
#include "text/text.h"

namespace graffito {

// Lets failures print the whole record.
void PrintTo(const CallRecord& r, std::ostream* os) {
  *os << "{UserName '" << r.caller_name << "', Location '" << r.caller_location << "', BaudText '"
      << r.connection << "', PortText '" << r.port << "', GraphicsText '" << r.graphics
      << "', TimeLeftText '" << r.minutes_allowed << "', SecurityText '" << r.security << "'}";
}
bool operator==(const CallRecord& a, const CallRecord& b) {
  return a.caller_name == b.caller_name && a.caller_location == b.caller_location &&
         a.connection == b.connection && a.port == b.port && a.graphics == b.graphics &&
         a.minutes_allowed == b.minutes_allowed && a.security == b.security;
}

namespace {

using testing::ReadFileBytes;
using testing::SharedDir;
using testing::SourceDir;
using testing::TempDir;

// Fields in the order of the record: name, location, baud, port, graphics,
// minutes, security.
CallRecord Rec(std::string name, std::string location, std::string baud, std::string port,
               std::string graphics, std::string minutes, std::string security) {
  return CallRecord{std::move(name),     std::move(location), std::move(baud),    std::move(port),
                    std::move(graphics), std::move(minutes),  std::move(security)};
}

// A text drop file of `count` CR LF lines: the given ones, "0" elsewhere.
std::string Numbered(int count, const std::map<int, std::string>& lines) {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    const auto it = lines.find(n);
    out += (it == lines.end() ? std::string("0") : it->second) + "\r\n";
  }
  return out;
}

// --- Choosing the format ---------------------------------------------------

TEST(ChooseDropFileType, TestsTheNameThenTheWholeUpperCasedPathAndTheHighestCodeWins) {
  const struct {
    const char* path;
    int16_t type;
  } cases[] = {
      {"C:\\BBS\\DORINFO1.DEF", 1},
      {"c:\\bbs\\door.sys", 2},
      {"/bbs/DOOR.SYS.BAK", 2},
      {"C:\\RA\\NODEINFO.BBS", 3},
      {"C:\\RA\\INFO.BBS.OLD", 0},  // INFO.BBS must be the last 8 characters
      {"INFO.BB", 0},
      {"C:\\WC\\CALLINFO.BBS", 4},  // also ends in INFO.BBS
      {"C:\\SF\\USER.DAT", 5},
      {"C:\\sf\\user.dat", 5},
      {"C:\\SF\\DORINFO", 1},  // SF but no .DAT
      {"C:\\SF\\XTRN.DAT", 9},
      {"C:\\DOORS\\CHAIN.TXT\\X", 6},
      // The name decides before the directories are looked at.
      {"C:\\PCBOARD\\DOOR.SYS", 2},
      {"/bbs/pcboard/DOOR.SYS", 2},
      {"/bbs/door32.sys/DORINFO1.DEF", 1},
      {"/bbs/XTRN.DAT\\NODEINFO.BBS", 3},
      {"C:\\SF\\DOOR.DAT", 5},  // the name alone names nothing
      {"/bbs/SFDOORS.DAT", 5},
      {"/bbs/pcboard/", 7},
      {"/bbs/pcboard.sys", 7},
      {"C:\\DOBBS.BAT", 8},
      {"/bbs/node1/door32.sys", 10},
      {"/bbs/dorinfo/door32.sys", 10},
      {"/bbs/door32.sys.txt", 10},
      {"/tmp/drop.txt", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseDropFileType(c.path), c.type) << c.path;
}

// --- Shared text rules -----------------------------------------------------

TEST(SplitWords, CutsAtTheDelimiterKeepsEmptyWordsAndDropsTheRest) {
  using Words = std::vector<std::string>;
  const struct {
    std::string text;
    int n;
    char delimiter;
    Words words;
  } cases[] = {
      {"DOOR 2400 1", 3, ' ', {"DOOR", "2400", "1"}},
      {"DOOR 2400", 3, ' ', {"DOOR", "2400", ""}},
      {"DOOR  2400 1", 3, ' ', {"DOOR", "", "2400"}},
      {"DOOR 2400 1 extra", 3, ' ', {"DOOR", "2400", "1"}},
      {"DOOR ", 3, ' ', {"DOOR", "", ""}},
      {" DOOR", 2, ' ', {"", "DOOR"}},
      {"", 3, ' ', {"", "", ""}},
      {"a,b,c", 2, ',', {"a", "b"}},
      {"one two", 1, ' ', {"one"}},
      {"word", 0, ' ', {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitWords(c.text, c.n, c.delimiter), c.words) << "'" << c.text << "' n=" << c.n;
  }
}

TEST(Numbers, RoundingKeepsTo16And32Bits) {
  EXPECT_EQ(RoundTo16Bits(32767), 32767);
  EXPECT_EQ(RoundTo16Bits(32767.4), 32767);
  EXPECT_EQ(RoundTo16Bits(32767.5), std::nullopt);
  EXPECT_EQ(RoundTo16Bits(-32768), -32768);
  EXPECT_EQ(RoundTo16Bits(-32768.5), std::nullopt);
  EXPECT_EQ(RoundTo16Bits(2.5), 3);
  EXPECT_EQ(RoundTo16Bits(-2.5), -3);
  EXPECT_EQ(RoundTo16Bits(ReadNumberValue(std::string(400, '9'))), std::nullopt);
  EXPECT_EQ(RoundTo32Bits(2147483647.0), 2147483647);
  EXPECT_EQ(RoundTo32Bits(2147483647.5), std::nullopt);
  EXPECT_EQ(RoundTo32Bits(-2147483648.0), -2147483648LL);
  EXPECT_EQ(RoundTo32Bits(-2147483649.0), std::nullopt);
}

TEST(Numbers, SecondsBecomeMinutesTextTruncatedOrRoundedDown) {
  const struct {
    int32_t seconds;
    const char* truncated;
    const char* rounded_down;
  } cases[] = {
      {2730, " 45", " 45"},
      {59, " 0", " 0"},
      {60, " 1", " 1"},
      {0, " 0", " 0"},
      {-1, " 0", "-1"},
      {-60, "-1", "-1"},
      {-61, "-1", "-2"},
      {32767, " 546", " 546"},
      {2147483647, " 35791394", " 35791394"},
      {-2147483647 - 1, "-35791394", "-35791395"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MinutesTruncated(c.seconds), c.truncated) << c.seconds;
    EXPECT_EQ(MinutesRoundedDown(c.seconds), c.rounded_down) << c.seconds;
  }
}

// --- Each format's fields ----------------------------------------------------

struct FormatCase {
  const char* label;
  int16_t type;
  std::string bytes;
  CallRecord record;
};

void ExpectReads(const FormatCase& c) {
  const DropFileRead read = ParseDropFile("/bbs/drop", c.type, c.bytes);
  ASSERT_TRUE(read.ok()) << c.label << ": " << read.error;
  EXPECT_EQ(read.record, c.record) << c.label;
}

TEST(TextFormats, TakeTheirFieldsFromTheListedLines) {
  const FormatCase cases[] = {
      {"dorinfo", 1,
       Numbered(13, {{1, "MY BBS"},
                     {4, "COM2"},
                     {5, "38400 BAUD,N,8,1"},
                     {7, "JOHN"},
                     {8, "SMITH"},
                     {9, "HOMETOWN"},
                     {10, "1"},
                     {11, "10"},
                     {12, "60"}}),
       Rec("JOHN SMITH", "", "38400 BAUD,N,8,1", "2", "1", "60", "10")},
      {"dorinfo COM0 is local", 1, Numbered(12, {{4, "COM0"}, {7, "A"}, {8, "B"}}),
       Rec("A B", "", "0", "0", "0", "0", "0")},
      {"door.sys", 2,
       Numbered(
           31,
           {{1, "COM1:"}, {2, "19200"}, {10, "Frank Boyd"}, {15, "9"}, {19, "998"}, {20, "GR"}}),
       Rec("Frank Boyd", "", "19200 Baud", "1", "1", "998", "9")},
      {"door.sys COM gives no port, RIP is ANSI", 2, Numbered(20, {{1, "COM"}, {20, "RIP"}}),
       Rec("0", "", "0 Baud", "", "1", "0", "0")},
      {"door.sys gr in lower case is plain", 2, Numbered(20, {{1, "COM4"}, {20, "gr"}}),
       Rec("0", "", "0 Baud", "4", "", "0", "0")},
      {"door.sys GR with a blank is not exactly GR", 2, Numbered(20, {{20, "GR "}}),
       Rec("0", "", "0 Baud", "", "", "0", "0")},
      {"info.bbs remote", 3,
       Numbered(9, {{1, "JANE DOE"},
                    {2, "14400"},
                    {3, "2"},
                    {4, "50"},
                    {5, "FALSE"},
                    {7, "45"},
                    {8, "TRUE"}}),
       Rec("JANE DOE", "", "14400", "2", "1", "45", "50")},
      {"info.bbs TRUE on line 5 is local whatever line 3 says", 3,
       Numbered(9, {{3, "2"}, {5, "TRUE"}, {8, "true"}}), Rec("0", "", "0", "0", "", "0", "0")},
      {"info.bbs local flag must be exactly TRUE", 3, Numbered(9, {{3, "2"}, {5, "true"}}),
       Rec("0", "", "0", "2", "", "0", "0")},
      {"callinfo", 4,
       Numbered(29, {{1, "BOB"}, {2, "3"}, {5, "25"}, {6, "COLOR"}, {28, "REMOTE"}, {29, "COM2"}}),
       Rec("BOB", "", "9600 Baud", "2", "1", "25", "")},
      {"callinfo LOCAL on line 28 is local whatever line 29 says", 4,
       Numbered(29, {{2, "4"}, {6, "MONO"}, {28, "LOCAL"}, {29, "COM2"}}),
       Rec("0", "", "2400 Baud", "0", "", "0", "")},
      {"sf dat", 5, Numbered(11, {{2, "ALICE"}, {5, "9600"}, {6, "1"}, {7, "30"}, {10, "TRUE"}}),
       Rec("ALICE", "", "9600 Baud", "1", "1", "30", "")},
      {"sf dat graphics must be exactly TRUE", 5, Numbered(11, {{10, "True"}}),
       Rec("0", "", "0 Baud", "0", "", "0", "")},
      {"chain.txt", 6,
       Numbered(32, {{2, "ALIAS"},
                     {3, "MARK S. ATKINSON"},
                     {11, "90"},
                     {14, "1"},
                     {16, "   2259.58"},
                     {20, "2400"},
                     {21, "1"}}),
       Rec("MARK S. ATKINSON", "", "2400", "1", "1", " 37", "90")},
      {"chain.txt 59 seconds grant no time", 6, Numbered(32, {{16, "59"}}),
       Rec("0", "", "0", "0", "0", " 0", "0")},
      {"chain.txt seconds beyond 16 bits", 6, Numbered(32, {{16, "100000"}}),
       Rec("0", "", "0", "0", "0", " 1666", "0")},
      {"chain.txt negative seconds", 6, Numbered(32, {{16, "-61"}}),
       Rec("0", "", "0", "0", "0", "-1", "0")},
      {"dobbs.bat", 8, "DOOR 2400 1\r\n", Rec("Unknown", "", "2400", "1", "1", "180", "0")},
      {"dobbs.bat with two blanks", 8, "DOOR  2400 1",
       Rec("Unknown", "", "", "2400", "1", "180", "0")},
      {"dobbs.bat without a port", 8, "DOOR 2400", Rec("Unknown", "", "2400", "", "1", "180", "0")},
      {"xtrn.dat", 9,
       Numbered(44, {{1, "Carol"},
                     {9, "2730"},
                     {10, "Yes"},
                     {13, "60"},
                     {19, "3"},
                     {22, "19200"},
                     {32, "0"}}),
       Rec("Carol", "", "19200 Baud", "3", "1", " 45", "60")},
      {"xtrn.dat seconds round down, graphics must be exactly Yes", 9,
       Numbered(44, {{9, "-1"}, {10, "YES"}}), Rec("0", "", "0 Baud", "0", "", "-1", "0")},
  };
  for (const auto& c : cases) ExpectReads(c);
}

TEST(TextFormats, CallinfoSpeedCodeNamesFourSpeedsAndOtherwiseStandsForItself) {
  const struct {
    const char* line;
    const char* baud;
  } cases[] = {
      {"1", "300 Baud"},    {"2", "1200 Baud"},  {"3", "9600 Baud"},   {"4", "2400 Baud"},
      {"2.6", "9600 Baud"}, {" 19200", "19200"}, {"0", "0"},           {"-3", "-3"},
      {"FAST", "0"},        {"32767", "32767"},  {"-32768", "-32768"},
  };
  for (const auto& c : cases) {
    const DropFileRead read = ParseDropFile("CALLINFO.BBS", 4, Numbered(29, {{2, c.line}}));
    ASSERT_TRUE(read.ok()) << c.line << ": " << read.error;
    EXPECT_EQ(read.record.connection, c.baud) << c.line;
  }
}

TEST(TextFormats, NumberLinesOutside16BitsStopTheReader) {
  const struct {
    int16_t type;
    int count;
    int line;
    const char* value;
  } cases[] = {
      {4, 29, 2, "32768"},                              // speed code
      {4, 29, 2, "-32769"},      {9, 44, 9, "40000"},   // seconds left
      {9, 44, 7, "99999"},                              // a number line the reader does not use
      {9, 44, 17, "-40000"},     {9, 44, 32, "32768"},  // the block's line count
      {10, 11, 1, "70000"},                             // comm type
      {10, 11, 10, "65536"},                            // emulation
      {6, 32, 16, "3000000000"},                        // seconds left, 32 bits
  };
  for (const auto& c : cases) {
    const DropFileRead read =
        ParseDropFile("/bbs/DROP", c.type, Numbered(c.count, {{c.line, c.value}}));
    EXPECT_FALSE(read.ok()) << "format " << c.type << " line " << c.line;
    EXPECT_NE(read.error.find("/bbs/DROP line " + std::to_string(c.line)), std::string::npos)
        << read.error;
    EXPECT_NE(read.error.find(c.value), std::string::npos) << read.error;
  }
}

// --- Files that end early ----------------------------------------------------

TEST(TextFormats, MayEndAfterTheLastUsedLineButNotBefore) {
  const struct {
    int16_t type;
    int last_used;
  } cases[] = {
      {1, 12}, {2, 20}, {3, 8}, {4, 29}, {5, 10}, {6, 21}, {8, 1}, {9, 22}, {10, 10},
  };
  for (const auto& c : cases) {
    const DropFileRead whole = ParseDropFile("/bbs/DROP", c.type, Numbered(c.last_used, {}));
    EXPECT_TRUE(whole.ok()) << "format " << c.type << ": " << whole.error;

    const DropFileRead cut = ParseDropFile("/bbs/DROP", c.type, Numbered(c.last_used - 1, {}));
    EXPECT_FALSE(cut.ok()) << "format " << c.type;
    EXPECT_EQ(cut.record, CallRecord{}) << "format " << c.type;
    const std::string missing = "line " + std::to_string(c.last_used) + " (";
    EXPECT_EQ(cut.error.rfind("/bbs/DROP has ", 0), 0u) << cut.error;
    EXPECT_NE(cut.error.find(missing), std::string::npos) << cut.error;

    EXPECT_FALSE(ParseDropFile("/bbs/DROP", c.type, "").ok()) << "format " << c.type;
  }
}

TEST(TextFormats, EarlyEndNamesTheFirstMissingLine) {
  const DropFileRead read =
      ParseDropFile("/bbs/DORINFO1.DEF", 1, "MY BBS\r\nSYSOP\r\n\r\nCOM1\r\n");
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.error, "/bbs/DORINFO1.DEF has only 4 lines; line 5 (speed) is missing");
  EXPECT_EQ(ParseDropFile("/bbs/DOBBS.BAT", 8, "").error,
            "/bbs/DOBBS.BAT has no lines; line 1 (door command) is missing");
}

// --- The binary format -------------------------------------------------------

// A PCBOARD.SYS record of `size` bytes padded with `pad`, its fields filled.
std::string PcboardRecord(size_t size, char pad, char graphics, const std::string& speed,
                          const std::string& name, uint16_t minutes, char port) {
  std::string bytes(size, pad);
  bytes.replace(0, 11, "-1 0-1-1 -1");
  bytes[11] = graphics;
  bytes.replace(13, 5, "38400");
  bytes.replace(18, speed.size(), speed);
  bytes.replace(25, 4, "JOHN");
  bytes.replace(84, name.size(), name);
  bytes[109] = static_cast<char>(minutes & 0xFF);
  bytes[110] = static_cast<char>(minutes >> 8);
  bytes[125] = port;
  return bytes;
}

TEST(PcboardSys, ReadsTheFixedRecordWhateverItsSizeAndPadding) {
  const struct {
    const char* label;
    std::string bytes;
    CallRecord record;
  } cases[] = {
      {"127 bytes, blanks", PcboardRecord(127, ' ', 'Y', "14400", "JOHN SMITH", 45, '1'),
       Rec("JOHN SMITH", "", "14400", "1", "1", "45", "")},
      {"128 bytes, NULs", PcboardRecord(128, '\0', 'N', "2400", "ANN LEE", 90, '2'),
       Rec("ANN LEE", "", "2400", "2", "", "90", "")},
      {"144 bytes, NULs", PcboardRecord(144, '\0', 'Y', "Local", "SYSOP", 255, '0'),
       Rec("SYSOP", "", "Local", "0", "1", "255", "")},
      {"more than 255 minutes", PcboardRecord(128, ' ', '7', "9600", "X", 300, '1'),
       Rec("X", "", "9600", "1", "", "300", "")},
      {"a blank port byte", PcboardRecord(128, ' ', 'Y', "9600", "X", 0, ' '),
       Rec("X", "", "9600", "", "1", "0", "")},
      {"blanks inside the name stay", PcboardRecord(128, '\0', 'Y', "9600", "A  B ", 10, '1'),
       Rec("A  B", "", "9600", "1", "1", "10", "")},
  };
  for (const auto& c : cases) {
    const DropFileRead read = ParseDropFile("PCBOARD.SYS", kPcboardSys, c.bytes);
    ASSERT_TRUE(read.ok()) << c.label << ": " << read.error;
    EXPECT_EQ(read.record, c.record) << c.label;
  }
}

TEST(PcboardSys, AShortRecordIsAnError) {
  const std::string bytes = PcboardRecord(127, ' ', 'Y', "9600", "X", 1, '1').substr(0, 126);
  const DropFileRead read = ParseDropFile("/pcb/PCBOARD.SYS", kPcboardSys, bytes);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.error, "/pcb/PCBOARD.SYS holds only 126 bytes; a PCBOARD.SYS record needs 127");
}

// --- DOOR32.SYS --------------------------------------------------------------

std::string Door32(const std::string& comm_type, const std::string& handle,
                   const std::string& alias = "Shurato", const std::string& emulation = "1") {
  return comm_type + "\n" + handle + "\n115200\nSome BBS 1.0\n1\nMartin Kazmaier\n" + alias +
         "\n500\n348\n" + emulation + "\n1\n";
}

class Door32Sys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sock_), 0);
    ASSERT_EQ(::openpty(&pty_master_, &pty_slave_, nullptr, nullptr, nullptr), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[1]);
    closed_fd_ = pipe_fds[0];
    ::close(closed_fd_);
  }
  void TearDown() override {
    for (int fd : {sock_[0], sock_[1], pty_master_, pty_slave_}) ::close(fd);
  }
  DropFileRead Read(const std::string& bytes) {
    return ParseDropFile("/bbs/door32.sys", kDoor32Sys, bytes);
  }

  int sock_[2] = {-1, -1};
  int pty_master_ = -1;
  int pty_slave_ = -1;
  int closed_fd_ = -1;
};

TEST_F(Door32Sys, TheDescriptorDecidesBetweenRemoteAndLocal) {
  const struct {
    const char* label;
    int comm_type;
    int handle;
    const char* port;
  } cases[] = {
      {"socket, comm type 2", 2, sock_[0], "1"},
      {"socket, comm type 0", 0, sock_[0], "1"},
      {"terminal, comm type 1", 1, pty_slave_, "1"},
      {"unusable handle, comm type 2 (standard I/O)", 2, -1, "1"},
      {"closed handle, comm type 1 (standard I/O)", 1, closed_fd_, "1"},
      {"terminal, comm type 0", 0, pty_slave_, "0"},
      {"closed handle, comm type 0", 0, closed_fd_, "0"},
  };
  for (const auto& c : cases) {
    const DropFileRead read = Read(Door32(std::to_string(c.comm_type), std::to_string(c.handle)));
    ASSERT_TRUE(read.ok()) << c.label << ": " << read.error;
    EXPECT_EQ(read.record.port, c.port) << c.label;
    EXPECT_TRUE(read.hint.from_door32) << c.label;
    EXPECT_EQ(read.hint.comm_type, c.comm_type) << c.label;
    EXPECT_EQ(read.hint.handle, c.handle) << c.label;
  }
}

TEST_F(Door32Sys, TakesAliasSpeedSecurityAndMinutes) {
  const DropFileRead read = Read(Door32("2", std::to_string(sock_[0])));
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.record, Rec("Shurato", "", "115200 Baud", "1", "1", "348", "500"));

  EXPECT_EQ(Read(Door32("2", "-1", "")).record.caller_name, "Martin Kazmaier");
  EXPECT_EQ(Read(Door32("2", "-1", "  ")).record.caller_name, "Martin Kazmaier");
}

TEST_F(Door32Sys, WwivWritesSecondsLeftWhereOthersWriteMinutes) {
  const struct {
    const char* bbs;
    const char* line9;
    const char* minutes;
  } cases[] = {
      {"WWIV 5.9.0", "5280", " 88"},    // 88 minutes
      {"WWIV", "59", " 0"},             // remainder dropped: no time
      {"WWIV 5.9.0", "40000", " 666"},  // beyond 16 bits
      {"Some BBS 1.0", "348", "348"},
      {"wwiv 5.9.0", "5280", "5280"},    // the name as WWIV writes it only
      {"Not WWIV 1.0", "5280", "5280"},  // at the start of the line only
  };
  for (const auto& c : cases) {
    const std::string bytes = std::string("2\n-1\n38400\n") + c.bbs +
                              "\n1\nReal Name\nAlias\n10\n" + c.line9 + "\n1\n1\n";
    const DropFileRead read = Read(bytes);
    ASSERT_TRUE(read.ok()) << c.bbs << ": " << read.error;
    EXPECT_EQ(read.record.minutes_allowed, c.minutes) << c.bbs << " / " << c.line9;
  }
  const DropFileRead huge =
      Read("2\n-1\n38400\nWWIV 5.9.0\n1\nReal Name\nAlias\n10\n3000000000\n1\n");
  EXPECT_EQ(huge.error,
            "/bbs/door32.sys line 9 (seconds left) holds \"3000000000\", a number outside "
            "-2147483648..2147483647");
}

// Synchronet's socket is its relay's: its name opens line 4.
TEST_F(Door32Sys, SynchronetsNameMarksItsSocketAsRelayed) {
  const struct {
    const char* bbs;
    bool relayed;
  } cases[] = {
      {"Synchronet BBS for Linux  Version 3.22a", true},
      {"Synchronet", true},
      {"synchronet BBS", false},       // the name as Synchronet writes it only
      {"Not Synchronet 3.22", false},  // at the start of the line only
      {"WWIV 5.9.0", false},
  };
  for (const auto& c : cases) {
    const DropFileRead read = Read(std::string("2\n") + std::to_string(sock_[0]) + "\n38400\n" +
                                   c.bbs + "\n1\nReal Name\nAlias\n10\n60\n1\n1\n");
    ASSERT_TRUE(read.ok()) << c.bbs << ": " << read.error;
    EXPECT_EQ(read.hint.relayed, c.relayed) << c.bbs;
    EXPECT_EQ(read.record.port, "1") << c.bbs;
  }
}

TEST_F(Door32Sys, EmulationBecomesGraphicsText) {
  const struct {
    const char* emulation;
    const char* graphics;
  } cases[] = {
      {"0", "0"}, {"1", "1"}, {"2", "2"},  {"3", "1"},
      {"4", "1"}, {"5", "0"}, {"-1", "0"}, {"", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(Door32("0", "-1", "x", c.emulation)).record.graphics, c.graphics)
        << "emulation '" << c.emulation << "'";
  }
}

TEST_F(Door32Sys, AFailedReadGivesNoLine) {
  const DropFileRead read = Read("2\n" + std::to_string(sock_[0]) + "\n38400\n");
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(read.hint.from_door32);
  EXPECT_EQ(read.record.port, "");
}

// --- Files on disk -------------------------------------------------------------

// One end of a new socket pair put at descriptor `fd` for the test's
// length, where a BBS leaves the caller's socket; whatever was there before
// is put back afterwards.
class SocketAt {
 public:
  explicit SocketAt(int fd) : fd_(fd) {
    saved_ = ::fcntl(fd, F_GETFD) == -1 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    ok_ = ::dup2(sv[0], fd) == fd;
    ::close(sv[0]);
    peer_ = sv[1];
  }
  ~SocketAt() {
    if (saved_ >= 0) {
      ::dup2(saved_, fd_);
      ::close(saved_);
    } else if (ok_) {
      ::close(fd_);
    }
    if (peer_ >= 0) ::close(peer_);
  }
  SocketAt(const SocketAt&) = delete;
  SocketAt& operator=(const SocketAt&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  int saved_ = -1;
  int peer_ = -1;
  bool ok_ = false;
};

struct FileCase {
  std::filesystem::path path;
  CallRecord record;
};

void ExpectFileReads(const FileCase& c) {
  const int16_t type = ChooseDropFileType(c.path.filename().string());
  const DropFileRead read = ReadDropFile(c.path.string(), type);
  ASSERT_TRUE(read.ok()) << c.path << ": " << read.error;
  EXPECT_EQ(read.record, c.record) << c.path;
}

// Real drop files written by BBSes: whatever their line ends, lengths and
// extra lines, every field comes out as the format lays it down.
TEST(RealDropFiles, AreReadSensibly) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const std::filesystem::path dir = SharedDir() / "dropfiles" / "samples";
  const FileCase cases[] = {
      // 31 lines, LF only, COM4 without a colon.
      {dir / "doorsys-gap31-roo" / "DOOR.SYS",
       Rec("Frank Boyd", "", "19200 Baud", "4", "1", "998", "9")},
      // 55 lines, CR LF and LF mixed, COM0: (local).
      {dir / "doorsys-space-ace" / "DOOR.SYS",
       Rec("BEAN ZILLA", "", "38400 Baud", "0", "1", "452", "99")},
      // 12 lines, LF, COM0.
      {dir / "opendoors-testfile" / "DORINFO1.DEF",
       Rec("TEST USER", "", "0 BAUD,N,8,1", "0", "1", "60", "10")},
      // 12 lines, CR LF, COM2.
      {dir / "rbbs-style-jezebel" / "DORINFO1.DEF",
       Rec("Jason Kessler", "", "38400 BAUD,N,8,1", "2", "1", "60", "10")},
      // 30 lines, CR LF, 2259.58 seconds.
      {dir / "wwiv4-era" / "CHAIN.TXT", Rec("MARK S. ATKINSON", "", "2400", "1", "1", " 37", "90")},
      // Comm type 2: remote, whatever the handle is in this process.
      {dir / "talisman-0.37-dev_a" / "door32.sys",
       Rec("aLPHA", "", "38400 Baud", "1", "1", "821", "100")},
      // No final line end.
      {dir / "talisman-0.37-dev_b" / "door32.sys",
       Rec("Zzzzrrr", "", "38400 Baud", "1", "1", "90", "100")},
      {dir / "elebbs-w32-issue-log" / "door32.sys",
       Rec("Shurato", "", "115200 Baud", "1", "1", "348", "500")},
  };
  for (const auto& c : cases) ExpectFileReads(c);

  const DropFileRead talisman =
      ReadDropFile((dir / "talisman-0.37-dev_a" / "door32.sys").string(), kDoor32Sys);
  EXPECT_EQ(talisman.hint.comm_type, 2);
  EXPECT_EQ(talisman.hint.handle, 8);
}

// WWIV's three files for one call: comm type 0 with the caller's socket on
// DOOR32.SYS line 2, the time left in seconds there and in CHAIN.TXT, the
// real name in DOOR.SYS and CHAIN.TXT where DOOR32.SYS gives the handle.
TEST(RealDropFiles, WwivsFilesForOneCallAgree) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const std::filesystem::path dir = SharedDir() / "dropfiles" / "samples" / "wwiv-5.9";
  // The socket WWIV named is open in the door, as in its socket mode.
  SocketAt socket(6);
  ASSERT_TRUE(socket.ok());
  const FileCase cases[] = {
      {dir / "DOOR32.SYS", Rec("ALICE CALLER", "", "38400 Baud", "1", "1", " 88", "10")},
      {dir / "DOOR.SYS", Rec("Alice Example", "", "38400 Baud", "1", "1", "88", "10")},
      // Line 20 ends in CR LF amid LF lines; 5391 seconds.
      {dir / "CHAIN.TXT", Rec("Alice Example", "", "38400", "1", "1", " 89", "10")},
  };
  for (const auto& c : cases) ExpectFileReads(c);

  const DropFileRead door32 = ReadDropFile((dir / "DOOR32.SYS").string(), kDoor32Sys);
  EXPECT_EQ(door32.hint.comm_type, 0);
  EXPECT_EQ(door32.hint.handle, 6);
  EXPECT_EQ(door32.record.node, 1);
  EXPECT_EQ(ReadDropFile((dir / "DOOR.SYS").string(), kDoorSys).record.node, 1);
}

// Synchronet's files for one call, by I/O method: Socket names its relay's
// socket on DOOR32.SYS (its name on line 4 marks the socket as relayed);
// Standard gives comm type 0 and handle -1 there and COM1 in the others.
// DOOR32.SYS, DOOR.SYS and DORINFO give the alias, CHAIN.TXT the real name.
TEST(RealDropFiles, SynchronetsFilesForOneCallAgree) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const std::filesystem::path dir = SharedDir() / "dropfiles" / "samples" / "synchronet-3.22a";
  SocketAt socket(14);
  ASSERT_TRUE(socket.ok());
  const FileCase cases[] = {
      {dir / "socket" / "DOOR32.SYS", Rec("Alice Caller", "", "38400 Baud", "1", "1", "238", "50")},
      {dir / "socket" / "DOOR.SYS", Rec("Alice Caller", "", "38400 Baud", "1", "1", "238", "50")},
      // A process not started on a terminal of its own: a local call.
      {dir / "stdio" / "DOOR32.SYS", Rec("Alice Caller", "", "38400 Baud", "0", "1", "239", "50")},
      // Upper-cased by Synchronet; 14387 seconds.
      {dir / "stdio" / "CHAIN.TXT", Rec("ALICE EXAMPLE", "", "38400", "1", "1", " 239", "50")},
      {dir / "stdio" / "DORINFO1.DEF",
       Rec("ALICE CALLER", "", "38400 BAUD,N,8,1", "1", "1", "239", "50")},
      // COM port 0 under Standard I/O (local in a process not started on a
      // terminal of its own); 14376 seconds.
      {dir / "stdio" / "XTRN.DAT", Rec("Alice Caller", "", "38400 Baud", "0", "1", " 239", "50")},
      // 31 lines, 21 of them blank.
      {dir / "stdio-gap31" / "DOOR.SYS",
       Rec("Alice Caller", "", "38400 Baud", "1", "1", "239", "50")},
  };
  for (const auto& c : cases) ExpectFileReads(c);

  const struct {
    const char* io_method;
    int comm_type;
    long handle;
  } door32s[] = {{"socket", 2, 14}, {"stdio", 0, -1}};
  for (const auto& d : door32s) {
    const DropFileRead read = ReadDropFile((dir / d.io_method / "DOOR32.SYS").string(), kDoor32Sys);
    EXPECT_EQ(read.hint.comm_type, d.comm_type) << d.io_method;
    EXPECT_EQ(read.hint.handle, d.handle) << d.io_method;
    EXPECT_TRUE(read.hint.relayed) << d.io_method;
    EXPECT_EQ(read.record.node, 1) << d.io_method;
  }
  EXPECT_EQ(ReadDropFile((dir / "socket" / "DOOR.SYS").string(), kDoorSys).record.node, 1);
  EXPECT_EQ(ReadDropFile((dir / "stdio" / "DORINFO1.DEF").string(), kDorinfo).record.node, 1);
  // Only Synchronet's name, at the start of line 4, marks its relay.
  EXPECT_FALSE(
      ReadDropFile((SharedDir() / "dropfiles" / "samples" / "wwiv-5.9" / "DOOR32.SYS").string(),
                   kDoor32Sys)
          .hint.relayed);
}

// The node number names the door's watch socket: DOOR32.SYS line 11,
// DOOR.SYS line 4, the n of DORINFOn.DEF; 0 when there is none.
TEST(NodeNumber, ComesFromTheLineOrTheNameOfTheFormatsThatGiveOne) {
  GRAFFITO_SKIP_WITHOUT_SHARED("dropfiles");
  const std::filesystem::path dir = SharedDir() / "dropfiles" / "samples";
  const struct {
    std::filesystem::path path;
    int node;
  } files[] = {
      {dir / "doorsys-gap31-roo" / "DOOR.SYS", 1},
      {dir / "talisman-0.37-dev_a" / "door32.sys", 1},
      {dir / "talisman-0.37-dev_b" / "door32.sys", 0},  // line 11 is 0
      {dir / "rbbs-style-jezebel" / "DORINFO1.DEF", 1},
      {dir / "wwiv4-era" / "CHAIN.TXT", 0},  // the format names no node
  };
  for (const auto& c : files) {
    const DropFileRead read =
        ReadDropFile(c.path.string(), ChooseDropFileType(c.path.filename().string()));
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.record.node, c.node) << c.path;
  }
}

TEST(NodeNumber, ComesFromDoorSysLine4Door32Line11OrTheDorinfoName) {
  const std::string dorinfo = Numbered(13, {{4, "COM1"}, {7, "JOHN"}, {8, "SMITH"}});
  const std::string door32 = "2\n-1\n115200\nBBS\n1\nReal Name\nAlias\n10\n60\n1\n";
  const struct {
    std::string path;
    int16_t type;
    std::string bytes;
    int node;
  } parsed[] = {
      {"/bbs/dorinfo12.def", kDorinfo, dorinfo, 12},
      {"/bbs/node3/DORINFO.DEF", kDorinfo, dorinfo, 0},
      {"/bbs/door32.sys", kDoor32Sys, door32, 0},  // ten lines: no node
      {"/bbs/door32.sys", kDoor32Sys, door32 + "4\n", 4},
      {"/bbs/door32.sys", kDoor32Sys, door32 + " 4.5\n", 0},
      {"/bbs/door32.sys", kDoor32Sys, door32 + "70000\n", 0},
      {"/bbs/door32.sys", kDoor32Sys, door32 + "node\n", 0},
      {"/bbs/DOOR.SYS", kDoorSys, Numbered(20, {{1, "COM1:"}, {4, "7"}}), 7},
      {"/bbs/DOOR.SYS", kDoorSys, Numbered(20, {{1, "COM1:"}, {4, "x"}}), 0},
  };
  for (const auto& c : parsed) {
    const DropFileRead read = ParseDropFile(c.path, c.type, c.bytes);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.record.node, c.node)
        << c.path << " case ending " << c.bytes.substr(c.bytes.size() - 6);
  }
}

// Small files in the layouts of the formats no sample above covers.
TEST(FixtureDropFiles, AreReadWhole) {
  const std::filesystem::path dir = SourceDir() / "tests" / "startup" / "fixtures";
  const FileCase cases[] = {
      {dir / "NODEINFO.BBS", Rec("JANE DOE", "", "14400", "2", "1", "45", "50")},
      {dir / "CALLINFO.BBS", Rec("BOB JONES", "", "9600 Baud", "2", "1", "25", "")},
      {dir / "SFDOORS.DAT", Rec("ALICE SMITH", "", "9600 Baud", "1", "1", "30", "")},
      {dir / "DOBBS.BAT", Rec("Unknown", "", "2400", "1", "1", "180", "0")},
      {dir / "XTRN.DAT", Rec("Carol King", "", "19200 Baud", "3", "1", " 45", "60")},
  };
  for (const auto& c : cases) ExpectFileReads(c);
}

TEST(ReadDropFile, ReadsTheBinaryFormatFromDiskAndReportsUnreadableFiles) {
  TempDir tmp;
  const auto pcb = tmp.Write("PCBOARD.SYS", PcboardRecord(144, '\0', 'Y', "28800", "ED", 60, '1'));
  const DropFileRead read = ReadDropFile(pcb.string(), kPcboardSys);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.record, Rec("ED", "", "28800", "1", "1", "60", ""));

  const std::string missing = (tmp.path() / "DOOR.SYS").string();
  const DropFileRead none = ReadDropFile(missing, kDoorSys);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error, missing + " cannot be opened: No such file or directory");
}

}  // namespace
}  // namespace graffito
