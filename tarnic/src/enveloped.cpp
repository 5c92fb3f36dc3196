// CMS EnvelopedData: object model, DER encoding in memory and streamed into a file, readers
// from memory and from a file.
#include <tarnic/enveloped.h>

#include "ber.h"

#include <asnt/tlv.h>
#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace tarnic {

namespace {

using Bytes = std::vector<BYTE>;
using ber::Header;

// The contentType that ReadEnvelope requires and ContentInfoHead writes; ReadEnvelope compares it
// with the decoded dotted text, so its spelling must match exactly what OidText produces.
const char kEnvelopedDataOid[] = "1.2.840.113549.1.7.3";
// The contentType that a newly constructed EncryptedContentInfo starts with.
const char kDataOid[] = "1.2.840.113549.1.7.1";

// Every failure of the readers and writers below is raised this way.
[[noreturn]] void Fail(int status) { throw XZURStatus(status, "tarnic::EnvelopedData", true); }

// A failure that the encrypted content information reported through the thread's last error.
struct LastErrorFailure {
    // The thread's last error, taken right after an EncryptedContentInfo call returned its failure
    // value; Guarded copies it into err as a Win32 value without translating it.
    DWORD code;
};

// An error of the encrypted content information that goes to the thread's last error as it is.
struct EciError {
    // Already a Win32 or CRYPT_E value: EciGuarded stores it in the last error and Guarded stores
    // it in err, neither passing it through StatusToWin32.
    DWORD code;
};

// Runs a method body under the error convention of the methods with an `int* err`.
template <class Body, class OnFail>
auto Guarded(int* err, Body body, OnFail onFail) -> decltype(body()) {
    // Only these four exception types are caught; any other type passes through whether or not err
    // was given.
    try {
        return body();
    } catch (const LastErrorFailure& f) {
        // LastErrorFailure and EciError are not rethrown even when err is null: the caller then
        // learns of the failure only from onFail's result and the thread's last error.
        if (err != nullptr) *err = static_cast<int>(f.code);
        return onFail();
    } catch (const EciError& f) {
        if (err != nullptr) *err = static_cast<int>(f.code);
        return onFail();
    } catch (const XZURStatus& e) {
        // A toolkit status with no err to receive it is rethrown unchanged, so callers that pass
        // null get exceptions instead of result codes.
        if (err == nullptr) throw;
        *err = static_cast<int>(ZUR::StatusToWin32(e.GetStatus()));
        return onFail();
    } catch (const std::bad_alloc&) {
        // Out of memory without err is raised as a toolkit status rather than std::bad_alloc, so
        // such callers handle a single exception type.
        if (err == nullptr) Fail(ZUR_E_MEMORY);
        *err = static_cast<int>(ZUR::StatusToWin32(ZUR_E_MEMORY));
        return onFail();
    }
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void Append(Bytes& out, const BYTE* p, uint64_t n) {
    // The zero check keeps a null pointer with count 0 (an empty IdentObj) from being used as an
    // iterator range.
    if (n != 0) out.insert(out.end(), p, p + n);
}
void Append(Bytes& out, const IdentObj& o) { Append(out, o.pbData, o.cbData); }

// a is taken by value so it can be extended and returned without touching the caller's vector.
Bytes Cat2(Bytes a, const Bytes& b) {
    Append(a, b);
    return a;
}

// The header is encoded from the exact content size, so everything built with Wrap has a definite
// length.
Bytes Wrap(BYTE cls, bool constructed, DWORD tag, const Bytes& content) {
    Bytes out = ber::EncodeHeader(cls, constructed, tag, content.size());
    Append(out, content);
    return out;
}

// IdentObj holds a DWORD size, so more than 4 GiB is refused as out of range; an empty vector
// becomes a null pointer with size 0.
IdentObj ToIdent(const Bytes& b) {
    if (b.size() > 0xFFFFFFFFu) Fail(ZUR_E_RANGE);
    return IdentObj(b.empty() ? nullptr : b.data(), static_cast<DWORD>(b.size()));
}

Bytes ToBytes(const IdentObj& o) { return o.cbData ? Bytes(o.pbData, o.pbData + o.cbData) : Bytes(); }

// A descriptor for ASNTPutValue and ASNTGetValue in which only class, constructed flag and tag are
// set; every other field stays zero.
ASNT_ASN_STRUCT_INFO Info(BYTE cls, bool constructed, DWORD tag) {
    ASNT_ASN_STRUCT_INFO info{};
    info.bClass = cls;
    info.bConstructed = constructed ? ASNT_CONSTRUCTED : 0;
    info.dwTag = tag;
    return info;
}

// The text is passed with its length, so it needs no terminator; an empty OID or a zero-length
// encoding from ASNTPutValue raises ZUR_E_VALUE.
Bytes OidElement(const char* text, size_t len) {
    if (text == nullptr || len == 0) Fail(ZUR_E_VALUE);
    const IdentObj der = ASNTPutValue(Info(0, false, ASNT_TAG_OBJECT_IDENTIFIER),
                                      reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(len));
    if (der.cbData == 0) Fail(ZUR_E_VALUE);
    return ToBytes(der);
}

// An INTEGER from its natural form (little-endian two's complement).
Bytes IntegerElement(const BYTE* value, DWORD size) {
    // ASNTPutValue turns the little-endian input into the DER INTEGER; a zero-length result is
    // taken as failure.
    const IdentObj der = ASNTPutValue(Info(0, false, ASNT_TAG_INTEGER), value, size);
    if (der.cbData == 0) Fail(ZUR_E_VALUE);
    return ToBytes(der);
}

Bytes DwordElement(DWORD v) {
    // Least significant byte first, as IntegerElement expects: v = 2 gives {2, 0, 0, 0}.
    const BYTE le[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    return IntegerElement(le, 4);
}

// The dotted text of an OBJECT IDENTIFIER's content octets.
std::string OidText(const BYTE* content, uint64_t len) {
    // Content longer than 0xFFFF octets is refused as corrupt before it is handed to the parser.
    if (len > 0xFFFF) Fail(ZUR_E_CORRUPT);
    ASNT_ASN_STRUCT_INFO info = Info(0, false, ASNT_TAG_OBJECT_IDENTIFIER);
    info.dwLength = static_cast<DWORD>(len);
    info.pbContent = content;
    int st = 0;
    // The descriptor points at the content octets themselves, so the parser reads no header; its
    // status comes back through st.
    const IdentObj text = ASNTGetValue(info, content, static_cast<DWORD>(len), &st);
    if (st != 0) Fail(st);
    return std::string(reinterpret_cast<const char*>(text.pbData), text.cbData);
}

// One element of a buffer: where it starts, its header, its content and its whole size.
struct Element {
    // The start of the header, so p through p + size is the element's complete encoding;
    // ElementList and the readers copy elements whole from here.
    const BYTE* p = nullptr;
    Header h;
    const BYTE* content = nullptr;
    uint64_t contentLength = 0;  // before the end-of-contents octets of an indefinite length
    uint64_t size = 0;           // header, content and end-of-contents octets
};

// The element at p, which must lie within avail bytes; raises the parser's status.
Element ElementAt(const BYTE* p, uint64_t avail) {
    Element e;
    e.p = p;
    // ElementSize measures the whole element within avail, nested indefinite lengths included, and
    // fills in the header; any parse status is raised.
    const int st = ber::ElementSize(p, avail, e.size, &e.h);
    if (st != 0) Fail(st);
    e.content = p + e.h.headerSize;
    // For an indefinite length the content is what lies between the header and the two
    // end-of-contents octets: a 2-byte header and size 14 give contentLength 10.
    e.contentLength = e.h.indefinite ? e.size - e.h.headerSize - ber::kEndOfContentsSize : e.h.length;
    return e;
}

// The complete elements of a run of content octets.
std::vector<Element> Split(const BYTE* p, uint64_t len) {
    std::vector<Element> out;
    uint64_t pos = 0;
    // Every byte must belong to a complete element; a truncated last element raises through
    // ElementAt instead of being dropped.
    while (pos < len) {
        out.push_back(ElementAt(p + pos, len - pos));
        pos += out.back().size;
    }
    return out;
}

// The content of a constructed element that is a single universal element of the given tag
// is that element's content; otherwise the content as it stands.
void Unwrap(const BYTE*& p, uint64_t& len, DWORD tag) {
    // An empty content stays as it is.
    if (len == 0) return;
    Header h;
    // A parse failure or a different tag leaves p and len unchanged instead of raising, so the
    // caller goes on to read the bytes as the content itself.
    if (ber::ParseHeader(p, len, h) != 0 || !h.Is(ASNT_CLASS_UNIVERSAL, true, tag)) return;
    uint64_t size = 0;
    // The content is unwrapped only when the single element spans exactly len bytes; a SET
    // followed by other elements is left as raw content.
    if (ber::ElementSize(p, len, size) != 0 || size != len) return;
    const Element e = ElementAt(p, len);
    p = e.content;
    len = e.contentLength;
}

std::list<IdentObj> ElementList(const BYTE* p, uint64_t len) {
    std::list<IdentObj> out;
    // Each element is copied whole, header included, into its own IdentObj.
    for (const Element& e : Split(p, len)) out.push_back(ToIdent(Bytes(e.p, e.p + e.size)));
    return out;
}

Bytes Concat(const std::list<IdentObj>& items) {
    Bytes out;
    for (const IdentObj& i : items) Append(out, i);
    return out;
}

// certificates go into [0] and crls into [1], each constructed with its items concatenated, so the
// context tag takes the place of a SET header; an empty list is left out.
Bytes OriginatorContent(const OriginatorInfo& o) {
    Bytes out;
    if (!o.certificates.empty()) Append(out, Wrap(ASNT_CLASS_CONTEXT, true, 0, Concat(o.certificates)));
    if (!o.crls.empty()) Append(out, Wrap(ASNT_CLASS_CONTEXT, true, 1, Concat(o.crls)));
    return out;
}

Bytes RecipientSet(const std::list<TransRecipientInfo>& recipients) {
    Bytes content;
    // WriteObject is called with err null, so a recipient with neither identifier raises
    // ZUR_E_NO_IDENTIFIER out of here; each call also updates that recipient's version.
    for (const TransRecipientInfo& r : recipients) Append(content, r.WriteObject(nullptr));
    return Wrap(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SET, content);
}

// The EnvelopedData fields before and after the encrypted content information.
struct EnvelopeParts {
    // before is the full encoding of the fields in front of the encrypted content information, and
    // after is what follows it; both are empty when the fields are absent.
    Bytes before;  // version, originatorInfo, recipientInfos
    Bytes after;   // unprotectedAttrs
};

EnvelopeParts BuildParts(const EnvelopedData& env) {
    EnvelopeParts parts;
    // version is written as a 4-byte little-endian value through IntegerElement.
    parts.before = DwordElement(env.version);
    // originatorInfo [0] is written only when it holds certificates or CRLs.
    if (!env.originatorInfo.IsEmpty())
        Append(parts.before, Wrap(ASNT_CLASS_CONTEXT, true, 0, OriginatorContent(env.originatorInfo)));
    Append(parts.before, RecipientSet(env.recipientInfos));
    // unprotectedAttrs become a constructed [1] holding the attributes' encodings; with none,
    // after stays empty.
    if (!env.unprotectedAttrs.empty()) parts.after = Wrap(ASNT_CLASS_CONTEXT, true, 1, Concat(env.unprotectedAttrs));
    return parts;
}

// ContentInfo header, contentType and [0] header for an EnvelopedData SEQUENCE of envLength
// content octets.
Bytes ContentInfoHead(uint64_t envLength) {
    // Each header's length includes the encoded size of the header inside it, so the headers are
    // built from the inside out and only then placed outermost first.
    const Bytes envHeader = ber::EncodeHeader(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE, envLength);
    const uint64_t explicitLength = envHeader.size() + envLength;
    const Bytes explicitHeader = ber::EncodeHeader(ASNT_CLASS_CONTEXT, true, 0, explicitLength);
    const Bytes oid = OidElement(kEnvelopedDataOid, sizeof kEnvelopedDataOid - 1);
    // If the two inner headers take 4 bytes each and the OID element 11, an envLength of 300 gives
    // explicitLength 304 and ciLength 11 + 4 + 304 = 319.
    const uint64_t ciLength = oid.size() + explicitHeader.size() + explicitLength;
    Bytes out = ber::EncodeHeader(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE, ciLength);
    Append(out, oid);
    Append(out, explicitHeader);
    Append(out, envHeader);
    return out;
}

// ---- encrypted content information -------------------------------------------------------

// Runs a method of EncryptedContentInfo: every failure becomes a last-error value and the
// given result.
template <class R, class Body>
R EciGuarded(R onFail, Body body) {
    // Unlike Guarded, this does not rethrow any of the three types: toolkit statuses and out of
    // memory are translated into Win32 values in the last error, and onFail is returned.
    try {
        return body();
    } catch (const EciError& e) {
        SetLastError(e.code);
    } catch (const XZURStatus& e) {
        SetLastError(ZUR::StatusToWin32(e.GetStatus()));
    } catch (const std::bad_alloc&) {
        SetLastError(ZUR::StatusToWin32(ZUR_E_MEMORY));
    }
    return onFail;
}

// Everything of the encoding but the content bytes.
struct EciHead {
    Bytes head;              // SEQUENCE header, contentType, algorithm, [0] header
    // The count of content octets, taken from the file range when the content lives in a file and
    // from the memory buffer otherwise.
    uint64_t contentSize = 0;
};

EciHead BuildEciHead(const EncryptedContentInfo& eci) {
    const Bytes type = OidElement(eci.contentType, static_cast<size_t>(eci.contentType.GetLength()));
    int st = 0;
    const IdentObj alg = eci.contentEncryptionAlgorithm.WriteData(&st);
    // WriteData may report no status yet produce no bytes; that is raised as ZUR_E_VALUE.
    if (st != 0 || alg.cbData == 0) Fail(st != 0 ? st : ZUR_E_VALUE);
    EciHead h;
    h.contentSize = (eci.flags & EncryptedContentInfo::InFile) ? eci.size : eci.content.cbData;
    Bytes inner = type;
    Append(inner, alg);
    Bytes contentHeader;
    // Without content the [0] element is left out entirely. The Constructed flag only sets the
    // header's constructed bit: the stored content bytes are written as they stand.
    if (h.contentSize != 0)
        contentHeader = ber::EncodeHeader(ASNT_CLASS_CONTEXT, (eci.flags & EncryptedContentInfo::Constructed) != 0,
                                          0, h.contentSize);
    // The SEQUENCE length counts contentSize even though those bytes are not in head; every caller
    // appends exactly that many content octets after head.
    h.head = ber::EncodeHeader(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE,
                               inner.size() + contentHeader.size() + h.contentSize);
    Append(h.head, inner);
    Append(h.head, contentHeader);
    return h;
}

// Opens the file that holds the content and checks that the described range lies in it.
CZURFile OpenContentFile(const EncryptedContentInfo& eci, DWORD rangeError) {
    // Opened to raise: a failed open or read raises the file's status.
    CZURFile f(eci.fileName, "rbc", true);
    // The file is opened in a mode meant to raise; this check covers an open that returns without
    // raising.
    if (!f.IsOpen()) throw EciError{ERROR_FILE_NOT_FOUND};
    const long length = f.GetLength();
    // length - offset is subtracted only once offset <= length is known, so the size check cannot
    // wrap around.
    if (length < 0 || static_cast<uint64_t>(length) < eci.offset ||
        static_cast<uint64_t>(length) - eci.offset < eci.size)
        throw EciError{rangeError};
    // The file is left positioned at the first content octet, where the callers start reading.
    if (f.Seek(static_cast<long>(eci.offset), SEEK_SET) != 0) throw EciError{CRYPT_E_FILE_ERROR};
    return f;
}

// Reads the parts of an EnvelopedData, or of its encrypted content information, from a file
// through a copy of the caller's file object (it shares the stream and its position). Every
// failure is raised; a file or an element that ends before the bytes asked for is a short read.
class FileSource {
public:
    // The members initialise in declaration order: Opened checks the caller's file before m_stream
    // copies it, and m_in is built on that copy with ZUR_E_READ as its short-read status.
    explicit FileSource(const CZURFile& file) : m_file(file), m_stream(Opened(file)), m_in(m_stream, ZUR_E_READ) {
        // A cursor that could not be set up raises here, before any read is attempted.
        Check(m_in.Status());
    }

    uint64_t Position() const { return m_in.Pos(); }
    uint64_t Length() const { return m_in.Size(); }
    void Seek(uint64_t pos) { Check(m_in.Seek(pos)); }
    Header ReadHeader(uint64_t limit) {
        Header h;
        Check(m_in.ReadHeader(h, limit));
        return h;
    }
    uint64_t MeasureIndefinite(uint64_t limit) {
        uint64_t length = 0;
        Check(m_in.MeasureIndefinite(limit, length));
        return length;
    }
    Bytes ReadContent(uint64_t n, uint64_t limit) {
        Bytes out;
        Check(m_in.ReadContent(n, limit, out));
        return out;
    }
    void Skip(uint64_t n, uint64_t limit) {
        const uint64_t pos = Position();
        // Skipping past limit is refused as corrupt; pos is assumed to be at or below limit.
        if (n > limit - pos) Fail(ZUR_E_CORRUPT);
        Seek(pos + n);
    }
    void ReadEndOfContents(uint64_t limit) { Check(m_in.ReadEndOfContents(limit)); }
    bool AtEndOfContents(uint64_t limit) {
        const uint64_t pos = Position();
        // Fewer than two octets before limit cannot hold end-of-contents, and are not read.
        if (limit - pos < ber::kEndOfContentsSize) return false;
        BYTE b[ber::kEndOfContentsSize];
        Check(m_in.Read(b, sizeof b));
        // The two octets are only peeked: the position is put back before the answer is returned.
        Seek(pos);
        return b[0] == 0 && b[1] == 0;
    }
    // The encrypted content information at the current position; false when it failed.
    bool ReadEci(EncryptedContentInfo& eci, uint64_t limit) {
        const uint64_t pos = Position();
        // ReadObject reads from the caller's file object, which shares the stream and position;
        // the cursor is then moved to pos + n so the two agree again.
        const ULONGLONG n = eci.ReadObject(m_file);
        // On false the encrypted content information's error is already in the last error;
        // ReadEnvelope returns false, and EnvelopedData::ReadObject turns that into
        // LastErrorFailure.
        if (n == 0) return false;
        // An object that reaches past the enclosing limit is refused even though it was read.
        if (n > limit - pos) Fail(ZUR_E_CORRUPT);
        Seek(pos + n);
        return true;
    }

private:
    static void Check(int status) {
        if (status != 0) Fail(status);
    }
    static const CZURFile& Opened(const CZURFile& file) {
        // Checked before the copy is made, so a closed file raises ZUR_E_NO_OBJECT rather than
        // producing an unusable stream.
        if (!file.IsOpen()) Fail(ZUR_E_NO_OBJECT);
        return file;
    }

    const CZURFile& m_file;
    CZURFile m_stream;
    ber::FileCursor m_in;
};

}  // namespace

// ---- OriginatorInfo ----------------------------------------------------------------------

OriginatorInfo::OriginatorInfo() = default;
OriginatorInfo::OriginatorInfo(const OriginatorInfo& other) = default;
OriginatorInfo& OriginatorInfo::operator=(const OriginatorInfo& other) = default;
OriginatorInfo::~OriginatorInfo() = default;

bool OriginatorInfo::IsEmpty() const { return certificates.empty() && crls.empty(); }

IdentObj OriginatorInfo::WriteObject(int* err) const {
    return Guarded(
        err,
        [&]() {
            // An empty originator yields an empty IdentObj, which callers without err cannot tell
            // apart from a failure.
            if (IsEmpty()) return IdentObj();
            return ToIdent(Wrap(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE, OriginatorContent(*this)));
        },
        []() { return IdentObj(); });
}

DWORD OriginatorInfo::ReadObject(const BYTE* data, DWORD size, int* err) {
    return Guarded(
        err,
        [&]() -> DWORD {
            // A null pointer with size 0 reads as an empty originator and clears both lists.
            if (data == nullptr && size != 0) Fail(ZUR_E_ARGUMENT);
            std::list<IdentObj> certs, revocations;
            const BYTE* p = data;
            uint64_t len = size;
            // The content itself, or one SEQUENCE that holds it.
            Unwrap(p, len, ASNT_TAG_SEQUENCE);
            for (const Element& e : Split(p, len)) {
                // Only the class and tag are checked; the constructed bit of [0] and [1] is not.
                if (e.h.cls != ASNT_CLASS_CONTEXT || (e.h.tag != 0 && e.h.tag != 1))
                    Fail(ZUR_E_ARGUMENT);
                // The items directly, or one SET that holds them.
                const BYTE* items = e.content;
                uint64_t itemsLength = e.contentLength;
                Unwrap(items, itemsLength, ASNT_TAG_SET);
                std::list<IdentObj>& target = e.h.tag == 0 ? certs : revocations;
                target.splice(target.end(), ElementList(items, itemsLength));
            }
            // The lists are built aside and swapped in at the end, so a failure part-way leaves
            // the object as it was.
            certificates.swap(certs);
            crls.swap(revocations);
            // The whole input size is returned, not the number of octets parsed.
            return size;
        },
        []() -> DWORD { return 0; });
}

DWORD OriginatorInfo::GetObjectSize() const {
    try {
        // WriteObject with null err raises its failures, and any of them turns into size 0 here.
        return WriteObject(nullptr).cbData;
    } catch (...) {
        return 0;
    }
}

// ---- TransRecipientInfo ------------------------------------------------------------------

TransRecipientInfo::TransRecipientInfo() : version(0) {}
TransRecipientInfo::TransRecipientInfo(const TransRecipientInfo& other) = default;
TransRecipientInfo& TransRecipientInfo::operator=(const TransRecipientInfo& other) = default;
TransRecipientInfo::~TransRecipientInfo() = default;

IdentObj TransRecipientInfo::WriteObject(int* err) const {
    return Guarded(
        err,
        [&]() {
            Bytes rid;
            DWORD v = 0;
            // issuer and serial number take precedence and give version 0; only when one of them
            // is missing is the subject key identifier used, giving version 2; with neither,
            // nothing is written.
            if (issuer.cbData != 0 && serialNumber.cbData != 0) {
                Bytes ias = ToBytes(issuer);
                // issuer is appended as a complete Name encoding, while the serial number is
                // stored in little-endian order and is encoded into an INTEGER here.
                Append(ias, IntegerElement(serialNumber.pbData, serialNumber.cbData));
                rid = Wrap(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE, ias);
            } else if (subjectKeyIdentifier.cbData != 0) {
                // [0] IMPLICIT SubjectKeyIdentifier, as the peers write and read it.
                v = 2;
                rid = Wrap(ASNT_CLASS_CONTEXT, false, 0, ToBytes(subjectKeyIdentifier));
            } else {
                throw XZURStatus(ZUR_E_NO_IDENTIFIER, "tarnic::TransRecipientInfo::WriteObject", true);
            }
            Bytes content = DwordElement(v);
            Append(content, rid);
            // keyEncryptionAlgorithm and encryptedKey are held as complete DER and are appended
            // unchanged.
            Append(content, keyEncryptionAlgorithm);
            Append(content, encryptedKey);
            IdentObj out = ToIdent(Wrap(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE, content));
            // version is updated only after the whole encoding succeeded.
            version = v;
            return out;
        },
        []() { return IdentObj(); });
}

DWORD TransRecipientInfo::ReadObject(const BYTE* data, DWORD size, int* err) {
    return Guarded(
        err,
        [&]() -> DWORD {
            // Null data with size 0 yields 0 without an error.
            if (data == nullptr && size == 0) return 0;
            const Element seq = ElementAt(data, size);
            // Only the constructed bit of the outer element is checked, not that it is a SEQUENCE.
            if (!seq.h.constructed) Fail(ZUR_E_BADTAG);
            const std::vector<Element> items = Split(seq.content, seq.contentLength);
            if (items.empty()) Fail(ZUR_E_CORRUPT);

            const Element& ver = items[0];
            if (ver.h.tag != ASNT_TAG_INTEGER) Fail(ZUR_E_BADTAG);
            if (ver.contentLength == 0) Fail(ZUR_E_CORRUPT);
            // The low byte of the value: the last content octet.
            const DWORD v = ver.content[ver.contentLength - 1];

            TransRecipientInfo r;
            r.version = v;
            if (items.size() < 2) Fail(ZUR_E_CORRUPT);
            const Element& rid = items[1];
            if (v == 2) {
                // A primitive [0] holds the identifier octets directly; a constructed [0] is taken
                // as wrapping an OCTET STRING whose content is the identifier.
                if (rid.h.tag != 0) Fail(ZUR_E_BADTAG);
                if (rid.h.constructed) {
                    // An identifier wrapped in an OCTET STRING.
                    const Element inner = ElementAt(rid.content, rid.contentLength);
                    r.subjectKeyIdentifier = ToIdent(Bytes(inner.content, inner.content + inner.contentLength));
                } else {
                    r.subjectKeyIdentifier = ToIdent(Bytes(rid.content, rid.content + rid.contentLength));
                }
            } else if (v == 0) {
                // Version 0 requires a SEQUENCE of exactly an issuer and a serial number; anything
                // else is a version error.
                if (!rid.h.Is(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE)) Fail(ZUR_E_VERSION);
                const std::vector<Element> ias = Split(rid.content, rid.contentLength);
                if (ias.size() != 2) Fail(ZUR_E_VERSION);
                if (ias[1].h.tag != ASNT_TAG_INTEGER || ias[1].h.constructed) Fail(ZUR_E_CORRUPT);
                // issuer is kept with its header, matching CERT_INFO.Issuer, against which
                // GetEncryptionKey's FindRecipient compares it.
                r.issuer = ToIdent(Bytes(ias[0].p, ias[0].p + ias[0].size));
                Bytes serial(ias[1].content, ias[1].content + ias[1].contentLength);
                // The big-endian content is reversed into the little-endian order of
                // CERT_INFO.SerialNumber: content 01 02 03 becomes 03 02 01.
                r.serialNumber = ToIdent(Bytes(serial.rbegin(), serial.rend()));
            } else {
                Fail(ZUR_E_VERSION);
            }
            // The algorithm and encryptedKey are required; any items after the fourth are ignored.
            if (items.size() < 4) Fail(ZUR_E_CORRUPT);
            r.keyEncryptionAlgorithm = ToIdent(Bytes(items[2].p, items[2].p + items[2].size));
            // encryptedKey keeps the whole OCTET STRING encoding, which is what EncryptedKeyValue
            // in the key import parses.
            r.encryptedKey = ToIdent(Bytes(items[3].p, items[3].p + items[3].size));
            *this = r;
            // The size of the whole element is returned, so ReadEnvelope can step to the next
            // recipient in the SET.
            return static_cast<DWORD>(seq.size);
        },
        []() -> DWORD { return 0; });
}

DWORD TransRecipientInfo::GetObjectSize() const {
    try {
        return WriteObject(nullptr).cbData;
    } catch (...) {
        return 0;
    }
}

// ---- EncryptedContentInfo ----------------------------------------------------------------

EncryptedContentInfo::EncryptedContentInfo() : contentType(kDataOid), flags(0), offset(0), size(0) {}
EncryptedContentInfo::EncryptedContentInfo(const EncryptedContentInfo& other) = default;
EncryptedContentInfo& EncryptedContentInfo::operator=(const EncryptedContentInfo& other) = default;
EncryptedContentInfo::~EncryptedContentInfo() = default;

ULONGLONG EncryptedContentInfo::GetOpenTextSize() const { return (flags & InFile) ? size : content.cbData; }

ULONGLONG EncryptedContentInfo::GetObjectSize() const {
    // Builds only the head and adds the content size, so a content held in a file is not opened.
    return EciGuarded<ULONGLONG>(0, [&]() -> ULONGLONG {
        const EciHead h = BuildEciHead(*this);
        return h.head.size() + h.contentSize;
    });
}

ULONGLONG EncryptedContentInfo::GetEncryptSize(HCRYPTKEY key, ULONGLONG plainSize, DWORD sizeFlags) const {
    return EciGuarded<ULONGLONG>(0, [&]() -> ULONGLONG {
        // The usual two-call query: the first call asks for the size, the second fills the buffer;
        // a zero size skips the second call.
        auto param = [&](DWORD id) {
            DWORD len = 0;
            if (!CryptGetKeyParam(key, id, nullptr, &len, 0)) throw EciError{GetLastError()};
            Bytes value(len);
            if (len != 0 && !CryptGetKeyParam(key, id, value.data(), &len, 0)) throw EciError{GetLastError()};
            value.resize(len);
            return value;
        };
        // The key's parameter set comes back as text; just below, its trailing zero bytes are
        // stripped so no terminator is encoded into the OID.
        Bytes paramSet = param(KP_GOST_CIPHER_OID);
        const Bytes iv = param(KP_IV);
        while (!paramSet.empty() && paramSet.back() == 0) paramSet.pop_back();

        EncryptedContentInfo predicted;
        predicted.contentType = contentType;
        // The algorithm identifier is fixed here; its parameters are a SEQUENCE of the IV as an
        // OCTET STRING and the parameter-set OID.
        predicted.contentEncryptionAlgorithm.ObjId = "1.2.643.2.2.21";
        predicted.contentEncryptionAlgorithm.Parameters = ToIdent(Wrap(
            ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE,
            Cat2(Wrap(ASNT_CLASS_UNIVERSAL, false, ASNT_TAG_OCTET_STRING, iv),
                 OidElement(reinterpret_cast<const char*>(paramSet.data()), paramSet.size()))));
        // Marked as held in a file so that only the size counts and no content bytes are needed
        // for the prediction.
        predicted.flags = InFile | (flags & Constructed);
        predicted.size = plainSize;
        // Each 4096-byte piece, whole or partial, adds 4 octets: plainSize 10000 gives 2 × 4 + 4 =
        // 12, predicting 10012.
        if (sizeFlags & SegmentedContent) predicted.size += plainSize / 4096 * 4 + (plainSize % 4096 ? 4 : 0);
        const EciHead h = BuildEciHead(predicted);
        return h.head.size() + h.contentSize;
    });
}

IdentObj EncryptedContentInfo::WriteObject() const {
    return EciGuarded(IdentObj(), [&]() {
        const EciHead h = BuildEciHead(*this);
        const uint64_t total = h.head.size() + h.contentSize;
        // An encoding of more than 4 GiB cannot be held in an IdentObj.
        if (total > 0xFFFFFFFFu) throw EciError{ERROR_FILE_TOO_LARGE};
        if ((flags & InFile) && h.contentSize != 0) {
            CZURFile f = OpenContentFile(*this, ERROR_BAD_ARGUMENTS);
            IdentObj out(nullptr, static_cast<DWORD>(total));
            std::memcpy(out.pbData, h.head.data(), h.head.size());
            // The whole file range is read in one call; a short read becomes CRYPT_E_FILE_ERROR.
            if (f.Read(out.pbData + h.head.size(), static_cast<unsigned>(h.contentSize)) != h.contentSize)
                throw EciError{CRYPT_E_FILE_ERROR};
            return out;
        }
        Bytes all = h.head;
        // A file-held content of size 0 gives the head alone.
        if (!(flags & InFile)) Append(all, content);
        return ToIdent(all);
    });
}

ULONGLONG EncryptedContentInfo::WriteObject(CZURFile& file) const {
    return EciGuarded<ULONGLONG>(0, [&]() -> ULONGLONG {
        const EciHead h = BuildEciHead(*this);
        const bool fromFile = (flags & InFile) && h.contentSize != 0;
        // Refuses to copy a content into the very file it is read from.
        if (fromFile && ZUR::IsSameFile(fileName, file.GetFileName()))
            throw EciError{ZUR::StatusToWin32(ZUR_E_OWN_CONTENT)};
        // Every check before the first byte is written.
        CZURFile src(nullptr, nullptr, false);
        // The content file and its range are checked before the head is written, so a bad range
        // leaves the output untouched.
        if (fromFile) src = OpenContentFile(*this, CRYPT_E_FILE_ERROR);

        auto put = [&](const BYTE* p, size_t n) {
            if (n != 0 && file.Write(p, static_cast<unsigned>(n)) != n) throw EciError{CRYPT_E_FILE_ERROR};
        };
        put(h.head.data(), h.head.size());
        if (!(flags & InFile)) {
            put(content.pbData, content.cbData);
        } else if (fromFile) {
            // Large blocks: the encrypted content of a big file passes through here whole.
            std::vector<BYTE> block(65536);
            for (uint64_t left = h.contentSize; left != 0;) {
                const unsigned n = left < block.size() ? static_cast<unsigned>(left) : static_cast<unsigned>(block.size());
                if (src.Read(block.data(), n) != n) throw EciError{CRYPT_E_FILE_ERROR};
                put(block.data(), n);
                left -= n;
            }
        }
        // The count of octets written to file, which EnvelopedData::WriteObject adds to its total.
        return h.head.size() + h.contentSize;
    });
}

DWORD EncryptedContentInfo::ReadObject(const BYTE* data, DWORD sz) {
    return EciGuarded<DWORD>(0, [&]() -> DWORD {
        EncryptedContentInfo r;
        const Element seq = ElementAt(data, sz);
        if (!seq.h.constructed) Fail(ZUR_E_BADTAG);
        const std::vector<Element> items = Split(seq.content, seq.contentLength);
        // The SEQUENCE must hold the type, the algorithm and at most one further element.
        if (items.size() < 2 || items.size() > 3) throw EciError{CRYPT_E_ASN1_CORRUPT};
        if (items[0].h.tag != ASNT_TAG_OBJECT_IDENTIFIER || items[0].h.constructed)
            throw EciError{CRYPT_E_ASN1_BADTAG};
        r.contentType = OidText(items[0].content, items[0].contentLength).c_str();
        int st = 0;
        r.contentEncryptionAlgorithm.ReadData(items[1].p, static_cast<DWORD>(items[1].size), &st);
        if (st != 0) Fail(st);
        // A third element that is not [0] is ignored, and the object then has no content.
        if (items.size() == 3 && items[2].h.cls == ASNT_CLASS_CONTEXT && items[2].h.tag == 0) {
            const Element& c = items[2];
            r.content = ToIdent(Bytes(c.content, c.content + c.contentLength));
            // A constructed [0] keeps its segments' encodings as the content, which is what
            // DecryptContent's segmented path expects.
            r.flags = c.h.constructed ? Constructed : 0;
        }
        *this = r;
        return static_cast<DWORD>(seq.size);
    });
}

ULONGLONG EncryptedContentInfo::ReadObject(const CZURFile& file) {
    return EciGuarded<ULONGLONG>(0, [&]() -> ULONGLONG {
        FileSource in(file);
        EncryptedContentInfo r;
        // The file's name is kept so that DecryptContent and the writers can reopen the content by
        // name.
        r.fileName = file.GetFileName();
        const uint64_t start = in.Position();
        const Header seq = in.ReadHeader(in.Length());
        if (seq.tag != ASNT_TAG_SEQUENCE) throw EciError{CRYPT_E_ASN1_BADTAG};
        // For an indefinite SEQUENCE the rest of the file is the limit; its end-of-contents octets
        // are found below.
        const uint64_t end = seq.indefinite ? in.Length() : in.Position() + seq.length;

        const Header type = in.ReadHeader(end);
        if (type.tag != ASNT_TAG_OBJECT_IDENTIFIER || type.indefinite) throw EciError{CRYPT_E_ASN1_CORRUPT};
        const Bytes oid = in.ReadContent(type.length, end);
        r.contentType = OidText(oid.data(), oid.size()).c_str();

        // The AlgorithmIdentifier, read whole into memory within the enclosing SEQUENCE.
        const uint64_t algStart = in.Position();
        const Header alg = in.ReadHeader(end);
        // The algorithm is measured, then read again from its first header octet, so ReadData
        // receives the complete element.
        const uint64_t algContent = alg.indefinite ? in.MeasureIndefinite(end) + ber::kEndOfContentsSize : alg.length;
        in.Seek(algStart);
        const Bytes algDer = in.ReadContent(alg.headerSize + algContent, end);
        int st = 0;
        r.contentEncryptionAlgorithm.ReadData(algDer.data(), static_cast<DWORD>(algDer.size()), &st);
        if (st != 0) Fail(st);
        r.flags = InFile;

        const uint64_t at = in.Position();
        // With a definite length a next element exists only if octets remain before end; with an
        // indefinite one the next header is read and may be end-of-contents, which is not [0] and
        // so leads back to at.
        const bool more = seq.indefinite || at < end;
        Header next;
        if (more) next = in.ReadHeader(end);
        if (more && next.cls == ASNT_CLASS_CONTEXT && next.tag == 0) {
            // offset records where the content octets start in the file, so nothing of the content
            // is read into memory.
            r.offset = in.Position();
            r.size = next.indefinite ? in.MeasureIndefinite(end) : next.length;
            if (next.constructed) r.flags |= Constructed;
            in.Seek(r.offset + r.size);
            // An indefinite content is measured without its end-of-contents octets, which are
            // consumed here.
            if (next.indefinite) in.ReadEndOfContents(end);
        } else {
            in.Seek(at);
        }
        // The end of the SEQUENCE: elements that follow the content are passed over.
        if (seq.indefinite) {
            for (;;) {
                // Elements after the content are skipped one by one until end-of-contents.
                const Header h = in.ReadHeader(end);
                if (h.IsEndOfContents()) break;
                const uint64_t rest = h.indefinite ? in.MeasureIndefinite(end) + ber::kEndOfContentsSize : h.length;
                in.Seek(in.Position() + rest);
            }
        } else {
            in.Seek(end);
        }
        *this = r;
        // The number of octets consumed from where the file stood on entry.
        return in.Position() - start;
    });
}

// ---- EnvelopedData -----------------------------------------------------------------------

EnvelopedData::EnvelopedData() : version(0) {}
EnvelopedData::EnvelopedData(EnvelopedData& other) = default;
EnvelopedData& EnvelopedData::operator=(const EnvelopedData& other) = default;
EnvelopedData::~EnvelopedData() = default;

IdentObj EnvelopedData::WriteObject(int* err) const {
    return Guarded(
        err,
        [&]() {
            const EnvelopeParts parts = BuildParts(*this);
            const IdentObj eci = encryptedContentInfo.WriteObject();
            // The encrypted content information's failure is in the last error, and
            // LastErrorFailure carries it to err unchanged.
            if (eci.cbData == 0) throw LastErrorFailure{GetLastError()};
            const uint64_t envLength = parts.before.size() + eci.cbData + parts.after.size();
            Bytes out = ContentInfoHead(envLength);
            Append(out, parts.before);
            Append(out, eci);
            Append(out, parts.after);
            return ToIdent(out);
        },
        []() { return IdentObj(); });
}

ULONGLONG EnvelopedData::WriteObject(CZURFile& file, int* err) const {
    return Guarded(
        err,
        [&]() -> ULONGLONG {
            const EncryptedContentInfo& eci = encryptedContentInfo;
            // Refuses to write the envelope into the file that holds its own content.
            if ((eci.flags & EncryptedContentInfo::InFile) && ZUR::IsSameFile(eci.fileName, file.GetFileName()))
                throw XZURStatus(ZUR_E_OWN_CONTENT, "tarnic::EnvelopedData::WriteObject", true);
            const EnvelopeParts parts = BuildParts(*this);
            const ULONGLONG eciSize = eci.GetObjectSize();
            if (eciSize == 0) throw LastErrorFailure{GetLastError()};
            // The content's file is checked before the first byte is written.
            if ((eci.flags & EncryptedContentInfo::InFile) && eci.size != 0) OpenContentFile(eci, CRYPT_E_FILE_ERROR);
            // The ContentInfo lengths are computed from the predicted sizes; eci.WriteObject must
            // then write exactly eciSize octets for the result to be consistent.
            const Bytes head = ContentInfoHead(parts.before.size() + eciSize + parts.after.size());

            auto put = [&](const Bytes& b) {
                if (!b.empty() && file.Write(b.data(), static_cast<unsigned>(b.size())) != b.size())
                    throw XZURStatus(ZUR_E_WRITE, "tarnic::EnvelopedData::WriteObject", true);
            };
            put(head);
            put(parts.before);
            const ULONGLONG written = eci.WriteObject(file);
            if (written == 0) throw LastErrorFailure{GetLastError()};
            put(parts.after);
            return head.size() + parts.before.size() + written + parts.after.size();
        },
        []() -> ULONGLONG { return 0; });
}

ULONGLONG EnvelopedData::WriteHead(CZURFile& file, int* err) const {
    return Guarded(
        err,
        [&]() -> ULONGLONG {
            const EncryptedContentInfo& eci = encryptedContentInfo;
            // The head's lengths count content octets that the caller writes afterwards, so the
            // content must live in a file and nothing may follow it.
            if ((eci.flags & EncryptedContentInfo::InFile) == 0 || !unprotectedAttrs.empty())
                throw EciError{static_cast<DWORD>(ERROR_INVALID_PARAMETER)};
            const EnvelopeParts parts = BuildParts(*this);
            const EciHead h = BuildEciHead(eci);
            Bytes head = ContentInfoHead(parts.before.size() + h.head.size() + h.contentSize);
            Append(head, parts.before);
            Append(head, h.head);
            if (file.Write(head.data(), static_cast<unsigned>(head.size())) != head.size())
                throw XZURStatus(ZUR_E_WRITE, "tarnic::EnvelopedData::WriteHead", true);
            // Only the head's size; the caller appends exactly the content size given by the
            // encrypted content information.
            return head.size();
        },
        []() -> ULONGLONG { return 0; });
}

namespace {

// Reads the parts of an EnvelopedData from memory. It answers the same questions as the
// FileSource above: the next header (within a limit), the content of an element, the end of an
// indefinite content.
class MemorySource {
public:
    MemorySource(const BYTE* data, DWORD size) : m_data(data), m_size(size) {}

    uint64_t Position() const { return m_pos; }
    uint64_t Length() const { return m_size; }
    Header ReadHeader(uint64_t limit) {
        Header h;
        // Reading a header at or past the limit is refused as corrupt.
        if (m_pos >= limit) Fail(ZUR_E_CORRUPT);
        const int st = ber::ParseHeader(m_data + m_pos, limit - m_pos, h);
        if (st != 0) Fail(st);
        // A definite length must fit between the end of the header and the limit.
        if (!h.indefinite && h.length > limit - m_pos - h.headerSize) Fail(ZUR_E_CORRUPT);
        m_pos += h.headerSize;
        return h;
    }
    uint64_t MeasureIndefinite(uint64_t limit) {
        uint64_t len = 0;
        // Measured from the current position, which is the start of the content just after its
        // header.
        const int st = ber::IndefiniteContentLength(m_data + m_pos, limit - m_pos, len);
        if (st != 0) Fail(st);
        return len;
    }
    Bytes ReadContent(uint64_t n, uint64_t limit) {
        if (n > limit - m_pos) Fail(ZUR_E_CORRUPT);
        Bytes out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    void Skip(uint64_t n, uint64_t limit) {
        if (n > limit - m_pos) Fail(ZUR_E_CORRUPT);
        m_pos += n;
    }
    void ReadEndOfContents(uint64_t limit) {
        // End-of-contents is two zero octets; anything else is corrupt.
        if (limit - m_pos < 2 || m_data[m_pos] != 0 || m_data[m_pos + 1] != 0) Fail(ZUR_E_CORRUPT);
        m_pos += 2;
    }
    bool AtEndOfContents(uint64_t limit) const {
        return limit - m_pos >= 2 && m_data[m_pos] == 0 && m_data[m_pos + 1] == 0;
    }
    // The encrypted content information at the current position; false when it failed.
    bool ReadEci(EncryptedContentInfo& eci, uint64_t limit) {
        // m_size came from a DWORD, so limit - m_pos fits in one.
        const DWORD n = eci.ReadObject(m_data + m_pos, static_cast<DWORD>(limit - m_pos));
        if (n == 0) return false;
        m_pos += n;
        return true;
    }

private:
    const BYTE* m_data;
    uint64_t m_size;
    uint64_t m_pos = 0;
};

// The content length of the element whose header was just read (indefinite: measured, without
// its end-of-contents octets).
template <class Source>
uint64_t ContentLength(Source& src, const Header& h, uint64_t limit) {
    return h.indefinite ? src.MeasureIndefinite(limit) : h.length;
}

// Passes over the element whose header was just read.
template <class Source>
void SkipContent(Source& src, const Header& h, uint64_t limit) {
    src.Skip(ContentLength(src, h, limit), limit);
    if (h.indefinite) src.ReadEndOfContents(limit);
}

// The end of an element's content: its definite end, or, for an indefinite length, the
// enclosing limit (its end-of-contents octets are found on the way).
template <class Source>
uint64_t EndOf(Source& src, const Header& h, uint64_t limit) {
    // For an indefinite length the enclosing limit stands in for the end; HasMore and CloseElement
    // then look for the end-of-contents octets.
    return h.indefinite ? limit : src.Position() + h.length;
}

// Whether the content of the element that ends at `end` has more elements.
template <class Source>
bool HasMore(Source& src, const Header& h, uint64_t end) {
    // An indefinite content has more elements until its end-of-contents; a definite one until its
    // end.
    return h.indefinite ? !src.AtEndOfContents(end) : src.Position() < end;
}

template <class Source>
void CloseElement(Source& src, const Header& h, uint64_t end) {
    // A definite element is closed by skipping whatever remains up to its end, so unknown trailing
    // octets are passed over.
    if (h.indefinite) {
        src.ReadEndOfContents(end);
    } else {
        src.Skip(end - src.Position(), end);
    }
}

// Every structural mismatch in ReadEnvelope is reported as ZUR_E_CORRUPT.
void Refuse() { Fail(ZUR_E_CORRUPT); }

// Fills env from the ContentInfo at the source's position. Returns false when the encrypted
// content information could not be read (its error is in the thread's last error).
template <class Source>
bool ReadEnvelope(EnvelopedData& env, Source& src) {
    // Clears every list and resets the encrypted content information first, so fields that the
    // input lacks come out empty and do not keep values from an earlier read.
    env.recipientInfos.clear();
    env.unprotectedAttrs.clear();
    env.originatorInfo.certificates.clear();
    env.originatorInfo.crls.clear();
    env.encryptedContentInfo = EncryptedContentInfo();

    const uint64_t limit = src.Length();
    const Header ci = src.ReadHeader(limit);
    if (!ci.Is(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE)) Refuse();
    const uint64_t ciEnd = EndOf(src, ci, limit);

    const Header type = src.ReadHeader(ciEnd);
    if (!type.Is(ASNT_CLASS_UNIVERSAL, false, ASNT_TAG_OBJECT_IDENTIFIER)) Refuse();
    const Bytes oid = src.ReadContent(type.length, ciEnd);
    // The OID is compared as dotted text, so any other content type is refused.
    if (OidText(oid.data(), oid.size()) != kEnvelopedDataOid) Refuse();
    // A ContentInfo without content reads as an empty object.
    if (!HasMore(src, ci, ciEnd)) {
        CloseElement(src, ci, ciEnd);
        return true;
    }

    const Header expl = src.ReadHeader(ciEnd);
    if (expl.cls != ASNT_CLASS_CONTEXT || expl.tag != 0) Refuse();
    const uint64_t explEnd = EndOf(src, expl, ciEnd);

    const Header sd = src.ReadHeader(explEnd);
    if (!sd.Is(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SEQUENCE)) Refuse();
    const uint64_t sdEnd = EndOf(src, sd, explEnd);

    const Header ver = src.ReadHeader(sdEnd);
    if (ver.tag != ASNT_TAG_INTEGER || ver.indefinite || ver.length == 0) Refuse();
    const Bytes v = src.ReadContent(ver.length, sdEnd);
    // The version is the low byte of the INTEGER, its last content octet.
    env.version = v.back();

    Header next = src.ReadHeader(sdEnd);
    if (next.cls & ASNT_CLASS_CONTEXT) {
        // An element of the context class here must be originatorInfo [0].
        if (next.tag != 0) Refuse();
        const uint64_t len = ContentLength(src, next, sdEnd);
        const Bytes content = src.ReadContent(len, sdEnd);
        if (next.indefinite) src.ReadEndOfContents(sdEnd);
        // With err null a toolkit status from ReadObject raises out of here; its returned size is
        // not checked.
        env.originatorInfo.ReadObject(content.data(), static_cast<DWORD>(content.size()), nullptr);
        next = src.ReadHeader(sdEnd);
    }

    if (!next.Is(ASNT_CLASS_UNIVERSAL, true, ASNT_TAG_SET)) Refuse();
    const uint64_t setLength = ContentLength(src, next, sdEnd);
    // A SET whose content is under 3 octets is refused as holding no recipient.
    if (setLength < 3) Refuse();
    const Bytes set = src.ReadContent(setLength, sdEnd);
    if (next.indefinite) src.ReadEndOfContents(sdEnd);
    for (uint64_t pos = 0; pos < set.size();) {
        TransRecipientInfo r;
        // Each recipient must consume at least one octet; a zero result ends the read with
        // ZUR_E_CORRUPT.
        const DWORD n = r.ReadObject(set.data() + pos, static_cast<DWORD>(set.size() - pos), nullptr);
        if (n == 0) Refuse();
        env.recipientInfos.push_back(r);
        pos += n;
    }

    // On failure the error is in the last error, and the caller chooses how to report it.
    if (!src.ReadEci(env.encryptedContentInfo, sdEnd)) return false;

    while (HasMore(src, sd, sdEnd)) {
        const Header h = src.ReadHeader(sdEnd);
        // unprotectedAttrs [1] are taken only when version is nonzero; any other element after the
        // encrypted content information is skipped.
        if (env.version != 0 && (h.cls & ASNT_CLASS_CONTEXT) && h.tag == 1) {
            const uint64_t len = ContentLength(src, h, sdEnd);
            const Bytes attrs = src.ReadContent(len, sdEnd);
            if (h.indefinite) src.ReadEndOfContents(sdEnd);
            // [1] IMPLICIT SET OF Attribute; a content that is one SET is read inside it.
            const BYTE* p = attrs.data();
            uint64_t n = attrs.size();
            Unwrap(p, n, ASNT_TAG_SET);
            env.unprotectedAttrs = ElementList(p, n);
        } else {
            SkipContent(src, h, sdEnd);
        }
    }
    // Closed from the innermost outward, so each consumes its end-of-contents octets or the octets
    // left before its end.
    CloseElement(src, sd, sdEnd);
    CloseElement(src, expl, explEnd);
    CloseElement(src, ci, ciEnd);
    return true;
}

}  // namespace

DWORD EnvelopedData::ReadObject(const BYTE* data, DWORD size, int* err) {
    // src lives outside Guarded so that the failure path can still report how far the read got.
    MemorySource src(data, size);
    return Guarded(
        err,
        [&]() -> DWORD {
            // A null pointer is refused even when size is 0.
            if (data == nullptr) Fail(ZUR_E_ARGUMENT);
            if (!ReadEnvelope(*this, src)) {
                // Without err the failure is raised like every other one: a short count
                // alone would pass for success.
                const DWORD code = GetLastError();
                // With err given, the failure goes into err while the return value is still the
                // position reached.
                if (err == nullptr)
                    throw XZURStatus(ZUR::StatusFromWin32(code), "tarnic::EnvelopedData::ReadObject", true);
                *err = static_cast<int>(code);
            }
            return static_cast<DWORD>(src.Position());
        },
        [&]() -> DWORD { return static_cast<DWORD>(src.Position()); });
}

ULONGLONG EnvelopedData::ReadObject(const CZURFile& file, int* err) {
    return Guarded(
        err,
        [&]() -> ULONGLONG {
            FileSource src(file);
            const uint64_t start = src.Position();
            // A failed encrypted content information gives 0; with err null the only signs are
            // that result and the thread's last error.
            if (!ReadEnvelope(*this, src)) throw LastErrorFailure{GetLastError()};
            return src.Position() - start;
        },
        []() -> ULONGLONG { return 0; });
}

}  // namespace tarnic
