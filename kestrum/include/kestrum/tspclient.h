// The RFC 3161 time-stamp client: building a request, sending it and checking that the answer
// belongs to it, stamping a signer's signature value into its unsigned attributes, and trying
// a server with a dummy request.
//
// Every failure sets the thread's last error and, when the caller passes one, fills its
// Kestrum::Result (codes errBadArguments, errCSPNotFoundForHashAlg, errCreatingHash,
// errHashingData, errGettingHashParams, errUnexpectedException to errCreatingTspServerRequest). An
// https address is always reached over TLS with the server's certificate verified by the transport.
#pragma once

#include <kestrum/result.h>

#include <tarnic/signerinfo.h>

#include <string>
#include <vector>

namespace Kestrum {

// A time-stamp server as the calling program describes it; built and freed by the caller.
struct tspserverinfo {
    std::wstring url;      // the server's address
    std::wstring proxy;    // empty: none; Kestrum::IEProxy: the user's proxy settings; else the proxy
    std::string policy;    // dotted identifier of the requested TSA policy; empty for none
    bool requestCert;      // ask for the TSA certificate in the token (certReq)
    // Asked on the calling thread at least every 50 ms while the exchange with the server waits;
    // false cancels it: the call fails with errSendingRequestToTspServer and
    // ERROR_WINHTTP_OPERATION_CANCELLED. Null: the exchange runs to its answer or its time-out.
    bool (*keepWaiting)(void* context) = nullptr;
    void* waitContext = nullptr;
};

// The DER TimeStampReq for the hash: version 1, the imprint, the policy (none when empty), a
// fresh 8-byte random nonce, certReq, no extensions. An empty hash fails with
// ERROR_INVALID_PARAMETER and an empty request.
bool CreateRequest(std::vector<unsigned char>& request, const std::vector<unsigned char>& hash,
                   const std::string& hashOid, const std::string& policy, bool certReq);

// Posts the request to the server and takes the token out of a granted answer whose TSTInfo
// carries the request's nonce and hashed message. token is replaced on success only. A user and
// password in the server's address are sent with the request as its login (pomrel/httpcomm.h).
//
// The exchange is bounded as a whole by the transport's time-outs (pomrel/httpcomm.h). A
// transport failure (errSendingRequestToTspServer) has five texts: the address and the proxy the
// exchange went through, both without their user information (PlatformAddressWithoutUserInfo;
// the proxy empty for none), the policy, the certificate-request flag ("0" or "1") and where the
// proxy came from (DlvHttpExchange's proxyOrigin: empty for the server's own proxy or none,
// "ProxyServer", an environment variable's name, "environment"). The log records name the
// address and the proxy the same way: a password never shows.
bool SendRequest(std::vector<unsigned char>& token, const std::vector<unsigned char>& request,
                 const tspserverinfo& server, Result* result);

// Stamps the signer's signature value (hashed with the signer's digest algorithm) and appends
// the token to its unsigned attributes as id-aa-timeStampToken.
bool AddRespToMSI(tarnic::MessageSignerInfo& signerInfo, const tspserverinfo& server, Result* result);

// Sends a request without nonce for a dummy hash of hashOid (null: GOST R 34.11-94); true when
// the server grants it.
bool TestTspServer(const tspserverinfo& server, const char* hashOid, Result* result);

}  // namespace Kestrum
