// The sysop's interactive shell on a terminal, run for the door's console
// and for a watcher's terminal alike, with the DOS error codes it answers.
#pragma once

#include <string>
#include <vector>

namespace graffito {

// The DOS error codes the shell's start answers (and the machine's file
// services share).
inline constexpr int kDosErrorNotFound = 2;
inline constexpr int kDosErrorAccessDenied = 5;
inline constexpr int kDosErrorNoMemory = 8;
inline constexpr int kDosErrorGeneral = 31;

// Runs the sysop's interactive shell ($SHELL, else /bin/sh) on the terminal
// of these descriptors and returns when it ends: 0 when it ran, else a DOS
// error code. Every other descriptor is closed in the shell; the terminal's
// foreground goes back to this process afterwards.
int RunShellOnTerminal(int in_fd, int out_fd);
// The shell banner's code page 437 rows as text for a terminal that no
// longer shows the page: UTF-8, or plain ASCII stand-ins.
std::string ShellBannerText(const std::vector<std::string>& rows, bool utf8);

}  // namespace graffito
