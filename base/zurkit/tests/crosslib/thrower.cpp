// A shared library of its own with the base library compiled in, as every deliverable has:
// the test checks that what it throws is caught as the same types in the program.
#include <zurkit/errors.h>
#include <zurkit/file.h>

extern "C" void ZurkitTestThrowStatus(int status) {
    throw XZURStatus(status, "Thrower::Status", true);
}

extern "C" void ZurkitTestThrowFileError() {
    // Opening a missing file with the raise flag set throws the file's error.
    CZURFile file("/nonexistent-folder-of-the-test/none.bin", "rb", true);
}
