// Signing in memory: SignData (hashes the bytes) and CreateDetachedSignature (signs a hash).
#include <kestrum/signing.h>

#include <kestrum/logging.h>
#include <kestrum/verify.h>

#include "failure.h"

#include <tarnic/signeddata.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <limits>

namespace Kestrum {

namespace {

// Records errBadArguments while keeping the result's current last error (0 without a result), and
// sets ERROR_BAD_ARGUMENTS for the thread.
void BadArguments(Result* result) {
    FillResult(result, errBadArguments, result ? result->lastError : 0);
    SetLastError(ERROR_BAD_ARGUMENTS);
}

// The time-stamp bits ask for a server description.
bool TspSettingsMissing(unsigned long flags, const tspserverinfo* server, Result* result, const char* function) {
    // False means the settings are fine: no time-stamp bit is set, or a server is given. True
    // means the error is already logged and recorded, and the caller only returns false.
    if ((flags & (SignFlagTimeStamp | SignFlagCheckTspServer)) == 0 || server != nullptr)
        return false;
    KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Wrong tsp server settings";
    BadArguments(result);
    return true;
}

bool ReadSignature(const std::vector<unsigned char>& signature, tarnic::SignData& signedData, Result* result,
                   const char* function) {
    int error = 0;
    // A signature larger than a DWORD can hold is refused rather than read truncated.
    if (signature.size() > std::numeric_limits<DWORD>::max() ||
        !signedData.ReadObject(signature.data(), static_cast<DWORD>(signature.size()), &error)) {
        return ReportFailure(KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Error reading data",
                             result, errArgReadSignDataFailed, {RecordedError(result), ERROR_BAD_ARGUMENTS});
    }
    return true;
}

// Always returns false after logging and recording errDataAlreadySignedByCert with NTE_EXISTS. The
// serial and subject texts go into both the log line and the result.
bool AlreadySigned(const Certificate& certificate, Result* result, const char* function) {
    const std::string serial = CertSerialText(certificate);
    const std::string subject = CertSubjectText(certificate);
    return ReportFailure(
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function)
            << "The data has been already signed by certificate (serial: \"" << serial << "\", subject name: \""
            << subject << "\")",
        result, errDataAlreadySignedByCert, NTE_EXISTS, serial, subject);
}

// The SignedData's memory encoding; errWriteData when it does not encode.
bool Encode(tarnic::SignData& signedData, std::vector<unsigned char>& out, Result* result, const char* function) {
    int error = 0;
    IdentObj encoded = signedData.WriteObject(&error);
    if (error != 0 || encoded.cbData == 0) {
        // An empty encoding with no writer error is reported as ERROR_INVALID_PARAMETER.
        const DWORD code = error != 0 ? static_cast<DWORD>(error) : ERROR_INVALID_PARAMETER;
        return ReportFailure(KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Writing data failed",
                             result, errWriteData, {RecordedError(result), code});
    }
    // out is written only after a successful encoding.
    out.assign(encoded.pbData, encoded.pbData + encoded.cbData);
    return true;
}

// Logs each missing signer argument; true when the certificate and the algorithm are given.
bool SignerArgumentsGiven(const Certificate& certificate, unsigned int algId, const char* function) {
    // Both checks run and log before the answer, so a call that lacks both the certificate and the
    // algorithm logs two lines.
    if (certificate.GetContext() == nullptr)
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Empty certificate contex";
    if (algId == 0)
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Empty hash algorithm id";
    return certificate.GetContext() != nullptr && algId != 0;
}

}  // namespace

// Hashes data and adds a signer for certificate, either to a new SignedData or to the one read
// from signature when it is given. The whole encoding then goes to output.
bool SignData(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
              const Certificate& certificate, unsigned int algId, unsigned long flags, const tspserverinfo* server,
              std::vector<unsigned char>& output, Result* result) {
    KESTRUM_TRACE("Kestrum::SignData", data, signature, certificate, algId, flags, server, output, result);
    const char* const function = "Kestrum::SignData";
    if (!SignerArgumentsGiven(certificate, algId, function)) {
        BadArguments(result);
        return false;
    }
    if (TspSettingsMissing(flags, server, result, function))
        return false;

    tarnic::SignData signedData;
    // With an existing signature, the new signer is added alongside the signers it already has.
    if (!signature.empty()) {
        if (!ReadSignature(signature, signedData, result, function))
            return false;
        const PCCERT_CONTEXT context = certificate.GetContext();
        const IdentObj der(context->pbCertEncoded, context->cbCertEncoded);
        // A certificate whose DER is byte-equal to one already carried counts as already signed,
        // and no signer is added.
        for (const IdentObj& present : signedData.certificates) {
            if (present == der)
                return AlreadySigned(certificate, result, function);
        }
    }

    // Sign pulls the bytes through this hasher, which reaches data through a pointer, so data must
    // stay alive for the call.
    RawData source(&data);
    Hasher<RawData> hasher(&source);
    // Sign reports into a local Result. Its code and last error reach the caller's result and the
    // thread only when it fails.
    Result own;
    if (!Sign(signedData, hasher, certificate, algId, flags, server, nullptr, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Sign failed";
        SetLastError(own.lastError);
        return false;
    }
    std::vector<unsigned char> encoded;
    if (!Encode(signedData, encoded, result, function))
        return false;
    // output is swapped in only at the end, so any failure leaves it as it was.
    output.swap(encoded);
    return true;
}

// Signs a hash the caller computed with algId instead of hashing data. signature is both the
// optional existing SignedData and the output.
bool CreateDetachedSignature(const std::vector<unsigned char>& hash, unsigned int algId,
                             const Certificate& certificate, unsigned long flags, const tspserverinfo* server,
                             std::vector<unsigned char>& signature, Result* result) {
    KESTRUM_TRACE("Kestrum::CreateDetachedSignature", hash, algId, certificate, flags, server, signature, result);
    const char* const function = "Kestrum::CreateDetachedSignature";
    if (hash.empty())
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "The hash is empty";
    if (!SignerArgumentsGiven(certificate, algId, function) || hash.empty()) {
        BadArguments(result);
        return false;
    }
    if (TspSettingsMissing(flags, server, result, function))
        return false;

    tarnic::SignData signedData;
    if (!signature.empty()) {
        if (!ReadSignature(signature, signedData, result, function))
            return false;
        // Here the duplicate test is CheckCertSecond, which also sees flags. A false answer is
        // reported as already signed.
        if (!CheckCertSecond(certificate, flags, signedData))
            return AlreadySigned(certificate, result, function);
    }

    // A copy of the hash feeds the hasher, so the caller's vector itself is not handed to Sign.
    std::vector<unsigned char> value = hash;
    Hasher<std::vector<unsigned char>> hasher(&value);
    Result own;
    if (!Sign(signedData, hasher, certificate, algId, flags, server, nullptr, &own)) {
        CopyResult(own, result);
        KESTRUM_LOG(LevelError, UnitCryptodata, __LINE__, function) << "Sign failed";
        SetLastError(own.lastError);
        return false;
    }
    std::vector<unsigned char> encoded;
    if (!Encode(signedData, encoded, result, function))
        return false;
    // If any earlier step fails, signature keeps the bytes it came in with.
    signature.swap(encoded);
    return true;
}

}  // namespace Kestrum
