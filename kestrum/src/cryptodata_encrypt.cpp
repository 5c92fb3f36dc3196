// Encryption of bytes held in memory for a list of recipient certificates.
#include <kestrum/encryption.h>

#include "ostrel_encrypt_internal.h"

#include <kestrum/logging.h>
#include <kestrum/provhelpers.h>
#include <kestrum/smartwrapper.h>

#include <asnt/tlv.h>
#include <tarnic/contentkey.h>
#include <tarnic/enveloped.h>
#include <win32/cryptname.h>
#include <win32/errors.h>
#include <win32/sysinfo.h>

#include <cstring>
#include <limits>

namespace Kestrum {

using namespace encdetail;

namespace {

// Sets the thread's last error and returns false, so a failing step can record its code and return
// in one statement.
bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

}  // namespace

// The IV is set on the key before anything else. So even content marked InFile, which returns
// below with no ciphertext, leaves the key carrying its IV.
bool EncryptDataOnly(HCRYPTPROV& provider, char* const algOid, const HCRYPTKEY& key,
                     const tarnic::ToSignStruct& content, const IdentObj& iv, IdentObj& ciphertext) {
    KESTRUM_TRACE("Kestrum::EncryptDataOnly", logging::Provider(provider), algOid, key, content, iv, ciphertext);
    if (!tarnic::EncryptKeySetParam(key, provider, algOid, iv))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    if ((content.flags & tarnic::ToSignStruct::InFile) != 0)
        return true;
    // The content is the range [start, end) of data. A null pointer is accepted only for an empty
    // range.
    if (content.end < content.start || (content.data == nullptr && content.end != content.start))
        return Fail(ERROR_BAD_ARGUMENTS);
    // The cipher takes a 32-bit length, and the padding must fit as well.
    const ULONGLONG size = content.end - content.start;
    // Example: the largest accepted size is 4294967295 - 1024 = 4294966271 bytes.
    if (size > std::numeric_limits<DWORD>::max() - 1024u)
        return Fail(ERROR_FILE_TOO_LARGE);

    DWORD length = static_cast<DWORD>(size);
    DWORD needed = length;
    // This first call passes no buffer and only asks for the output size of the final block. With
    // padding that size can exceed the input: 10 bytes under an 8-byte block cipher need 16.
    if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &needed, 0))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    // The cipher works in place, so the buffer holds the larger of the plaintext size and the
    // padded size.
    IdentObj buffer(nullptr, needed > length ? needed : length);
    if (length != 0)
        std::memcpy(buffer.pbData, static_cast<const BYTE*>(content.data) + content.start, length);
    // A buffer of no bytes still goes to the cipher: a block cipher pads it to a whole block.
    BYTE none = 0;
    BYTE* data = buffer.cbData != 0 ? buffer.pbData : &none;
    // On failure the buffer still holds a copy of the plaintext, so it is wiped before the error
    // is returned.
    if (!CryptEncrypt(key, 0, TRUE, 0, data, &length, buffer.cbData)) {
        const DWORD error = ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL));
        if (buffer.cbData != 0)
            SecureZeroMemory(buffer.pbData, buffer.cbData);
        return Fail(error);
    }
    // The buffer is cut to the length the cipher reports it wrote.
    buffer.Resize(length);
    // Segmented content is wrapped as a universal OCTET STRING TLV. An empty encoding counts as
    // failure and leaves ciphertext unchanged.
    if ((content.flags & tarnic::ToSignStruct::Segmented) != 0) {
        ASNT_ASN_STRUCT_INFO octets = {};
        octets.bClass = ASNT_CLASS_UNIVERSAL;
        octets.dwTag = ASNT_TAG_OCTET_STRING;
        IdentObj wrapped = ASNTPutValue(octets, buffer.pbData, buffer.cbData);
        if (wrapped.cbData == 0)
            return Fail(static_cast<DWORD>(E_FAIL));
        ciphertext = wrapped;
    } else {
        ciphertext = buffer;
    }
    return true;
}

// Builds a version 0 EnvelopedData around ciphertext that is already encrypted. The algorithm
// identifier records algOid with the IV, BuildRecipients adds the recipient infos for the key, and
// encoded is replaced only when the DER is written.
bool EnvelopDataFormInMem(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                          const std::list<Certificate>& recipients, IdentObj& ciphertext, const IdentObj& iv,
                          IdentObj& encoded) {
    KESTRUM_TRACE("Kestrum::EnvelopDataFormInMem", key, logging::Provider(provider), algOid, recipients, ciphertext,
                  iv, encoded);
    if (key == 0 || provider == 0 || algOid == nullptr || *algOid == '\0' || !HasUsableRecipient(recipients))
        return Fail(ERROR_BAD_ARGUMENTS);

    tarnic::EnvelopedData envelope;
    envelope.version = 0;
    tarnic::EncryptedContentInfo& content = envelope.encryptedContentInfo;
    // Empty ciphertext is marked through SetEmptyContent rather than stored as zero bytes of
    // content.
    if (ciphertext.cbData == 0) {
        SetEmptyContent(content);
    } else {
        content.flags = 0;
        content.content = ciphertext;
    }
    if (!ContentAlgorithm(key, algOid, iv, content.contentEncryptionAlgorithm))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));

    RecipientFailure failure;
    // A recipient failure returns the error that BuildRecipients recorded in failure, not the
    // thread's last error.
    if (!BuildRecipients(key, provider, recipients, envelope.recipientInfos, failure))
        return Fail(failure.error);

    int status = 0;
    IdentObj der = envelope.WriteObject(&status);
    // A nonzero writer status and an empty encoding both fail. The writer status is tried first as
    // the code.
    if (status != 0 || der.cbData == 0)
        return Fail(ErrorOr(static_cast<DWORD>(status), ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL))));
    encoded = der;
    return true;
}

// The whole in-memory path: find the ALG_ID for algOid, check that the provider supports it, and
// generate an exportable session key and a fresh IV. It then encrypts the bytes and envelopes them
// for the recipients.
bool EncryptData(const std::vector<unsigned char>& data, const std::list<Certificate>& recipients,
                 HCRYPTPROV& provider, char* const algOid, std::vector<unsigned char>& output) {
    // The plaintext is traced by its size only.
    KESTRUM_TRACE("Kestrum::EncryptData", data.size(), recipients, logging::Provider(provider), algOid, output);
    // Empty plaintext is refused here, although EncryptDataOnly itself accepts an empty range.
    if (algOid == nullptr || *algOid == '\0' || recipients.empty() || data.empty())
        return Fail(ERROR_BAD_ARGUMENTS);
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, algOid, 0);
    if (info == nullptr)
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND)));
    const unsigned int algId = info->Algid;
    if (!CheckSupProvAlgID(provider, algId))
        return Fail(kErrorAlgorithmNotSupported);
    CryptKeyWrapper key(0);
    if (!CryptGenKey(provider, algId, CRYPT_EXPORTABLE, &key.handle))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));

    tarnic::ToSignStruct content;
    content.flags = 0;
    // The cast only fits the struct's field type. EncryptDataOnly copies these bytes into its own
    // buffer and does not write to them.
    content.data = const_cast<unsigned char*>(data.data());
    content.start = 0;
    content.end = data.size();
    IdentObj iv;
    if (!tarnic::GenerateNewInitVector(key.handle, provider, iv))
        return Fail(ErrorOr(GetLastError(), static_cast<DWORD>(E_FAIL)));
    IdentObj ciphertext;
    if (!EncryptDataOnly(provider, algOid, key.handle, content, iv, ciphertext))
        return false;
    IdentObj encoded;
    if (!EnvelopDataFormInMem(key.handle, provider, algOid, recipients, ciphertext, iv, encoded))
        return false;
    // The encoding is appended to output, so bytes already in output are kept.
    output.insert(output.end(), encoded.pbData, encoded.pbData + encoded.cbData);
    return true;
}

}  // namespace Kestrum
