// Echomail text: written and read back, body lines that would read as
// something else, and the bounds of reading.
#include "net/echomail.h"

#include <gtest/gtest.h>

#include <string>

namespace graffito::net {
namespace {

TEST(EchoText, WrittenTextReadsBackTheSame) {
  EchoText t;
  t.area = "FSX_GRAF";
  t.msgid = "21:1/100.7 6b2dbac8";
  t.pid = "Graffito 4.6";
  t.chrs = "CP437 2";
  t.tzutc = "-0500";
  t.body = {"Author: Ann", "", "Oneliner: hi"};
  t.tear = "Graffito 4.6";
  t.origin = "Board A (21:1/100.7)";
  EXPECT_EQ(ReadEchoText(WriteEchoText(t)), t);
}

TEST(EchoText, BodyLinesNeverPassForKludgesTearsOrOrigins) {
  EchoText t;
  t.area = "A";
  t.body = {"\x01MSGID: 1:1/1 1", "--- fake tear", " * Origin: fake (1:1/1)",
            "SEEN-BY: 1/1",       "AREA:OTHER",    "line\rwith\nbreaks"};
  const EchoText back = ReadEchoText(WriteEchoText(t));
  EXPECT_EQ(back.msgid, "");
  EXPECT_EQ(back.origin, "");
  EXPECT_EQ(back.area, "A");
  ASSERT_EQ(back.body.size(), t.body.size());
  EXPECT_EQ(back.body[5], "linewithbreaks");
}

TEST(EchoText, ReadingIsBoundedAndSkipsWhatFollowsTheOrigin) {
  std::string text =
      "AREA: FSX_GRAF \r\n\x01"
      "CHRS: UTF-8 4\r";
  for (int i = 0; i < 1000; ++i) text += std::string(1000, 'z') + "\r";
  text += " * Origin: B (1:1/1)\rSEEN-BY: 1/1\r\x01PATH: 1/1\rafter\r";
  const EchoText t = ReadEchoText(text);
  EXPECT_EQ(t.area, "FSX_GRAF");
  EXPECT_EQ(t.chrs, "UTF-8 4");
  EXPECT_EQ(t.body.size(), kMaxBodyLines);
  EXPECT_EQ(t.body[0].size(), kMaxLineBytes);
  EXPECT_EQ(t.origin, "B (1:1/1)");
}

}  // namespace
}  // namespace graffito::net
