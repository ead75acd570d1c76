// The file-exists test, through the machine's find-first or directly.
#include "startup/file_exists.h"

#include <sys/stat.h>

namespace graffito {

bool FileExists(Machine& machine, const std::string& name) {
  return !name.empty() && machine.FindFirstFile(name);
}

bool PlainFileExists(const std::string& name) {
  struct stat st {};
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace graffito
