// Busy marks: the empty-or-pid files ("00000007.bsy") by which the programs
// that share a BinkleyTerm-style outbound (mailer, tosser, door) tell each
// other that a node's flow files are in use. A mark names the process that
// made it: its pid in decimal first, as every program of the outbound
// reads it, then in the door's own marks its start ("123 start 4567\n", see
// StartTicks), then a line end. A mark whose process is gone (no process
// of that number, or one of another start than the mark records, or, when
// it records none, one started after the mark was made: the number was
// given to it again), or that is older than kStaleBusyMarkSeconds whatever
// it says, is a leftover of a program that was killed: it is taken back,
// so one killed run does not hold a node's mail back for good.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "system/status.h"

namespace graffito::files {

// How long a mark is honoured when its process cannot be told gone (no pid
// in it, or a pid that is running): a mailer's or tosser's run over one
// node takes minutes, so an hour-old mark is a leftover.
inline constexpr int64_t kStaleBusyMarkSeconds = 3600;

// When the running process `pid` started, in clock ticks after boot (the
// 22nd field of /proc/PID/stat): a count the kernel keeps from boot, which
// no change of the system clock moves. With its pid it tells a process from
// a later one given the same number. False when it cannot be told (no such
// process, /proc not readable).
bool StartTicks(pid_t pid, uint64_t& ticks);

// This process as the files it makes name their maker: its pid in decimal,
// then `between` and its start (StartTicks) where that can be read.
std::string SelfMaker(std::string_view between);

// Whether the process `pid` that made a file at `made` (the file's
// modification time) is gone: no process has that number; or the one that
// has it now is of another start than `start`, the maker's own as the file
// records it (a process of an earlier boot has another start than this
// boot's of its number); or, where the file records none (another
// program's, or made where /proc could not be read), the one that has it
// now started more than a minute after the file was made, as the system
// clock tells it. False while it may still be at work (it runs, or cannot
// be looked at).
bool MakerGone(pid_t pid, std::optional<uint64_t> start, const timespec& made);

class BusyMark {
 public:
  enum class State {
    kHeld,    // made (or taken back) by this process, removed when it goes
    kBusy,    // another live program's mark
    kFailed,  // could not be made: Why() says why
  };

  // The mark of the node whose flow file is `flow_file` ("00000007.flo",
  // "00000007.CLO", ...: "00000007.bsy" beside it): the flow files of one
  // node, whatever their flavour, share it.
  static std::filesystem::path For(const std::filesystem::path& flow_file);

  // Makes the mark at `path` unless a live one is there. `now` judges a
  // mark's age (its modification time).
  BusyMark(std::filesystem::path path, std::time_t now);
  // Removes the mark when this process holds it and it is still the one it
  // made (not taken back meanwhile by another program).
  ~BusyMark();
  BusyMark(BusyMark&& other) noexcept;
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  BusyMark& operator=(BusyMark&&) = delete;

  State state() const { return state_; }
  bool Held() const { return state_ == State::kHeld; }
  // Why the mark could not be made (kFailed); ok otherwise.
  const Status& Why() const { return why_; }
  // When a leftover mark was taken back: what it was ("of process 123,
  // which is gone"), for the log; empty otherwise.
  const std::string& TakenBack() const { return taken_back_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  // Whether the mark at path_ is a leftover; fills its identity, the
  // reason and `judged`, the mark held open (-1: none) for the caller to
  // close. False when it is live or cannot be read.
  bool Stale(std::time_t now, int& judged, dev_t& dev, ino_t& ino, std::string& why) const;
  // Removes the leftover mark (dev, ino) unless another program replaced
  // it meanwhile. True when the name is free again.
  bool Remove(dev_t dev, ino_t ino) const;

  std::filesystem::path path_;
  State state_ = State::kBusy;
  Status why_;
  std::string taken_back_;
  // The mark held open while it is this process's, so that its number
  // stays its own and tells it apart from a mark made in its place.
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace graffito::files
