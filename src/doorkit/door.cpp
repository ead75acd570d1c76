// The Door facade itself: construction, and each operation handed to the
// object behind it that does the work.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_internal.h"
#include "doorkit/doorkit.h"

namespace graffito {

Door::Door(graffito::Machine& machine, SerialPort& line)
    : kit_(std::make_unique<DoorKit>(machine, line)) {}

Door::~Door() = default;

void Door::SetFailureHandler(FailureHandler handler) { kit_->failures.Set(std::move(handler)); }

OpenedLine Door::Open(const DoorConfig& config, bool try_fossil, int flow_control) {
  return kit_->Open(config, try_fossil, flow_control);
}

// Output.

void Door::Print(std::string_view text) { kit_->print.Print(text); }

void Door::PrintLine(std::string_view text) { kit_->print.PrintLine(text); }

void Door::PrintNoMonitor(std::string_view text) { kit_->output.Print(text); }

void Door::LocalPrint(std::string_view text) { kit_->output.ShowLocally(text); }

void Door::RemoteSend(std::string_view text) { kit_->output.Send(text); }

void Door::SendBell() { kit_->output.Send("\a"); }

void Door::ClearScreen() { kit_->print.ClearScreen(); }

std::string Door::ColorCode(Color fg, Color bg) { return kit_->output.ColorCode(fg, bg); }

void Door::SetColor(Color fg, Color bg) { kit_->print.SetColor(fg, bg); }

void Door::GotoXY(int row, int col) { kit_->print.GotoXY(row, col); }

void Door::CursorLeft(int n) { kit_->print.CursorLeft(n); }

void Door::CursorRight(int n) { kit_->print.CursorRight(n); }

void Door::EraseBack(int n) { kit_->print.EraseBack(n); }

void Door::NewLines(int n) { kit_->print.NewLines(n); }

std::string Door::NumberText(int32_t n) { return std::to_string(n); }

// Keys and typed answers.

int16_t Door::KeyWaiting() { return kit_->input.KeyWaiting(); }

std::string Door::PollKey() { return kit_->input.PollKey(); }

std::string Door::WaitKey() { return kit_->input.WaitKey(); }

std::string Door::GetNavKey() { return kit_->input.GetNavKey(); }

std::string Door::EditLine(std::string_view prompt, Color fg, Color bg, int maximum, bool upper) {
  return kit_->input.EditLine(prompt, fg, bg, maximum, upper);
}

int Door::ChoicePrompt(std::string_view options, int initial) {
  return kit_->input.ChoicePrompt(options, initial);
}

void Door::FlushInput() { kit_->raw.FlushInput(); }

void Door::PurgeOutput() { kit_->raw.PurgeOutput(); }

// Boxes and the lightbar menu.

void Door::DrawBox(int left, int top, int right, int bottom, int style, bool shadow) {
  kit_->menus.DrawBox(left, top, right, bottom, style, shadow);
}

int Door::LightbarMenu(std::string_view title, const std::vector<std::string>& entries,
                       const LightbarLayout& layout) {
  return kit_->menus.LightbarMenu(title, entries, layout);
}

// The status area.

void Door::PutScreenText(std::string_view text, int row, int column, int attribute) {
  kit_->status.Put(text, row, column, attribute);
}

void Door::DrawStatusLine() { kit_->print.DrawStatusLine(); }

void Door::StatusMessage(std::string_view text) { kit_->status.Message(text); }

void Door::ClearStatusArea() { kit_->status.Clear(); }

// Texts, files and prompts.

std::string Door::ShowText(std::string_view text, DisplayMode mode, std::string_view keys) {
  return kit_->display.ShowText(text, mode, keys);
}

void Door::ShowFile(const std::string& file_name, bool pause_only) {
  kit_->display.ShowText(
      file_name, pause_only ? DisplayMode::kPagedPauseOnly : DisplayMode::kPagedStopOrPause, {});
}

std::string Door::PromptKey(std::string_view prompt, std::string_view choices, bool wait) {
  return kit_->display.PromptKey(prompt, choices, wait);
}

void Door::FileNotFound() { kit_->display.FileNotFound(); }

// The call.

void Door::CallMonitor() { kit_->monitor.Run(); }

void Door::PollSysopKeys() { kit_->sysop.PollSysopKeys(); }

void Door::IdleUntilKey() { kit_->input.IdleUntilKey(); }

void Door::RestartInactivityTimer() { kit_->monitor.RestartInactivityTimer(); }

void Door::WaitWith(WaitSource& also) { kit_->pc.WaitWith(also); }

int16_t Door::MinutesLeft() { return kit_->monitor.MinutesLeft(); }

void Door::SetMinutesLeft(int16_t minutes) { kit_->monitor.SetMinutesLeft(minutes); }

void Door::PauseClock() { kit_->monitor.PauseClock(); }

void Door::ResumeClock() { kit_->monitor.ResumeClock(); }

void Door::SysopChat() { kit_->sysop.Chat(); }

void Door::SysopShell() { kit_->sysop.Shell(); }

void Door::HangUp() { kit_->monitor.HangUp(); }

void Door::TimeExpired() { kit_->monitor.TimeExpired(); }

void Door::CarrierLost() { kit_->monitor.CarrierLost(); }

void Door::Exit(CallEnd how) { kit_->monitor.Exit(how); }

// State.

DoorTexts& Door::Texts() { return kit_->config.texts; }

const DoorTexts& Door::Texts() const { return kit_->config.texts; }

DoorSettings& Door::Settings() { return kit_->config.settings; }

const DoorSettings& Door::Settings() const { return kit_->config.settings; }

CallClock& Door::Clock() { return kit_->monitor.clock(); }

const CallClock& Door::Clock() const { return kit_->monitor.clock(); }

bool Door::ClockRunning() const { return kit_->monitor.clock().running; }

bool Door::InChat() const { return kit_->monitor.in_chat(); }

bool Door::InShell() const { return kit_->monitor.in_shell(); }

bool Door::SysopChatOrShellKeyUsed() const { return kit_->monitor.chat_or_shell_key_used(); }

Emulation Door::CallerEmulation() const { return kit_->output.emulation(); }

bool Door::IsLocal() const { return kit_->output.local(); }

Emulator& Door::Screen() { return kit_->output.screen(); }

int Door::WindowBottom() const { return kit_->status.window_bottom(); }

Machine& Door::Machine() { return kit_->machine; }

SerialPort& Door::Line() { return kit_->line; }

}  // namespace graffito
