// The files the network wall keeps and moves: its own folder in the data
// directory (".graffito-net": the queue of packets not yet sent, the MSGID
// serial, the record of messages seen, the network entries' side record),
// and packets put into a directory whole under a unique name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_calls.h"
#include "system/status.h"

namespace graffito::net {

inline constexpr std::string_view kStateDirName = ".graffito-net";
inline constexpr std::string_view kQueueDirName = "queue";

// The network wall's folder of a data directory into `dir`, made when
// missing.
Status StateDir(const std::filesystem::path& data_dir, std::filesystem::path* dir);

// Writes `bytes` into `dir` as "XXXXXXXX.pkt" (eight hexadecimal digits,
// from `number` up to the first free name): written whole and synced
// before it has a name a tosser could take, then named without replacing
// any file (files/pending_file.h), so a reader never sees half a packet.
// `packet` (when given) gets the packet's path; a failure to write it
// through `calls` leaves nothing behind.
Status PutPacket(const std::filesystem::path& dir, std::string_view bytes, uint32_t number,
                 files::FileCalls& calls, std::filesystem::path* packet = nullptr);

// "XXXXXXXX.pkt" for a number.
std::string PacketName(uint32_t number);

// The whole contents of a packet's file into `bytes` (at most as large as
// a packet may be).
Status ReadWholeFile(const std::filesystem::path& file, std::string* bytes);

}  // namespace graffito::net
