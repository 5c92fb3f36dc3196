/*
 * Certificate helpers for the interface: names, algorithm names and expiry dates read from
 * certificates, texts for check results and trust status bits, and the system certificate stores
 * and selection and viewing dialogs. Names of algorithms are looked up in CryptoAPI's identifier
 * table through OidName, so an unknown identifier still shows as its dotted text.
 * CheckCertsAndAskToContinue runs the sign and encrypt checks, turns each failure into a line
 * through GetCertCheckResultText and GetCertTrustStatusText, and asks the user only when a line
 * was written. FindEncryptionProvider picks a provider that supports every certificate's key
 * algorithm together with the encryption algorithm the settings name for its type.
 */
#include "core/ostrelutils_cert.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"

#include <win32/certstore.h>
#include <win32/cryptname.h>
#include <win32/cryptui.h>
#include <win32/timeapi.h>

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QMessageBox>
#include <QObject>
#include <QWidget>

#include <set>
#include <string>

namespace ostrel {
namespace utils {

namespace {

// The owner window of a system dialog: the parent's top-level window, or none.
HWND OwnerWindow(QWidget* parent) {
    // Without a parent the dialog gets no owner window at all.
    if (parent == nullptr) return nullptr;
    // The window id of the parent's top-level window, not of the widget itself, becomes the owner
    // handle.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(parent->window()->winId()));
}

// The name of an object identifier in a group of CryptoAPI's table, or the identifier itself.
QString OidName(const char* oid, DWORD group) {
    // Only the given group is searched, so the same identifier can name a key algorithm in one
    // call and an encryption algorithm in another.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, group);
    // A found entry without a name falls through to the identifier, as a missing entry does.
    if (info != nullptr && info->pwszName != nullptr) return QString::fromWCharArray(info->pwszName);
    return QString::fromLocal8Bit(oid);
}

// Every certificate of an open store, in store order, each holding its own context.
CertificateVector CertsOf(HCERTSTORE store) {
    CertificateVector out;
    // The loop passes the previous context back to the enumeration, which is how it moves to the
    // next certificate; it ends when null comes back.
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c))
        out.push_back(boost::make_shared<Kestrum::Certificate>(c));
    return out;
}

// A trust error bit paired with the untranslated text that names it.
struct TrustText {
    DWORD bit;
    const char* text;
};

// The trust error bits that have a text, in the order in which they are written.
const TrustText kTrustTexts[] = {
    {0x00000001, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_NOT_TIME_VALID.")},
    {0x00000002, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_NOT_TIME_NESTED.")},
    {0x00000004, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_REVOKED.")},
    {0x00000008, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_NOT_SIGNATURE_VALID.")},
    {0x00000010, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_NOT_VALID_FOR_USAGE.")},
    {0x00000020, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_UNTRUSTED_ROOT.")},
    {0x00000040, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_REVOCATION_STATUS_UNKNOWN.")},
    {0x00000080, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_CYCLIC.")},
    {0x00000100, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_INVALID_EXTENSION.")},
    {0x00000200, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_INVALID_POLICY_CONSTRAINTS.")},
    {0x00000400, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_INVALID_BASIC_CONSTRAINTS.")},
    {0x00000800, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_INVALID_NAME_CONSTRAINTS.")},
    {0x00001000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT.")},
    {0x00002000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT.")},
    {0x00004000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT.")},
    {0x00008000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT.")},
    {0x01000000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_OFFLINE_REVOCATION.")},
    {0x02000000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY.")},
    {0x04000000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_EXPLICIT_DISTRUST.")},
    {0x08000000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT.")},
    {0x00010000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_IS_PARTIAL_CHAIN.")},
    {0x00020000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_CTL_IS_NOT_TIME_VALID.")},
    {0x00040000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID.")},
    {0x00080000, QT_TRANSLATE_NOOP("QObject", "CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE.")},
};

}  // namespace

// ---- Names and algorithms ----

QString GetCertSubjectName(const CertificatePtr& cert) {
    // A null pointer gives the empty text rather than a call on it; the issuer and X.500 issuer
    // getters below do the same.
    if (!cert) return QString();
    std::wstring name;
    cert->GetViewSubjectName(name);
    return ws2qs(name);
}

QString GetCertIssuerName(const CertificatePtr& cert) {
    if (!cert) return QString();
    std::wstring name;
    cert->GetViewIssuerName(name);
    return ws2qs(name);
}

QString GetCertX500IssuerName(const CertificatePtr& cert) {
    if (!cert) return QString();
    std::wstring name;
    // Decoding the issuer can throw; any exception is logged and turned into the empty text, so a
    // bad certificate does not end the caller.
    try {
        cert->GetX500IssuerName(name);
    } catch (...) {
        OSTREL_LOG(logging::warning) << "Unable to decode the issuer name of a certificate";
        return QString();
    }
    return ws2qs(name);
}

QString GetPublicKeyAlgName(const CertificatePtr& cert) {
    // The key's algorithm identifier is read straight from the context's certificate info.
    PCCERT_CONTEXT context = cert->GetContext();
    if (context == nullptr) return QString();
    return OidName(context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, CRYPT_PUBKEY_ALG_OID_GROUP_ID);
}

QString GetEncryptAlgName(DWORD providerType) {
    // Type 0 is never looked up; both it and a type without a configured identifier give "not
    // defined".
    const QString oid = providerType != 0 ? settings::EncryptAlgId(providerType) : QString();
    if (oid.isEmpty())
        return QObject::tr("not defined", "the string which is displayed, if the encryption algorithm can not determine");
    return OidName(oid.toLocal8Bit().constData(), CRYPT_ENCRYPT_ALG_OID_GROUP_ID);
}

// ---- Dates ----

QDateTime FileTimeToQDateTime(const FILETIME& time) {
    OSTREL_FUNC_LOG("ostrel::utils::FileTimeToQDateTime", std::string());
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&time, &utc)) {
        OSTREL_LOG(logging::warning) << "ERROR: Failed FileTimeToSystemTime";
        // Either conversion failing gives the current time rather than an invalid date, with a
        // warning record.
        return QDateTime::currentDateTime();
    }
    // Null asks for the current time zone, so the UTC time is shown as the local wall clock.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        OSTREL_LOG(logging::warning) << "ERROR: Failed SystemTimeToTzSpecificLocalTime";
        return QDateTime::currentDateTime();
    }
    // Milliseconds are kept; the result is built from the local fields.
    return QDateTime(QDate(local.wYear, local.wMonth, local.wDay),
                     QTime(local.wHour, local.wMinute, local.wSecond, local.wMilliseconds));
}

QDateTime GetCertExpireDateTime(const CertificatePtr& cert) {
    OSTREL_FUNC_LOG("ostrel::utils::GetCertExpireDateTime", std::string());
    // The certificate's end of validity, shown in local time.
    return FileTimeToQDateTime(cert->NotAfter());
}

// ---- Check texts ----

QString GetCertTrustStatusText(DWORD status, const QString& separator) {
    // No bit set gives a single no-error text rather than the empty one.
    if (status == 0) return QObject::tr("CERT_TRUST_NO_ERROR.");
    QString text;
    // Texts go in the table's order, each followed by the separator, so the result ends with one;
    // bits that have no entry add nothing.
    for (const TrustText& entry : kTrustTexts)
        if (status & entry.bit) text += QObject::tr(entry.text) + separator;
    return text;
}

QString GetCertCheckResultText(const Kestrum::CheckCertificate::Result* result) {
    if (result == nullptr) return QString();
    typedef Kestrum::CheckCertificate Check;
    // The setup failures of the check all share one general text; only a chain status is spelled
    // out bit by bit.
    switch (result->code) {
    case Check::chkNoError:
        return QObject::tr("CERT_TRUST_NO_ERROR.");
    case Check::chkNoCertificate:
    case Check::chkDuplicateContext:
    case Check::chkOpenStore:
    case Check::chkBuildChain:
    case Check::chkNoPrivateKeyPeriod:
    case Check::chkNoSimpleChain:
    case Check::chkNoRevocationInfo:
        return QObject::tr("Certificate checking error.");
    case Check::chkWrongUsage:
        return QObject::tr("Wrong certificate usage.");
    case Check::chkTimeInvalid:
        return QObject::tr("Certificate or private key validity period expired or not yet come.");
    case Check::chkChainStatus:
        // lastError holds the chain's trust status bits here, written with a space between them.
        return GetCertTrustStatusText(result->lastError, QStringLiteral(" "));
    case Check::chkNotChecked:
        return QObject::tr("Certificate hasn't been checked.");
    default:
        // A code not listed gives the empty text.
        return QString();
    }
}

bool CheckCertsAndAskToContinue(const CertificatePtr& sender, const CertificateVector& recipients,
                                QWidget* parent) {
    QString comments;
    // Without a sender only the recipients are checked, for encryption.
    if (sender) {
        Kestrum::CheckCertificate check(sender->GetContext());
        Kestrum::CheckCertificate::Result result = {};
        if (!check.CheckCertForSign(&result))
            comments += QObject::tr("- certificate for signing '%1' is not valid ( %2 )")
                            .arg(GetCertSubjectName(sender), GetCertCheckResultText(&result)) +
                        QStringLiteral(";\n");
    }
    for (const CertificatePtr& recipient : recipients) {
        // Null entries in the recipient list are skipped, not reported.
        if (!recipient) continue;
        Kestrum::CheckCertificate check(recipient->GetContext());
        Kestrum::CheckCertificate::Result result = {};
        if (!check.VerifyCertForEncrypt(&result))
            comments += QObject::tr("- certificate for encryption '%1' is not valid ( %2 )")
                            .arg(GetCertSubjectName(recipient), GetCertCheckResultText(&result)) +
                        QStringLiteral(";\n");
    }
    // With nothing to report no dialog is shown and the caller goes on.
    if (comments.isEmpty()) return true;
    // Each line ends with ";\n"; the last one's is cut and replaced by ".\n", so two problems read
    // "- a;\n- b.\n".
    comments.chop(2);
    comments += QStringLiteral(".\n");
    // Only an explicit Yes continues; No or closing the box stops.
    return QMessageBox::warning(
               parent, QObject::tr("Query to continue"),
               QObject::tr("During check certificates have the following comments:\n\n%1\nDo you want to continue?")
                   .arg(comments),
               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// ---- Stores and dialogs ----

StoreCerts ReadStore(const char* storeName, bool existing) {
    OSTREL_FUNC_LOG("ostrel::utils::ReadStore", logging::ParamsToString(storeName, existing ? 1 : 0));
    StoreCerts out;
    // With existing set a store that is not there fails to open instead of being made; all stores
    // are the current user's.
    const DWORD flags = CERT_SYSTEM_STORE_CURRENT_USER | (existing ? CERT_STORE_OPEN_EXISTING_FLAG : 0);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, flags,
                                     storeName);
    if (store == nullptr) {
        // On an open failure the error is kept for the caller and the certificate list stays
        // empty.
        out.error = GetLastError();
        OSTREL_LOG(logging::warning) << "Unable to open the " << storeName << " store, last error: " << out.error;
        return out;
    }
    out.certs = CertsOf(store);
    // A close failure is only logged: the certificates already read are still returned.
    if (!CertCloseStore(store, 0))
        OSTREL_LOG(logging::warning) << "Unable to close the " << storeName << " store, last error: " << GetLastError();
    return out;
}

// Opens without the existing flag and drops any error, so a failure reads as an empty store.
CertificateVector EnumCerts(const char* storeName) { return ReadStore(storeName, false).certs; }

QString StoreProblemText(const QString& storeName, DWORD error) {
    // The system's text for the error code is put after the store's name.
    return QCoreApplication::translate("QObject", "The certificate store \"%1\" cannot be opened: %2")
        .arg(storeName, GetSystemErrorText(error, nullptr));
}

CertificateVector ExecSelectCertDialogEx(QWidget* parent, const QString& storeName, bool multiple, QString* problem) {
    OSTREL_FUNC_LOG("ostrel::utils::ExecSelectCertDialogEx",
                    logging::ParamsToString(static_cast<const void*>(parent), storeName, multiple ? 1 : 0));
    // Cleared first, so an empty problem after the call means the store opened.
    if (problem != nullptr) problem->clear();
    Kestrum::CertStoreWrapper store(CertOpenSystemStoreW(0, qs2ws(storeName).c_str()));
    if (store.handle == nullptr) {
        const DWORD error = GetLastError();
        OSTREL_LOG(logging::warning) << "ERROR: Failed CertOpenSystemStore \"" << storeName << "\", error: " << error;
        // The store text is followed by a hint about where the stores lie and the rights needed to
        // read them.
        if (problem != nullptr)
            *problem = StoreProblemText(storeName, error) + QLatin1String("\n\n") +
                       QCoreApplication::translate("QObject",
                                                   "The stores lie in the folder that OSTREL_CRYPT_ROOT names (by "
                                                   "default ~/.local/share/ostrel): you must be able to read it and "
                                                   "the folders in it.");
        return CertificateVector();
    }
    CRYPTUI_SELECTCERTIFICATE_STRUCTW select = {};
    select.dwSize = sizeof select;
    select.hwndParent = OwnerWindow(parent);
    select.cDisplayStores = 1;
    // The one opened store is the only one shown in the dialog.
    select.rghDisplayStores = &store.handle;

    CertificateVector chosen;
    // Single choice: the dialog returns the chosen context, or null when cancelled, giving an
    // empty list.
    if (!multiple) {
        PCCERT_CONTEXT context = CryptUIDlgSelectCertificateW(&select);
        if (context != nullptr) {
            chosen.push_back(boost::make_shared<Kestrum::Certificate>(context));
            CertFreeCertificateContext(context);
        }
        return chosen;
    }
    // Several choices: the dialog puts the chosen certificates into this memory store, and the
    // list is read back from it; if it cannot be made, nothing is chosen.
    Kestrum::CertStoreWrapper selected(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (selected.handle == nullptr) return chosen;
    select.dwFlags = CRYPTUI_SELECTCERT_MULTISELECT;
    select.hSelectedCertStore = selected.handle;
    // The dialog's return value is not used; what the memory store holds afterwards is the result.
    CryptUIDlgSelectCertificateW(&select);
    for (const CertificatePtr& cert : CertsOf(selected.handle))
        if (cert->GetContext() != nullptr) chosen.push_back(cert);
    return chosen;
}

void ShowCertDetails(QWidget* parent, const CertificatePtr& cert) {
    OSTREL_FUNC_LOG("ostrel::utils::ShowCertDetails",
                    logging::ParamsToString(static_cast<const void*>(parent),
                                            static_cast<const void*>(cert->GetContext())));
    CRYPTUI_VIEWCERTIFICATE_STRUCTA view = {};
    view.dwSize = sizeof view;
    view.hwndParent = OwnerWindow(parent);
    // Revocation is checked while the certificate is shown.
    view.dwFlags = CRYPTUI_ENABLE_REVOCATION_CHECKING;
    view.pCertContext = cert->GetContext();
    BOOL propertiesChanged = FALSE;
    // Whether properties changed in the dialog is not passed on.
    CryptUIDlgViewCertificateA(&view, &propertiesChanged);
}

// ---- Providers ----

bool FindEncryptionProvider(const std::list<Kestrum::Certificate>& certs, Kestrum::CryptProviderInfo& out,
                            Kestrum::CryptProvWrapper* provider) {
    // A set, so certificates sharing a key algorithm ask for it once.
    std::set<std::string> oids;
    for (const Kestrum::Certificate& cert : certs) {
        PCCERT_CONTEXT context = cert.GetContext();
        // A certificate without a context fails the whole search, leaving out and provider
        // untouched.
        if (context == nullptr) return false;
        oids.insert(context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
    }
    Kestrum::CryptProvWrapper found(0);
    // A verify-only context is asked for, so no key container is needed to find the provider.
    if (!Kestrum::GetProviderEx(oids, CRYPT_VERIFYCONTEXT, found.handle)) return false;
    Kestrum::CryptProviderInfo info;
    if (!Kestrum::GetCryptProviderInfo(found.handle, info)) return false;
    // The encryption algorithm configured for the found provider's type joins the key algorithms,
    // and the provider must support all of them.
    oids.insert(settings::EncryptAlgId(info.type).toLocal8Bit().toStdString());
    if (!Kestrum::IsAlgSupported(found.handle, oids)) return false;
    // out and provider are written only once every check has passed.
    out = info;
    if (provider != nullptr) {
        // A handle the wrapper held already is released, not lost.
        if (provider->handle != 0 && provider->owns) CryptReleaseContext(provider->handle, 0);
        // The found handle passes to the caller's wrapper, which is marked as owning it.
        provider->handle = found.Detach();
        provider->owns = TRUE;
    }
    return true;
}

}  // namespace utils
}  // namespace ostrel
