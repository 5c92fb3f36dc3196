// The certificate side of the program's utilities: texts about a certificate for lists, dialogs
// and the report, the outcome of a certificate check as text, the question asked before an
// operation when the chosen certificates fail their checks, the reading of a whole system store,
// the system dialogs that choose and show certificates, and the search for a provider that can
// encrypt to a set of recipients.
//
// Certificates travel as shared pointers to Kestrum::Certificate; a null pointer is no
// certificate at all, a certificate object without a context an empty certificate. Every store
// is opened for the call and closed before it returns; nothing is kept between calls. The texts
// are translation source texts of the context "QObject".
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/checkcertificate.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>
#include <win32/types.h>

#include <boost/shared_ptr.hpp>

#include <QDateTime>
#include <QString>

#include <list>
#include <vector>

class QWidget;

namespace ostrel {
namespace utils {

typedef boost::shared_ptr<Kestrum::Certificate> CertificatePtr;
typedef std::vector<CertificatePtr> CertificateVector;

// ---- Names and algorithms ----

// The subject's and the issuer's simple display names; empty for a null pointer.
QString GetCertSubjectName(const CertificatePtr& cert);
QString GetCertIssuerName(const CertificatePtr& cert);
// The issuer's distinguished name as X.500 text ("CN=..., O=..."), the name part of a stored
// certificate reference; empty for a null pointer, and for a name that cannot be decoded
// (with a warning record), so that such a certificate matches no reference.
QString GetCertX500IssuerName(const CertificatePtr& cert);
// The name of the certificate's public-key algorithm, or its object identifier when CryptoAPI
// has no name for it; empty for an empty certificate. cert must not be null.
QString GetPublicKeyAlgName(const CertificatePtr& cert);
// The name of the encryption algorithm configured for the provider type, or its identifier when
// CryptoAPI has no name for it; "not defined" for type 0 or when none is configured.
QString GetEncryptAlgName(DWORD providerType);

// ---- Dates ----

// A UTC FILETIME as local date and time; the current local time (and a warning record) when it
// cannot be converted, so a date shown is never invalid.
QDateTime FileTimeToQDateTime(const FILETIME& time);
// FileTimeToQDateTime of the end of the validity period. cert must not be null.
QDateTime GetCertExpireDateTime(const CertificatePtr& cert);

// ---- Check texts ----

// "CERT_TRUST_NO_ERROR." for 0; otherwise the text of each known trust error bit that is set,
// in the fixed order of the table, each followed by separator.
QString GetCertTrustStatusText(DWORD status, const QString& separator);
// The text of a check outcome (chkNoError to chkNotChecked); empty for another code or a null
// pointer.
QString GetCertCheckResultText(const Kestrum::CheckCertificate::Result* result);

// Checks the signing certificate (null: the operation does not sign) for signing and each
// recipient for encryption; when any check fails, asks the user whether to go on anyway,
// listing the problems. True to go on (no question when every check passes).
bool CheckCertsAndAskToContinue(const CertificatePtr& sender, const CertificateVector& recipients,
                                QWidget* parent);

// ---- Stores and dialogs ----

// The certificates of the current user's system store, or why it cannot be opened.
struct StoreCerts {
    CertificateVector certs;  // in store order
    DWORD error = 0;          // the system's error when the store cannot be opened; 0 when it was read
};
// Reads the current user's system store; a store that cannot be opened gives a warning record
// naming it. With existing, only a store that exists is read: one that was never made (as where
// the stores' folder is missing) cannot be opened (ERROR_FILE_NOT_FOUND); without it, such a
// store reads as empty.
StoreCerts ReadStore(const char* storeName, bool existing);
// Every certificate of the current user's system store, in store order; empty (and a warning
// record naming the store) when the store cannot be opened.
CertificateVector EnumCerts(const char* storeName);
// "The certificate store "<name>" cannot be opened: <the system's reason>", translated (English
// within an EnglishTexts).
QString StoreProblemText(const QString& storeName, DWORD error);
// The system dialog that chooses one certificate (or several, with multiple) of the current
// user's system store; empty when the user chooses nothing or cancels, or the store cannot be
// opened, which is told in *problem (translated: the store, the system's reason and where the
// stores lie; may be null), left empty otherwise.
CertificateVector ExecSelectCertDialogEx(QWidget* parent, const QString& storeName, bool multiple,
                                         QString* problem = nullptr);
// The system dialog that shows the certificate, with revocation checking. cert must not be null.
void ShowCertDetails(QWidget* parent, const CertificatePtr& cert);

// ---- Providers ----

// A provider that can encrypt to every certificate of the list with the encryption algorithm
// configured for its type: its name and type in out, and, when provider is not null, its handle
// moved into the wrapper (the caller then owns it). False when a certificate is empty, no
// provider supports the keys, or the provider lacks the configured algorithm.
bool FindEncryptionProvider(const std::list<Kestrum::Certificate>& certs, Kestrum::CryptProviderInfo& out,
                            Kestrum::CryptProvWrapper* provider = nullptr);

}  // namespace utils
}  // namespace ostrel
