// A line for tests: records what the door sends, hands it scripted caller
// bytes, and can drop the carrier on cue.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "serial/caller_text.h"
#include "serial/serial.h"

namespace graffito {

class FakeSerialPort : public SerialPort {
 public:
  // --- Test set-up ---------------------------------------------------------
  bool fossil_present = true;  // answers the FOSSIL probe
  bool carrier = true;
  bool utf8 = false;  // what ShowsUtf8 answers
  // PushInput's bytes go through the caller's-typing decoder, as on a real
  // line: UTF-8 characters become code page 437 keys, and the start of one
  // is held until its rest is pushed or the door releases it.
  bool decodes_typing = false;

  // Queues bytes as if the caller typed them.
  void PushInput(const std::string& bytes);
  // Everything sent since the last TakeSent(), then forgets it.
  std::string TakeSent();
  const std::string& Sent() const { return sent_; }
  // What ends a wait on a real line: input to read, or the carrier gone.
  bool InputOrHangUp() const { return open && (!input_.empty() || !carrier); }
  // Everything the door has put on the wire with FlushOutput so far (not
  // reset by TakeSent); what it sent after the last flush is still queued.
  const std::string& Flushed() const { return flushed_; }

  // --- What the door did ---------------------------------------------------
  bool open = false;
  int opened_port = -1;
  int opened_flow = -1;
  int opened_fossil = -1;
  int32_t opened_speed = -1;
  int close_calls = 0;
  int carrier_watch = 0;
  std::string dtr_log;  // "0" and "1" for every SetDtr
  int purge_input_calls = 0;
  int purge_output_calls = 0;
  int flush_input_calls = 0;

  // --- SerialPort ----------------------------------------------------------
  void Open(const SerialOpenSettings& settings, uint16_t& status) override;
  void Close() override;
  void FlushInput() override;
  int CharsWaiting() override;
  uint8_t ReadChar() override;
  std::string Peek(size_t max) override;
  void SendText(std::string_view text) override;
  int CarrierLost() override;
  void SetDtr(int level) override;
  void SetCarrierWatch(int mode) override { carrier_watch = mode; }
  uint16_t FossilProbe(int fossil_port) override;
  void FossilPurgeInput() override;
  void FossilPurgeOutput() override;
  int PollDescriptor() const override { return -1; }
  void FlushOutput() override;
  bool ShowsUtf8() const override { return utf8; }
  uint32_t HeldInput() const override { return decoder_.HeldSequence(); }
  void ReleaseHeldInput() override;

 private:
  std::deque<uint8_t> input_;
  CallerInput decoder_;
  std::string sent_;
  std::string queued_;
  std::string flushed_;
};

}  // namespace graffito
