// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace graffito {

// Writes every byte of `bytes` to `fd`, going on after interrupted and short
// writes; false when the descriptor refuses or closes before the end.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace graffito
