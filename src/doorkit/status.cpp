// The status area below the caller window: the caller's name, the
// connection, the title bar and the time field, and the centred messages at
// the end of a call. Written straight into the text page, never sent.
#include <algorithm>
#include <string>
#include <string_view>

#include "doorkit/door_internal.h"

namespace graffito {
namespace {

constexpr int kStatusRow = 25;
constexpr int kTitleRow = 24;
const std::string kBlankRow(80, ' ');

}  // namespace

void StatusArea::Put(std::string_view text, int row, int column, int attribute) {
  // No clipping: what falls outside the page is dropped by the video memory.
  int offset = (row - 1) * VideoMemory::kRowBytes + (column - 1) * 2;
  const auto attr = static_cast<uint8_t>(attribute & 0xFF);
  for (char c : text) {
    video_.WriteCell(offset, static_cast<uint8_t>(c), attr);
    offset += 2;
  }
}

void StatusArea::Clear() {
  if (!config_.settings.status_shown) return;
  for (int row = window_bottom_ + 1; row <= kStatusRow; ++row) {
    Put(kBlankRow, row, 1, config_.settings.status_attribute);
  }
}

void StatusArea::Draw(bool local) {
  if (!config_.settings.status_shown) return;
  const int attr = config_.settings.status_attribute;
  Clear();
  Put(config_.texts.caller_name, kStatusRow, 2, attr);
  Put(local ? config_.texts.local_mode_label : config_.texts.connection, kStatusRow,
      config_.settings.connection_column, attr);
  if (window_bottom_ < 24) Put(config_.texts.status_title, kTitleRow, 1, attr);
}

void StatusArea::Message(std::string_view text) {
  const int attr = config_.settings.status_attribute;
  Put(kBlankRow, kStatusRow, 1, attr);
  // A message of 79 characters or more starts at column 1 rather than
  // spilling into the row above.
  const int column = std::max(1, (80 - static_cast<int>(text.size())) / 2);
  Put(text, kStatusRow, column, attr);
}

}  // namespace graffito
