// Content-encryption keys of EnvelopedData and the decryption of its content, on CryptoAPI.
//
// Encrypting a file: generate the key, GenerateNewInitVector, EncryptKeySetParam, encrypt,
// EncryptKeyGetParam for the parameters written into the EnvelopedData. Decrypting one: read
// the EnvelopedData, EnvelopedData::GetEncryptionKey with its content-encryption algorithm,
// DecryptKeyParam with the same algorithm, DecryptContent.
//
// Every handle belongs to the caller. The functions report failure by false and the thread's
// last-error value; DecryptContent also lets the base library's exceptions through when a file
// cannot be opened or a segment of the content cannot be parsed.
#pragma once

#include <asnt/identobj.h>
#include <asnt/sequence.h>
#include <tarnic/enveloped.h>
#include <tarnic/tosign.h>
#include <win32/cryptapi.h>

class CZURReplacingFile;

namespace tarnic {

// True when the dotted text starts with "1.2.643.2.2" (the GOST algorithms); false for null.
bool IsGostAlg(const char* oid);

// A fresh random initialisation vector of the key's IV length, from the provider.
bool GenerateNewInitVector(const HCRYPTKEY& key, const HCRYPTPROV& prov, IdentObj& iv);

// Sets iv on the key (it must be exactly as long as the key's IV) and, for a GOST algorithm,
// turns key meshing on. A zero key or provider or a null algOid: ERROR_BAD_ARGUMENTS.
bool EncryptKeySetParam(const HCRYPTKEY& key, HCRYPTPROV& prov, char* const algOid, const IdentObj& iv);

// The content-encryption parameters to write for the key: for a GOST algorithm
// SEQUENCE { OCTET STRING iv, OBJECT IDENTIFIER the key's cipher parameter set }, otherwise
// OCTET STRING iv (complete DER).
bool EncryptKeyGetParam(const HCRYPTKEY& key, char* const algOid, const IdentObj& iv, IdentObj& params);

// Sets the key's IV from the content-encryption algorithm's parameters: for 1.2.643.2.2.21 the
// first element of its SEQUENCE (and key meshing on); otherwise an OCTET STRING, or the second
// element of a SEQUENCE { INTEGER, OCTET STRING }; no parameters set nothing.
bool DecryptKeyParam(HCRYPTKEY& key, ASNAlgorithmIdentifier& alg);

// Decrypts the content, held in memory or as a byte range of a file, plain or in segments,
// as one cipher stream that gets exactly one final call.
//
// target.flags InFile: target.data is the output path. The plaintext goes to a new file beside
// it that replaces the output only when everything succeeded; on failure the output is as it
// was before. Without InFile: the plaintext goes to data + start, with end - start bytes of
// room; on success end = start + the bytes written. On failure a plain content leaves the
// target as it was; a content in segments leaves in end how much was copied.
//
// Errors: ERROR_BAD_ARGUMENTS for a null data field or end before start, E_OUTOFMEMORY for
// a plaintext that does not fit, CRYPT_E_FILE_ERROR for a content file shorter than its range,
// CryptDecrypt's error otherwise. A file that cannot be opened or written raises XZURFile or
// XZURStatus (an output that cannot be written: XZURFile with the output's path as its text,
// ZUR_E_WRITE or ZUR_E_FLUSH and the errno value of the cause); a segment that is not an OCTET STRING within the content raises XZURStatus.
bool DecryptContent(HCRYPTKEY key, EncryptedContentInfo& content, ToSignStruct& target);

// Decrypts the content, as DecryptContent does, into the new file of output (made here when the
// caller has not made it yet), and flushes it; the caller decides whether it takes its target's
// place (output.Commit()). A file that cannot be made or written raises XZURFile with shown as
// its text (ZUR_E_WRITE or ZUR_E_FLUSH and the errno value of the cause for a write).
bool DecryptContentInto(HCRYPTKEY key, EncryptedContentInfo& content, CZURReplacingFile& output, const char* shown);

}  // namespace tarnic
