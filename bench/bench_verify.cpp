// The verification part of the benchmark: the program's verification task (a list task of
// CryptoUniversalSignVerify, step by step, without a window) over the given files
// (bench/run_verify.sh measures each run with `ostrel_bench measure`).
//
//   ostrel_bench_verify [--signatures COUNT] FILE...
//   ostrel_bench_verify --alternate ROUNDS SIGNATURE
//
// The first form succeeds when every step of the task succeeded, every signature of the result
// tree is valid, and their number is COUNT: the signatures the files hold, one for each file when
// not given (an archive of signed files holds the signatures of all of them). The second times,
// inside this one process, the crypto library's VerifyAttachSignFile and the task on the same
// attached signature, in alternating rounds, and prints the median of each ("library_s=…
// task_s=…"): what the task adds to the library's work, without the loading of the program's
// libraries that a whole-process time also holds. The
// program's work folder follows $XDG_DATA_HOME. A question of the task (which data file a
// signature belongs to) is refused and fails the run: a benchmark asks nothing.
#include "noquestions.h"
#include "tasks/verifytask.h"

#include <kestrum/result.h>
#include <kestrum/verify.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <vector>

namespace {

// Checks the files through the task; 0 when every step succeeded and the result tree holds
// exactly `expected` signatures, every one valid.
int RunTask(const QStringList& files, long expected) {
    ostrel::bench::NoQuestions service("ostrel_bench_verify");
    ostrel::tasks::CryptoListTask<ostrel::tasks::CryptoUniversalSignVerify> task;
    if (!task.Initialize(QVariant(files), QVariant(), &service)) {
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
    long checked = 0, valid = 0;
    for (const auto& entry : task.GetResultTree().nodes) {
        if (entry.second.kind != ostrel::tasks::SignFile) continue;
        for (const Kestrum::SignCheckingResult& signature : entry.second.signatures) {
            ++checked;
            if (signature.signatureStatus == 0) ++valid;
        }
    }
    if (valid != checked || checked != expected) {
        std::fprintf(stderr, "%ld of %ld signatures checked valid, %ld expected\n", valid, checked, expected);
        rc = 1;
    }
    return service.Asked() ? 1 : rc;
}

// The library's own check of an attached signature, as `ostrel_bench verify-attach` makes it.
int RunLibrary(const QString& signature) {
    std::list<Kestrum::SignCheckingResult> results;
    Kestrum::Result error;
    void* const store = nullptr;
    if (!Kestrum::VerifyAttachSignFile(signature.toStdWString(), store, results, nullptr, &error)) {
        std::fprintf(stderr, "VerifyAttachSignFile failed: code %d, error 0x%08X\n", error.code, error.lastError);
        return 1;
    }
    for (const Kestrum::SignCheckingResult& r : results)
        if (r.signatureStatus != 0)
            return 1;
    return results.empty() ? 1 : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Run>
int Timed(Run run, std::vector<double>& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = run();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return rc;
}

int Alternate(int rounds, const QString& signature) {
    std::vector<double> library;
    std::vector<double> task;
    for (int round = 0; round < rounds; ++round) {
        // Which one goes first changes every round, so neither always finds the cache warmer.
        const bool libraryFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const int rc = (turn == 0) == libraryFirst
                               ? Timed([&] { return RunLibrary(signature); }, library)
                               : Timed([&] { return RunTask(QStringList{signature}, 1); }, task);
            if (rc != 0)
                return rc;
        }
    }
    std::printf("library_s=%.3f task_s=%.3f\n", Median(library), Median(task));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--alternate" && std::atoi(argv[2]) > 0)
        return Alternate(std::atoi(argv[2]), QString::fromLocal8Bit(argv[3]));
    int first = 1;
    long expected = -1;
    if (argc > 3 && QByteArray(argv[1]) == "--signatures") {
        char* end = nullptr;
        expected = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || expected < 0) expected = -2;
        first = 3;
    }
    if (argc <= first || argv[first][0] == '-' || expected == -2) {
        std::fprintf(stderr,
                     "usage: ostrel_bench_verify [--signatures COUNT] FILE...\n"
                     "       ostrel_bench_verify --alternate ROUNDS SIGNATURE\n");
        return 2;
    }
    QStringList files;
    for (int i = first; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
    return RunTask(files, expected >= 0 ? expected : files.size());
}
