// The file-exists test start-up makes before it reads a drop file.
#pragma once

#include <string>

#include "machine/machine.h"

namespace graffito {

// True when a plain file of that name exists (directories never count);
// any error counts as not existing.
bool FileExists(Machine& machine, const std::string& name);

// The same test before any machine exists (the program reads its drop file
// before it knows whether it may use the console): find-first's rules on
// the Linux file system.
bool PlainFileExists(const std::string& name);

}  // namespace graffito
