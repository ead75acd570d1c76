// Test paths and temporary directories.
#include "support/paths.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace graffito::testing {

std::filesystem::path SharedDir() {
  // The environment may point one run elsewhere (tools/test --without-shared).
  if (const char* dir = std::getenv("GRAFFITO_SHARED_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return GRAFFITO_SHARED_DIR;
}
std::string MissingSharedFolder(std::string_view name) {
  const std::filesystem::path dir = SharedDir() / name;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return "";
  return "shared fixtures folder " + dir.lexically_normal().string() +
         " is missing (check the shared fixtures out beside the repository, or name the "
         "folder holding art/ and dropfiles/ with -DGRAFFITO_SHARED_DIR or "
         "$GRAFFITO_SHARED_DIR)";
}

std::filesystem::path SourceDir() { return GRAFFITO_SOURCE_DIR; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "graffito-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
  const auto p = path_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
  return p;
}

std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace graffito::testing
