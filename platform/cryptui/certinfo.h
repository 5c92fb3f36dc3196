// What the certificate dialogs show of a certificate, read through the layer's CryptoAPI:
// names, dates, properties, fields and extensions as text, and the certification path.
#pragma once

#include <win32/certstore.h>
#include <win32/cryptname.h>

#include <QDateTime>
#include <QString>
#include <QVector>

#include <memory>

namespace ostrelcryptui {

// The simple display name of the subject, or of the issuer.
QString SubjectName(PCCERT_CONTEXT cert);
QString IssuerName(PCCERT_CONTEXT cert);
// The friendly-name property; empty when the certificate has none.
QString FriendlyName(PCCERT_CONTEXT cert);
// Whether the certificate names the key container of its private key.
bool HasPrivateKey(PCCERT_CONTEXT cert);
// A FILETIME (UTC) as local time, and as the dialogs' date text ("14.12.2026 11:40:00").
QDateTime LocalTime(const FILETIME& time);
QString DateText(const FILETIME& time);
// Bytes as "30 0A 06 ...", sixteen to a line when multiLine.
QString HexText(const BYTE* data, DWORD size, bool multiLine = false);

// One row of the details page: a field or extension, its value in one line, its value in full
// (decoded) and its raw bytes.
struct Field {
    QString name;
    QString shortValue;
    QString fullValue;
    QString raw;
    bool critical = false;
    bool extension = false;
};
QVector<Field> FieldsOf(PCCERT_CONTEXT cert);

// The Russian texts of the chain's trust error bits, one per set bit, in bit order; the text
// of a valid certificate when none is set.
QStringList TrustTexts(DWORD errorStatus);

// The certification path of a certificate: the layer's chain, the end certificate first.
class Chain {
public:
    // Builds it now; extraStores are searched for intermediates besides the certificate's own
    // store. revocation: every element's revocation is checked.
    Chain(PCCERT_CONTEXT cert, const QVector<HCERTSTORE>& extraStores, bool revocation);
    ~Chain();
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // False when the chain could not be built (error() holds the last error).
    bool built() const { return chain_ != nullptr; }
    DWORD error() const { return error_; }
    DWORD errorStatus() const;
    int size() const;
    PCCERT_CONTEXT element(int i) const;
    DWORD elementStatus(int i) const;

private:
    PCCERT_CHAIN_CONTEXT chain_ = nullptr;
    DWORD error_ = 0;
};

}  // namespace ostrelcryptui
