/*
 * Encodes and decodes one signer's entry of a SignedData, and compares and orders such entries
 * alone and paired with a signer certificate. WriteData builds a DER SEQUENCE from a version and a
 * signer identifier, then the digest algorithm and optional [0] signed attributes. After them come
 * the signature algorithm, the signature OCTET STRING and optional [1] unsigned attributes. A
 * non-empty subjectKeyId gives version 3 with a key identifier; otherwise it is version 1 with
 * issuer and serial number. ReadData walks the same elements of a BER encoding in order through a
 * shared index. The serial number and signature are held with their octets reversed from the
 * encoded order and are reversed on each way.
 */
#include <tarnic/signerinfo.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include "ber.h"
#include "signeddata_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnic {

namespace {

const char kSigningTimeOid[] = "1.2.840.113549.1.9.5";

// An empty vector yields a null pointer with size 0.
IdentObj ToIdent(const std::vector<BYTE>& bytes) {
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Copies the n octets in reverse order, so an encoded 01 02 03 is stored as 03 02 01.
IdentObj Reversed(const BYTE* p, size_t n) {
    std::vector<BYTE> out(p, p + n);
    std::reverse(out.begin(), out.end());
    return ToIdent(out);
}

// -1, 0 or 1 in the IdentObj order.
int Order(const IdentObj& a, const IdentObj& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

int Order(const CASNTIdData& a, const CASNTIdData& b) {
    int c = Order(a.ObjId, b.ObjId);
    return c != 0 ? c : Order(a.Parameters, b.Parameters);
}

// Compares version, issuer, serial number, digest algorithm, signature algorithm and signature,
// stopping at the first difference. The key identifier, unique id and attributes take no part.
int Order(const MessageSignerInfo& a, const MessageSignerInfo& b) {
    if (a.version != b.version)
        return a.version < b.version ? -1 : 1;
    int c = Order(a.issuer, b.issuer);
    if (c == 0)
        c = Order(a.serialNumber, b.serialNumber);
    if (c == 0)
        c = Order(a.digestAlgorithm, b.digestAlgorithm);
    if (c == 0)
        c = Order(a.signatureAlgorithm, b.signatureAlgorithm);
    if (c == 0)
        c = Order(a.signature, b.signature);
    return c;
}

using sd::Check;
using sd::Fail;
using sd::Failure;

}  // namespace

// ---------------------------------------------------------------------------------------
// MessageSignerInfo

MessageSignerInfo::MessageSignerInfo() : version(1) {}
MessageSignerInfo::MessageSignerInfo(const MessageSignerInfo& other) = default;

// Copies every field, signerUniqueId and subjectKeyId included, although the comparisons ignore
// them.
MessageSignerInfo& MessageSignerInfo::operator=(const MessageSignerInfo& other) {
    if (this != &other) {
        signerUniqueId = other.signerUniqueId;
        version = other.version;
        issuer = other.issuer;
        serialNumber = other.serialNumber;
        subjectKeyId = other.subjectKeyId;
        digestAlgorithm = other.digestAlgorithm;
        signatureAlgorithm = other.signatureAlgorithm;
        signature = other.signature;
        signedAttributes = other.signedAttributes;
        unsignedAttributes = other.unsignedAttributes;
    }
    return *this;
}

MessageSignerInfo::~MessageSignerInfo() = default;

// Returns the DER SEQUENCE, or an empty IdentObj with the code in *error (when given) and in the
// last error. The version is recomputed from subjectKeyId on every call, overwriting any value set
// before.
IdentObj MessageSignerInfo::WriteData(int* error) {
    DWORD code = 0;
    std::vector<BYTE> content;
    do {
        version = subjectKeyId.cbData != 0 ? 3 : 1;
        // The version is passed as a one-octet little-endian value, so 3 encodes as 02 01 03.
        BYTE v = static_cast<BYTE>(version);
        ber::Append(content, ber::EncodeInteger(&v, 1));

        if (version == 3) {
            ber::Append(content,
                        ber::EncodeTlv(ASNT_CLASS_CONTEXT, false, 0, subjectKeyId.pbData, subjectKeyId.cbData));
        } else {
            // The issuer's stored octets are copied as they are, being the whole element ReadData
            // keeps. The reversed serial number is then encoded as an INTEGER from its
            // little-endian form.
            std::vector<BYTE> sid(issuer.pbData, issuer.pbData + issuer.cbData);
            std::vector<BYTE> serial(serialNumber.pbData, serialNumber.pbData + serialNumber.cbData);
            ber::Append(sid, ber::EncodeInteger(serial.data(), serial.size()));
            ber::Append(content, ber::EncodeTlv(ASNT_CLASS_UNIVERSAL, true, 16, sid.data(), sid.size()));
        }

        int status = 0;
        IdentObj digest = digestAlgorithm.WriteData(&status);
        if (status != 0) {
            code = ZUR::StatusToWin32(status);
            break;
        }
        ber::Append(content, digest.pbData, digest.cbData);

        if (!signedAttributes.empty()) {
            // Forces the implicit [0] tag on the member itself before encoding. The attributes'
            // error is already a Win32 code and passes on unconverted, unlike the algorithm
            // statuses.
            signedAttributes.tagNumber = 0;
            signedAttributes.universal = false;
            int attrCode = 0;
            IdentObj attrs = signedAttributes.WriteData(&attrCode);
            if (attrCode != 0) {
                code = static_cast<DWORD>(attrCode);
                break;
            }
            ber::Append(content, attrs.pbData, attrs.cbData);
        }

        IdentObj sigAlg = signatureAlgorithm.WriteData(&status);
        if (status != 0) {
            code = ZUR::StatusToWin32(status);
            break;
        }
        ber::Append(content, sigAlg.pbData, sigAlg.cbData);

        // The stored signature is turned back to encoded order before it goes into the OCTET
        // STRING.
        std::vector<BYTE> value(signature.pbData, signature.pbData + signature.cbData);
        std::reverse(value.begin(), value.end());
        ber::Append(content, ber::EncodeTlv(ASNT_CLASS_UNIVERSAL, false, 4, value.data(), value.size()));

        if (!unsignedAttributes.empty()) {
            // The unsigned attributes likewise take the implicit [1] tag.
            unsignedAttributes.tagNumber = 1;
            unsignedAttributes.universal = false;
            int attrCode = 0;
            IdentObj attrs = unsignedAttributes.WriteData(&attrCode);
            if (attrCode != 0) {
                code = static_cast<DWORD>(attrCode);
                break;
            }
            ber::Append(content, attrs.pbData, attrs.cbData);
        }
    } while (false);

    if (error != nullptr)
        *error = static_cast<int>(code);
    if (code != 0) {
        SetLastError(code);
        return IdentObj();
    }
    return ToIdent(ber::EncodeTlv(ASNT_CLASS_UNIVERSAL, true, 16, content.data(), content.size()));
}

// Parses the SEQUENCE at data and returns its whole size, end-of-contents octets included for an
// indefinite length. On failure it returns 0 with the code in *error and the last error. Fields
// assigned before a failure keep their new values.
DWORD MessageSignerInfo::ReadData(const void* data, DWORD size, int* error) {
    const BYTE* p = static_cast<const BYTE*>(data);
    DWORD consumed = 0;
    DWORD code = 0;
    try {
        std::vector<ber::Span> items;
        uint64_t whole = 0;
        Check(ber::SplitElement(p, size, items, &whole));
        if (items.empty())
            Fail(CRYPT_E_ASN1_CORRUPT);

        // What this encoding does not carry must not survive from an earlier read.
        issuer.Clear();
        serialNumber.Clear();
        subjectKeyId.Clear();
        signedAttributes.clear();
        unsignedAttributes.clear();

        size_t next = 0;
        // Moves the shared index to the next element and parses that element's header into h;
        // running out of elements counts as corrupt.
        auto take = [&](ber::Header& h) -> const BYTE* {
            if (next >= items.size())
                Fail(CRYPT_E_ASN1_CORRUPT);
            const ber::Span& s = items[next++];
            Check(ber::ParseHeader(p + s.offset, static_cast<size_t>(s.size), h));
            return p + s.offset;
        };
        // The span of the element that take returned last; meaningful only after a take.
        auto span = [&]() -> const ber::Span& { return items[next - 1]; };

        // version
        ber::Header h;
        const BYTE* e = take(h);
        if (h.tag != 2 || h.constructed)
            Fail(CRYPT_E_ASN1_BADTAG);
        // One to four octets are joined big-endian.
        if (h.length == 0 || h.length > 4)
            Fail(CRYPT_E_ASN1_CORRUPT);
        DWORD v = 0;
        for (uint64_t i = 0; i < h.length; ++i)
            v = (v << 8) | e[h.headerSize + i];
        version = v;

        // signer identifier
        e = take(h);
        // A [0] identifier is a key identifier. When primitive, its content is taken directly.
        // When constructed, its first inner element must be primitive and supplies the content.
        if (h.cls == ASNT_CLASS_CONTEXT) {
            if (h.tag != 0)
                Fail(CRYPT_E_ASN1_CORRUPT);
            if (!h.constructed) {
                subjectKeyId = IdentObj(e + h.headerSize, static_cast<DWORD>(h.length));
            } else {
                std::vector<ber::Span> inner;
                Check(ber::SplitElement(e, static_cast<size_t>(span().size), inner));
                if (inner.empty())
                    Fail(CRYPT_E_ASN1_CORRUPT);
                ber::Header ih;
                const BYTE* ie = e + inner[0].offset;
                Check(ber::ParseHeader(ie, static_cast<size_t>(inner[0].size), ih));
                if (ih.constructed)
                    Fail(CRYPT_E_ASN1_CORRUPT);
                subjectKeyId = IdentObj(ie + ih.headerSize, static_cast<DWORD>(ih.length));
            }
        } else if (h.cls == ASNT_CLASS_UNIVERSAL && h.tag == 16 && h.constructed) {
            std::vector<ber::Span> inner;
            Check(ber::SplitElement(e, static_cast<size_t>(span().size), inner));
            if (inner.size() != 2)
                Fail(CRYPT_E_ASN1_CORRUPT);
            ber::Header sh;
            const BYTE* se = e + inner[1].offset;
            Check(ber::ParseHeader(se, static_cast<size_t>(inner[1].size), sh));
            if (!sh.Is(ASNT_CLASS_UNIVERSAL, false, 2) || sh.length == 0)
                Fail(CRYPT_E_ASN1_CORRUPT);
            issuer = IdentObj(e + inner[0].offset, static_cast<DWORD>(inner[0].size));
            serialNumber = Reversed(se + sh.headerSize, static_cast<size_t>(sh.length));
        } else {
            Fail(CRYPT_E_ASN1_CORRUPT);
        }

        // digest algorithm
        e = take(h);
        int status = 0;
        digestAlgorithm.ReadData(e, static_cast<DWORD>(span().size), &status);
        Check(status);

        // signed attributes: a faulty list keeps what was read before the fault, leaves its
        // code in the last error, and does not fail the signer info
        e = take(h);
        // Only a context-class element here is read as signed attributes. Otherwise the element
        // already taken is the signature algorithm.
        if (h.cls == ASNT_CLASS_CONTEXT) {
            if (h.tag != 0)
                Fail(CRYPT_E_ASN1_CORRUPT);
            signedAttributes.ReadData(e, static_cast<DWORD>(span().size), nullptr);
            e = take(h);
        }

        // signature algorithm
        status = 0;
        signatureAlgorithm.ReadData(e, static_cast<DWORD>(span().size), &status);
        Check(status);

        // signature
        e = take(h);
        // Any primitive, non-empty element is taken as the signature, its content stored reversed.
        if (h.constructed || h.length == 0)
            Fail(CRYPT_E_ASN1_CORRUPT);
        signature = Reversed(e + h.headerSize, static_cast<size_t>(h.length));

        // unsigned attributes; an element of another class there is ignored with the rest
        if (next < items.size()) {
            e = take(h);
            if (h.cls == ASNT_CLASS_CONTEXT) {
                if (h.tag != 1)
                    Fail(CRYPT_E_ASN1_BADTAG);
                unsignedAttributes.ReadData(e, static_cast<DWORD>(span().size), nullptr);
            }
        }
        consumed = static_cast<DWORD>(whole);
    } catch (const Failure& f) {
        code = f.code;
    } catch (const XZURStatus& x) {
        code = ZUR::StatusToWin32(x.GetStatus());
    }

    if (error != nullptr)
        *error = static_cast<int>(code);
    if (code != 0) {
        SetLastError(code);
        return 0;
    }
    return consumed;
}

// Returns the signing time from the first signed attribute with the signing-time OID; later ones
// are never looked at. Without such an attribute the result is ERROR_NOT_FOUND. On any failure the
// result is the zero FILETIME, and the code goes to *error and the last error.
FILETIME MessageSignerInfo::GetSigningData(int* error) const {
    FILETIME result = {0, 0};
    DWORD code = ERROR_NOT_FOUND;
    for (const OneAttributesSet& attribute : signedAttributes) {
        if (!(attribute.getAttrOID() == kSigningTimeOid))
            continue;
        code = 0;
        if (attribute.getEntryCount() == 0) {
            code = CRYPT_E_ASN1_CORRUPT;
            break;
        }
        // Only the attribute's first value is read; it must be a primitive universal UTCTime or
        // GeneralizedTime.
        const IdentObj& value = attribute.getEntry(0);
        ASNT_ASN_STRUCT_INFO info;
        int status = ASNTGetStructInfo(&info, value.pbData, value.cbData);
        if (status != 0) {
            code = ZUR::StatusToWin32(status);
            break;
        }
        if (info.bClass != ASNT_CLASS_UNIVERSAL || info.bConstructed != 0 ||
            (info.dwTag != ASNT_TAG_UTC_TIME && info.dwTag != ASNT_TAG_GENERALIZED_TIME)) {
            code = CRYPT_E_ASN1_CORRUPT;
            break;
        }
        // A time that does not convert is a failure, not the zero time.
        IdentObj time = ASNTGetValue(info, value.pbData, value.cbData, &status);
        // The converted value must be exactly the size of a FILETIME before it is copied.
        if (status != 0 || time.cbData != sizeof(FILETIME)) {
            code = CRYPT_E_ASN1_CORRUPT;
            break;
        }
        std::memcpy(&result, time.pbData, sizeof(FILETIME));
        break;
    }
    if (error != nullptr)
        *error = static_cast<int>(code);
    if (code != 0) {
        SetLastError(code);
        result = FILETIME{0, 0};
    }
    return result;
}

// Uses the same six fields as Order; the key identifier, unique id and attributes are ignored.
bool MessageSignerInfo::operator==(const MessageSignerInfo& other) const {
    return version == other.version && issuer == other.issuer && serialNumber == other.serialNumber &&
           digestAlgorithm == other.digestAlgorithm && signatureAlgorithm == other.signatureAlgorithm &&
           signature == other.signature;
}

bool MessageSignerInfo::operator!=(const MessageSignerInfo& other) const {
    return !(*this == other);
}

bool MessageSignerInfo::operator<(const MessageSignerInfo& other) const {
    return Order(*this, other) < 0;
}

bool MessageSignerInfo::operator>(const MessageSignerInfo& other) const {
    return Order(*this, other) > 0;
}

// ---------------------------------------------------------------------------------------
// WholeSignature

WholeSignature::WholeSignature() = default;
WholeSignature::WholeSignature(const WholeSignature& other) = default;

WholeSignature& WholeSignature::operator=(const WholeSignature& other) {
    if (this != &other) {
        signerCertificate = other.signerCertificate;
        signerInfo = other.signerInfo;
    }
    return *this;
}

WholeSignature::~WholeSignature() = default;

CZURCryptBitBlob WholeSignature::GetSignerUniqueID() const {
    return signerInfo.signerUniqueId;
}

// Equal when both the signer info, by its compared fields, and the certificate match.
bool WholeSignature::operator==(const WholeSignature& other) const {
    return signerInfo == other.signerInfo && signerCertificate == other.signerCertificate;
}

bool WholeSignature::operator!=(const WholeSignature& other) const {
    return !(*this == other);
}

// Orders by signer info first, and by certificate only when Order finds the signer infos equal.
bool WholeSignature::operator<(const WholeSignature& other) const {
    int c = Order(signerInfo, other.signerInfo);
    return c != 0 ? c < 0 : signerCertificate < other.signerCertificate;
}

// Defined through operator< with the operands swapped.
bool WholeSignature::operator>(const WholeSignature& other) const {
    return other < *this;
}

}  // namespace tarnic
