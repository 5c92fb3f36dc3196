// Signing: the signer info of one signer (FillMSIData), the signing core that adds a signer to
// a SignedData (Sign), and the exported functions that sign files (attached and detached
// signatures, as DER or one line of Base64) and bytes in memory.
//
// Every function returns false on failure, sets the thread's last error and, when the caller
// passes one, fills its Kestrum::Result; the signing functions hand the signing core's record
// through whole.
//
// Files: paths are wide texts, used in the thread's ANSI code page. Contents are streamed in
// 65536-byte blocks with 64-bit sizes and offsets, so memory does not grow with the file. The
// output is written into a temporary file beside it, which replaces the output only when the
// whole operation succeeded: a failure leaves an existing output as it was, and the inputs are
// never changed. An output that is one of the inputs (the same file by device and inode) is
// refused with errBadArguments before anything is written. The output may be named in a folder
// the caller opened (FolderFile): then the new file beside it (and attached signing's copy of
// its input, which is made there too) is made, checked and renamed only relative to that folder's
// descriptor, and the records name the output by its FolderFile::shown; an output folder that
// is not open or a name that is no one name of it is errBadArguments.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/folderfile.h>
#include <kestrum/hashing.h>
#include <kestrum/result.h>
#include <kestrum/tspclient.h>

#include <tarnic/attributes.h>
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <win32/cryptapi.h>
#include <win32/types.h>

#include <string>
#include <vector>

namespace Kestrum {

// Bits of the flags word of the signing functions; other bits are ignored.
// A time-stamp server description must be given (the memory functions refuse the call
// without one); no other effect.
constexpr unsigned long SignFlagCheckTspServer = 0x10;
// Obtain an RFC 3161 time-stamp token for the new signer (needs the server description).
constexpr unsigned long SignFlagTimeStamp = 0x20;
// Do not put the signer certificate into the SignedData.
constexpr unsigned long SignFlagNoCertificate = 0x10000;
// Signer identified by its subject key identifier: honoured by FillMSIData only; the signing
// functions always identify the signer by issuer and serial number.
constexpr unsigned long SignFlagKeyIdentifier = 0x40000;
// Replace an earlier signer of the same certificate instead of refusing (Sign- and
// CreateDetached- functions over an existing signature; SignData always refuses).
constexpr unsigned long SignFlagReplaceSigner = 0x80000;

// Builds the signer info for a content hash: the signed attributes content type (id-data), signing
// time (now, UTC, whole seconds) and message digest (the hash as given), their DER SET hashed with
// algId on the provider and signed with the key of keySpec; signer identified by issuer and serial
// number, or (flags SignFlagKeyIdentifier) by subject key identifier. Codes errBadArguments,
// errFindOIDInfoForAlg, errCreatingHash, errHashingServiceData, errHashingData,
// errGettingHashParams, errSigningHash, errCertSubjPublicKeyNotFound.
bool FillMSIData(const PCCERT_CONTEXT& certificate, const HCRYPTPROV& provider, unsigned int algId, DWORD keySpec,
                 const std::vector<unsigned char>& hash, DWORD flags, tarnic::MessageSignerInfo& signerInfo,
                 Result* result);

// Adds one signer to the SignedData: acquires the certificate's private key (handing it the
// certificate's PIN), hashes the content through the hasher, builds and signs the signer info,
// stamps it when flags has SignFlagTimeStamp, and appends certificate (unless
// SignFlagNoCertificate), digest algorithm (each algorithm listed once) and signer info. After a
// failure the SignedData is unchanged. Codes errBadArguments (SignFlagTimeStamp without server),
// errFindOIDInfoForAlg, errSettingCSPParam, errCSPWithPrivateKeyNotFoundForCert,
// errCSPNotSupportHashAlg, errGettingUserKey, and those of the hasher, FillMSIData and the
// time-stamp client.
template <class T>
bool Sign(tarnic::SignData& signedData, Hasher<T>& hasher, const Certificate& certificate, unsigned int algId,
          DWORD flags, const tspserverinfo* server, ProgressCallback callback, Result* result);

extern template bool Sign<RawData>(tarnic::SignData&, Hasher<RawData>&, const Certificate&, unsigned int, DWORD,
                                   const tspserverinfo*, ProgressCallback, Result*);
extern template bool Sign<FileData>(tarnic::SignData&, Hasher<FileData>&, const Certificate&, unsigned int, DWORD,
                                    const tspserverinfo*, ProgressCallback, Result*);
extern template bool Sign<std::vector<unsigned char>>(tarnic::SignData&, Hasher<std::vector<unsigned char>>&,
                                                      const Certificate&, unsigned int, DWORD,
                                                      const tspserverinfo*, ProgressCallback, Result*);

// Writes an attached signature of the input file to output; when the input is an attached signature
// (DER), adds a signer to it and keeps its content, signers and certificates. A content stored in
// segments is hashed and written as its content octets. Codes errBadArguments (also: output is the
// input, the input is a detached signature, SignFlagTimeStamp without server), errArgFileNotFound,
// errArgReadFileFailed, errRemoveFile, errFileAlreadySignedByCert, errAttachFileDataToSign,
// errWriteToFile, errEncodeToBase64, and the signing core's.
bool SignAttachFile(const std::wstring& inputPath, const std::wstring& outputPath, const Certificate& certificate,
                    unsigned int algId, unsigned long flags, const tspserverinfo* server, bool base64,
                    ProgressCallback callback, Result* result);
// The same with the output named in an open folder.
bool SignAttachFile(const std::wstring& inputPath, const FolderFile& output, const Certificate& certificate,
                    unsigned int algId, unsigned long flags, const tspserverinfo* server, bool base64,
                    ProgressCallback callback, Result* result);

// Writes a detached signature of the data file to output: a new one, or the existing detached
// signature (DER or Base64; empty path: none) with one more signer. The output may be the existing
// signature itself (it is read whole before anything is written). Codes errBadArguments (also:
// output is the data file), errArgFileNotFound, errArgWrongSignatureFile (also: the existing
// signature carries a content), errRemoveFile, errFileAlreadySigned, errFileAlreadySignedByCert,
// errWriteToFile, errEncodeToBase64, errDecodeFromBase64, and the signing core's.
bool SignDetachFile(const std::wstring& dataPath, const std::wstring& outputPath,
                    const std::wstring& signaturePath, const Certificate& certificate, unsigned int algId,
                    unsigned long flags, const tspserverinfo* server, bool base64, ProgressCallback callback,
                    Result* result);
// The same with the output named in an open folder.
bool SignDetachFile(const std::wstring& dataPath, const FolderFile& output, const std::wstring& signaturePath,
                    const Certificate& certificate, unsigned int algId, unsigned long flags,
                    const tspserverinfo* server, bool base64, ProgressCallback callback, Result* result);

// Signs the bytes: output receives the DER ContentInfo of a new detached signature, or of the
// existing signature (DER, may be empty) with one more signer whose hash covers that signature's
// own content followed by the data. Codes errBadArguments, errArgReadSignDataFailed,
// errDataAlreadySignedByCert, errWriteData, and the signing core's. On failure output is unchanged.
bool SignData(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
              const Certificate& certificate, unsigned int algId, unsigned long flags, const tspserverinfo* server,
              std::vector<unsigned char>& output, Result* result);

// Signs a content hash that the caller computed with algId; signature holds an existing signature
// or is empty on entry, and receives the new one. Codes errBadArguments, errArgReadSignDataFailed,
// errDataAlreadySignedByCert, errWriteData, and the signing core's. On failure signature is
// unchanged.
bool CreateDetachedSignature(const std::vector<unsigned char>& hash, unsigned int algId,
                             const Certificate& certificate, unsigned long flags, const tspserverinfo* server,
                             std::vector<unsigned char>& signature, Result* result);

// ---- Used inside the library ----

// The serial number as upper-case hexadecimal, most significant byte first.
std::string CertSerialText(const Certificate& certificate);
// The subject's simple display name in the thread's ANSI code page.
std::string CertSubjectText(const Certificate& certificate);

// The current time in UTC, whole seconds: the signing time of new signers.
FILETIME SigningTimeNow();

// The three signed attributes (content type id-data, signing time, message digest) in that
// order. The signing time is written as UTCTime, or as GeneralizedTime from 2050 on.
bool BuildSignedAttributes(const FILETIME& signingTime, const std::vector<unsigned char>& hash,
                           tarnic::AttributesList& attributes);

}  // namespace Kestrum
