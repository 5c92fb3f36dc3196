// A failing call of the layer, in any of its parts, sets its own error code and leaves no error
// in OpenSSL's queue of the thread: a caller that checks the queue afterwards (as code around
// OpenSSL does) must not find a stale error of an unrelated call. The Win32 basics and the shell
// part, which call no OpenSSL, drop the queue as well: a code of a failure always does.
#include "certkit.h"

#include <win32/errors.h>
#include <win32/fileapi.h>
#include <win32/resources.h>
#include <win32/scrublet.h>
#include <win32/shell.h>
#include <win32/winhttp.h>

#include <openssl/err.h>

#include <functional>

using namespace testkit;
using certkit::Q;

namespace {

// label names the case in failure messages, call must return FALSE, and error is the code that
// GetLastError must then give.
struct Case {
    const char* label;
    std::function<BOOL()> call;
    DWORD error;
};

// The memory store holds the certificate after setup, which is why adding it a second time with
// CERT_STORE_ADD_NEW must fail with CRYPT_E_EXISTS.
TEST(FailingCalls, SetTheirErrorAndLeaveNoOpensslError) {
    certkit::TempDir dir;
    TempRoot root;
    const std::string pem = dir.Path() + "/cert.pem";
    ASSERT_TRUE(certkit::Openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                 Q(dir.Path() + "/key.pem") + " -subj /CN=Fail -days 2 -out " + Q(pem) +
                                 " 2>/dev/null"));
    const Bytes der = certkit::CertDer(pem);
    ASSERT_FALSE(der.empty());
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(cert, nullptr);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr));

    // A UTF8String that claims 5 content octets but carries 1, which the decoder rejects with
    // CRYPT_E_ASN1_EOD.
    const Bytes truncated = ostreltest::Hex("0C 05 41");
    const Case cases[] = {
        {"decoding a truncated value",
         [&] {
             DWORD size = 0;
             return CryptDecodeObject(X509_ASN_ENCODING, X509_NAME_VALUE, truncated.data(),
                                      static_cast<DWORD>(truncated.size()), 0, nullptr, &size);
         },
         CRYPT_E_ASN1_EOD},
        {"a chain without its result",
         [&] { return CertGetCertificateChain(nullptr, cert, nullptr, nullptr, nullptr, 0, nullptr, nullptr); },
         static_cast<DWORD>(E_INVALIDARG)},
        {"a property the certificate lacks",
         [&] {
             DWORD size = 0;
             return CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size);
         },
         CRYPT_E_NOT_FOUND},
        {"adding a certificate the store holds",
         [&] { return CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_NEW, nullptr); }, CRYPT_E_EXISTS},
        {"a provider without a handle to fill",
         [] { return CryptAcquireContextA(nullptr, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); },
         ERROR_INVALID_PARAMETER},
        {"closing no WinHTTP handle", [] { return WinHttpCloseHandle(nullptr); }, ERROR_INVALID_HANDLE},
        {"wiping with flags", [] { return CleanFile("/tmp/none", 1); }, ERROR_INVALID_PARAMETER},
        {"wiping in a missing folder", [&] { return CleanFile((dir.Path() + "/missing/file").c_str(), 0); },
         ERROR_PATH_NOT_FOUND},
        {"opening a missing file",
         [&] {
             // Calls that return handles or attributes are turned into BOOL so that every case has
             // the same shape and must yield FALSE.
             HANDLE file = CreateFileA((dir.Path() + "/missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
             if (file == INVALID_HANDLE_VALUE) return FALSE;
             CloseHandle(file);
             return TRUE;
         },
         ERROR_FILE_NOT_FOUND},
        {"the attributes of a missing file",
         [&] { return GetFileAttributesA((dir.Path() + "/missing").c_str()) != INVALID_FILE_ATTRIBUTES; },
         ERROR_FILE_NOT_FOUND},
        {"searching a missing folder",
         [&] {
             WIN32_FIND_DATAA data;
             return FindFirstFileA((dir.Path() + "/missing/*").c_str(), &data) != INVALID_HANDLE_VALUE;
         },
         ERROR_PATH_NOT_FOUND},
        {"a byte that is no UTF-8",
         [] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, nullptr, 0) != 0; },
         ERROR_NO_UNICODE_TRANSLATION},
        {"a message text without a buffer",
         [] {
             // A null buffer is passed without an allocate flag, which must fail with
             // ERROR_INVALID_PARAMETER instead of returning a length.
             const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, nullptr,
                                                 0, nullptr);
             return length != 0;
         },
         ERROR_INVALID_PARAMETER},
        {"loading a missing module", [&] { return LoadLibraryA((dir.Path() + "/missing.so").c_str()) != nullptr; },
         ERROR_MOD_NOT_FOUND},
        {"destroying no menu", [] { return DestroyMenu(nullptr); }, ERROR_INVALID_HANDLE},
        {"inserting into no menu", [] { return InsertMenuW(nullptr, 0, MF_STRING, 1, L"x"); }, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        // Each case starts from a queue that holds exactly one unrelated error. The call must then
        // remove it along with any error of its own, so ERR_peek_error reads 0.
        ERR_clear_error();
        ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);  // left behind by earlier work
        // The last error is zeroed first so that a call that fails without setting a code cannot
        // pass with an older code.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        EXPECT_EQ(ERR_peek_error(), 0ul) << c.label;
    }
    // The queue is emptied before cleanup so that nothing is left for later tests on this thread.
    ERR_clear_error();
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
}

}  // namespace
