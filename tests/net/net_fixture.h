// Shared pieces of the network wall's tests: settings for a door at
// 21:1/100.7 below a BBS at 21:1/100, with its send and receive
// directories in a fresh data directory, and incoming oneliner packets.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "net/echomail.h"
#include "net/packet.h"
#include "net/settings.h"
#include "support/paths.h"

namespace graffito::net {

inline NetSettings DoorSettings(const std::filesystem::path& dir) {
  NetSettings s;
  s.network = true;
  s.address = {21, 1, 100, 7};
  s.uplink = {21, 1, 100, 0};
  s.area = "FSX_GRAF";
  s.bbs_name = "Board A";
  s.send_dir = dir / "send";
  s.receive_dir = dir / "receive";
  std::filesystem::create_directories(s.send_dir);
  std::filesystem::create_directories(s.receive_dir);
  return s;
}

// One oneliner as another BBS's script would post it.
struct Incoming {
  std::string author = "Bob";
  std::string source = "Board B";
  std::vector<std::string> lines = {"hello from B"};
  std::string msgid = "21:1/200 12345678";
  std::string date = "24 Dec 26  20:00:00";
  std::string tzutc = "0000";
  std::string chrs = "CP437 2";
  std::string area = "FSX_GRAF";
};

inline PackedMessage IncomingMessage(const Incoming& in) {
  EchoText t;
  t.area = in.area;
  t.msgid = in.msgid;
  t.chrs = in.chrs;
  t.tzutc = in.tzutc;
  t.body = OnelinerBody(Oneliner{in.author, in.source, in.lines});
  t.tear = "";
  t.origin = in.source + " (21:1/200)";
  PackedMessage m;
  m.orig_net = 1;
  m.orig_node = 200;
  m.dest_net = 1;
  m.dest_node = 100;
  m.date_time = in.date;
  m.to = "IBBS1LINE";
  m.from = in.author;
  m.subject = "InterBBS Oneliner";
  m.text = WriteEchoText(t) + "SEEN-BY: 1/100 200\r\x01PATH: 1/200\r";
  return m;
}

// A packet from the BBS to the door holding these messages.
inline std::string PacketFor(const std::vector<PackedMessage>& messages,
                             FtnAddress dest = {21, 1, 100, 7}, std::string password = "") {
  PacketHeader h;
  h.orig = {21, 1, 100, 0};
  h.dest = dest;
  h.time = {2026, 11, 24, 20, 0, 0};
  h.password = std::move(password);
  return WritePacket(h, messages);
}

}  // namespace graffito::net
