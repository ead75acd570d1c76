// What a message of the network gives the wall: the convention's lines,
// the cleaning of network text, the dates, and the messages refused.
#include "net/oneliner.h"

#include <gtest/gtest.h>

#include "net/echomail.h"
#include "net_fixture.h"

namespace graffito::net {
namespace {

TEST(Oneliner, ConventionLinesReadWhateverTheirCase) {
  const Oneliner o = ReadOnelinerBody({"some preface", "AUTHOR:  Bob ", "source: Board B",
                                       "Oneliner: one", "oneliner:", "Oneliner:   two  ",
                                       "Author: second author ignored", "Oneliners: not one"});
  EXPECT_EQ(o, (Oneliner{"Bob", "Board B", {"one", "two"}}));
}

TEST(Oneliner, NetworkTextIsCleaned) {
  struct Case {
    std::string in;
    bool utf8;
    size_t limit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"|07hello |15world|00", false, 70, "hello world"},
      {"a|0|077b", false, 70, "ab"},
      {"||0707x", false, 70, "x"},
      {"tab\there\x1b[31m red\x07", false, 70, "tab here red"},
      {"  padded  ", false, 70, "padded"},
      {"Caf\xC3\xA9 \xE2\x94\x80 \xF0\x9F\x98\x80", true, 70, "Caf\x82 \xC4 ?"},
      {"\xFF\xFE broken", true, 70, "?? broken"},
      {"Caf\x82", false, 70, "Caf\x82"},
      {std::string(100, 'x'), false, 70, std::string(70, 'x')},
      {"cut at a blank    end", false, 16, "cut at a blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanNetworkText(c.in, c.utf8, c.limit), c.out);
  }
}

TEST(Oneliner, MessageDatesWithTheirZones) {
  struct Case {
    std::string date, tz;
    std::optional<std::time_t> utc;
  };
  // 2026-12-24 20:00:00 UTC.
  constexpr std::time_t t = 1798142400;
  const std::vector<Case> cases = {
      {"24 Dec 26  20:00:00", "0000", t},
      {"24 Dec 26  21:00:00", "0100", t},
      {"24 Dec 26  15:00:00", "-0500", t},
      {"24 dec 26  20:00:00", "+0000", t},
      {"24 Dec 26  20:00:00", "0000 trailing", t},
      {"24 Foo 26  20:00:00", "0000", std::nullopt},
      {"", "0000", std::nullopt},
      {"32 Dec 26  20:00:00", "0000", std::nullopt},
      {"24 Dec 26  25:00:00", "0000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date + " " + c.tz);
    EXPECT_EQ(MessageTime(c.date, c.tz), c.utc);
  }
}

ImportRules Rules() {
  ImportRules r;
  r.address = {21, 1, 100, 7};
  r.area = "fsx_graf";
  r.now = 1798143330;  // 20:15:30 UTC
  return r;
}

TEST(Oneliner, MessageGivesEntriesNamedAfterAuthorAndBbs) {
  Incoming in;
  in.lines = {"darn nice", "|12second"};
  const MessageEntries got = ReadOnelinerMessage(IncomingMessage(in), Rules());
  ASSERT_EQ(got.verdict, Verdict::kTaken);
  EXPECT_FALSE(got.key.empty());
  ASSERT_EQ(got.entries.size(), 2u);
  // REPLACE.DAT is the toss's, for the entries it keeps.
  EXPECT_EQ(got.entries[0], (NetworkEntry{"Bob@Board B", "darn nice", "Board B", 1798142400, ""}));
  EXPECT_EQ(got.entries[1].text, "second");
}

// Whole escape sequences and every BBS's colour codes leave no residue in
// a stranger's entry; printable text that only looks like a code stays.
TEST(Oneliner, StrangersCodesAreDroppedWhole) {
  struct Case {
    std::string line, text;
  };
  const std::vector<Case> cases = {
      {"\x1b[2J\x1b[31m Evil \x1b[0m", "Evil"},
      {"a\x1b[?25;1 qb", "ab"},                               // private parameters, an intermediate
      {"\x1b]0;pwned\x07title", "title"},                     // OSC ended by BEL
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},   // OSC ended by ST
      {"a\x1bP1$r0m\x1b\\b", "ab"},                           // DCS
      {"a\033_apc\033\\b\033^pm\007c\033Xsos\007d", "abcd"},  // APC, PM, SOS
      {"\033(Bsafe\0337\0338\033c", "safe"},                  // charset, save, restore, reset
      {"cut \x1b]0;never ended", "cut"},
      {"lone\x1b", "lone"},
      {"\001Bbold\001n plain \001\001", "bold plain"},       // Ctrl-A pairs
      {"\0034red\0030 \003x", "red x"},                      // heart codes, one not
      {"@X1Fblue@X07 @x1f @XZZ @X4", "blue @x1f @XZZ @X4"},  // "@X" codes
      {"|12pipe@X@X0F0F", "pipe"},                           // a drop joining a new code
      {"100% |a| @X email@host [1m] ]0;", "100% |a| @X email@host [1m] ]0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.line));
    Incoming in;
    in.author = "Mal\x1b[5mlory";
    in.source =
        "\x1b]0;x\x07"
        "Evil BBS";
    in.lines = {c.line};
    const MessageEntries got = ReadOnelinerMessage(IncomingMessage(in), Rules());
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].text, c.text);
    EXPECT_EQ(got.entries[0].author, "Mallory@Evil BBS");
  }
}

TEST(Oneliner, BlockedBoardsAndAuthorsWhateverTheirCase) {
  ImportRules rules = Rules();
  rules.blocked_boards = {"spam board"};
  rules.blocked_authors = {"MALLORY", "Eve"};
  struct Case {
    std::string author, source;
    Verdict verdict;
  };
  const std::vector<Case> cases = {
      {"Bob", "Spam BOARD", Verdict::kBlocked},
      {"Bob", " |12Spam Board ", Verdict::kBlocked},  // the name as the wall would show it
      {"mallory", "Board B", Verdict::kBlocked},
      {"\x1b[1mEve", "Board B", Verdict::kBlocked},
      {"Bob", "Spam Board 2", Verdict::kTaken},
      {"Evelyn", "Board B", Verdict::kTaken},
      {"Spam Board", "Mallory", Verdict::kTaken},  // each list for its own name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.author + "@" + c.source);
    Incoming in;
    in.author = c.author;
    in.source = c.source;
    const MessageEntries got = ReadOnelinerMessage(IncomingMessage(in), rules);
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_EQ(got.entries.empty(), c.verdict == Verdict::kBlocked);
  }
}

// A message known by its MSGID is passed over before its text is read; one
// without a MSGID is known only by its author, text and date.
TEST(Oneliner, KnownMsgidIsSeenBeforeTheTextIsRead) {
  const MessageEntries first = ReadOnelinerMessage(IncomingMessage(Incoming{}), Rules());
  ASSERT_EQ(first.verdict, Verdict::kTaken);
  ImportRules rules = Rules();
  std::vector<std::string> asked;
  rules.seen = [&](const std::string& key) {
    asked.push_back(key);
    return key == first.key;
  };
  Incoming again;
  again.lines = {"other text, same MSGID"};
  const MessageEntries seen = ReadOnelinerMessage(IncomingMessage(again), rules);
  EXPECT_EQ(seen.verdict, Verdict::kSeen);
  EXPECT_EQ(seen.key, first.key);
  EXPECT_TRUE(seen.entries.empty());
  Incoming bare;
  bare.msgid = "";
  asked.clear();
  EXPECT_EQ(ReadOnelinerMessage(IncomingMessage(bare), rules).verdict, Verdict::kTaken);
  EXPECT_TRUE(asked.empty());
}

TEST(Oneliner, MissingConventionLinesFallBackToHeaderAndOrigin) {
  Incoming in;
  in.author = "";
  in.source = "";
  PackedMessage m = IncomingMessage(in);
  m.from = "Carol";
  m.text = "AREA:FSX_GRAF\rOneliner: hi\r--- \r * Origin: Board C (21:1/300)\r";
  const MessageEntries got = ReadOnelinerMessage(m, Rules());
  ASSERT_EQ(got.verdict, Verdict::kTaken);
  EXPECT_EQ(got.entries.at(0).author, "Carol@Board C");
  // Without a MSGID the key is author, text and date: another date is
  // another message.
  PackedMessage later = m;
  later.date_time = "24 Dec 26  20:01:00";
  EXPECT_NE(ReadOnelinerMessage(later, Rules()).key, got.key);
  EXPECT_EQ(ReadOnelinerMessage(m, Rules()).key, got.key);
}

TEST(Oneliner, LongNamesAreCutToTheNameLine) {
  Incoming in;
  in.author = std::string(60, 'n');
  in.source = std::string(60, 'b');
  const MessageEntries got = ReadOnelinerMessage(IncomingMessage(in), Rules());
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries[0].author.size(), kMaxEntryAuthor);
  EXPECT_EQ(got.entries[0].author, std::string(36, 'n') + "@" + std::string(36, 'b'));
}

TEST(Oneliner, FutureDateCountsAsArrival) {
  Incoming in;
  in.date = "24 Dec 27  20:00:00";
  EXPECT_EQ(ReadOnelinerMessage(IncomingMessage(in), Rules()).entries.at(0).date, Rules().now);
}

TEST(Oneliner, MessagesNotForTheWall) {
  struct Case {
    std::string what;
    PackedMessage m;
    Verdict verdict;
  };
  Incoming other_area;
  other_area.area = "FSX_GEN";
  Incoming own;
  own.msgid = "21:1/100.7 00000001";
  Incoming no_lines;
  no_lines.lines = {};
  PackedMessage to_sysop = IncomingMessage(Incoming{});
  to_sysop.to = "Sysop";
  PackedMessage subject = IncomingMessage(Incoming{});
  subject.subject = "Hello";
  PackedMessage netmail = IncomingMessage(Incoming{});
  netmail.text = "Oneliner: hi\r";
  const std::vector<Case> cases = {
      {"another area", IncomingMessage(other_area), Verdict::kOtherArea},
      {"netmail", netmail, Verdict::kOtherArea},
      {"own post", IncomingMessage(own), Verdict::kOwn},
      {"no Oneliner: line", IncomingMessage(no_lines), Verdict::kNotOneliner},
      {"to someone else", to_sysop, Verdict::kNotOneliner},
      {"another subject", subject, Verdict::kNotOneliner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MessageEntries got = ReadOnelinerMessage(c.m, Rules());
    EXPECT_EQ(got.verdict, c.verdict);
    EXPECT_TRUE(got.entries.empty());
  }
}

}  // namespace
}  // namespace graffito::net
