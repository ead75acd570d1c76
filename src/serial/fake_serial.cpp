// The test line.
#include "serial/fake_serial.h"

#include <algorithm>
#include <cstddef>

namespace graffito {

void FakeSerialPort::PushInput(const std::string& bytes) {
  std::string keys = bytes;
  if (decodes_typing) {
    keys.clear();
    decoder_.SetUtf8Line(utf8);
    decoder_.Feed(bytes, keys);
  }
  for (char c : keys) input_.push_back(static_cast<uint8_t>(c));
}

void FakeSerialPort::ReleaseHeldInput() {
  std::string keys;
  decoder_.Release(keys);
  for (char c : keys) input_.push_back(static_cast<uint8_t>(c));
}

std::string FakeSerialPort::TakeSent() {
  std::string s;
  s.swap(sent_);
  return s;
}

void FakeSerialPort::Open(const SerialOpenSettings& settings, uint16_t& status) {
  opened_port = settings.port;
  opened_flow = settings.flow_control;
  opened_fossil = settings.use_fossil ? 1 : 0;
  opened_speed = settings.speed;
  open = settings.port != 0;
  if (open && settings.use_fossil) status = 0x1954;
}

void FakeSerialPort::Close() {
  ++close_calls;
  open = false;
}

void FakeSerialPort::FlushInput() {
  ++flush_input_calls;
  input_.clear();
  decoder_.Reset();
}

int FakeSerialPort::CharsWaiting() { return open && !input_.empty() ? 1 : 0; }

uint8_t FakeSerialPort::ReadChar() {
  if (input_.empty()) return 0;
  uint8_t c = input_.front();
  input_.pop_front();
  return c;
}

std::string FakeSerialPort::Peek(size_t max) {
  if (!open) return {};
  const size_t n = std::min(max, input_.size());
  return std::string(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
}

void FakeSerialPort::SendText(std::string_view text) {
  if (!open) return;
  if (carrier_watch && !carrier) return;
  sent_.append(text);
  queued_.append(text);
}

void FakeSerialPort::FlushOutput() {
  flushed_ += queued_;
  queued_.clear();
}

void FakeSerialPort::FossilPurgeOutput() {
  ++purge_output_calls;
  queued_.clear();
}

int FakeSerialPort::CarrierLost() { return open && !carrier ? 1 : 0; }

void FakeSerialPort::SetDtr(int level) { dtr_log.push_back(level ? '1' : '0'); }

uint16_t FakeSerialPort::FossilProbe(int /*fossil_port*/) { return fossil_present ? 0x1954 : 0; }

void FakeSerialPort::FossilPurgeInput() {
  ++purge_input_calls;
  input_.clear();
  decoder_.Reset();
}

}  // namespace graffito
