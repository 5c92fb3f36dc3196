// Verification of signatures held in memory.
#include <kestrum/verify.h>

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include "failure.h"

#include <win32/errors.h>

namespace Kestrum {

namespace {

// These function names serve both the traces and the log lines as their source.
const char* const kVerifySignData = "Kestrum::VerifySignData";
const char* const kVerifyDetached = "Kestrum::VerifyDetachedSignature";

// Always returns false: it logs "Empty data" and records errBadArguments.
bool BadArguments(Result* result, const char* function) {
    return ReportFailure(KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Empty data",
                         result, errBadArguments, {0, ERROR_BAD_ARGUMENTS});
}

// Reads the SignedData ContentInfo of the bytes; errArgReadSignDataFailed when they do not
// read.
bool ReadSignedData(const std::vector<unsigned char>& signature, tarnic::SignData& signedData, Result* result,
                    const char* function) {
    int error = 0;
    if (signedData.ReadObject(signature.data(), static_cast<DWORD>(signature.size()), &error))
        return true;
    return ReportFailure(KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Error reading data",
                         result, errArgReadSignDataFailed, {0, ERROR_BAD_ARGUMENTS});
}

}  // namespace

// Public entry point; verification starts at depth 0.
bool VerifySignData(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                    void* const extraStore, std::list<SignCheckingResult>& results, Result* result) {
    return detail::VerifySignDataAt(data, signature, extraStore, results, result, 0);
}

// Reads signature as SignedData and lets VerifySignAt hash data and check the signers, passing
// depth on unchanged.
bool detail::VerifySignDataAt(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                              void* const extraStore, std::list<SignCheckingResult>& results, Result* result,
                              int depth) {
    KESTRUM_TRACE(kVerifySignData, data, signature, extraStore, results, result);
    // Only the signature must be non-empty; empty data is still accepted here.
    if (signature.empty())
        return BadArguments(result, kVerifySignData);
    tarnic::SignData signedData;
    if (!ReadSignedData(signature, signedData, result, kVerifySignData))
        return false;
    RawData source(&data);
    Hasher<RawData> hasher(&source);
    return VerifySignAt(signedData, hasher, extraStore, results, nullptr, result, depth);
}

// Checks a SignedData against a hash the caller already computed. Each digest algorithm named by
// the signers gets its own verify-only provider and its own CheckSignatureAt, and results collects
// the signers.
bool VerifyDetachedSignature(const std::vector<unsigned char>& hash, const std::vector<unsigned char>& signature,
                             void* const& extraStore, std::list<SignCheckingResult>& results, Result* result) {
    KESTRUM_TRACE(kVerifyDetached, hash, signature, extraStore, results, result);
    if (hash.empty() || signature.empty())
        return BadArguments(result, kVerifyDetached);
    tarnic::SignData signedData;
    if (!ReadSignedData(signature, signedData, result, kVerifyDetached))
        return false;
    std::vector<std::string> oids;
    std::list<IdentObj> unreadable;
    // Signers are grouped by digest OID. Signer infos that could not be read come back separately
    // in unreadable.
    detail::SignerDigestAlgorithms(signedData, oids, unreadable);
    // As in VerifySign: the first failure answers, every signer is reported.
    bool ok = true;
    DWORD lastError = 0;
    for (const std::string& oid : oids) {
        CryptProvWrapper provider(0);
        unsigned int algId = 0;
        // CRYPT_VERIFYCONTEXT asks for a provider with no key container, which hashing and
        // verifying do not need.
        if (!GetProviderEx(oid, CRYPT_VERIFYCONTEXT, provider.handle, &algId)) {
            // The caller's result and the returned last error come from the first failing OID
            // only.
            if (ok) {
                FillResult(result, errCSPNotFoundForHashAlg, 0, algId);
                lastError = NTE_BAD_ALGID;
            }
            ok = false;
            KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, kVerifyDetached)
                << "Crypto provider hasn't been found for hash algorithm \"" << oid << "\"";
            // The signers under an OID with no provider still appear in results, marked with
            // NTE_BAD_ALGID.
            detail::ReportUncheckedSigners(signedData, oid, NTE_BAD_ALGID, extraStore, results);
            continue;
        }
        KESTRUM_LOG(LevelInfo, UnitCryptodata, __LINE__, kVerifyDetached)
            << "Using " << ProviderText(provider.handle) << " for hash algorithm \"" << oid << "\" (" << algId << ")";
        Result check;
        // Each OID is checked into its own Result, so a later OID cannot overwrite the first
        // failure.
        if (!detail::CheckSignatureAt(provider.handle, hash, signedData, extraStore, algId, oid, results, &check, 0)) {
            if (ok) {
                CopyResult(check, result);
                lastError = check.lastError;
            }
            ok = false;
        }
    }
    // Unreadable signers are appended after every OID has been checked.
    for (const IdentObj& der : unreadable)
        detail::ReportUnreadableSigner(der, signedData, extraStore, results);
    // The thread's last error is set only on failure; success leaves it untouched.
    if (!ok)
        SetLastError(lastError);
    return ok;
}

}  // namespace Kestrum
