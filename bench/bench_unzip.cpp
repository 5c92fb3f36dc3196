// The unpacking part of the benchmark: the program's unpacking of a whole archive into a folder
// (UnzipArchiveToFolder, as the extraction and verification tasks unpack), measured against
// `unzip` by bench/run_unzip.sh with `ostrel_bench measure`.
//
//   ostrel_bench_unzip ARCHIVE FOLDER
//
// Succeeds when every entry was unpacked; files already in FOLDER under an entry's name are
// replaced, as `unzip -o` replaces them.
#include "zip/zipreader.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ostrel_bench_unzip ARCHIVE FOLDER\n");
        return 2;
    }
    QStringList files;
    UnzipFailure failure;
    const QString archive = QString::fromLocal8Bit(argv[1]);
    if (!ostrel::tasks::UnzipArchiveToFolder(archive, QString::fromLocal8Bit(argv[2]), files, &failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.Text(archive)));
        return 1;
    }
    std::printf("%d files\n", static_cast<int>(files.size()));
    return 0;
}
