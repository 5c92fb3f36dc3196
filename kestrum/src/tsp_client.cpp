// The time-stamp client: requests, their exchange with the server, and stamping signer infos.
#include <kestrum/tspclient.h>

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>

#include "failure.h"

#include <asnt/identobj.h>
#include <pomrel/httpcomm.h>
#include <pomrel/pkistatus.h>
#include <pomrel/tsp.h>
#include <tarnic/attributes.h>
#include <velloc/certextension.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <win32/winhttp.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <string>
#include <vector>

namespace Kestrum {

namespace {

// OID given to the unsigned attribute that AddRespToMSI appends with the token as its value.
const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";
// Hash OID that TestTspServer puts in its message imprint when the caller passes none.
const char* const kOidGostR3411_94 = "1.2.643.2.2.9";
const size_t kNonceSize = 8;
// Length of the all-ones hash that TestTspServer sends, since only the server's status is checked
// there.
const size_t kDummyHashSize = 32;

int Flag(bool value) { return value ? 1 : 0; }

// The nonce comes from the provider's cryptographic generator: a predictable nonce would let
// a stored answer pass for a fresh one. The top bit of the most significant byte (the last
// one, the value being little-endian) is cleared so that the INTEGER is positive.
bool MakeNonce(std::vector<unsigned char>& nonce) {
    // Sized before the provider is acquired, so on failure the caller still holds eight zero
    // bytes.
    nonce.assign(kNonceSize, 0);
    CryptProvWrapper provider(0);
    // A verify-only context needs no key container; RSA is tried first, then PROV_GOST_2001.
    if (!CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        !CryptAcquireContextA(&provider.handle, nullptr, nullptr, PROV_GOST_2001, CRYPT_VERIFYCONTEXT))
        return false;
    if (!CryptGenRandom(provider.handle, static_cast<DWORD>(nonce.size()), nonce.data()))
        return false;
    // For example, a last byte of 0xC3 becomes 0x43, while 0x43 stays as it is.
    nonce.back() &= 0x7F;
    return true;
}

// The OID's text is taken straight from the stored bytes, with no terminating zero; it is empty
// when the algorithm carries no identifier.
std::string OidText(const CASNTIdData& algorithm) {
    if (algorithm.ObjId.cbData == 0 || algorithm.ObjId.pbData == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(algorithm.ObjId.pbData), algorithm.ObjId.cbData);
}

// The text that a status exception carries: the raising operation's own text, else the
// status text.
std::string ExceptionText(const XZURStatus& e) {
    const CZURString& context = e.GetContextText();
    if (context.GetLength() > 0)
        return std::string(static_cast<const char*>(context), static_cast<size_t>(context.GetLength()));
    const CZURString text = e.GetText();
    return std::string(static_cast<const char*>(text), static_cast<size_t>(text.GetLength()));
}

// The proxy of an exchange for the log: as shown, with where it came from.
std::wstring ProxyForLog(const DlvHttpExchange& exchange) {
    // Examples: an empty proxy with origin X gives "none (X)"; without an origin, the proxy is
    // shown as it is, even when empty.
    if (exchange.proxyOrigin.empty()) return exchange.proxy;
    if (exchange.proxy.empty()) return L"none (" + exchange.proxyOrigin + L")";
    return exchange.proxy + L" (" + exchange.proxyOrigin + L")";
}

// Posts the request; on a transport failure fills errSendingRequestToTspServer and writes the record at line.
bool Exchange(const std::vector<unsigned char>& request, const tspserverinfo& server,
              std::vector<unsigned char>& answer, Result* result, int line, const char* function) {
    DlvHttpExchange exchange;
    exchange.keepWaiting = server.keepWaiting;
    exchange.context = server.waitContext;
    // On success the server's bytes are left in answer for the caller to decode; only the
    // transport is checked here.
    if (DlvHttpCommEx(server.url.c_str(), server.proxy.c_str(), request.data(), static_cast<DWORD>(request.size()),
                      dlvHttpTimeStamp, 0, 0, 0, answer, exchange))
        return true;
    // Read before logging and building the record, either of which could overwrite the thread's
    // last error.
    const DWORD error = GetLastError();
    // The server's address without its user information, and the proxy as the exchange took it,
    // never as configured: a password stays out of the record and the log.
    const std::wstring url = PlatformAddressWithoutUserInfo(server.url);
    // The record takes four texts in the same order as the log line: address, proxy used, policy
    // and certificate flag.
    ReportFailure(KESTRUM_LOG(LevelError, UnitTspClient, line, function)
                      << "Sending a request to the server( \"" << url << "\", \"" << ProxyForLog(exchange) << "\", \""
                      << server.policy << "\", \"" << Flag(server.requestCert) << "\") failed with error: " << error,
                  result, errSendingRequestToTspServer, error, url, exchange.proxy, server.policy, server.requestCert);
    // Where the user's setting took the proxy from: a fifth text.
    if (result != nullptr && !exchange.proxyOrigin.empty())
        result->params.push_back(ResultParamText(exchange.proxyOrigin));
    return false;
}

// errUnexpectedException for a status exception of the decoders.
bool Unexpected(const XZURStatus& e, Result* result, int line, const char* function) {
    // The status is mapped to a system error for the record, and the exception's text becomes the
    // record's single parameter.
    const std::string text = ExceptionText(e);
    const DWORD error = ZUR::StatusToWin32(e.GetStatus());
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitTspClient, line, function)
            << "Unexpected exception occured with message \"" << text << "\" and status code: " << e.GetStatus(),
        result, errUnexpectedException, error, text);
}

}  // namespace

// An empty hash clears request and fails with ERROR_INVALID_PARAMETER; a status exception from the
// encoder is turned into the matching system error instead of escaping.
bool CreateRequest(std::vector<unsigned char>& request, const std::vector<unsigned char>& hash,
                   const std::string& hashOid, const std::string& policy, bool certReq) {
    if (hash.empty()) {
        request.clear();
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A nonce failure returns false with the provider call's error and leaves request untouched.
    std::vector<unsigned char> nonce;
    if (!MakeNonce(nonce))
        return false;
    try {
        const pomrel::TspRequest built = pomrel::TspRequest::CreateV1(
            pomrel::TspMessageImprint(hashOid.c_str(), hash), policy, nonce, certReq, Velloc::CertExtensionList());
        // request is replaced only once encoding has succeeded.
        request = built.DerEncode();
        return true;
    } catch (const XZURStatus& e) {
        SetLastError(ZUR::StatusToWin32(e.GetStatus()));
        return false;
    }
}

bool SendRequest(std::vector<unsigned char>& token, const std::vector<unsigned char>& request,
                 const tspserverinfo& server, Result* result) {
    // Checked failures are gathered in own and copied to the caller at the end, with the saved
    // error set last.
    static const char kFunction[] = "Kestrum::SendRequest";
    Result own;
    DWORD error = 0;
    try {
        if (request.empty()) {
            // An empty request is refused before any network traffic.
            FillResult(&own, errBadArguments, 0);
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction) << "The request to tsp server is empty";
            error = ERROR_INVALID_PARAMETER;
        } else {
            std::vector<unsigned char> answer;
            if (!Exchange(request, server, answer, &own, __LINE__, kFunction)) {
                // Exchange has already filled own; its lastError is kept so that SetLastError
                // below restores it after the logging.
                error = own.lastError;
            } else {
                pomrel::TspResp response;
                // A malformed answer throws a status exception from the decoder, which is caught
                // below as errUnexpectedException.
                response.DerDecode(answer.data(), answer.size());
                const int status = response.GetStatusInfo().GetStatus();
                // Any status but psGranted is rejected, and the status is passed into the record.
                if (status != pomrel::psGranted) {
                    FillResult(&own, errWrongTspServerRespond, NTE_FAIL, status);
                    KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                        << "Wrong tsp server respond with PkiFailureInfo code: " << status;
                    error = NTE_FAIL;
                } else {
                    const pomrel::TstInfo info = response.GetTimeStampTokenInfo();
                    // The request is decoded again to read back the nonce and imprint actually
                    // sent, since the caller passes only the encoded bytes.
                    const pomrel::TspRequest sent = pomrel::TspRequest::DerDecode(request.data(), request.size());
                    // A different nonce means the answer does not belong to this request.
                    if (sent.GetNonce() != info.GetNonce()) {
                        FillResult(&own, errWrongTspServerRespondData, NTE_BAD_DATA);
                        KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                            << "Wrong data in tsp server respond";
                        error = NTE_BAD_DATA;
                    } else if (sent.GetMessageImprint().GetHashedMessage() !=
                               info.GetMessageImprint().GetHashedMessage()) {
                        // Same code as a nonce mismatch: the stamped hash must equal the hash that
                        // was sent.
                        FillResult(&own, errWrongTspServerRespondData, NTE_BAD_DATA);
                        KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                            << "Wrong data in tsp server respond";
                        error = NTE_BAD_DATA;
                    } else {
                        // Only the encoded token is returned; the status and token info served
                        // only for the checks.
                        token = response.GetEncodedToken();
                        return true;
                    }
                }
            }
        }
    } catch (const XZURStatus& e) {
        // An exception writes straight to result rather than through own, and skips the closing
        // log and SetLastError.
        return Unexpected(e, result, __LINE__, kFunction);
    }
    // Reached by each checked failure; the error is set after the log line so that logging cannot
    // change it.
    CopyResult(own, result);
    KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction) << "SendRequest failed";
    SetLastError(error);
    return false;
}

// Hashes the signer's signature with its digest algorithm, requests a token over that hash, and
// only at the end appends the token, so signerInfo changes only on success.
bool AddRespToMSI(tarnic::MessageSignerInfo& signerInfo, const tspserverinfo& server, Result* result) {
    static const char kFunction[] = "Kestrum::AddRespToMSI";
    const std::string oid = OidText(signerInfo.digestAlgorithm);
    CryptProvWrapper provider(0);
    unsigned int algId = 0;
    // The provider must support the digest algorithm, and GetProviderEx also returns its ALG_ID
    // for CryptCreateHash.
    if (!GetProviderEx(oid, CRYPT_VERIFYCONTEXT, provider.handle, &algId)) {
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "Crypto provider hasn't been found for hash algorithm \"" << oid << "\"",
            result, errCSPNotFoundForHashAlg, {0, NTE_BAD_ALGID}, oid);
    }
    KESTRUM_LOG(LevelInfo, UnitTspClient, __LINE__, kFunction)
        << "Using " << ProviderText(provider.handle) << " for hash algorithm \"" << oid << "\" (" << algId << ")";

    // The signer info holds the signature value reversed; the stamp covers it as encoded.
    const IdentObj& signature = signerInfo.signature;
    std::vector<unsigned char> data;
    if (signature.cbData > 0 && signature.pbData != nullptr)
        data.assign(signature.pbData, signature.pbData + signature.cbData);
    // For example, stored bytes 01 02 03 are hashed as 03 02 01.
    std::vector<unsigned char> reversed(data.rbegin(), data.rend());

    CryptHashWrapper hash(0);
    if (!CryptCreateHash(provider.handle, algId, 0, 0, &hash.handle)) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "CryptCreateHash failed for ALG_ID = " << algId << " with error: " << error,
            result, errCreatingHash, error, algId);
    }
    // An empty signature hashes zero bytes with a null pointer, since an empty vector has no
    // storage to point at.
    if (!CryptHashData(hash.handle, reversed.empty() ? nullptr : reversed.data(), static_cast<DWORD>(reversed.size()),
                       0)) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction) << "Hashing data failed with error: " << error,
            result, errHashingData, error);
    }
    DWORD size = 0;
    // The length is queried first, then the value is read into a buffer of that length; resize
    // keeps only the bytes the second call reports.
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, nullptr, &size, 0)) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "CryptGetHashParam failed with error: " << error,
            result, errGettingHashParams, error);
    }
    std::vector<unsigned char> value(size);
    if (!CryptGetHashParam(hash.handle, HP_HASHVAL, value.data(), &size, 0)) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "CryptGetHashParam failed with error: " << error,
            result, errGettingHashParams, error);
    }
    value.resize(size);

    std::vector<unsigned char> request;
    // The request pairs the digest algorithm's OID with the server's policy and certificate flag.
    if (!CreateRequest(request, value, oid, server.policy, server.requestCert)) {
        const DWORD error = GetLastError();
        return ReportFailure(
            KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                << "CreateRequest failed for algorithm \"" << oid << "\", policy \"" << server.policy
                << "\" and bRequestCert = \"" << Flag(server.requestCert) << "\" with error: " << error,
            result, errCreatingTspServerRequest, error, oid, server.policy, server.requestCert);
    }
    std::vector<unsigned char> token;
    Result own;
    // SendRequest's record is forwarded to the caller, and its lastError is set again after the
    // log line.
    if (!SendRequest(token, request, server, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction) << "SendRequest failed";
        SetLastError(own.lastError);
        return false;
    }
    // A single attribute of the time-stamp-token OID, holding the token as its only value.
    tarnic::OneAttributesSet attribute;
    attribute.setAttrOID(CZURString(kOidTimeStampToken));
    attribute.pushBackEntry(IdentObj(token.data(), static_cast<DWORD>(token.size())));
    signerInfo.unsignedAttributes.push_back(attribute);
    return true;
}

// Sends an all-ones dummy hash with no nonce and no certificate request, and checks only the
// status, so no nonce or imprint comparison takes place.
bool TestTspServer(const tspserverinfo& server, const char* hashOid, Result* result) {
    static const char kFunction[] = "Kestrum::TestTspServer";
    try {
        const std::vector<unsigned char> hash(kDummyHashSize, 1);
        const pomrel::TspRequest built = pomrel::TspRequest::CreateV1(
            pomrel::TspMessageImprint(hashOid != nullptr ? hashOid : kOidGostR3411_94, hash), server.policy,
            std::vector<unsigned char>(), false, Velloc::CertExtensionList());
        const std::vector<unsigned char> request = built.DerEncode();
        std::vector<unsigned char> answer;
        // Here Exchange writes its failure record straight into the caller's result.
        if (!Exchange(request, server, answer, result, __LINE__, kFunction))
            return false;
        pomrel::TspResp response;
        response.DerDecode(answer.data(), answer.size());
        const int status = response.GetStatusInfo().GetStatus();
        if (status != pomrel::psGranted) {
            return ReportFailure(
                KESTRUM_LOG(LevelError, UnitTspClient, __LINE__, kFunction)
                    << "Wrong tsp server respond with PkiFailureInfo code: " << status,
                result, errWrongTspServerRespond, NTE_FAIL, status);
        }
        return true;
    } catch (const XZURStatus& e) {
        return Unexpected(e, result, __LINE__, kFunction);
    }
}

}  // namespace Kestrum
