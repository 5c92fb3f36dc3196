// Inside of the file-wiping library (not part of the layer's public interface).
#pragma once

#include <sys/types.h>

namespace platform_wipe {

// Overwrites the first `size` bytes of the open file in place with random bytes and syncs them;
// nothing is written past `size`, so the file never grows. 0 or an errno value.
int Overwrite(int fd, off_t size);

}  // namespace platform_wipe
