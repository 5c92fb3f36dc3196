// The archive-and-encrypt part of the benchmark: one run of the program's archive-and-encrypt
// task over the given files, for the given recipients (bench/run_archive.sh measures each run
// with `ostrel_bench measure`).
//
//   ostrel_bench_archive OUTPUT RECIPIENT.der[,RECIPIENT.der...] FILE...
//
// One file is archived beside itself under the task's own name (FILE.zip.enc); for several files
// the save dialog is answered with OUTPUT, of which the task makes its name (NAME.zip.enc). The
// task's archive is then moved to OUTPUT when that is another name. The tool asks nothing: a
// question of the task (an existing archive to replace) is refused and fails the run. The
// program's work folder follows $XDG_DATA_HOME; its algorithm table is the ostrel_bench_archive.ini
// that the build puts beside it.
#include "noquestions.h"
#include "tasks/archivetask.h"
#include "core/ostrelcertindent.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QFile>
#include <QFileDialog>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> ReadDer(const QString& path) {
    std::ifstream in(path.toLocal8Bit().constData(), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One run of the task over the files into output; 0 on success.
int RunTask(const QStringList& files, const QString& output, ostrel::bench::NoQuestions& service) {
    ostrel::tasks::CryptoArcAndEncrypt task;
    if (!task.Initialize(QVariant(files), QVariant(), &service)) {
        std::fprintf(stderr, "the task cannot start (no recipient, or a question refused)\n");
        return 1;
    }
    int rc = 0;
    while (!task.IsFinished()) {
        const ostrel::tasks::TaskResult result = task.ExecSubTask();
        if (!result.success) {
            std::fprintf(stderr, "%s failed: %s (%s)\n", qPrintable(result.outputFile),
                         qPrintable(result.errorDescription), qPrintable(result.lastOsError));
            rc = 1;
        }
    }
    const QString made = task.GetOutFiles().value(0);
    if (rc == 0 && made != output && !ostrel::utils::ReplaceMovingFile(made, output)) {
        std::fprintf(stderr, "the archive %s cannot be moved to %s\n", qPrintable(made), qPrintable(output));
        rc = 1;
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ostrel_bench_archive OUTPUT RECIPIENT.der[,RECIPIENT.der...] FILE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    ostrel::utils::CertificateVector recipients;
    for (const QString& der : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','))) {
        recipients.push_back(boost::make_shared<Kestrum::Certificate>(
            Kestrum::Certificate::CreateCertFromByteArray(ReadDer(der))));
    }
    ostrel::settings::SetCurrentReceiverCerts(recipients);
    recipients.clear();
    QStringList files;
    for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);

    ostrel::bench::NoQuestions service("ostrel_bench_archive");
    // The save dialog of several files is the one window the tool answers.
    bool saveAnswered = false;
    service.WatchWindows([&](QDialog* dialog) {
        auto* save = qobject_cast<QFileDialog*>(dialog);
        if (save == nullptr || files.size() < 2 || saveAnswered) return false;
        saveAnswered = true;
        save->selectFile(output);
        dialog->accept();
        return true;
    });
    const int rc = RunTask(files, output, service);
    // The recipients hold certificates of the platform's stores: they go while the libraries are
    // still whole, as the program lets them go.
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    return service.Asked() ? 1 : rc;
}
