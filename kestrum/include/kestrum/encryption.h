// Encryption of files and memory for a list of recipient certificates into CMS EnvelopedData
// (one key-transport recipient per certificate, DER or one line of Base64), and decryption
// with a given certificate or with the first fitting certificate of the user's "MY" store.
//
// A fresh content-encryption key is generated in the caller's provider for the algorithm the
// caller names (dotted object identifier); each recipient receives it wrapped under its public
// key by the provider's installable function "CryptMsgDllExportEncryptKey". Files are
// streamed in blocks of 4096 bytes, so memory does not grow with them; sizes and offsets are
// 64-bit.
//
// Every function returns false and sets the thread's last error on failure; those that take a
// Result fill it (may be null). Outputs are written through a new file beside them that takes
// their name only when the whole result is there: a failure leaves an existing output as it
// was and no partial file behind. An output that is the input (the same file under any name)
// is refused before anything is written. FileEncrypt and FileDecrypt also take the output named
// in a folder the caller opened (FolderFile): the new file beside it is then made, checked and
// renamed only relative to that folder's descriptor, and the records name the output by its
// FolderFile::shown; an output folder that is not open or a name that is no one name of it is
// errBadArguments.
//
// The progress callbacks are accepted for the callers' sake and never called.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/folderfile.h>
#include <kestrum/hashing.h>
#include <kestrum/result.h>

#include <asnt/identobj.h>
#include <tarnic/tosign.h>
#include <win32/cryptapi.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace Kestrum {

// ---- Encryption ----

// Encrypts the input file for the recipients into the output: EnvelopedData as DER, or as one line
// of Base64 when base64 is set. Certificates without a context are passed over, but at least one
// recipient must hold one. The provider stays the caller's. Result codes errBadArguments,
// errArgFileNotFound, errFindOIDInfoForAlg, errCSPNotSupportEncAlg, errGeneratingEncryptionKey,
// errCreatingTempFile, errGeneratingNewInitVector, errSettingKeyParams, errFileEncryption,
// errFormingEncServiceInfo, and errWriteToFile naming outputPath, with the system's error of the
// write (a full disk, a file size limit), for an output that cannot be written; an output that
// cannot be made raises XZURFile.
bool FileEncrypt(const std::wstring& inputPath, const std::wstring& outputPath,
                 const std::list<Certificate>& recipients, HCRYPTPROV& provider, char* const algOid, bool base64,
                 ProgressCallback callback, Result* result);
// The same with the output named in an open folder.
bool FileEncrypt(const std::wstring& inputPath, const FolderFile& output, const std::list<Certificate>& recipients,
                 HCRYPTPROV& provider, char* const algOid, bool base64, ProgressCallback callback, Result* result);

// Encrypts the content range start..end of the input file (content.flags has
// tarnic::ToSignStruct::InFile) into the output in blocks of 4096 bytes; the last call to the
// cipher is always the final one, so a block cipher pads also a content whose length is a
// multiple of 4096 or 0. A content in memory (InFile clear) writes nothing and succeeds.
// Result codes errBadArguments, errArgReadFileFailed, errWriteToFile, errDataEncryption.
bool EncryptFileOnly(const std::wstring& inputPath, const std::wstring& outputPath, HCRYPTPROV& provider,
                     const HCRYPTKEY& key, const tarnic::ToSignStruct& content, Result* result);

// Writes the EnvelopedData of the ciphertext in encryptedPath into outputPath (DER, or one line of
// Base64): the content-encryption algorithm algOid with the parameters of the key and iv, and one
// recipient per certificate that has a context, each with the key exported for it. Nothing is
// written before every recipient has its key. Result codes errBadArguments, errArgReadFileFailed,
// errFindOIDInfoForAlg, errCSPNotSupportEncAlg, errWriteToFile, errEncodeToBase64,
// errExportingEncryptionKey, errGettingKeyParams; an output that cannot be made raises XZURFile.
bool EnvelopDataFormInFile(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                           const std::list<Certificate>& recipients, const std::wstring& encryptedPath,
                           const std::wstring& outputPath, const IdentObj& iv, bool base64,
                           ProgressCallback callback, Result* result);

// The content-encryption key wrapped under the recipient's public key by the provider's
// "CryptMsgDllExportEncryptKey" for the recipient's public-key algorithm. Result codes
// errBadArguments, errCryptMsgDllExportEncryptKey, errInitOIDFunctionSet, errGetOIDFunctionAddress.
bool ExportEncryptKey(const HCRYPTKEY& key, const HCRYPTPROV& provider, const Certificate& recipient,
                      IdentObj& exported, Result* result);

// Encrypts the bytes for the recipients and appends the DER EnvelopedData to output (which is
// not cleared). Failures are told by the last error only.
bool EncryptData(const std::vector<unsigned char>& data, const std::list<Certificate>& recipients,
                 HCRYPTPROV& provider, char* const algOid, std::vector<unsigned char>& output);

// Sets iv on the key and encrypts the bytes content.data + start .. + end in one final call
// into ciphertext (with tarnic::ToSignStruct::Segmented: wrapped in an OCTET STRING). A
// content in a file (InFile) only sets the IV.
bool EncryptDataOnly(HCRYPTPROV& provider, char* const algOid, const HCRYPTKEY& key,
                     const tarnic::ToSignStruct& content, const IdentObj& iv, IdentObj& ciphertext);

// The DER EnvelopedData of a ciphertext held in memory, as EnvelopDataFormInFile builds it;
// encoded is left as it was on failure.
bool EnvelopDataFormInMem(const HCRYPTKEY& key, const HCRYPTPROV& provider, char* const algOid,
                          const std::list<Certificate>& recipients, IdentObj& ciphertext, const IdentObj& iv,
                          IdentObj& encoded);

// ---- Decryption ----

// Decrypts the encrypted file (DER or Base64) into the output with the certificate's private key.
// Result codes errBadArguments, errArgFileNotFound, errArgReadFileFailed, errSettingCSPParam,
// errCSPWithPrivateKeyNotFoundForCert, errDecodeFromBase64, errImportingEncryptionKey,
// errSettingKeyParams, errContentDecryption, and errWriteToFile naming outputPath, with the
// system's error, for an output that cannot be made or written.
bool FileDecrypt(const std::wstring& inputPath, const std::wstring& outputPath, const Certificate& certificate,
                 ProgressCallback callback, Result* result);
// The same with the output named in an open folder.
bool FileDecrypt(const std::wstring& inputPath, const FolderFile& output, const Certificate& certificate,
                 ProgressCallback callback, Result* result);

// Decrypts the encrypted file with the first certificate of the current user's "MY" store that is
// one of its recipients and works, trying them in recipient order. A failed attempt leaves nothing
// behind. Result codes errBadArguments, errArgReadFileFailed, errOpeningCertStore,
// errDecodeFromBase64, errNoneRecipientCertFoundInSysStorage, errCantDecryptFile, or the one
// candidate's own record; a missing input raises XZURFile. An output that cannot be made or
// written ends the search with the errWriteToFile of the first certificate that got that far:
// its key worked, and no other would write the output.
bool FileDecrypt(const std::wstring& inputPath, const std::wstring& outputPath, ProgressCallback callback,
                 Result* result);
// The same with the output named in an open folder.
bool FileDecrypt(const std::wstring& inputPath, const FolderFile& output, ProgressCallback callback,
                 Result* result);

// Decrypts EnvelopedData held in memory with the certificate's private key and appends the
// plaintext to output. Failures are told by the last error only.
bool DecryptData(const std::vector<unsigned char>& envelopedData, const Certificate& certificate,
                 std::vector<unsigned char>& output);

// Appends one map per recipient of the encrypted file (DER or Base64) whose certificate is in
// the current user's "MY" store, in recipient order: { subject display name: issuer as X.500
// text }. False when the file cannot be read as EnvelopedData or the store cannot be opened; a
// missing file raises XZURFile.
bool GetRecipientsList(const std::wstring& path, std::list<std::map<std::wstring, std::wstring>>& recipients);

}  // namespace Kestrum
