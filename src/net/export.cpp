// Export of local posts and the packet queue.
#include "net/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "files/busy_mark.h"
#include "files/datafile.h"
#include "net/echomail.h"
#include "net/packet.h"
#include "net/spool.h"
#include "system/event_log.h"
#include "text/text.h"

#ifndef GRAFFITO_VERSION
#error "GRAFFITO_VERSION must be defined by the build"
#endif

namespace graffito::net {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSerialFileName = "serial";
constexpr std::string_view kAnonymous = "Anonymous";

// The FTS-0001 date of a message: "DD MMM YY  HH:MM:SS".
std::string MessageDate(const std::tm& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d %s %02d  %02d:%02d:%02d", t.tm_mday % 100,
                kMonthNames[static_cast<size_t>(std::clamp(t.tm_mon, 0, 11))].data(),
                (t.tm_year + 1900) % 100, t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
  return buffer;
}

// The TZUTC value: hours and minutes east of UTC, "-" before a west one,
// no sign before an east one.
std::string UtcOffset(long seconds) {
  const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%02ld%02ld", seconds < 0 ? "-" : "", minutes / 60 % 100,
                minutes % 60);
  return buffer;
}

std::string ProgramName() { return std::string("Graffito ") + GRAFFITO_VERSION; }

bool IsQueuedPacket(std::string_view name) {
  return name.size() == 12 && name.ends_with(".pkt") &&
         name.find_first_not_of("0123456789abcdef") == 8;
}

// A claimed queue file: "<packet>.<pid>-<start>.send", the claiming
// process's number and its start in clock ticks after boot (files::
// StartTicks), which tell it from a later process given the same number;
// "<packet>.<pid>.send" where the start could not be read, and as older
// doors named their claims.
struct Claim {
  pid_t owner = 0;
  std::optional<uint64_t> start;
  std::string packet;
};

std::optional<Claim> ReadClaim(std::string_view name) {
  if (!name.ends_with(".send") || name.size() < 19 || !IsQueuedPacket(name.substr(0, 12)) ||
      name[12] != '.') {
    return std::nullopt;
  }
  const std::string_view marks = name.substr(13, name.size() - 13 - 5);
  const size_t dash = marks.find('-');
  const auto number = [](std::string_view digits) -> std::optional<uint64_t> {
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value;
  };
  const auto pid = number(marks.substr(0, dash));
  if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) {
    return std::nullopt;
  }
  Claim claim{.owner = static_cast<pid_t>(*pid),
              .start = std::nullopt,
              .packet = std::string(name.substr(0, 12))};
  if (dash != std::string_view::npos) {
    claim.start = number(marks.substr(dash + 1));
    if (!claim.start) return std::nullopt;
  }
  return claim;
}

// The suffix this process's claims carry.
std::string ClaimMark() { return "." + files::SelfMaker("-") + ".send"; }

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  if (const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
    (void)files::ListFolder(
        folder, [&](std::string_view name, unsigned char) { names.emplace_back(name); });
    ::close(folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint32_t NumberOf(std::string_view packet_name) {
  return static_cast<uint32_t>(std::stoul(std::string(packet_name.substr(0, 8)), nullptr, 16));
}

}  // namespace

PostTime PostTimeOf(std::time_t when) {
  PostTime t;
  localtime_r(&when, &t.local);
  t.utc_offset_seconds = t.local.tm_gmtoff;
  return t;
}

std::string PostPacket(const NetSettings& s, const LocalPost& post, uint32_t serial,
                       const PostTime& time) {
  const std::string author = post.name.empty() ? std::string(kAnonymous) : post.name;
  char serial_text[16];
  std::snprintf(serial_text, sizeof serial_text, "%08x", serial);

  EchoText text;
  text.area = s.area;
  text.msgid = FormatAddress(s.address) + " " + serial_text;
  text.pid = ProgramName();
  text.chrs = "CP437 2";
  text.tzutc = UtcOffset(time.utc_offset_seconds);
  text.body = OnelinerBody(Oneliner{author, s.bbs_name, {post.text}});
  text.tear = ProgramName();
  text.origin = s.bbs_name + " (" + FormatAddress(s.address) + ")";

  PackedMessage m;
  m.orig_node = s.address.node;
  m.orig_net = s.address.net;
  m.dest_node = s.uplink.node;
  m.dest_net = s.uplink.net;
  m.date_time = MessageDate(time.local);
  m.to = std::string(kOnelinerTo);
  m.from = author;
  m.subject = std::string(kOnelinerSubject);
  m.text = WriteEchoText(text);

  PacketHeader h;
  h.orig = s.address;
  h.dest = s.uplink;
  const std::tm& t = time.local;
  h.time = {static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon),
            static_cast<uint16_t>(t.tm_mday),        static_cast<uint16_t>(t.tm_hour),
            static_cast<uint16_t>(t.tm_min),         static_cast<uint16_t>(t.tm_sec)};
  h.password = s.password;
  const WholeNumber major = ReadWholeNumber(GRAFFITO_VERSION);
  h.revision_major = static_cast<uint8_t>(major.value);
  const std::string_view version = GRAFFITO_VERSION;
  if (const size_t dot = version.find('.'); dot != std::string_view::npos) {
    h.revision_minor = static_cast<uint8_t>(ReadWholeNumber(version.substr(dot + 1)).value);
  }
  return WritePacket(h, {m});
}

Status NextSerial(const fs::path& data_dir, std::time_t now, uint32_t* serial) {
  *serial = 0;
  fs::path state_dir;
  if (Status s = StateDir(data_dir, &state_dir); !s.ok()) return s;
  const files::DataDir state(state_dir);
  return state.Update(kSerialFileName, [&](const std::optional<files::DataDir::Lines>& current,
                                           std::optional<files::DataDir::Lines>* changed) {
    uint32_t last = 0;
    if (current && !current->empty()) {
      const WholeNumber n = ReadWholeNumber((*current)[0]);
      if (n.found && n.value > 0)
        last = static_cast<uint32_t>(std::min<int64_t>(n.value, 0xFFFFFFFF));
    }
    *serial = std::max<uint32_t>(last + 1, static_cast<uint32_t>(now));
    if (*serial == 0) *serial = 1;  // after the 32-bit wrap
    *changed = files::DataDir::Lines{std::to_string(*serial)};
    return Status();
  });
}

Status ExportPost(const NetSettings& s, const fs::path& data_dir, const LocalPost& post,
                  std::time_t now, EventLog& log, files::FileCalls& calls) {
  uint32_t serial = 0;
  if (const Status f = NextSerial(data_dir, now, &serial); !f.ok()) {
    const Status failed = Status::WithCode(
        f.code(), "post not sent to the network: no message serial: " + f.reason(), f.error());
    log.Write(LogEvent::kNetwork, failed.reason());
    return failed;
  }
  const std::string bytes = PostPacket(s, post, serial, PostTimeOf(now));
  const Status f = PutPacket(s.send_dir, bytes, serial, calls);
  if (f.ok()) return Status();
  fs::path state;
  fs::path kept;
  Status q = StateDir(data_dir, &state);
  if (q.ok()) {
    const fs::path queue = state / kQueueDirName;
    std::error_code ec;
    fs::create_directory(queue, ec);
    q = PutPacket(queue, bytes, serial, calls, &kept);
  }
  if (q.ok()) {
    const Status queued = Status::WithCode(
        f.code(), "post queued as " + kept.string() + ": " + f.reason(), f.error());
    log.Write(LogEvent::kNetwork, queued.reason());
    return queued;
  }
  const Status lost = Status::WithCode(
      q.code(),
      "post not sent to the network: " + f.reason() + "; not queued either: " + q.reason(),
      q.error());
  log.Write(LogEvent::kNetwork, lost.reason());
  return lost;
}

Status SendQueue(const NetSettings& s, const fs::path& data_dir, EventLog& log, int* sent,
                 files::FileCalls& calls) {
  const fs::path queue = data_dir / kStateDirName / kQueueDirName;
  std::vector<std::string> names = Names(queue);
  if (names.size() <= 2) return Status();  // "." and "..": the usual case, costs one look
  // Claims left by a node that died (its process gone, or its number given
  // to a later process) are put back first. A claim's time is its rename's,
  // the last change of its inode.
  bool put_back = false;
  for (const std::string& n : names) {
    const std::optional<Claim> claim = ReadClaim(n);
    struct stat st {};
    if (claim && ::lstat((queue / n).c_str(), &st) == 0 &&
        files::MakerGone(claim->owner, claim->start, st.st_ctim)) {
      // A failure leaves it claimed; the next look tries again.
      bool renamed = false;
      (void)files::RenameIfThere(queue / n, queue / claim->packet, calls, &renamed);
      put_back = put_back || renamed;
    }
  }
  // Listed again only when a packet was put back: the first listing holds
  // every other name already.
  if (put_back) names = Names(queue);
  const std::string mark = ClaimMark();
  for (const std::string& n : names) {
    if (!IsQueuedPacket(n)) continue;
    const fs::path claim = queue / (n + mark);
    // Whoever renames the packet first sends it; another node finds it gone.
    bool claimed = false;
    if (!files::RenameIfThere(queue / n, claim, calls, &claimed).ok() || !claimed) continue;
    std::string bytes;
    Status f = ReadWholeFile(claim, &bytes);
    if (f.ok()) f = PutPacket(s.send_dir, bytes, NumberOf(n), calls);
    if (f.ok()) {
      // A claim left by a failure here is put back, and its packet sent
      // again, after this process ends.
      (void)files::RemoveIfThere(claim);
      if (sent != nullptr) ++*sent;
      continue;
    }
    // A failure to put it back leaves it claimed by this process: the next
    // look after it ends puts it back.
    (void)files::RenameIfThere(claim, queue / n, calls);
    const Status failed = Status::Failed("queued packet " + n + " not sent: " + f.reason());
    log.Write(LogEvent::kNetwork, failed.reason());
    return failed;
  }
  return Status();
}

}  // namespace graffito::net
