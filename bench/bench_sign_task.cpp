// The benchmark's program for the signing task: one run of the program's signing operation on a
// file, as the main window runs it (a list task of one signer, stepped to its end), so that it
// can be measured against the crypto library's own file signing (ostrel_bench sign-attach).
//
//   ostrel_bench_signtask INPUT CERT.der [attached|detached]
//
// The signing certificate is looked up in the "My" store of $OSTREL_CRYPT_ROOT by its DER and
// stored as the program's signing certificate. What the tool writes besides the output lives in a
// temporary folder of its own (in $TMPDIR, else /tmp), removed at the end: the program's work
// folder ($XDG_DATA_HOME points there) with the settings the run stores and the task's
// temporaries. The algorithm table is the ostrel_bench_signtask.ini that the build puts beside
// the tool (the program's own settings file, a copy of the installation's ostrel.ini); the tool
// never writes there. The output is INPUT with the signature extension; an existing one is
// removed first, and a question the task would still ask is refused and fails the run: a
// benchmark asks nothing.
#include "noquestions.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "tasks/signtask.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ostrel_bench_signtask INPUT CERT.der [attached|detached]\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    std::ifstream certFile(argv[2], std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(certFile)), std::istreambuf_iterator<char>());
    const bool attached = argc < 4 || std::string(argv[3]) != "detached";

    const QTemporaryDir own(QDir::tempPath() + QStringLiteral("/ostrel_bench_signtask-XXXXXX"));
    if (!own.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(own.errorString()));
        return 1;
    }
    qputenv("XDG_DATA_HOME", QFile::encodeName(own.path()));
    ostrel::settings::SetSenderCert(
        boost::make_shared<Kestrum::Certificate>(Kestrum::Certificate::CreateCertFromByteArray(der)));
    ostrel::settings::SetAttachSign(attached);
    // An existing signature would be a question (replace it, or add a signer): it goes first. The
    // question of a detached one is a window, which this windowless tool cannot show.
    const QString output = input + ostrel::settings::SigExtension();
    if (QFile::exists(output) && !QFile::remove(output)) {
        std::fprintf(stderr, "the existing output %s cannot be removed\n", qPrintable(output));
        return 1;
    }

    ostrel::bench::NoQuestions service("ostrel_bench_signtask");
    ostrel::tasks::CryptoListTask<ostrel::tasks::CryptoSigner> task;
    if (!task.Initialize(QVariant(QStringList{input}), QVariant(QString()), &service)) {
        std::fprintf(stderr, "the signing task refused the file\n");
        return 1;
    }
    const ostrel::tasks::TaskResult result = task.ExecSubTask();
    if (!result.success) {
        std::fprintf(stderr, "signing failed: %s\n", result.errorDescription.toLocal8Bit().constData());
        return 1;
    }
    return service.Asked() ? 1 : 0;
}
