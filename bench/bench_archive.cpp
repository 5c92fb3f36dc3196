// The archive-and-encrypt part of the benchmark: one run of the program's archive-and-encrypt
// task over the given files, for the given recipients (bench/run_archive.sh measures each run
// with `ostrel_bench measure`).
//
//   ostrel_bench_archive OUTPUT RECIPIENT.der[,RECIPIENT.der...] FILE...
//
// One file is archived into OUTPUT's folder under the task's own name (FILE.zip.enc), which is
// then moved to OUTPUT; several files go to OUTPUT directly (the save dialog is answered with it).
// The program's work folder follows $XDG_DATA_HOME; its algorithm table is the
// ostrel_bench_archive.ini that the build puts beside it.
#include "tasks/archivetask.h"
#include "core/ostrelcertindent.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> ReadDer(const QString& path) {
    std::ifstream in(path.toLocal8Bit().constData(), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    QStringList files;
    for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);

    QTimer::singleShot(0, [&output] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(output);
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    int rc = 0;
    {
        ostrel::tasks::CryptoArcAndEncrypt task;
        if (!task.Initialize(QVariant(files), QVariant(), nullptr)) {
            std::fprintf(stderr, "the task cannot start (no recipient, or an existing output)\n");
            return 1;
        }
        while (!task.IsFinished()) {
            const ostrel::tasks::TaskResult result = task.ExecSubTask();
            if (!result.success) {
                std::fprintf(stderr, "%s failed: %s (%s)\n", qPrintable(result.outputFile),
                             qPrintable(result.errorDescription), qPrintable(result.lastOsError));
                rc = 1;
            }
        }
        if (rc == 0 && files.size() == 1 && !ostrel::utils::ReplaceMovingFile(task.GetOutFiles().value(0), output))
            rc = 1;
    }
    return rc;
}
