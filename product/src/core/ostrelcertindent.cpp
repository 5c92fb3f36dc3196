/*
 * Keeps certificate references in the shared settings as QDataStream bytes and looks them up in
 * the user's stores again on each read. Encode and Decode turn a value into bytes and back, and
 * damaged bytes give the default value. The sender reference is looked up in "My" and the
 * receivers in "AddressBook". ReadSaved reports a store that cannot be opened by returning every
 * saved reference as unread, so SetReceiverCerts(unread, certs) can write them back ahead of the
 * new ones. A process-wide vector holds this run's chosen recipients and is never saved.
 */
#include "core/ostrelcertindent.h"

#include "core/ostrelsettings.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace ostrel {
namespace settings {

namespace {

// The recipients chosen for the encryptions of this run.
utils::CertificateVector g_currentReceiverCerts;

template <class T>
QByteArray Encode(const T& value) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// The value of the bytes; the default value when they do not read completely.
template <class T>
T Decode(const QByteArray& bytes) {
    QDataStream in(bytes);
    T value;
    in >> value;
    // A status other than Ok, from bytes running out or an element read stopping inside the vector
    // reader, gives T(). A partly read list is therefore dropped whole rather than kept truncated.
    return in.status() == QDataStream::Ok ? value : T();
}

// The saved references of a store read as a dialog that changes them reads them.
SavedCerts ReadSaved(const char* storeName, const CertIndentList& saved) {
    // References with an empty issuer or no serial can never match (FindCertByIndent), so they are
    // dropped here and do not count as saved.
    CertIndentList references;
    for (const CertIndent& indent : saved)
        if (!indent.issuer.isEmpty() && !indent.serial.empty()) references.push_back(indent);
    SavedCerts out;
    // The flag tells ReadStore whether any usable reference is saved; with none saved, a missing
    // store reads as an empty one.
    const utils::StoreCerts store = utils::ReadStore(storeName, !references.empty());
    if (store.error != 0) {
        // The filtered references go back as unread so a later save can keep them instead of
        // losing them.
        out.unread = references;
        out.storeError = store.error;
        return out;
    }
    for (const CertIndent& indent : references)
        if (const utils::CertificatePtr cert = FindCertByIndent(indent, store.certs)) out.certs.push_back(cert);
    return out;
}

QByteArray SavedSenderBytes() {
    // A missing key reads as the encoded empty reference, which decodes to an empty CertIndent and
    // so resolves to no certificate.
    return Value(keySenderCert, EncodeCertIndent(CertIndent()), SharedScope).toByteArray();
}

QByteArray SavedReceiverBytes() {
    return Value(keyReceiverCerts, EncodeCertIndentList(CertIndentList()), SharedScope).toByteArray();
}

}  // namespace

// __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. Any status other
// than 0 falls back to the mangled name.
std::string ReadableTypeName(const std::type_info& type) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Plain QString comparison, so a null issuer and an empty issuer compare equal.
bool operator==(const CertIndent& a, const CertIndent& b) {
    return a.issuer == b.issuer && a.serial == b.serial;
}

bool operator!=(const CertIndent& a, const CertIndent& b) { return !(a == b); }

QDataStream& operator<<(QDataStream& out, const CertIndent& indent) {
    out << indent.issuer;
    return out << indent.serial;
}

// A failed issuer read resets the whole reference and leaves the serial unread. A failed serial
// read leaves the stream's status bad, which Decode and the vector reader both check.
QDataStream& operator>>(QDataStream& in, CertIndent& indent) {
    in >> indent.issuer;
    if (in.status() != QDataStream::Ok) {
        indent = CertIndent();
        return in;
    }
    return in >> indent.serial;
}

QByteArray EncodeCertIndent(const CertIndent& indent) { return Encode(indent); }
QByteArray EncodeCertIndentList(const CertIndentList& list) { return Encode(list); }
CertIndent DecodeCertIndent(const QByteArray& bytes) { return Decode<CertIndent>(bytes); }
CertIndentList DecodeCertIndentList(const QByteArray& bytes) { return Decode<CertIndentList>(bytes); }

// The stream operators let a QVariant holding either type be written to and read from a
// QDataStream.
void RegisterCertIndentMetaTypes() {
    qRegisterMetaType<CertIndent>("ostrel::settings::CertIndent");
    qRegisterMetaType<CertIndentList>("ostrel::settings::CertIndentList");
    qRegisterMetaTypeStreamOperators<CertIndent>("ostrel::settings::CertIndent");
    qRegisterMetaTypeStreamOperators<CertIndentList>("ostrel::settings::CertIndentList");
}

CertIndent CertIndentFromCert(const utils::CertificatePtr& cert) {
    CertIndent indent;
    indent.serial = cert->GetSerial();
    indent.issuer = utils::GetCertX500IssuerName(cert);
    return indent;
}

utils::CertificatePtr FindCertByIndent(const CertIndent& indent, const utils::CertificateVector& certs) {
    // Without this check, the empty reference would match a certificate whose own issuer text and
    // serial both came back empty.
    if (indent.issuer.isEmpty() || indent.serial.empty()) return utils::CertificatePtr();
    for (const utils::CertificatePtr& cert : certs)
        if (cert && CertIndentFromCert(cert) == indent) return cert;
    return utils::CertificatePtr();
}

utils::CertificatePtr SenderCert() {
    // "My" is enumerated afresh on each call, so the result follows the store's current contents.
    return FindCertByIndent(DecodeCertIndent(SavedSenderBytes()), utils::EnumCerts("My"));
}

void SetSenderCert(const utils::CertificatePtr& cert) {
    SetValue(keySenderCert, EncodeCertIndent(cert ? CertIndentFromCert(cert) : CertIndent()), SharedScope);
}

bool HasSenderCert() {
    const utils::CertificatePtr cert = SenderCert();
    // A non-null certificate without a context counts as no certificate.
    return cert && cert->GetContext() != nullptr;
}

utils::CertificateVector ReceiverCerts() {
    const utils::CertificateVector book = utils::EnumCerts("AddressBook");
    utils::CertificateVector out;
    // The stored order is kept, and references not found in the book are skipped. A reference
    // stored twice yields the same certificate twice.
    for (const CertIndent& indent : DecodeCertIndentList(SavedReceiverBytes()))
        if (const utils::CertificatePtr cert = FindCertByIndent(indent, book)) out.push_back(cert);
    return out;
}

void SetReceiverCerts(const utils::CertificateVector& certs) { SetReceiverCerts(CertIndentList(), certs); }

// The single saved reference is wrapped into a one-element list; an empty one is filtered out
// inside ReadSaved.
SavedCerts ReadSavedSenderCert() { return ReadSaved("My", {DecodeCertIndent(SavedSenderBytes())}); }

SavedCerts ReadSavedReceiverCerts() { return ReadSaved("AddressBook", DecodeCertIndentList(SavedReceiverBytes())); }

void SetReceiverCerts(const CertIndentList& unread, const utils::CertificateVector& certs) {
    CertIndentList list = unread;
    for (const utils::CertificatePtr& cert : certs) {
        const CertIndent indent = CertIndentFromCert(cert);
        // Only the unread list is searched. With unread {A} and certs {A, B}, the list written is
        // {A, B}, whereas two copies of B in certs would both be written.
        if (std::find(unread.begin(), unread.end(), indent) == unread.end()) list.push_back(indent);
    }
    SetValue(keyReceiverCerts, EncodeCertIndentList(list), SharedScope);
}

utils::CertificateVector CurrentReceiverCerts() { return g_currentReceiverCerts; }

bool HasCurrentReceiverCerts() { return !g_currentReceiverCerts.empty(); }

// A plain assignment with no lock; the header leaves changes to the GUI thread.
void SetCurrentReceiverCerts(const utils::CertificateVector& certs) { g_currentReceiverCerts = certs; }

}  // namespace settings
}  // namespace ostrel
