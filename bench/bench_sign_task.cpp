// The benchmark's program for the signing task: one run of the program's signing operation on a
// file, as the main window runs it (a list task of one signer, stepped to its end), so that it
// can be measured against the crypto library's own file signing (ostrel_bench sign-attach).
//
//   ostrel_bench_signtask INPUT CERT.der [attached|detached]
//
// The signing certificate is looked up in the "My" store of $OSTREL_CRYPT_ROOT by its DER and
// stored as the program's signing certificate; the algorithm table is written beside this
// program (the program settings file). The output is INPUT with the signature extension; an
// existing one is removed first, and a question the task would still ask is refused and fails
// the run: a benchmark asks nothing. $XDG_DATA_HOME holds the work folder.
#include "noquestions.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "tasks/signtask.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>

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

    {
        QSettings table(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
        table.setValue(QStringLiteral("Gost2001/keyCspType"), 75);
        table.setValue(QStringLiteral("Gost2001/keySignAlgId"), 32798);
        table.setValue(QStringLiteral("Rsa/keyCspType"), 1);
        table.setValue(QStringLiteral("Rsa/keySignAlgId"), 32780);
    }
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
