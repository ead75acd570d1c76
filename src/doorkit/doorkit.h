// The door kit: every service a door needs around its application. Output
// to the caller and the local screen in ASCII, ANSI or AVATAR; the local
// screen emulator; the call monitor with the one shutdown path; key and
// line input; lightbar menu and boxes; the status line; sysop chat and
// shell; door opening; paged display of texts and files.
//
// One Door object serves one call. It owns the kit's copy of the DoorText
// and DoorSetting tables and the kit state, and talks to the PC only
// through a Machine and to the caller only through a SerialPort, so tests
// build it fresh over a FakeMachine and a FakeSerialPort.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/emulator.h"
#include "machine/machine.h"
#include "serial/serial.h"

namespace graffito {

// DoorText slots 1..37 and DoorSetting slots 1..20; index 0 is unused so
// that slot n is element n.
struct DoorTables {
  std::array<std::string, 38> text{};
  std::array<int16_t, 21> setting{};
  std::string& Text(int n) { return text[static_cast<size_t>(n)]; }
  const std::string& Text(int n) const { return text[static_cast<size_t>(n)]; }
  int16_t& Setting(int n) { return setting[static_cast<size_t>(n)]; }
  int16_t Setting(int n) const { return setting[static_cast<size_t>(n)]; }
};

// Thrown by DoorExit once the call is shut down; caught where the program
// (or a test) started the door. It unwinds every frame, closing files on the
// way, so the program ends with exit code 0 from main.
struct DoorEnded {};

// Key texts: "" no key; one byte a key from the line or an ordinary local
// key; NUL + scan code an extended local key.
inline const std::string KeyUp{'\0', 'H'};
inline const std::string KeyDown{'\0', 'P'};
inline const std::string KeyRight{'\0', 'M'};
inline const std::string KeyLeft{'\0', 'K'};
inline const std::string KeyHome{'\0', 'G'};
inline const std::string KeyEnd{'\0', 'O'};
inline const std::string KeyDelete{'\0', 'S'};

// Seconds of the kit's clock: BIOS ticks since midnight divided by 18.
inline constexpr int32_t kClockSecondsPerDay = 87391;

class Door {
 public:
  Door(Machine& machine, SerialPort& line);
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // The application's failure handler: receives every failure of the
  // program once installed (a command interpreter that cannot start, a
  // display file that cannot be read). It may return (the kit goes on) or
  // end the call.
  void SetFailureHandler(std::function<void(int code)> handler) { failure_ = std::move(handler); }
  void ReportFailure(int code);

  // --- Door initialisation ---------------------------------------------
  void DoorOpen(const DoorTables& tables, int16_t& port_mode, int16_t& flow_control,
                uint16_t& status);
  int16_t DetectMultitasker();
  void ReleaseTimeSlice();
  int VideoAdapterType();
  uint32_t ReadTicks();
  void WaitTicks(int n);
  Registers CallInterrupt(uint8_t number, const Registers& in);
  static int32_t ParseNumber(std::string_view text);
  int32_t ClockSeconds();

  // --- Output ------------------------------------------------------------
  void DoorPrint(std::string_view text);
  void DoorPrintLine(std::string_view text);
  void DoorPrintNoMonitor(std::string_view text);
  void LocalPrint(std::string_view text);
  void RemoteSend(std::string_view text);
  void SendBell();
  void ClearScreen();
  std::string ColorCode(int fg, int bg);
  void SetColor(int fg, int bg);
  void GotoXY(int row, int col);
  void CursorLeft(int n);
  void CursorRight(int n);
  void EraseBack(int n);
  void NewLines(int n);
  static std::string NumberText(int32_t n);

  // --- Call monitor ------------------------------------------------------
  void CallMonitor();
  void PollSysopKeys();
  void IdleUntilKey();
  [[noreturn]] void TimeExpired();
  [[noreturn]] void CarrierLost();
  [[noreturn]] void DoorExit();
  int16_t MinutesLeft();
  void PauseClock();
  void ResumeClock();
  void SetMinutesLeft(int16_t minutes);
  void RestartInactivityTimer();

  // --- Key and line input --------------------------------------------------
  int16_t KeyWaiting();
  std::string PollKey();
  std::string WaitKey();
  std::string GetNavKey();
  void EditLine(std::string_view prompt, std::string& result, int fg, int bg, int16_t& maximum);
  void ChoicePrompt(std::string_view options, int16_t initial, int16_t& chosen);
  void FlushInput();
  void PurgeOutput();

  // --- Lightbar menu and boxes ---------------------------------------------
  void DrawBox(int left, int top, int right, int bottom, int style, int shadow);
  // entries[0] is entry 1; result receives the chosen entry's number 1..count.
  void LightbarMenu(std::string_view title, const std::vector<std::string>& entries, int count,
                    int16_t& result, int text_color, int hotkey_color, int background, int top,
                    int style, int shadow);

  // --- Status line -----------------------------------------------------------
  void PutScreenText(std::string_view text, int row, int column, int attribute);
  void DrawStatusLine();
  void StatusMessage(std::string_view text);
  void ClearStatusArea();

  // --- Sysop chat, shell, hang-up ------------------------------------------
  void SysopChat();
  void DosShell();
  void HangUp();

  // --- Display files and paging --------------------------------------------
  void ShowText(std::string_view text, int mode, std::string& keys);
  void ShowFile(const std::string& file_name, int no_stop);
  void PromptKey(std::string_view prompt, std::string_view choices, std::string& answer, int kind);
  void FileNotFound();

  // --- Kit state, read by the application and by tests --------------------
  DoorTables& Tables() { return tables_; }
  const DoorTables& Tables() const { return tables_; }
  Emulator& Screen() { return emulator_; }
  Machine& GetMachine() { return machine_; }
  SerialPort& Line() { return line_; }

  int16_t PortNumber = 0;
  int16_t PortMode = -1;
  int16_t LocalMode = 1;
  int16_t Emulation = 0;
  int16_t AvatarEnabled = 1;
  int16_t WindowBottom = 23;
  int16_t InactivityLimit = 120;
  uint16_t VideoSegment = 0xB800;
  int16_t MonoScreen = 0;
  int16_t DesqviewWindow = 0;
  int32_t TimeAllowed = 0;
  int32_t CallStart = 0;
  int16_t LowTimeWarned = 0;
  int16_t SavedMinutes = 0;
  int16_t InShell = 0;
  int16_t KeyWatch = 1;
  int16_t Multitasker = 0;

 private:
  Machine& machine_;
  SerialPort& line_;
  Emulator emulator_;
  DoorTables tables_;
  std::function<void(int)> failure_;

  // The running IdleUntilKey's start reading (RestartInactivityTimer moves it).
  int32_t idle_start_ = 0;
  // Remembered answer of VideoAdapterType, once adapter_known_ (a class may be -1).
  int adapter_class_ = -1;
  bool adapter_known_ = false;
  // The release call of the environment DetectMultitasker found.
  int16_t release_code_ = 0;

  // Seconds since CallStart (a day added across midnight), and seconds left.
  int32_t ElapsedSeconds();
  int32_t TimeLeft();
  // One blocking wait for input or the next tick, with the multitasker's
  // release call when DoorSetting 20 asks for it.
  void IdleWait();
  // Puts queued output on the line, then blocks until input may have
  // arrived or the next tick (at once when the line already has input).
  void BlockUntilInput();
  // Serves one sysop hot key (its key value: character, or minus the scan code).
  void ServeHotKey(int value);
};

}  // namespace graffito
