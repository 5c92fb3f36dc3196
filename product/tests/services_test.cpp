// What the program uses of the libraries below it, as the program calls it: the interfaces'
// forms (checked when this file compiles) and the behaviour the program relies on.
#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"
#include "support/workfolder.h"

#include <kestrum/kestrum.h>
#include <tarnic/filetype.h>
#include <tarnic/signerinfo.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <ostrel/testkit.h>

#include <gtest/gtest.h>

#include <QString>

#include <errno.h>
#include <string.h>

#include <list>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// ---- The forms the program calls ----

template <class Expected>
constexpr bool Is(Expected) {
    // Always true: the check happens in the explicit template argument. Taking &F as that
    // parameter compiles only when F's type is exactly Expected, and for an overloaded name the
    // target type picks the matching overload. So a changed signature breaks the build rather than
    // making a static_assert false.
    return true;
}

// File operations: wide paths, an optional progress callback and an optional error record.
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, const Kestrum::Certificate&, unsigned int,
                          unsigned long, const Kestrum::tspserverinfo*, bool, Kestrum::ProgressCallback,
                          Kestrum::Result*)>(&Kestrum::SignAttachFile));
// The detached form takes one more wide path than SignAttachFile, ahead of the certificate; the
// rest of the parameters follow in the same order.
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, const std::wstring&, const Kestrum::Certificate&,
                          unsigned int, unsigned long, const Kestrum::tspserverinfo*, bool, Kestrum::ProgressCallback,
                          Kestrum::Result*)>(&Kestrum::SignDetachFile));
// Encryption takes a list of recipient certificates rather than one, and receives the provider
// handle by non-const reference.
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, const std::list<Kestrum::Certificate>&,
                          HCRYPTPROV&, char*, bool, Kestrum::ProgressCallback, Kestrum::Result*)>(&Kestrum::FileEncrypt));
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, Kestrum::ProgressCallback, Kestrum::Result*)>(
    &Kestrum::FileDecrypt));
// Verification fills a caller-supplied list of SignCheckingResult records and reads certificates
// from a store handle passed by const reference.
static_assert(Is<bool (*)(const std::wstring&, HCERTSTORE const&, std::list<Kestrum::SignCheckingResult>&,
                          Kestrum::ProgressCallback, Kestrum::Result*)>(&Kestrum::VerifyAttachSignFile));
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, HCERTSTORE const&,
                          std::list<Kestrum::SignCheckingResult>&, Kestrum::ProgressCallback, Kestrum::Result*)>(
    &Kestrum::VerifyDetachSignFile));
static_assert(Is<bool (*)(const std::wstring&, const std::wstring&, const std::wstring&, Kestrum::Result*)>(
    &Kestrum::DetachSignatureFile));
// Takes only a path and has no error record; it answers false both for a non-signature file and
// for a path that does not exist.
static_assert(Is<bool (*)(const std::wstring&)>(&Kestrum::CheckFileAttachSign));
// The same with outputs named in an open folder (a temporary of the work folder).
static_assert(Is<bool (*)(const std::wstring&, const Kestrum::FolderFile&, const Kestrum::Certificate&, unsigned int,
                          unsigned long, const Kestrum::tspserverinfo*, bool, Kestrum::ProgressCallback,
                          Kestrum::Result*)>(&Kestrum::SignAttachFile));
// Each of these overloads has the same parameters as its plain form, with a FolderFile in place of
// the output path.
static_assert(Is<bool (*)(const std::wstring&, const Kestrum::FolderFile&, const std::wstring&,
                          const Kestrum::Certificate&, unsigned int, unsigned long, const Kestrum::tspserverinfo*, bool,
                          Kestrum::ProgressCallback, Kestrum::Result*)>(&Kestrum::SignDetachFile));
static_assert(Is<bool (*)(const std::wstring&, const Kestrum::FolderFile&, const std::list<Kestrum::Certificate>&,
                          HCRYPTPROV&, char*, bool, Kestrum::ProgressCallback, Kestrum::Result*)>(&Kestrum::FileEncrypt));
static_assert(Is<bool (*)(const std::wstring&, const Kestrum::FolderFile&, Kestrum::ProgressCallback,
                          Kestrum::Result*)>(&Kestrum::FileDecrypt));
// Both outputs of the detaching are FolderFile here, where the plain form takes two wide paths.
static_assert(Is<bool (*)(const std::wstring&, const Kestrum::FolderFile&, const Kestrum::FolderFile&,
                          Kestrum::Result*)>(&Kestrum::DetachSignatureFile));
// FolderFile's folder is a plain int, and both name and shown are wide strings.
static_assert(std::is_same<decltype(Kestrum::FolderFile::folder), int>::value &&
              std::is_same<decltype(Kestrum::FolderFile::name), std::wstring>::value &&
              std::is_same<decltype(Kestrum::FolderFile::shown), std::wstring>::value);
// The callback alias must be exactly this function pointer type, so a callback written for it
// needs no cast and returns bool.
static_assert(std::is_same<Kestrum::ProgressCallback, bool (*)(unsigned int, Kestrum::CryptoOperationCode, void*)>::value);

// Time-stamp server: the record in its field order and the connection test.
static_assert(Is<bool (*)(const Kestrum::tspserverinfo&, const char*, Kestrum::Result*)>(&Kestrum::TestTspServer));
// These fields must have exactly these types: the policy is a narrow string while the address and
// proxy are wide.
static_assert(std::is_same<decltype(Kestrum::tspserverinfo::url), std::wstring>::value &&
              std::is_same<decltype(Kestrum::tspserverinfo::proxy), std::wstring>::value &&
              std::is_same<decltype(Kestrum::tspserverinfo::policy), std::string>::value &&
              std::is_same<decltype(Kestrum::tspserverinfo::requestCert), bool>::value);
// Each offset must be smaller than the next, which fixes the fields in declaration order url,
// proxy, policy, requestCert.
static_assert(offsetof(Kestrum::tspserverinfo, url) < offsetof(Kestrum::tspserverinfo, proxy) &&
              offsetof(Kestrum::tspserverinfo, proxy) < offsetof(Kestrum::tspserverinfo, policy) &&
              offsetof(Kestrum::tspserverinfo, policy) < offsetof(Kestrum::tspserverinfo, requestCert));

// Error record.
static_assert(std::is_same<decltype(Kestrum::Result::code), int>::value &&
              std::is_same<decltype(Kestrum::Result::lastError), DWORD>::value &&
              std::is_same<decltype(Kestrum::Result::params), std::vector<std::string>>::value &&
              std::is_same<decltype(Kestrum::Result::messageModules), std::vector<std::string>>::value);

// Certificates and providers.
static_assert(std::has_virtual_destructor<Kestrum::Certificate>::value &&
              std::is_base_of<Kestrum::Certificate, Kestrum::CheckCertificate>::value);
// declval stands in for an object, so the return type is checked without constructing a
// Certificate; it must be exactly PCCERT_CONTEXT when called on a const object.
static_assert(std::is_same<decltype(std::declval<const Kestrum::Certificate&>().GetContext()), PCCERT_CONTEXT>::value);
static_assert(Is<std::vector<unsigned char> (Kestrum::Certificate::*)() const>(&Kestrum::Certificate::GetSerial));
static_assert(Is<void (Kestrum::Certificate::*)(std::wstring&) const>(&Kestrum::Certificate::GetViewSubjectName));
static_assert(Is<void (Kestrum::Certificate::*)(std::wstring&) const>(&Kestrum::Certificate::GetViewIssuerName));
static_assert(Is<void (Kestrum::Certificate::*)(std::wstring&) const>(&Kestrum::Certificate::GetX500IssuerName));
static_assert(Is<FILETIME (Kestrum::Certificate::*)() const>(&Kestrum::Certificate::NotBefore));
static_assert(Is<FILETIME (Kestrum::Certificate::*)() const>(&Kestrum::Certificate::NotAfter));
// Both certificate checks write into CheckCertificate's own Result type, not Kestrum::Result.
static_assert(Is<bool (Kestrum::CheckCertificate::*)(Kestrum::CheckCertificate::Result*) const>(
    &Kestrum::CheckCertificate::CheckCertForSign));
static_assert(Is<bool (Kestrum::CheckCertificate::*)(Kestrum::CheckCertificate::Result*) const>(
    &Kestrum::CheckCertificate::VerifyCertForEncrypt));
// That nested Result carries the same code and lastError types as Kestrum::Result.
static_assert(std::is_same<decltype(Kestrum::CheckCertificate::Result::code), int>::value &&
              std::is_same<decltype(Kestrum::CheckCertificate::Result::lastError), DWORD>::value);
static_assert(std::is_same<decltype(Kestrum::CryptProviderInfo::name), std::string>::value &&
              std::is_same<decltype(Kestrum::CryptProviderInfo::type), DWORD>::value);
static_assert(Is<bool (*)(HCRYPTPROV, Kestrum::CryptProviderInfo&)>(&Kestrum::GetCryptProviderInfo));
// GetProviderEx returns its handle through the HCRYPTPROV reference; the set of strings and the
// DWORD come first.
static_assert(Is<bool (*)(const std::set<std::string>&, DWORD, HCRYPTPROV&)>(&Kestrum::GetProviderEx));
static_assert(Is<bool (*)(HCRYPTPROV, const std::set<std::string>&)>(&Kestrum::IsAlgSupported));
// Each wrapper exposes its raw handle as a public member of exactly the wrapped handle type.
static_assert(std::is_same<decltype(Kestrum::SmartWrapper<HCERTSTORE, Kestrum::CertStoreHandleTraits>::handle),
                           HCERTSTORE>::value &&
              std::is_same<decltype(Kestrum::SmartWrapper<HCRYPTPROV, Kestrum::CryptProvHandleTraits>::handle),
                           HCRYPTPROV>::value);

// Verification results.
static_assert(std::is_base_of<tarnic::WholeSignature, Kestrum::SignCheckingResult>::value &&
              std::has_virtual_destructor<Kestrum::SignCheckingResult>::value &&
              std::is_copy_constructible<Kestrum::SignCheckingResult>::value);
// The signer's certificate and signer info are members of the base record, so they come along with
// every copied SignCheckingResult.
static_assert(std::is_same<decltype(tarnic::WholeSignature::signerCertificate), IdentObj>::value &&
              std::is_same<decltype(tarnic::WholeSignature::signerInfo), tarnic::MessageSignerInfo>::value);
static_assert(Is<FILETIME (tarnic::MessageSignerInfo::*)(int*) const>(&tarnic::MessageSignerInfo::GetSigningData));
// signatureStatus is only required to be integral, so its exact width or signedness may change
// without breaking this check.
static_assert(std::is_same<decltype(Kestrum::SignCheckingResult::timeStampToken), std::vector<unsigned char>>::value &&
              std::is_integral<decltype(Kestrum::SignCheckingResult::signatureStatus)>::value &&
              std::is_same<decltype(Kestrum::SignCheckingResult::timeStampInfo), Kestrum::SignedDataTimeStampInfo>::value &&
              std::is_same<decltype(Kestrum::SignCheckingResult::certificateCheck), Kestrum::CheckCertificate::Result>::value);
static_assert(std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::status), int>::value &&
              std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::tsaCertificate), std::vector<unsigned char>>::value &&
              std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::tsaName), std::wstring>::value &&
              std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::genTime), FILETIME>::value &&
              std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::policy), std::string>::value &&
              std::is_same<decltype(Kestrum::SignedDataTimeStampInfo::hashAlgorithm), std::string>::value);
// Takes a narrow C string path, unlike the wide paths of the Kestrum calls.
static_assert(Is<tarnic::CmsFileType (*)(const char*)>(&tarnic::GetFileTypeByContent));

// Logging.
static_assert(Is<void (Kestrum::logging::ILogger::*)(int, const char*, const char*, const char*, int, const char*)>(
    &Kestrum::logging::ILogger::Write));
// InitLogger receives an ILogger pointer; Shutdown takes nothing.
static_assert(Is<void (*)(Kestrum::logging::ILogger*)>(&Kestrum::logging::InitLogger));
static_assert(Is<void (*)()>(&Kestrum::logging::Shutdown));

// Base library: the message exceptions and the string's bytes.
static_assert(std::is_base_of<XZURMsg, XZURStatus>::value && std::is_base_of<XZURMsg, XZURErrno>::value &&
              std::is_base_of<XZURMsg, XZURFile>::value && std::is_abstract<XZURMsg>::value);
static_assert(Is<CZURString (XZURMsg::*)() const>(&XZURMsg::GetText));
// GetData gives the length and the pointer to the bytes through the two out-parameters rather than
// returning them.
static_assert(Is<void (CZURString::*)(int*, const char**) const>(&CZURString::GetData));

// ---- Behaviour ----

TEST(Services, MessageTextsOfTheBaseLibraryExceptions) {
    // A status exception built from a number: its text is "Status = " followed by that number.
    const XZURStatus status(1358);
    const XZURErrno missing(ENOENT);
    // Both exceptions are read through the abstract base, where GetText must still give each one's
    // own text.
    const XZURMsg& first = status;
    const XZURMsg& second = missing;
    EXPECT_EQ(ostrel::utils::zurs2qs(first.GetText()), QStringLiteral("Status = 1358"));
    // The errno exception's text is the C library's strerror text for that code, taken as local
    // 8-bit.
    EXPECT_EQ(ostrel::utils::zurs2qs(second.GetText()), QString::fromLocal8Bit(::strerror(ENOENT)));
}

TEST(Services, SignatureFileTestAnswersNoForOtherFiles) {
    ostreltest::TempDir dir;
    // A text file with no signature structure, so neither the signature test nor the content
    // sniffing recognises it.
    ostreltest::WriteText(dir.File("plain.txt"), "plain text");
    EXPECT_FALSE(Kestrum::CheckFileAttachSign(ostrel::utils::qs2ws(QString::fromStdString(dir.File("plain.txt")))));
    // A missing file is answered with false like any other non-signature file, with no error
    // record to fill.
    EXPECT_FALSE(Kestrum::CheckFileAttachSign(ostrel::utils::qs2ws(QString::fromStdString(dir.File("missing")))));
    // Plain text sniffs as CmsUnknown, not as any signed or encrypted type.
    EXPECT_EQ(tarnic::GetFileTypeByContent(dir.File("plain.txt").c_str()), tarnic::CmsUnknown);
}

TEST(Services, TimeStampServerTestReportsTheTransportFailure) {
    // The library's named proxy value is the wide text "IE".
    EXPECT_EQ(Kestrum::IEProxy, std::wstring(L"IE"));
    // A port where nothing listens: the connection is refused at once.
    Kestrum::tspserverinfo server;
    server.url = L"http://127.0.0.1:9/tsp";
    // The flag is set so that the call's record can be compared with one where the request differs
    // only by the proxy.
    server.requestCert = true;
    Kestrum::Result result;
    // Null for the narrow string argument; the second call passes a dotted identifier in its
    // place. The call fails, and the record is filled rather than left at its initial values.
    EXPECT_FALSE(Kestrum::TestTspServer(server, nullptr, &result));
    // A refused connection is reported as a failure to send the request, not as a bad answer from
    // the server.
    EXPECT_EQ(result.code, Kestrum::errSendingRequestToTspServer);
    // Parameter 1 the address, parameter 2 the proxy (the library adds the policy and the flag).
    ASSERT_GE(result.params.size(), 2u);
    EXPECT_EQ(result.params[0], "http://127.0.0.1:9/tsp");
    // With no proxy set, the second parameter is an empty string rather than being absent.
    EXPECT_EQ(result.params[1], "");
    // The system code of the refusal is kept, which the system error text below depends on.
    EXPECT_NE(result.lastError, 0u);
    // The program's texts for it: the server named, the transport's own explanation.
    EXPECT_TRUE(ostrel::GetResultErrorText(result).contains(QStringLiteral("http://127.0.0.1:9/tsp")));
    // The system text is built from lastError, so a zero there would leave it without the
    // transport's explanation.
    EXPECT_FALSE(ostrel::GetResultSystemErrorText(result).isEmpty());

    // The same through a named proxy: both in the record.
    server.proxy = L"127.0.0.1:9";
    Kestrum::Result proxied;
    // Same refused port, now reached through a proxy that also refuses; the failure code is
    // unchanged.
    EXPECT_FALSE(Kestrum::TestTspServer(server, "1.2.643.2.2.9", &proxied));
    EXPECT_EQ(proxied.code, Kestrum::errSendingRequestToTspServer);
    ASSERT_GE(proxied.params.size(), 2u);
    // The proxy's text is passed through as written into the second parameter.
    EXPECT_EQ(proxied.params[1], "127.0.0.1:9");
    // The program's error text now names the proxy as well.
    EXPECT_TRUE(ostrel::GetResultErrorText(proxied).contains(QStringLiteral("127.0.0.1:9")));
}

}  // namespace
