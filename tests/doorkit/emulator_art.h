// The shared real BBS art as the emulator's tests and benchmark read it:
// the list of files and their body without the SAUCE record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/paths.h"

namespace graffito::testing {

struct ArtFile {
  std::string name;
  std::string bytes;
  // AVATAR files need ^V and ^Y interpreted; in ANSI files they are glyphs.
  bool avatar = false;
};

inline std::string LowerExtension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Every .ans and .avt file of the shared art folder, sorted by name.
inline std::vector<ArtFile> LoadArt() {
  std::vector<ArtFile> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(SharedDir() / "art", ec)) {
    const std::string ext = LowerExtension(entry.path());
    if (ext != ".ans" && ext != ".avt") continue;
    files.push_back({entry.path().filename().string(), ReadFileBytes(entry.path()), ext == ".avt"});
  }
  std::sort(files.begin(), files.end(),
            [](const ArtFile& a, const ArtFile& b) { return a.name < b.name; });
  return files;
}

// The bytes a viewer would show: a trailing SAUCE record with its comment
// block, and the end-of-file mark (1Ah) that ends the art, are cut off.
inline std::string_view ArtBody(std::string_view bytes) {
  constexpr size_t kRecord = 128;
  size_t end = bytes.size();
  if (end >= kRecord && bytes.substr(end - kRecord, 7) == "SAUCE00") {
    end -= kRecord;
    const auto comments = static_cast<uint8_t>(bytes[end + 104]);
    const size_t block = comments == 0 ? 0 : 5 + 64 * static_cast<size_t>(comments);
    if (block > 0 && end >= block && bytes.substr(end - block, 5) == "COMNT") end -= block;
  }
  if (end > 0 && bytes[end - 1] == '\x1a') --end;
  return bytes.substr(0, end);
}

}  // namespace graffito::testing
