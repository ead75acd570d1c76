// The screen emulator on any bytes: fed in chunks the input chooses (the
// fast paths included) it must leave exactly the page, cursor and state
// that feeding one byte at a time leaves, and its cursor never leaves the
// page.
#include <string_view>

#include "doorkit/emulator.h"
#include "fuzz/fuzz_support.h"
#include "machine/video.h"

namespace {

using graffito::Emulator;
using graffito::EmulatorState;
using graffito::VideoMemory;

void CheckCursorInPage(const Emulator& e, VideoMemory& video) {
  const EmulatorState& s = e.State();
  FUZZ_CHECK(s.column >= 1 && s.column <= VideoMemory::kCols);
  FUZZ_CHECK(s.row >= 1 && s.row <= VideoMemory::kRows);
  FUZZ_CHECK(video.CursorRow0() >= 0 && video.CursorRow0() < VideoMemory::kRows);
  FUZZ_CHECK(video.CursorCol0() >= 0 && video.CursorCol0() < VideoMemory::kCols);
}

bool SameState(const EmulatorState& a, const EmulatorState& b) {
  return a.column == b.column && a.row == b.row && a.left_column == b.left_column &&
         a.top_row == b.top_row && a.right_column == b.right_column &&
         a.bottom_row == b.bottom_row && a.saved_column == b.saved_column &&
         a.saved_row == b.saved_row && a.attribute == b.attribute &&
         a.cell_offset == b.cell_offset && a.esc_state == b.esc_state &&
         a.music_state == b.music_state && a.music_text == b.music_text &&
         a.avatar_count == b.avatar_count && a.avatar_command == b.avatar_command &&
         a.avatar_args == b.avatar_args && a.repeat_pattern == b.repeat_pattern &&
         a.insert_mode == b.insert_mode && a.params == b.params && a.param_count == b.param_count &&
         a.number == b.number && a.have_digits == b.have_digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t flags = in.ConsumeIntegral<uint8_t>();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  VideoMemory chunked_video, single_video;
  Emulator chunked(chunked_video), single(single_video);
  for (Emulator* e : {&chunked, &single}) {
    e->SetWindowBottom((flags & 1) ? 24 : 23);
    e->SetMonoScreen((flags & 2) != 0);
    e->SetAvatarEnabled((flags & 4) == 0);
    e->ResetEmulator();
  }

  for (const std::string_view piece : graffito::fuzz::Chunks(bytes, seed, 64)) {
    chunked.Feed(piece);
    CheckCursorInPage(chunked, chunked_video);
  }
  for (const char c : bytes) {
    single.EmulateChar(static_cast<uint8_t>(c));
    CheckCursorInPage(single, single_video);
  }
  single.PlaceHardwareCursor();

  FUZZ_CHECK(SameState(chunked.State(), single.State()));
  for (int offset = 0; offset < VideoMemory::kBytes; ++offset) {
    FUZZ_CHECK(chunked_video.ReadByte(offset) == single_video.ReadByte(offset));
  }
  FUZZ_CHECK(chunked_video.CursorRow0() == single_video.CursorRow0());
  FUZZ_CHECK(chunked_video.CursorCol0() == single_video.CursorCol0());
  return 0;
}
