// The note of the packets and bundles too big for a call's start.
#include "net/over_budget.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "files/datafile.h"

namespace graffito::net {

namespace {

// The file at `path` now, when it is the version noted.
bool StillThere(const FileVersion& f) {
  struct stat st {};
  // lstat does not follow symbolic links, so a link at the path counts as gone, as does a
  // directory.
  if (::lstat(f.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Seconds and nanoseconds join into one count, so 2 s and 5 ns give 2000000005; the cast comes
  // first to keep the multiplication in 64 bits.
  const int64_t modified =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return static_cast<uint64_t>(st.st_size) == f.size && modified == f.modified_ns;
}

// A decimal number that ends at a space, and the text after that space.
template <typename T>
bool Word(std::string_view& line, T& value) {
  const char* end = line.data() + line.size();
  const auto [at, ec] = std::from_chars(line.data(), end, value);
  // An overflowing number fails through `ec`, and the end is tested before `*at` is read. `line`
  // moves on only after success.
  if (ec != std::errc() || at == end || *at != ' ') return false;
  line.remove_prefix(static_cast<size_t>(at - line.data()) + 1);
  return true;
}

}  // namespace

std::vector<FileVersion> ParseOverBudget(const std::vector<std::string>& lines) {
  std::vector<FileVersion> files;
  for (const std::string& l : lines) {
    std::string_view rest = l;
    FileVersion f;
    // The path is whatever follows the second space, so "1200 17 a b" gives size 1200, time 17 and
    // path "a b". A malformed line is skipped without losing the others.
    if (!Word(rest, f.size) || !Word(rest, f.modified_ns) || rest.empty()) continue;
    f.path = std::string(rest);
    files.push_back(std::move(f));
  }
  return files;
}

std::vector<std::string> OverBudgetLines(const std::vector<FileVersion>& files) {
  std::vector<std::string> lines;
  for (const FileVersion& f : files) {
    lines.push_back(std::to_string(f.size) + " " + std::to_string(f.modified_ns) + " " + f.path);
  }
  return lines;
}

Status OverBudgetNote::Load() {
  files::DataDir::Lines lines;
  const Status read = files::DataDir(dir_).ReadLines(kOverBudgetFileName, &lines);
  // After a failed read the note is empty rather than stale.
  files_ = read.ok() ? ParseOverBudget(lines) : std::vector<FileVersion>{};
  return read.IsNotFound() ? Status() : read;
}

bool OverBudgetNote::Holds(const FileVersion& file) const {
  return std::find(files_.begin(), files_.end(), file) != files_.end();
}

void OverBudgetNote::Add(const FileVersion& file) {
  // Dropping the path's earlier version first keeps one version per path, with the newest at the
  // back, so the erase at the front takes the oldest.
  Forget(file.path);
  files_.push_back(file);
  if (files_.size() > kOverBudgetCapacity) files_.erase(files_.begin());
  changed_ = true;
}

void OverBudgetNote::Forget(const std::string& path) {
  const auto gone = std::remove_if(files_.begin(), files_.end(),
                                   [&](const FileVersion& f) { return f.path == path; });
  // When nothing matched, `changed_` stays as it was, which lets Save skip the write.
  if (gone == files_.end()) return;
  files_.erase(gone, files_.end());
  changed_ = true;
}

Status OverBudgetNote::Save() {
  if (!changed_) return Status();
  // Files gone or altered since they were noted are pruned only when a write is due. A failed
  // write leaves `changed_` set, so the next Save tries again.
  std::erase_if(files_, [](const FileVersion& f) { return !StillThere(f); });
  const Status written =
      files::DataDir(dir_).WriteLines(kOverBudgetFileName, OverBudgetLines(files_));
  if (written.ok()) changed_ = false;
  return written;
}

}  // namespace graffito::net
