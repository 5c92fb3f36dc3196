// Inside of the file-wiping library (not part of the layer's public interface).
#pragma once

#include <sys/types.h>

namespace platform_wipe {

// Overwrites the first `size` bytes of the open file in place, rounded up to whole blocks of
// `block` bytes, with random bytes, and syncs them. 0 or an errno value.
int Overwrite(int fd, off_t size, off_t block);

}  // namespace platform_wipe
