// Verification of signatures: the checking core that judges every signer of a SignedData
// against a hash of its content, the check of a signer's RFC 3161 time-stamp token, and the
// verification of signatures held in memory and in files.
//
// A verification never fails because a signature is bad. Each signer gets one
// SignCheckingResult appended to the caller's list (the list is never cleared) with its
// signature status and the check of its certificate; a function returns false only when the
// check itself cannot be carried out (no provider for a digest algorithm, a signature that does
// not read, a content that cannot be hashed).
//
// Signature status of a result:
//   0                        the signature verified, and so did its time-stamp token, if any
//   TRUST_E_NO_SIGNER_CERT   no certificate of the SignedData or of the extra store is the signer's
//   NTE_BAD_SIGNATURE        the content's hash differs from the message digest, the signed
//                            attributes lack the message digest or the content type or hold
//                            one of them (or the signing time) twice or with other than one
//                            value, the signature algorithm does not fit the certificate's key
//                            and the digest algorithm, the signature does not verify, or the
//                            time-stamp token failed
//   NTE_BAD_DATA             the content-type attribute differs from the encapsulated content type
//   SignStatusWeakAlgorithm  not checked: the digest algorithm is MD5, whose collisions make
//                            signatures forgeable
//   NTE_BAD_ALGID            no provider has the signer's digest algorithm (the call fails, but
//                            the signer is reported)
//   another error            CryptCreateHash's error for the signer's digest algorithm, or the
//                            hasher's error when the content could not be hashed
//
// The extra store (an HCERTSTORE, may be null) holds certificates for signers whose certificate
// the SignedData does not carry; it is also the additional store of the certificate check.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/hashing.h>
#include <kestrum/result.h>
#include <kestrum/signresult.h>

#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <win32/cryptapi.h>
#include <win32/types.h>

#include <list>
#include <string>
#include <vector>

namespace Kestrum {

// ---- Checking core ----

// Checks every signer of the SignedData: for each digest algorithm in use (each listed once,
// those of signers missing from the SignedData's list after the listed ones) a provider is found,
// the content hashed (the SignedData's own content held in memory, then the hasher's source)
// and its signers checked with CheckSignature. A signer info that cannot be read is reported
// last, with NTE_BAD_SIGNATURE. Every signer is reported whatever the answer: when an algorithm
// has no provider (or the content cannot be hashed with it) its signers get NTE_BAD_ALGID (or
// the hasher's error), the other algorithms' signers are still checked, and the call answers
// false with the first failure's code. Instances: RawData (memory) and FileData (a file range).
// Codes errCSPNotFoundForHashAlg (no provider; the object identifier), the hasher's codes, and
// errHashingData or errSettingHashParam of CheckSignature.
template <class T>
bool VerifySign(const tarnic::SignData& signedData, Hasher<T>& hasher, void* const& extraStore,
                std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result);

extern template bool VerifySign<RawData>(const tarnic::SignData&, Hasher<RawData>&, void* const&,
                                         std::list<SignCheckingResult>&, ProgressCallback, Result*);
extern template bool VerifySign<FileData>(const tarnic::SignData&, Hasher<FileData>&, void* const&,
                                          std::list<SignCheckingResult>&, ProgressCallback, Result*);

// Checks the signers whose digest algorithm is oid against the content hash, appending one result
// per such signer. False (errHashingData or errSettingHashParam) when a hash object cannot be fed;
// the signers after that one are then not looked at.
bool CheckSignature(HCRYPTPROV provider, const std::vector<unsigned char>& hash, const tarnic::SignData& signedData,
                    void* const& extraStore, unsigned int algId, const std::string& oid,
                    std::list<SignCheckingResult>& results, Result* result);

// Whether the certificate is the signer's: the same issuer Name and serial number, or, for a
// signer identified by its key, the same subject key identifier. False (ERROR_BAD_ARGUMENTS)
// for an empty certificate.
bool IsSignByCert(const tarnic::MessageSignerInfo& signerInfo, const Certificate& certificate);

// Whether the certificate may sign the SignedData once more: true when it is not among the
// SignedData's certificates. When it is, false, unless flags holds 0x80000 (the signing
// functions' SignFlagReplaceSigner): then the first signer identified by the certificate's
// issuer and serial number is removed, with the certificate, and the answer is true. Another
// signer is never removed, nor one identified by a key identifier.
bool CheckCertSecond(const Certificate& certificate, DWORD flags, tarnic::SignData& signedData);

// The generation time of a time-stamp token (a SignedData ContentInfo over a TSTInfo); false
// with the time untouched when the token is empty or does not decode.
bool GetTimeStamp(const std::vector<unsigned char>& token, FILETIME& time);

// ---- Time-stamps and memory ----

// Checks the time-stamp token of a signature whose value has verified and describes it in info.
// The checks, in order; the first that fails gives the status, and the answer is false for every
// status but tsOk: the token stamps the signature value (tsNotThisSign), carries a TSTInfo, is
// not signed with a forgeable algorithm such as MD5 (tsWeakAlgorithm: not checked) and verifies
// (tsBadSignature); its time is not ahead of this machine's clock (tsBadTime) and lies
// within its certificate's validity (tsTsaCertificateNotValidAtTime); its certificate passes its
// check (tsTsaCertificateRevoked, tsTsaCertificateUntrusted, tsTsaCertificateOutOfPeriod, and
// tsNotTimeStampingCertificate for a key usage that does not allow signing), allows time-stamping
// (tsNotTimeStampingCertificate) and is bound to the token by its signing-certificate attribute
// (tsBadSignature). A token that does not carry its signer's certificate has it looked up in
// extraStore and in the user's stores (My, AddressBook, CA, Root); found nowhere, the status is
// tsNoTsaCertificate (last error TRUST_E_NO_SIGNER_CERT). Without a token: true, NTE_NOT_FOUND,
// info untouched. The token's own signers are checked without looking into tokens they carry.
// Codes errArgReadSignDataFailed (unreadable token), errCSPNotFoundForHashAlg, errCreatingHash,
// errHashingData, errGettingHashParams.
bool VerifyTimeStamp(SignedDataTimeStampInfo& info, const SignCheckingResult& signature, HCERTSTORE extraStore,
                     Result* result);

// Verifies a SignedData ContentInfo held in memory; the hashed content is the SignedData's own
// content, when it carries one, followed by data. Codes errBadArguments (empty signature),
// errArgReadSignDataFailed (not readable), and those of VerifySign.
bool VerifySignData(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                    void* const extraStore, std::list<SignCheckingResult>& results, Result* result);

// Verifies a detached signature held in memory against a content hash the caller computed with the
// signers' digest algorithm. Codes errBadArguments, errArgReadSignDataFailed,
// errCSPNotFoundForHashAlg (the ALG_ID), errHashingData, errSettingHashParam.
bool VerifyDetachedSignature(const std::vector<unsigned char>& hash, const std::vector<unsigned char>& signature,
                             void* const& extraStore, std::list<SignCheckingResult>& results, Result* result);

// ---- Files ----

// Verifies an attached-signature file (DER or one line of Base64); the content is hashed where it
// lies in the file, in blocks. Codes errBadArguments, errArgFileNotFound, errArgReadFileFailed,
// errDecodeFromBase64, and those of VerifySign.
bool VerifyAttachSignFile(const std::wstring& path, void* const& extraStore, std::list<SignCheckingResult>& results,
                          ProgressCallback callback, Result* result);

// Verifies a data file against its detached signature (DER or Base64); the data file is hashed byte
// for byte. Codes errBadArguments, errArgFileNotFound, errArgReadFileFailed, errFileAlreadySigned
// (the data file is itself a signature), errDecodeFromBase64, and those of VerifySign.
bool VerifyDetachSignFile(const std::wstring& dataPath, const std::wstring& signaturePath, void* const& extraStore,
                          std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result);

// Whether the file is a signature file, attached or detached, DER or Base64.
bool CheckFileAttachSign(const std::wstring& path);

// ---- Used inside the library ----

namespace detail {

// How deep a check runs inside time-stamp tokens: 0 for the signers of a signature, 1 for the
// signers of its tokens, whose own tokens are not looked into.
const int MaxTokenDepth = 1;

template <class T>
bool VerifySignAt(const tarnic::SignData& signedData, Hasher<T>& hasher, void* const& extraStore,
                  std::list<SignCheckingResult>& results, ProgressCallback callback, Result* result, int depth);

bool CheckSignatureAt(HCRYPTPROV provider, const std::vector<unsigned char>& hash, const tarnic::SignData& signedData,
                      void* const& extraStore, unsigned int algId, const std::string& oid,
                      std::list<SignCheckingResult>& results, Result* result, int depth);

bool VerifyTimeStampAt(SignedDataTimeStampInfo& info, const SignCheckingResult& signature, HCERTSTORE extraStore,
                       Result* result, int depth);

bool VerifySignDataAt(const std::vector<unsigned char>& data, const std::vector<unsigned char>& signature,
                      void* const extraStore, std::list<SignCheckingResult>& results, Result* result, int depth);

// The digest algorithms whose signers a verification checks, each once: those of the
// SignedData's list in stored order, then those of signers missing from it in signer order.
// unreadable receives the signer infos that do not read.
void SignerDigestAlgorithms(const tarnic::SignData& signedData, std::vector<std::string>& oids,
                            std::list<IdentObj>& unreadable);

// Appends a result with the status for every signer whose digest algorithm is oid and that
// could not be checked (no provider, content not hashed): its certificate when it can be told,
// the certificate check not done (CheckCertificate::chkNotChecked).
void ReportUncheckedSigners(const tarnic::SignData& signedData, const std::string& oid, DWORD status,
                            void* const& extraStore, std::list<SignCheckingResult>& results);

// Appends the result of a signer info that does not read: NTE_BAD_SIGNATURE, its certificate
// when it can be told.
void ReportUnreadableSigner(const IdentObj& signerInfo, const tarnic::SignData& signedData, void* const& extraStore,
                            std::list<SignCheckingResult>& results);

}  // namespace detail

}  // namespace Kestrum
