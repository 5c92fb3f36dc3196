// Attaching and detaching the content of a signature held in memory, and the list of its
// signers.
#include <kestrum/attach.h>

#include <kestrum/certificate.h>

#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <tarnic/tosign.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <cstring>
#include <limits>
#include <memory>

namespace Kestrum {

namespace {

// The PKCS #7 id-data content type, set on content that is attached.
const char* const kDataOid = "1.2.840.113549.1.7.1";

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// An empty blob or a null pointer yields an empty vector.
std::vector<unsigned char> Bytes(const IdentObj& blob) {
    if (blob.cbData == 0 || blob.pbData == nullptr)
        return std::vector<unsigned char>();
    return std::vector<unsigned char>(blob.pbData, blob.pbData + blob.cbData);
}

// Equal when the sizes match and the bytes match. Two empty values are equal without the pointers
// being read.
bool Equal(const IdentObj& blob, const std::vector<unsigned char>& bytes) {
    return blob.cbData == bytes.size() && (bytes.empty() || std::memcmp(blob.pbData, bytes.data(), bytes.size()) == 0);
}

// The memory reader takes a 32-bit size: a larger buffer is refused rather than cut.
bool ReadSignature(const std::vector<unsigned char>& bytes, tarnic::SignData& signedData) {
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return Fail(ERROR_FILE_TOO_LARGE);
    int error = 0;
    if (!signedData.ReadObject(bytes.data(), static_cast<DWORD>(bytes.size()), &error))
        return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(E_FAIL));
    return true;
}

// The encoding replaces the output only when it succeeds: an empty output must never pass for
// a signature.
bool Encode(tarnic::SignData& signedData, std::vector<unsigned char>& out) {
    int error = 0;
    IdentObj der = signedData.WriteObject(&error);
    if (error != 0 || der.cbData == 0)
        return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(E_FAIL));
    out = Bytes(der);
    return true;
}

}  // namespace

namespace detail {

// Matches a signer to a certificate by issuer and serial, or by subject key identifier when the
// signer carries one. A null context matches nothing.
bool SignerIsCertificate(const tarnic::MessageSignerInfo& signer, const Certificate& certificate) {
    if (certificate.GetContext() == nullptr)
        return false;
    if (signer.subjectKeyId.cbData == 0) {
        // Issuer and serial must both be non-empty and equal byte for byte to the certificate's
        // values.
        return signer.issuer.cbData != 0 && signer.serialNumber.cbData != 0 &&
               Equal(signer.serialNumber, certificate.GetSerial()) && Equal(signer.issuer, certificate.GetIssuer());
    }
    // The key identifier is the certificate's extension when it has one; signers that compute
    // it use the SHA-1 of the public key's bits.
    const std::vector<unsigned char> fromExtension = certificate.GetSubjectKeyId();
    if (!fromExtension.empty() && Equal(signer.subjectKeyId, fromExtension))
        return true;
    // The computed identifier is tried only when the extension is absent or differs. An empty
    // computed value matches nothing.
    const std::vector<unsigned char> computed = certificate.CountKeyId();
    return !computed.empty() && Equal(signer.subjectKeyId, computed);
}

}  // namespace detail

// Puts data inside a detached signature: the content type is set to id-data, the bytes are
// attached and the SignedData is re-encoded. attached receives the result only on success, and a
// null attached still runs every step.
bool SignAttach(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                std::vector<unsigned char>* attached) {
    if (data.empty() || signature.empty())
        return Fail(ERROR_BAD_ARGUMENTS);
    tarnic::SignData signedData;
    if (!ReadSignature(signature, signedData))
        return false;
    signedData.encapContent.ObjId = kDataOid;
    tarnic::ToSignStruct content;
    content.flags = 0;
    content.data = const_cast<unsigned char*>(data.data());
    content.start = 0;
    content.end = data.size();
    int error = 0;
    if (!signedData.AttachData(content, &error))
        return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(E_FAIL));
    std::vector<unsigned char> encoded;
    if (!Encode(signedData, encoded))
        return false;
    if (attached != nullptr)
        attached->swap(encoded);
    return true;
}

// Removes the content from an attached signature. content gets the removed bytes [start, end), or
// is cleared when there are none, and detached gets the re-encoded signature.
bool SignDetach(const std::vector<unsigned char>& signature, std::vector<unsigned char>* content,
                std::vector<unsigned char>* detached) {
    if (signature.empty())
        return Fail(ERROR_BAD_ARGUMENTS);
    tarnic::SignData signedData;
    if (!ReadSignature(signature, signedData))
        return false;
    tarnic::ToSignStruct target;
    int error = 0;
    const bool ok = signedData.DetachData(target, &error);
    // A buffer that the detach allocated is the caller's, whatever the outcome.
    std::unique_ptr<unsigned char[]> buffer(static_cast<unsigned char*>(target.data));
    if (!ok)
        return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(E_FAIL));
    std::vector<unsigned char> encoded;
    // Both outputs are written only after the encoding succeeds.
    if (!Encode(signedData, encoded))
        return false;
    if (content != nullptr) {
        if (buffer != nullptr && target.end > target.start)
            content->assign(buffer.get() + target.start, buffer.get() + target.end);
        else
            content->clear();
    }
    if (detached != nullptr)
        detached->swap(encoded);
    return true;
}

// Lists the signers of signature whose certificate is carried in it, appending them to signers
// without clearing the list first.
bool GetSignsInfo(const std::vector<unsigned char>& signature, std::list<SignStruct>* signers) {
    if (signature.empty() || signers == nullptr)
        return Fail(ERROR_BAD_ARGUMENTS);
    tarnic::SignData signedData;
    if (!ReadSignature(signature, signedData))
        return false;

    std::vector<Certificate> certificates;
    // Every embedded certificate is parsed first, so each signer can be matched against all of
    // them.
    for (const IdentObj& der : signedData.certificates)
        certificates.push_back(Certificate::CreateCertFromByteArray(Bytes(der)));

    for (const IdentObj& encoded : signedData.signerInfos) {
        tarnic::MessageSignerInfo signer;
        int error = 0;
        // A decoding exception is turned into a Win32 code. Entries already added for earlier
        // signers stay in the list.
        try {
            if (signer.ReadData(encoded.pbData, encoded.cbData, &error) == 0)
                return Fail(error != 0 ? static_cast<DWORD>(error) : static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
        } catch (const XZURStatus& x) {
            return Fail(ZUR::StatusToWin32(x.GetStatus()));
        }
        bool carried = false;
        for (const Certificate& certificate : certificates) {
            if (detail::SignerIsCertificate(signer, certificate)) {
                carried = true;
                break;
            }
        }
        // A signer whose certificate is not carried is skipped without an error.
        if (!carried)
            continue;
        SignStruct entry;
        // Each entry copies the signing time and the signer's raw signature, issuer, serial and
        // key identifier bytes.
        entry.signingTime = signer.GetSigningData(nullptr);
        entry.signature = Bytes(signer.signature);
        entry.issuer = Bytes(signer.issuer);
        entry.serialNumber = Bytes(signer.serialNumber);
        entry.subjectKeyId = Bytes(signer.subjectKeyId);
        signers->push_back(entry);
    }
    return true;
}

}  // namespace Kestrum
