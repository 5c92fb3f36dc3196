// Sets the signing certificate of the program's settings to the certificate of a DER file, as the
// settings dialog does. The end-to-end runs start a copy of it named after the program, so that it
// writes the settings file the program reads:
//   senderprobe CERT.der      exit 0 when set, 1 when the file is no certificate, 2 on bad usage
#include "core/ostrelcertindent.h"

#include <kestrum/certificate.h>

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QFile>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) return 1;
    const QByteArray der = file.readAll();
    auto certificate = boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(std::vector<unsigned char>(der.begin(), der.end())));
    if (certificate->GetContext() == nullptr) return 1;
    ostrel::settings::SetSenderCert(certificate);
    return ostrel::settings::HasSenderCert() ? 0 : 1;
}
