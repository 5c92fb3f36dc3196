// Feeds arbitrary bytes, as a file, to every reader of the toolkit that works on files, and
// checks that the file readers agree with the memory readers.
#include <asnt/asnt.h>

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <unistd.h>

namespace {

// A failed condition ends the process with a trap, which the fuzzing engine records as a crash; no
// exception is thrown that a reader's handler could catch.
void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// One path shared by every input of the process; as a function-local static it exists before
// LLVMFuzzerInitialize assigns it and before RemoveFile reads it.
std::string& Path() {
    static std::string path;
    return path;
}

// Runs at exit; an empty path means initialization never assigned one, so nothing is unlinked.
void RemoveFile() {
    if (!Path().empty())
        unlink(Path().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // mkstemp rewrites the six X characters in place, so the pattern has to be a writable array
    // rather than a string literal.
    char pattern[] = "/tmp/asnt-fuzz-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
        std::abort();
    // Only the name is kept: each input reopens the file with fopen and CZURFile.
    close(fd);
    Path() = pattern;
    std::atexit(RemoveFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB are skipped, which also keeps size within the DWORD it is cast to.
    if (size > (1u << 20))
        return 0;
    const DWORD n = static_cast<DWORD>(size);
    {
        // "wb" truncates, so no bytes of a longer earlier input remain after the new ones.
        FILE* f = std::fopen(Path().c_str(), "wb");
        if (!f)
            std::abort();
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CZURFile file(Path().c_str(), "rb", false);
    if (!file.IsOpen())
        std::abort();
    int err = 0;

    // Consecutive records; the first agrees with the memory reader where both accept it.
    CASNTBaseRecord record;
    // Sums the octets of consecutive records; for example, a file starting 02 01 05 04 00 gives 3,
    // then 2, so total is 5, and Check fails if the records ever claim more octets than the file
    // holds.
    DWORD total = 0;
    for (int i = 0; i < 64; ++i) {
        const DWORD r = record.Read(file, 0xFFFFFFFFu, &err);
        if (err != 0)
            break;
        total += r;
        Check(total <= n);
        record.GetValue(&err);
        // Only the first record is compared, because the memory reader starts at offset 0 while
        // later file reads start further on.
        if (i == 0) {
            CASNTBaseRecord inMemory;
            inMemory.Read(data, n, &err);
            if (err == 0)
                Check(inMemory.GetEncoded(nullptr) == record.GetEncoded(nullptr));
        }
    }

    // Each reader starts at offset 0, undoing the position the record loop left.
    file.Seek(0, SEEK_SET);
    std::list<IdentObj> fromFile;
    const DWORD split = ASNTGetSequence(&fromFile, file, &err);
    // Saved because the memory call below overwrites err.
    const int fileStatus = err;
    std::list<IdentObj> inMemory;
    const DWORD memorySplit = ASNTGetSequence(&inMemory, data, n, &err);
    if (fileStatus == 0 && err == 0) {
        Check(split == memorySplit);
        Check(fromFile == inMemory);
    }

    file.Seek(0, SEEK_SET);
    CASNTIdData id;
    // The check is one-sided: whatever the file reader accepts, the memory reader must accept and
    // decode to an equal identifier.
    id.ReadData(file, &err);
    if (err == 0) {
        CASNTIdData memoryId;
        memoryId.ReadData(data, n, &err);
        Check(err == 0 && memoryId == id);
    }

    file.Seek(0, SEEK_SET);
    CASNTBaseRecord header;
    // ReadASNInfo leaves the position after the header, so the measuring below starts at the
    // content.
    const DWORD headerLength = header.ReadASNInfo(file, 0xFFFFFFFFu, &err);
    if (err == 0 && header.GetLength() == ASNT_LENGTH_INDEFINITE) {
        const long before = file.Tell();
        const DWORD measured = ASNTGetIndefiniteLength(file, header.IsConstructed(), &err);
        Check(file.Tell() == before);
        // The sum is widened so that a header of 2 plus a measured 0xFFFFFFFF cannot wrap to 1 and
        // pass.
        if (err == 0)
            Check(headerLength + static_cast<unsigned long long>(measured) <= n);
    }
    return 0;
}
