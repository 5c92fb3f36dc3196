// Inside of the file-wiping library (not part of the layer's public interface).
#pragma once

#include <sys/types.h>

namespace platform_wipe {

// Overwrites the data of the first `size` bytes of the open file in place with random bytes and
// syncs them. Holes are left as they are (the file system is asked where its data lie with
// SEEK_DATA and SEEK_HOLE; one that cannot tell has every byte overwritten), and nothing is
// written past `size`: the file neither grows nor takes more room. 0 once every byte of data is
// overwritten and synced, or an errno value; *begun (when given) tells whether any byte was
// overwritten before a failure.
int Overwrite(int fd, off_t size, bool* begun = nullptr);

}  // namespace platform_wipe
