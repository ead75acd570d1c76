// The packets and bundles a call's start could not read within its time
// budget, noted in the network folder so that later call starts pass them
// over instead of spending their budget on them again, until `graffito
// --toss` (which has no budget) takes them. A file is known by its path,
// size and modification time: one changed or put in its place is read
// again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "system/status.h"

namespace graffito::net {

inline constexpr std::string_view kOverBudgetFileName = "over-budget";
// The most files noted (the oldest forgotten first): as many as one toss
// takes.
inline constexpr size_t kOverBudgetCapacity = 256;

// One version of a file.
struct FileVersion {
  std::string path;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileVersion&) const = default;
};

// The note's lines, one a file, "SIZE MODIFIED_NS PATH"; a line that does
// not read so is left out.
std::vector<FileVersion> ParseOverBudget(const std::vector<std::string>& lines);
std::vector<std::string> OverBudgetLines(const std::vector<FileVersion>& files);

// The note of one network folder, read once and written back once by a
// toss (which holds the toss's lock meanwhile).
class OverBudgetNote {
 public:
  explicit OverBudgetNote(std::filesystem::path state_dir) : dir_(std::move(state_dir)) {}

  // Reads the note; none on file is an empty one.
  Status Load();
  bool Holds(const FileVersion& file) const;
  void Add(const FileVersion& file);
  // A file the toss took, or set aside, is no longer noted.
  void Forget(const std::string& path);
  // Writes the note back whole when it changed, without the files that are
  // no longer there as noted (taken meanwhile, changed or replaced).
  Status Save();

 private:
  std::filesystem::path dir_;
  std::vector<FileVersion> files_;
  bool changed_ = false;
};

}  // namespace graffito::net
