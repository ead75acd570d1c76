// Sending a local post to the network: the MSGID serial, the one-message
// echomail packet in the oneliner convention, and its delivery into the
// tosser's directory, or into the door's queue when that fails (the queue
// is sent by the next call or toss).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "files/file_calls.h"
#include "net/settings.h"
#include "system/status.h"

namespace graffito {
class EventLog;
}

namespace graffito::net {

// A post as the wall stored it. An empty name means the poster hid it.
struct LocalPost {
  std::string name;
  std::string text;
};

// When the packet is made: the local time and its offset from UTC.
struct PostTime {
  std::tm local{};
  long utc_offset_seconds = 0;
};
PostTime PostTimeOf(std::time_t when);

// The packet's bytes (pure): one echomail message from the door's address
// to the uplink in `settings.area`, from the poster's name (or Anonymous)
// to IBBS1LINE, subject "InterBBS Oneliner", with AREA, MSGID (address and
// `serial`), PID, CHRS CP437 2 and TZUTC, the convention's body, a tear
// line and the origin line.
std::string PostPacket(const NetSettings& settings, const LocalPost& post, uint32_t serial,
                       const PostTime& time);

// The next MSGID serial of this door: one more than the last one given out
// and never below the clock's seconds, kept in the network wall's folder
// under its lock, so that serials stay unique across nodes, restarts and
// posts within one second. The serial comes back in `serial`.
Status NextSerial(const std::filesystem::path& data_dir, std::time_t now, uint32_t* serial);

// Sends the post: the packet into send_dir, or into the queue when that
// fails; every failure goes to the log, and the post is stored on the
// wall whatever happens here. Ok when the packet reached send_dir;
// else what kept it from there (and whether it was queued), as logged.
// The packets are written through `calls`.
Status ExportPost(const NetSettings& settings, const std::filesystem::path& data_dir,
                  const LocalPost& post, std::time_t now, EventLog& log,
                  files::FileCalls& calls = files::FileCalls::System());

// Moves every queued packet into send_dir, oldest first, counting them in
// `*sent` when given. Fails, saying why (also in the log), when one could
// not be sent; those left stay queued.
Status SendQueue(const NetSettings& settings, const std::filesystem::path& data_dir, EventLog& log,
                 int* sent = nullptr, files::FileCalls& calls = files::FileCalls::System());

}  // namespace graffito::net
