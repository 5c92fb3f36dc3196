// Certificate references in the settings: the program remembers certificates, never their
// bytes. A reference is the issuer's X.500 text and the serial number bytes (as the crypto
// library gives them); the signing certificate ("keySenderCert") and the stored recipients
// ("keyReceiverCerts") are kept as references in the shared settings file and looked up again
// in the current user's stores ("My", "AddressBook") at every read. The recipients chosen for the
// encryptions of this run are a process-wide list that is never written.
//
// Byte format (QDataStream, big-endian): a reference is the issuer text as Qt writes a QString
// (32-bit byte count, 0xFFFFFFFF for a null text, then UTF-16) followed by a 32-bit count and the
// serial bytes; a list is a 32-bit count followed by the references.
//
// Reading trusts no stored count: every element is read with the stream's status checked, no
// vector is sized by a count, and a damaged value reads as the empty reference or the empty list.
#pragma once

#include "core/ostrellogging.h"
#include "core/ostrelutils_cert.h"

#include <QDataStream>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <string>
#include <typeinfo>
#include <vector>

namespace ostrel {
namespace settings {

struct CertIndent {
    QString issuer;                     // null in the empty reference
    std::vector<unsigned char> serial;  // least significant byte first
};
// Same issuer text (exact, case-sensitive) and same serial bytes.
bool operator==(const CertIndent& a, const CertIndent& b);
bool operator!=(const CertIndent& a, const CertIndent& b);

typedef std::vector<CertIndent> CertIndentList;

// The readable name of a type, as the compiler spells it in C++ ("unsigned char").
std::string ReadableTypeName(const std::type_info& type);

// A vector: its element count (32-bit) and its elements. Each call writes a debug record that
// names the element type and the count written, or the counts held before and read.
template <class T>
QDataStream& operator<<(QDataStream& out, const std::vector<T>& values) {
    BOOST_LOG_SEV(logging::SetLogLocation(logging::glogger::get(), logging::ProgramSourceName, "ostrelutils", __LINE__,
                                          "operator <<"),
                  logging::debug)
        << "Stored setting: writing " << values.size() << " elements of type " << ReadableTypeName(typeid(T));
    out << static_cast<quint32>(values.size());
    for (const T& value : values) out << value;
    return out;
}

// Replaces the vector's elements. Stops at the first element that cannot be read (the stream's
// status then tells); grows only by elements actually read.
template <class T>
QDataStream& operator>>(QDataStream& in, std::vector<T>& values) {
    const std::size_t before = values.size();
    values.clear();
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        T value{};
        in >> value;
        if (in.status() != QDataStream::Ok) break;
        values.push_back(value);
    }
    BOOST_LOG_SEV(logging::SetLogLocation(logging::glogger::get(), logging::ProgramSourceName, "ostrelutils", __LINE__,
                                          "operator >>"),
                  logging::debug)
        << "Stored setting: read " << values.size() << " of " << count << " elements of type "
        << ReadableTypeName(typeid(T)) << " (the list held " << before << " before)";
    return in;
}

QDataStream& operator<<(QDataStream& out, const CertIndent& indent);
QDataStream& operator>>(QDataStream& in, CertIndent& indent);

// The stored bytes of a reference and of a list, and back; damaged bytes give the empty
// reference or the empty list.
QByteArray EncodeCertIndent(const CertIndent& indent);
QByteArray EncodeCertIndentList(const CertIndentList& list);
CertIndent DecodeCertIndent(const QByteArray& bytes);
CertIndentList DecodeCertIndentList(const QByteArray& bytes);

// Registers both types with Qt's meta-type system under "ostrel::settings::CertIndent" and
// "ostrel::settings::CertIndentList", with their stream operators (start-up calls it).
void RegisterCertIndentMetaTypes();

// The certificate's reference. cert must not be null.
CertIndent CertIndentFromCert(const utils::CertificatePtr& cert);
// The first certificate whose reference equals indent; null when none does, or when indent has
// an empty issuer text or no serial bytes.
utils::CertificatePtr FindCertByIndent(const CertIndent& indent, const utils::CertificateVector& certs);

// The signing certificate: keySenderCert resolved in "My"; null when it is not there.
utils::CertificatePtr SenderCert();
// Stores the certificate's reference (the empty reference for null).
void SetSenderCert(const utils::CertificatePtr& cert);
// Whether SenderCert gives a certificate that holds a context.
bool HasSenderCert();

// The stored recipients resolved in "AddressBook", in stored order; those not found are left out.
utils::CertificateVector ReceiverCerts();
// Stores the references of the certificates (none of them null), in their order.
void SetReceiverCerts(const utils::CertificateVector& certs);

// The saved certificates of one store as a dialog that changes them reads them: the
// certificates the saved references name, in saved order (a reference the store does not hold
// names none), or, when the store cannot be opened, no certificate, every saved reference as
// unread and the system's error. While a reference is saved for it, a store that does not exist
// (as where the stores' folder is missing) is one that cannot be opened, since the certificate
// cannot be looked for; with none saved, it is an empty store.
struct SavedCerts {
    utils::CertificateVector certs;
    CertIndentList unread;
    DWORD storeError = 0;  // 0: the store was read
};
// keySenderCert in "My" (one certificate at most) and keyReceiverCerts in "AddressBook".
SavedCerts ReadSavedSenderCert();
SavedCerts ReadSavedReceiverCerts();
// Stores the references that could not be read as they are, then the references of the
// certificates (none of them null) that are not among them, in their order.
void SetReceiverCerts(const CertIndentList& unread, const utils::CertificateVector& certs);

// The recipients chosen for this run (never written to a file); GUI thread only for changes.
utils::CertificateVector CurrentReceiverCerts();
bool HasCurrentReceiverCerts();
void SetCurrentReceiverCerts(const utils::CertificateVector& certs);

}  // namespace settings
}  // namespace ostrel

Q_DECLARE_METATYPE(ostrel::settings::CertIndent)
Q_DECLARE_METATYPE(ostrel::settings::CertIndentList)
