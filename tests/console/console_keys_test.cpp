// Decoding terminal bytes into PC keys: one table of byte strings and the
// keys they must give, replayed whole and cut at every byte, plus the
// waiting for the rest of a sequence.
#include "console/console_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace graffito {
namespace {

ConsoleKey Ch(uint8_t ch, uint8_t scan) { return {{ch, scan}, false}; }
ConsoleKey Ext(uint8_t scan) { return {{0, scan}, false}; }
ConsoleKey Alt(uint8_t scan) { return {{0, scan}, true}; }

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<ConsoleKey> keys;
};

const std::vector<DecodeCase>& Cases() {
  static const std::vector<DecodeCase> cases = {
      {"letter", "x", {Ch('x', 0x2D)}},
      {"capital", "Q", {Ch('Q', 0x10)}},
      {"enter", "\r", {Ch(13, 0x1C)}},
      {"backspace_del", "\x7f", {Ch(8, 0x0E)}},
      {"backspace_bs", "\b", {Ch(8, 0x0E)}},
      {"ctrl_c", "\x03", {Ch(3, 0x2E)}},
      {"tab", "\t", {Ch(9, 0x0F)}},
      {"up_csi", "\x1b[A", {Ext(0x48)}},
      {"up_ss3", "\x1bOA", {Ext(0x48)}},
      {"down", "\x1b[B", {Ext(0x50)}},
      {"right", "\x1b[C", {Ext(0x4D)}},
      {"left", "\x1bOD", {Ext(0x4B)}},
      {"home_forms", "\x1b[H\x1b[1~\x1b[7~\x1bOH", {Ext(0x47), Ext(0x47), Ext(0x47), Ext(0x47)}},
      {"end_forms", "\x1b[F\x1b[4~\x1b[8~\x1bOF", {Ext(0x4F), Ext(0x4F), Ext(0x4F), Ext(0x4F)}},
      {"insert_delete", "\x1b[2~\x1b[3~", {Ext(0x52), Ext(0x53)}},
      {"pages", "\x1b[5~\x1b[6~", {Ext(0x49), Ext(0x51)}},
      {"f1_forms", "\x1bOP\x1b[11~\x1b[[A", {Ext(0x3B), Ext(0x3B), Ext(0x3B)}},
      {"f5_f10_f12", "\x1b[15~\x1b[21~\x1b[24~", {Ext(0x3F), Ext(0x44), Ext(0x86)}},
      {"alt_hot_keys",
       "\x1br\x1bx\x1bh\x1bj\x1b"
       "c",
       {Alt(19), Alt(45), Alt(35), Alt(36), Alt(46)}},
      {"alt_shifted_letter", "\x1bX", {Alt(45)}},
      {"alt_minus_equals", "\x1b-\x1b=", {Alt(0x82), Alt(0x83)}},
      {"alt_digits",
       "\x1b"
       "1\x1b"
       "0",
       {Alt(120), Alt(129)}},
      {"alt_bracket", "\x1b]", {Alt(0x1B)}},
      {"alt_with_modifier_param", "\x1b[1;3A\x1b[3;3~", {Alt(0x98), Alt(0xA3)}},
      {"alt_as_esc_prefix", "\x1b\x1b[A", {Alt(0x98)}},
      {"meta_param_counts_as_alt", "\x1b[1;9D", {Alt(0x9B)}},
      {"ctrl_and_shift", "\x1b[1;5D\x1b[1;2P\x1b[5^", {Ext(0x73), Ext(0x54), Ext(0x84)}},
      {"shift_tab", "\x1b[Z", {Ext(0x0F)}},
      {"lone_escape", "\x1b", {Ch(27, 0x01)}},
      {"two_escapes", "\x1b\x1b", {Ch(27, 0x01), Ch(27, 0x01)}},
      {"escape_then_unmapped", "\x1b\x01", {Ch(27, 0x01), Ch(1, 0x1E)}},
      {"utf8_letter", "\xc3\xa9", {Ch(0x82, 0)}},
      {"utf8_half_and_block", "\xc2\xbd\xe2\x96\x88", {Ch(0xAB, 0), Ch(0xDB, 0)}},
      {"utf8_not_in_code_page",
       "\xe2\x82\xac"
       "a",
       {Ch('a', 0x1E)}},
      {"utf8_control_picture_dropped", "\xe2\x98\xba", {}},
      {"utf8_broken",
       "\xc3"
       "a\xa9"
       "b",
       {Ch('a', 0x1E), Ch('b', 0x30)}},
      {"focus_and_mouse_dropped",
       "\x1b[I\x1b[<0;3;4M"
       "a",
       {Ch('a', 0x1E)}},
      {"unknown_tilde_dropped",
       "\x1b[99~"
       "b",
       {Ch('b', 0x30)}},
      {"mixed", "ab\x1b[Ac", {Ch('a', 0x1E), Ch('b', 0x30), Ext(0x48), Ch('c', 0x2E)}},
      {"nul_is_ctrl_2", std::string(1, '\0'), {Ext(0x03)}},
      // Sequences too long for any key are dropped up to their own end,
      // wherever the bytes are cut.
      {"overlong_csi_to_its_final_byte", "\x1b[" + std::string(40, '1') + "Ab", {Ch('b', 0x30)}},
      {"overlong_csi_counts_leading_zeros",
       "\x1b[" + std::string(40, '0') + "1~b",
       {Ch('b', 0x30)}},
      {"overlong_csi_rxvt_dollar_end", "\x1b[" + std::string(40, '2') + "$b", {Ch('b', 0x30)}},
      {"overlong_csi_with_intermediates", "\x1b[1" + std::string(40, ' ') + "~b", {Ch('b', 0x30)}},
      {"overlong_csi_broken_by_a_control",
       "\x1b[" + std::string(40, '1') + "\rb",
       {Ch(13, 0x1C), Ch('b', 0x30)}},
      {"overlong_csi_after_alt_prefix", "\x1b\x1b[" + std::string(40, '5') + "~b", {Ch('b', 0x30)}},
  };
  return cases;
}

std::vector<ConsoleKey> Drain(KeyDecoder& d) {
  std::vector<ConsoleKey> out;
  while (!d.Empty()) out.push_back(d.Pop());
  return out;
}

class KeyDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecodeTest, WholeAndCutAtEveryByte) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeKeys(c.bytes), c.keys);
  for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
    KeyDecoder d;
    d.Feed(c.bytes.substr(0, cut));
    std::vector<ConsoleKey> got = Drain(d);
    d.Feed(c.bytes.substr(cut));
    d.Expire();
    for (const ConsoleKey& k : Drain(d)) got.push_back(k);
    EXPECT_EQ(got, c.keys) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecodeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, WaitsForTheRestOfASequenceUntilToldItWillNotCome) {
  KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_TRUE(d.Partial());
  EXPECT_TRUE(d.Empty());
  d.Feed("[");
  EXPECT_TRUE(d.Partial());
  d.Feed("A");
  EXPECT_FALSE(d.Partial());
  EXPECT_EQ(Drain(d), (std::vector<ConsoleKey>{Ext(0x48)}));

  // Alt-[ and Alt-O are what an unfinished ESC [ and ESC O turn out to be.
  d.Feed("\x1b[");
  d.Expire();
  EXPECT_EQ(Drain(d), (std::vector<ConsoleKey>{Alt(0x1A)}));
  d.Feed("\x1bO");
  d.Expire();
  EXPECT_EQ(Drain(d), (std::vector<ConsoleKey>{Alt(0x18)}));
  // A sequence cut after its parameters is dropped.
  d.Feed("\x1b[1;");
  d.Expire();
  EXPECT_FALSE(d.Partial());
  EXPECT_TRUE(d.Empty());
}

TEST(KeyDecoder, EndlessSequenceIsDroppedToItsEndOrUntilItExpires) {
  KeyDecoder d;
  for (int i = 0; i < 200; ++i) d.Feed(i == 0 ? "\x1b[1" : "1");
  EXPECT_TRUE(d.Partial());
  d.Feed("z");  // its final byte
  EXPECT_FALSE(d.Partial());
  d.Feed("a");
  EXPECT_EQ(Drain(d), (std::vector<ConsoleKey>{Ch('a', 0x1E)}));

  d.Feed("\x1b[" + std::string(200, '1'));
  d.Expire();  // the rest will not come
  EXPECT_FALSE(d.Partial());
  d.Feed("z");
  EXPECT_EQ(Drain(d), (std::vector<ConsoleKey>{Ch('z', 0x2C)}));
}

// The PC keyboard's rows: Alt-Q .. Alt-P are 16..25, Alt-A .. Alt-L 30..38,
// Alt-Z .. Alt-M 44..50, Alt-1 .. Alt-0 120..129.
TEST(KeyDecoder, AltScanCodesFollowTheKeyboardRows) {
  struct Row {
    std::string keys;
    uint8_t first;
  };
  for (const Row& row :
       {Row{"qwertyuiop", 16}, Row{"asdfghjkl", 30}, Row{"zxcvbnm", 44}, Row{"1234567890", 120}}) {
    for (size_t i = 0; i < row.keys.size(); ++i) {
      const auto k = AltKeyFor(static_cast<uint8_t>(row.keys[i]));
      ASSERT_TRUE(k.has_value()) << row.keys[i];
      EXPECT_EQ(*k, (BiosKey{0, static_cast<uint8_t>(row.first + i)})) << row.keys[i];
    }
  }
  EXPECT_FALSE(AltKeyFor(0x01).has_value());
  EXPECT_FALSE(AltKeyFor(0xE9).has_value());
}

}  // namespace
}  // namespace graffito
