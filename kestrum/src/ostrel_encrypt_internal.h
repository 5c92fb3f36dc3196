// Helpers shared by the encryption and decryption units.
#pragma once

#include <kestrum/certificate.h>

#include "fileoutput.h"

#include <tarnic/enveloped.h>
#include <win32/cryptapi.h>
#include <win32/types.h>

#include <list>
#include <string>

namespace Kestrum {
namespace encdetail {

// The error a provider gives when it lacks an algorithm.
constexpr DWORD kErrorAlgorithmNotSupported = 13873;

// Encryption runs through the cipher in blocks of this size.
constexpr DWORD kEncryptBlockSize = 4096;

// error, or fallback when the failing call left none: a failure must never read as success.
inline DWORD ErrorOr(DWORD error, DWORD fallback) { return error != 0 ? error : fallback; }

// The serial number as upper-case hexadecimal, most significant byte first, and the subject's
// simple display name, as the records and error parameters show a certificate.
std::string SerialText(const Certificate& certificate);
std::string SubjectText(const Certificate& certificate);

// Why building the recipient infos failed: a Result code of the encryption (8, 23 or 34), the
// error behind it, and the algorithm concerned.
struct RecipientFailure {
    int code = 0;
    DWORD error = 0;
    std::string oid;
    unsigned int algId = 0;
};

// One key-transport recipient per certificate that has a context, in list order, each with
// the content key exported for it. Certificates without a context are passed over; the first
// failing recipient ends the work.
bool BuildRecipients(const HCRYPTKEY& key, const HCRYPTPROV& provider, const std::list<Certificate>& recipients,
                     std::list<tarnic::TransRecipientInfo>& infos, RecipientFailure& failure);

// Whether any certificate of the list holds a context.
bool HasUsableRecipient(const std::list<Certificate>& recipients);

// The content-encryption algorithm with the parameters of the key and iv.
bool ContentAlgorithm(const HCRYPTKEY& key, char* const algOid, const IdentObj& iv, ASNAlgorithmIdentifier& alg);

// An empty ciphertext is still written as an encryptedContent: as a constructed string holding
// one empty segment, which reads back as no bytes. Without the element, readers take the
// content for one that travels separately and refuse to decrypt.
void SetEmptyContent(tarnic::EncryptedContentInfo& content);

// Encrypts the first size bytes of the input file and writes the EnvelopedData for the
// recipients in one pass: the ciphertext's length is known before the first byte is read, so
// everything before the content is written first and the cipher's output follows it straight
// into the envelope (DER, or Base64 encoded from it). The key has its IV and parameters set.
// The stage that failed, with the last error set (Write: the output, or the DER file a Base64
// output is encoded from, could not be written); an output that cannot be made raises XZURFile
// naming it as output.shown (DER).
enum class OnePassStage { Done, TempFile, Encryption, Envelope, Write };
OnePassStage EnvelopFileInOnePass(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                                  const std::list<Certificate>& recipients, const std::string& input, ULONGLONG size,
                                  const OutputTarget& output, const IdentObj& iv, bool base64);

}  // namespace encdetail
}  // namespace Kestrum
