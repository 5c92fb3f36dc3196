// Helpers of the verification tests: signatures made by the openssl command with the GOST
// engine (the independent peer) on the kit's PKI, RFC 3161 tokens from `openssl ts -reply`,
// edits of a SignedData through tarnic, certificate stores, and a readable form of results.
#pragma once

#include "support/helpers.h"
#include "support/pki.h"

#include <kestrum/certificate.h>
#include <kestrum/logging.h>
#include <kestrum/signresult.h>
#include <kestrum/verify.h>

#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace verifytest {

using kestrumtest::Bytes;
using kestrumtest::PeerBase64;
using kestrumtest::Pki;
using kestrumtest::Quote;
using kestrumtest::ReadFile;
using kestrumtest::SeededPattern;
using kestrumtest::TempDir;
using kestrumtest::W;
using kestrumtest::WriteFile;

typedef std::list<Kestrum::SignCheckingResult> Results;

const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";
const char* const kOidTstInfo = "1.2.840.113549.1.9.16.1.4";

inline std::string Hex(DWORD value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// The signer certificate's common display name, "-" when the result has none.
inline std::string SubjectOf(const Kestrum::SignCheckingResult& result) {
    if (result.signerCertificate.cbData == 0)
        return "-";
    const IdentObj& der = result.signerCertificate;
    const Kestrum::Certificate certificate =
        Kestrum::Certificate::CreateCertFromByteArray(Bytes(der.pbData, der.pbData + der.cbData));
    std::wstring name;
    certificate.GetViewSubjectName(name);
    return Kestrum::WideToAnsi(name);
}

// What a test expects of one signer.
struct Verdict {
    std::string subject;
    DWORD status;
    int certificateCode;
};

inline std::string Describe(const Verdict& v) {
    return v.subject + " status " + Hex(v.status) + " certificate " + std::to_string(v.certificateCode);
}

inline std::vector<Verdict> Verdicts(const Results& results) {
    std::vector<Verdict> out;
    for (const auto& r : results)
        out.push_back(Verdict{SubjectOf(r), r.signatureStatus, r.certificateCheck.code});
    return out;
}

inline std::string Describe(const std::vector<Verdict>& verdicts) {
    std::string text;
    for (const auto& v : verdicts)
        text += "[" + Describe(v) + "] ";
    return text;
}

// Lists compare as their readable forms, so a failure shows both sides.
inline std::string Describe(const Results& results) { return Describe(Verdicts(results)); }

// Two lists of results hold the same signers with the same outcome.
inline void ExpectSameResults(const Results& a, const Results& b) {
    ASSERT_EQ(a.size(), b.size()) << Describe(a) << " vs " << Describe(b);
    auto x = a.begin();
    auto y = b.begin();
    for (; x != a.end(); ++x, ++y) {
        EXPECT_TRUE(*x == *y) << Describe(a) << " vs " << Describe(b);
        EXPECT_EQ(x->certificateCheck.code, y->certificateCheck.code);
        EXPECT_EQ(x->certificateCheck.lastError, y->certificateCheck.lastError);
        EXPECT_EQ(x->timeStampToken, y->timeStampToken);
        EXPECT_EQ(x->timeStampInfo.status, y->timeStampInfo.status);
    }
}

// ---- the peer ----

// Runs `openssl cms -sign -binary ARGS -outform DER -out OUT` in the kit's configuration, one
// "-signer NAME.crt -inkey NAME.key" per signer.
inline bool OpensslSign(const Pki& pki, const std::vector<std::string>& signers, const std::string& in,
                        const std::string& out, const std::string& args) {
    std::string command = "cms -sign -binary -in " + Quote(in) + " -outform DER -out " + Quote(out) + " " + args;
    for (const auto& name : signers)
        command += kestrumtest::SignerArgs(pki, name);
    return pki.Openssl(command);
}

// The RFC 3161 token (a SignedData ContentInfo) over the bytes, from the kit's TSA.
inline Bytes MakeToken(const Pki& pki, const TempDir& dir, const Bytes& stamped,
                       const std::string& digest = "md_gost94") {
    const std::string data = dir.File("stamped.bin");
    const std::string query = dir.File("query.tsq");
    const std::string token = dir.File("token.der");
    if (!WriteFile(data, stamped) ||
        !pki.Openssl("ts -query -data " + Quote(data) + " -" + digest + " -cert -out " + Quote(query)) ||
        !pki.Openssl("ts -reply -queryfile " + Quote(query) + " -token_out -out " + Quote(token)))
        return Bytes();
    return ReadFile(token);
}

// ---- SignedData edits ----

inline bool ReadSignedData(const Bytes& der, tarnic::SignData& signedData) {
    int error = 0;
    return signedData.ReadObject(der.data(), static_cast<DWORD>(der.size()), &error) && error == 0;
}

inline Bytes WriteSignedData(tarnic::SignData& signedData) {
    int error = 0;
    const IdentObj der = signedData.WriteObject(&error);
    return error == 0 ? Bytes(der.pbData, der.pbData + der.cbData) : Bytes();
}

// The SignedData's DER after the edit; empty when it does not read or write.
inline Bytes EditSignedData(const Bytes& der, const std::function<void(tarnic::SignData&)>& edit) {
    tarnic::SignData signedData;
    if (!ReadSignedData(der, signedData))
        return Bytes();
    edit(signedData);
    return WriteSignedData(signedData);
}

inline bool ReadSigner(const IdentObj& der, tarnic::MessageSignerInfo& signerInfo) {
    int error = 0;
    return signerInfo.ReadData(der.pbData, der.cbData, &error) != 0 && error == 0;
}

inline IdentObj WriteSigner(tarnic::MessageSignerInfo& signerInfo) {
    int error = 0;
    return signerInfo.WriteData(&error);
}

// The signer info at index, parsed.
inline tarnic::MessageSignerInfo SignerAt(const Bytes& der, size_t index) {
    tarnic::SignData signedData;
    tarnic::MessageSignerInfo signerInfo;
    if (ReadSignedData(der, signedData) && index < signedData.signerInfos.size())
        ReadSigner(*std::next(signedData.signerInfos.begin(), static_cast<long>(index)), signerInfo);
    return signerInfo;
}

// The SignedData's DER after an edit of its signer info at index.
inline Bytes EditSigner(const Bytes& der, size_t index, const std::function<void(tarnic::MessageSignerInfo&)>& edit) {
    return EditSignedData(der, [&](tarnic::SignData& signedData) {
        auto it = std::next(signedData.signerInfos.begin(), static_cast<long>(index));
        tarnic::MessageSignerInfo signerInfo;
        if (!ReadSigner(*it, signerInfo))
            return;
        edit(signerInfo);
        *it = WriteSigner(signerInfo);
    });
}

// The signature value in the order of its encoding.
inline Bytes EncodedSignature(const tarnic::MessageSignerInfo& signerInfo) {
    Bytes value(signerInfo.signature.pbData, signerInfo.signature.pbData + signerInfo.signature.cbData);
    std::reverse(value.begin(), value.end());
    return value;
}

inline tarnic::OneAttributesSet Attribute(const char* oid, const Bytes& value) {
    tarnic::OneAttributesSet attribute;
    attribute.setAttrOID(CZURString(oid));
    attribute.pushBackEntry(IdentObj(value.data(), static_cast<DWORD>(value.size())));
    return attribute;
}

// Adds the token as the signer's unsigned id-aa-timeStampToken attribute.
inline Bytes AddToken(const Bytes& der, size_t index, const Bytes& token) {
    return EditSigner(der, index, [&](tarnic::MessageSignerInfo& signerInfo) {
        signerInfo.unsignedAttributes.push_back(Attribute(kOidTimeStampToken, token));
    });
}

// The DER of the signed attributes as they are signed (a universal SET).
inline Bytes SignedAttributesToSign(const tarnic::MessageSignerInfo& signerInfo) {
    tarnic::AttributesList set(signerInfo.signedAttributes);
    set.tagNumber = 17;
    set.universal = true;
    int error = 0;
    const IdentObj der = set.WriteData(&error);
    return Bytes(der.pbData, der.pbData + der.cbData);
}

// Signs the signer's signed attributes anew with the key of the kit's certificate NAME
// (`openssl dgst -sign`), so that a signer with edited attributes carries a valid signature.
inline bool Resign(const Pki& pki, const TempDir& dir, tarnic::MessageSignerInfo& signerInfo, const std::string& name,
                   const std::string& digest = "md_gost94") {
    const std::string in = dir.File("attributes.der");
    const std::string out = dir.File("attributes.sig");
    if (!WriteFile(in, SignedAttributesToSign(signerInfo)) ||
        !pki.Openssl("dgst -" + digest + " -binary -sign " + Quote(pki.KeyPath(name)) + " -out " + Quote(out) + " " +
                     Quote(in)))
        return false;
    Bytes value = ReadFile(out);
    std::reverse(value.begin(), value.end());
    signerInfo.signature.Assign(value.data(), static_cast<DWORD>(value.size()));
    return !value.empty();
}

// ---- stores ----

// An in-memory certificate store with the kit's certificates of the given names.
class MemoryStore {
public:
    explicit MemoryStore(const Pki& pki, const std::vector<std::string>& names = {}) {
        store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        for (const auto& name : names) {
            const Bytes der = pki.Der(name);
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_ALWAYS, nullptr);
        }
    }
    ~MemoryStore() {
        if (store_ != nullptr)
            CertCloseStore(store_, 0);
    }
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    HCERTSTORE Handle() const { return store_; }

private:
    HCERTSTORE store_ = nullptr;
};

// Flips one bit of the byte at offset.
inline Bytes Flip(Bytes bytes, size_t offset) {
    bytes.at(offset) ^= 0x01;
    return bytes;
}

// The offset of the first occurrence of needle at or after from; npos when absent.
inline size_t Find(const Bytes& haystack, const Bytes& needle, size_t from = 0) {
    if (needle.empty() || haystack.size() < needle.size())
        return std::string::npos;
    auto it = std::search(haystack.begin() + static_cast<long>(std::min(from, haystack.size())), haystack.end(),
                          needle.begin(), needle.end());
    return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

// The offset of the seconds' last digit of the signing-time attribute of the n-th signer
// (counting from 0 in file order); npos when absent.
inline size_t SigningTimeDigit(const Bytes& der, size_t n) {
    const Bytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
    size_t at = 0;
    for (size_t i = 0;; ++i) {
        at = Find(der, oid, at);
        if (at == std::string::npos)
            return at;
        if (i == n)
            break;
        at += oid.size();
    }
    // OID, SET header (2), time header (2), then YYMMDDHHMMSS or YYYYMMDDHHMMSS and 'Z'.
    const size_t value = at + oid.size() + 2;
    const size_t length = der.at(value + 1);
    return value + 2 + length - 2;
}

}  // namespace verifytest
