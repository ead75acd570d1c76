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

namespace graffito::net {

inline constexpr std::string_view kStateDirName = ".graffito-net";
inline constexpr std::string_view kQueueDirName = "queue";

// The network wall's folder of a data directory, made when missing.
// Throws Status when it cannot be made.
std::filesystem::path StateDir(const std::filesystem::path& data_dir);

// Writes `bytes` into `dir` as "XXXXXXXX.pkt" (eight hexadecimal digits,
// from `number` up to the first free name): written whole and synced
// before it has a name a tosser could take, then named without replacing
// any file (files/pending_file.h), so a reader never sees half a packet.
// Returns the packet's path; throws Status (nothing left behind) when it
// cannot be written through `calls`.
std::filesystem::path PutPacket(const std::filesystem::path& dir, std::string_view bytes,
                                uint32_t number,
                                files::FileCalls& calls = files::FileCalls::System());

// "XXXXXXXX.pkt" for a number.
std::string PacketName(uint32_t number);

// The whole contents of a packet's file (at most as large as a packet may
// be); throws Status.
std::string ReadWholeFile(const std::filesystem::path& file);

}  // namespace graffito::net
