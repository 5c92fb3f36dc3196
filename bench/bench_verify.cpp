// The verification part of the benchmark: one run of the program's verification task (a list
// task of CryptoUniversalSignVerify, step by step, without a window) over the given files
// (bench/run_verify.sh measures each run with `ostrel_bench measure`).
//
//   ostrel_bench_verify FILE...
//
// Succeeds when every file was checked and every node of the merged result tree holds valid
// signatures only. The program's work folder follows $XDG_DATA_HOME.
#include "verifytask.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ostrel_bench_verify FILE...\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QStringList files;
    for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    ostrel::tasks::CryptoListTask<ostrel::tasks::CryptoUniversalSignVerify> task;
    if (!task.Initialize(QVariant(files), QVariant(), nullptr)) {
        std::fprintf(stderr, "nothing to verify\n");
        return 1;
    }
    int rc = 0;
    while (!task.IsFinished()) {
        const ostrel::tasks::TaskResult result = task.ExecSubTask();
        if (!result.success) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(result.inputFile), qPrintable(result.errorDescription));
            rc = 1;
        }
    }
    const ostrel::tasks::VerifyResultTree tree = task.GetResultTree();
    int signFiles = 0;
    for (const auto& entry : tree.nodes) {
        if (entry.second.kind != ostrel::tasks::SignFile) continue;
        ++signFiles;
        for (const Kestrum::SignCheckingResult& signature : entry.second.signatures)
            if (signature.signatureStatus != 0) rc = 1;
    }
    if (signFiles != files.size()) {
        std::fprintf(stderr, "%d of %d files checked\n", signFiles, static_cast<int>(files.size()));
        rc = 1;
    }
    return rc;
}
