// Where tests find the shared real-world fixtures and the source tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace graffito::testing {

// The shared fixtures folder (holds dropfiles/ and art/): $GRAFFITO_SHARED_DIR
// when set, else the folder the build names.
std::filesystem::path SharedDir();
// Why a test that reads the shared folder `name` ("art", "dropfiles") cannot
// run: a message naming the missing folder, or "" when it is there.
std::string MissingSharedFolder(std::string_view name);
// The project's source tree.
std::filesystem::path SourceDir();
// A fresh, empty temporary directory, removed when the returned object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (bytes as given) and returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes ("" when it cannot be read).
std::string ReadFileBytes(const std::filesystem::path& p);

}  // namespace graffito::testing

// Skips the current test when the shared folder `name` is absent (a plain
// clone without ../shared beside it); everything else runs without it.
#define GRAFFITO_SKIP_WITHOUT_SHARED(name)                                                 \
  if (const std::string graffito_missing = ::graffito::testing::MissingSharedFolder(name); \
      !graffito_missing.empty())                                                           \
  GTEST_SKIP() << graffito_missing
