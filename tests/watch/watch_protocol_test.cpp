// The watch protocol's frames: cut out of a byte stream however it is cut,
// the page and changed rows that rebuild a screen, the node info and keys.
#include "watch/watch_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/video.h"

namespace graffito {
namespace {

using watch::Frame;
using watch::Type;

TEST(WatchProtocol, FramesComeOutWholeHoweverTheBytesAreCut) {
  // The explicit length 4 keeps the NUL inside the unknown frame, where a plain C string would
  // stop. The 300 keys give a payload length that one byte cannot hold.
  const std::string stream = watch::Encode(Type::kHello, watch::HelloPayload(1)) +
                             watch::Encode(Type::kEnd, "") + watch::Encode(Type::kShell, "x\ny\n") +
                             std::string("\x01\x00\x01z", 4) +  // an unknown type is skipped
                             watch::Encode(Type::kKeys, std::string(300, 'k'));
  // Both ends count: at cut 0 the first feed is empty, at the full size the second is.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    watch::FrameReader reader;
    std::vector<Frame> frames;
    // Draining between the feeds means a half-received frame has to stay in the reader until its
    // remaining bytes come.
    reader.Feed(std::string_view(stream).substr(0, cut));
    while (auto f = reader.Next()) frames.push_back(*f);
    reader.Feed(std::string_view(stream).substr(cut));
    while (auto f = reader.Next()) frames.push_back(*f);
    ASSERT_EQ(frames.size(), 4u) << "cut at " << cut;
    EXPECT_EQ(frames[0].type, Type::kHello);
    EXPECT_EQ(watch::ParseHello(frames[0].payload)->version, 1);
    EXPECT_EQ(frames[1].payload, "");
    EXPECT_EQ(frames[2].payload, "x\ny\n");
    EXPECT_EQ(frames[3].payload.size(), 300u);
  }
}

TEST(WatchProtocol, PageAndRowsRebuildTheScreenAndBadOnesChangeNothing) {
  VideoMemory door;
  door.WriteCell(0, 'A', 0x1E);
  // A cell takes two bytes, so offset 158 in row 24 is column 79, the last cell.
  door.WriteCell(24 * VideoMemory::kRowBytes + 158, 'Z', 0x70);
  door.SetCursor(3, 7);
  VideoMemory copy;
  ASSERT_TRUE(ApplyScreen(Type::kPage, watch::PagePayload(door), copy));
  door.WriteCell(5 * VideoMemory::kRowBytes + 2, 'q', 0x0C);
  door.SetCursor(5, 2);
  ASSERT_TRUE(ApplyScreen(Type::kRows, watch::RowsPayload(door, {5}), copy));
  // Comparing all bytes also shows that rows absent from the second frame keep what the page gave
  // them.
  for (int i = 0; i < VideoMemory::kBytes; ++i) ASSERT_EQ(copy.ReadByte(i), door.ReadByte(i)) << i;
  EXPECT_EQ(copy.CursorRow0(), 5);
  EXPECT_EQ(copy.CursorCol0(), 2);

  std::string bad_row = watch::RowsPayload(door, {5});
  // Bytes 0 and 1 hold the cursor and byte 2 the first row's index, which ends at 24.
  bad_row[2] = 25;  // no such row
  const std::string cases[] = {"", std::string(2, '\0') + "short", bad_row};
  for (const std::string& payload : cases) {
    EXPECT_FALSE(ApplyScreen(Type::kRows, payload, copy));
    EXPECT_FALSE(ApplyScreen(Type::kPage, payload, copy));
  }
  EXPECT_EQ(copy.Char(6, 2), 'q');
  // The "short" payload starts with cursor 0,0, so applying the cursor before checking the rest
  // would show here.
  EXPECT_EQ(copy.CursorRow0(), 5);
}

TEST(WatchProtocol, InfoAndKeysRoundTrip) {
  const watch::Info info{"3", "Jane Caller", "ANSI", 41, 12, "posting"};
  EXPECT_EQ(watch::ParseInfo(watch::InfoPayload(info)), info);
  watch::Info odd = info;
  odd.caller = "Line\nBreak";
  // The line break is dropped, not escaped, so this name does not come back unchanged.
  EXPECT_EQ(watch::ParseInfo(watch::InfoPayload(odd)).caller, "LineBreak");
  const std::vector<ConsoleKey> keys = {{{0, 0x2E}, true}, {{'a', 0x1E}, false}};
  EXPECT_EQ(watch::ParseKeys(watch::KeysPayload(keys)), keys);
}

}  // namespace
}  // namespace graffito
