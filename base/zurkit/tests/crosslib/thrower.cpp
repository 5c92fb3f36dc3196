// A shared library of its own with the base library compiled in, as every deliverable has:
// the test checks that what it throws is caught as the same types in the program, and that a
// test seam the program sets reaches the library's own copy of the base library.
#include <zurkit/errors.h>
#include <zurkit/file.h>
#include <zurkit/replacingfile.h>

extern "C" void ZurkitTestThrowStatus(int status) {
    throw XZURStatus(status, "Thrower::Status", true);
}

extern "C" void ZurkitTestThrowFileError() {
    // Opening a missing file with the raise flag set throws the file's error.
    CZURFile file("/nonexistent-folder-of-the-test/none.bin", "rb", true);
}

// Puts a new, empty file in target's place through the library's own replacing file.
extern "C" bool ZurkitTestReplaceFile(const char* target) {
    CZURReplacingFile file(target, ".thrower-");
    return file.Create() && file.Commit();
}
