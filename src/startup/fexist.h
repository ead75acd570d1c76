// The file-exists test start-up makes before it reads a drop file.
#pragma once

#include <string>

#include "machine/machine.h"

namespace graffito {

// 1 when a plain file of that name exists (directories never count), else
// 0; any error counts as not existing.
int FEXIST(Machine& machine, const std::string& name);

// The same test before any machine exists (the program reads its drop file
// before it knows whether it may use the console): find-first's rules on
// the Linux file system.
bool PlainFileExists(const std::string& name);

}  // namespace graffito
