// Moving the content in and out of a CMS SignedData without signing anything: joining a data
// file and its detached signature, splitting an attached signature, removing one signer, the
// same joining and splitting in memory, and the list of the signers of a signature.
//
// All functions return false on failure with the thread's last error set; only
// DetachSignatureFile also fills a Result and writes log records.
//
// Files: paths are wide texts, used in the thread's ANSI code page. Every output is written
// into a temporary file beside it, which replaces the output only when the whole operation
// succeeded; a failure leaves existing outputs as they were and the inputs untouched. An
// output that is one of the inputs (the same file, by device and inode, or the same path) is
// refused with ERROR_BAD_ARGUMENTS before anything is written. Contents are streamed, with
// 64-bit sizes and offsets. A file that exists but cannot be opened raises XZURFile to the
// caller.
#pragma once

#include <kestrum/folderfile.h>
#include <kestrum/result.h>
#include <kestrum/signresult.h>

#include <list>
#include <string>
#include <vector>

namespace tarnic {
class MessageSignerInfo;
}

namespace Kestrum {

class Certificate;

// Joins the data file and its detached signature (DER) into an attached signature at output.
// Errors: an empty path ERROR_BAD_ARGUMENTS; a missing input ERROR_FILE_NOT_FOUND; a data file
// that is itself a signature file NTE_BAD_DATA; a signature that does not read
// CRYPT_E_FILE_ERROR; an output that cannot be written its error (E_FAIL when there is none).
bool AttachSignatureFile(const std::wstring& dataPath, const std::wstring& signaturePath,
                         const std::wstring& outputPath);

// Splits an attached signature (DER or Base64) into its content (dataOutputPath) and a
// detached signature (signatureOutputPath) in the input's encoding. Result codes:
// errBadArguments, errArgFileNotFound, errDecodeFromBase64, errArgReadFileFailed,
// errDetachData, errRemoveFile (an existing signature output cannot be replaced),
// errWriteToFile, errEncodeToBase64. A signature without content gives an empty content file.
bool DetachSignatureFile(const std::wstring& signaturePath, const std::wstring& dataOutputPath,
                         const std::wstring& signatureOutputPath, Result* result);
// The same with both outputs named in open folders (FolderFile): each output's new file is made,
// checked and renamed only relative to its folder's descriptor, and the records name the outputs
// by their FolderFile::shown; a folder that is not open, or a name that is no one name of it, is
// errBadArguments.
bool DetachSignatureFile(const std::wstring& signaturePath, const FolderFile& dataOutput,
                         const FolderFile& signatureOutput, Result* result);

// Writes the signature file (DER) without its signer at index (counted from 0) to output.
// The signer's certificate goes too, unless a remaining signer still uses it. Fails with
// ERROR_BAD_ARGUMENTS, writing nothing, for an index out of range, a signature that does not
// read, or a signer whose certificate the file does not carry (a signer identified by a key
// identifier included).
bool RemoveSignatureFile(const std::wstring& signaturePath, const int& index, const std::wstring& outputPath);

// The detached signature with the data as its content; the encoding replaces the contents of
// *attached (when not null). On failure *attached is unchanged.
bool SignAttach(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                std::vector<unsigned char>* attached);

// The content of the attached signature and the signature without it; each replaces the
// contents of its output (when not null). On failure both outputs are unchanged.
bool SignDetach(const std::vector<unsigned char>& signature, std::vector<unsigned char>* content,
                std::vector<unsigned char>* detached);

// Appends one entry per signer of the signature (DER) whose certificate the signature
// carries: for a signer identified by issuer and serial number, a certificate with the same
// issuer and the same serial number; for one identified by a key identifier, a certificate
// whose subject key identifier, or the SHA-1 of whose public key, equals it. A signer whose
// certificate is missing is not listed. A signer info that does not parse fails the call;
// entries appended before it stay.
bool GetSignsInfo(const std::vector<unsigned char>& signature, std::list<SignStruct>* signers);

// ---- Used inside the library ----
namespace detail {
// Whether the signer is the certificate's: by issuer and serial number (both equal byte for
// byte), or by key identifier as GetSignsInfo says.
bool SignerIsCertificate(const tarnic::MessageSignerInfo& signer, const Certificate& certificate);
}  // namespace detail

}  // namespace Kestrum
