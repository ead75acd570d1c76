// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

#include "system/status.h"

namespace graffito {

// Writes every byte of `bytes` to `fd`, going on after interrupted and short
// writes. Fails with the system's error when the descriptor refuses before
// the end (EIO when it takes nothing and says nothing).
Status WriteAll(int fd, std::string_view bytes);

}  // namespace graffito
