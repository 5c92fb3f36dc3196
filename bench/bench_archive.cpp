// The archive-and-encrypt part of the benchmark: one run of the program's archive-and-encrypt
// task over the given files, for the given recipients (bench/run_archive.sh measures each run
// with `ostrel_bench measure`).
//
//   ostrel_bench_archive OUTPUT RECIPIENT.der[,RECIPIENT.der...] FILE...
//
// Names are taken as given: a relative name counts from the current folder, as the program's own
// command line takes it. One file is archived beside itself under the task's own name
// (FILE.zip.enc); for several files the save dialog is answered with OUTPUT, of which the task
// makes its name (NAME.zip.enc). The task's archive is then moved to OUTPUT when that is another
// name. The tool asks nothing: a question of the task (an existing archive to replace) is refused
// and fails the run. What the tool writes besides the output lives in a temporary folder of its
// own (in $TMPDIR, else /tmp), removed at the end: the program's work folder ($XDG_DATA_HOME
// points there), which must hold nothing but the log once the task has ended, the settings that
// Qt keeps of its file dialog ($XDG_CONFIG_HOME, $XDG_CACHE_HOME) and its runtime folder
// ($XDG_RUNTIME_DIR). The algorithm table is
// the ostrel_bench_archive.ini that the build puts beside the tool; the tool never writes there.
#include "noquestions.h"
#include "tasks/archivetask.h"
#include "core/localnames.h"
#include "core/ostrelcertindent.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> ReadDer(const QString& path) {
    std::ifstream in(path.toLocal8Bit().constData(), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A name as given, made absolute against the current folder (in bytes, as the program's command
// line makes it).
QString Absolute(const char* name) { return QFile::decodeName(ostrel::utils::AbsoluteLocalPath(QByteArray(name))); }

// What the task left in the work folder besides its log, one entry a line; empty when nothing.
QString LeftInWorkFolder() {
    const QString work = ostrel::utils::WorkFolderPath();
    QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.removeAll(QStringLiteral("log"));
    for (QString& entry : left) entry.prepend(work + QLatin1Char('/'));
    return left.join(QLatin1Char('\n'));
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
    // Everything the tool writes but its output goes into a folder of its own: the program's work
    // folder, and what Qt keeps of its file dialog (its history, in the user's configuration).
    const QTemporaryDir own(QDir::tempPath() + QStringLiteral("/ostrel_bench_archive-XXXXXX"));
    if (!own.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(own.errorString()));
        return 1;
    }
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = own.path() + QLatin1Char('/') + QString::fromLatin1(variable);
        if (!QDir().mkdir(folder) || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                         QFileDevice::ExeOwner)) {
            std::fprintf(stderr, "no folder %s\n", qPrintable(folder));
            return 1;
        }
        qputenv(variable, QFile::encodeName(folder));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString output = Absolute(argv[1]);
    ostrel::utils::CertificateVector recipients;
    for (const QString& der : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(','))) {
        recipients.push_back(boost::make_shared<Kestrum::Certificate>(
            Kestrum::Certificate::CreateCertFromByteArray(ReadDer(der))));
    }
    ostrel::settings::SetCurrentReceiverCerts(recipients);
    recipients.clear();
    QStringList files;
    for (int i = 3; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);  // the task takes them as given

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
    int rc = RunTask(files, output, service);
    // The recipients hold certificates of the platform's stores: they go while the libraries are
    // still whole, as the program lets them go.
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    const QString left = LeftInWorkFolder();
    if (!left.isEmpty()) {
        std::fprintf(stderr, "the task left in its work folder:\n%s\n", qPrintable(left));
        rc = 1;
    }
    return service.Asked() ? 1 : rc;
}
