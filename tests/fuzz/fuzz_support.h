// What the fuzz targets share: a check that stops the run with a message,
// a scratch directory per input, the whole-lines check of written data
// files, the wall and configuration the door wrote read back, and cutting
// bytes into chunks the input itself chooses.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "wall/config.h"
#include "wall/wallfile.h"

// Stops the run (libFuzzer keeps the input) when `cond` does not hold.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace graffito::fuzz {

// A fresh directory below TMPDIR (or /tmp), removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/graffito-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(tmpl.data()) != nullptr);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes a file below the directory, bytes as given; returns its path.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
    const std::filesystem::path p = path_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A whole file's bytes ("" when it cannot be read).
inline std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every line ends in CR LF and holds no other control byte.
inline bool WholeLines(std::string_view bytes) {
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) return false;
    for (size_t i = start; i < end; ++i) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b < 0x20 || b == 0x7F) return false;
    }
    start = end + 2;
  }
  return true;
}

// The wall that WALL.DAT's bytes, as the door wrote them, hold: they must
// read as a wall.
inline wall::Wall StoredWall(std::string_view bytes) {
  wall::Wall w;
  FUZZ_CHECK(wall::ParseWall(SplitLines(bytes, EndOfFileMark::kFinal), &w).ok());
  return w;
}

// The configuration that Graffito.cfg's bytes, as the door wrote them,
// hold: they must read as one.
inline wall::WallConfig StoredConfig(std::string_view bytes) {
  wall::WallConfig c;
  FUZZ_CHECK(wall::ParseConfig(SplitLines(bytes, EndOfFileMark::kFinal), &c).ok());
  return c;
}

// Cuts `bytes` into pieces of 1..max_piece bytes, their lengths taken from
// a small generator seeded by `seed`, so the input decides the cuts.
inline std::vector<std::string_view> Chunks(std::string_view bytes, uint32_t seed,
                                            size_t max_piece) {
  std::vector<std::string_view> out;
  uint32_t x = seed | 1;
  while (!bytes.empty()) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const size_t n = std::min<size_t>(bytes.size(), 1 + x % max_piece);
    out.push_back(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace graffito::fuzz
