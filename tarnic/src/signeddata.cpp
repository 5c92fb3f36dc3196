/*
 * Builds and parses the DER/BER form of a CMS ContentInfo that wraps SignedData for SignData.
 * Writing runs ResolveContent to find where the content bytes come from (memory, one file range or
 * joined file segments), then BuildLayout to encode everything before the content (head) and after
 * it (tail), then the content is streamed between them by CopyFileContent or appended from memory.
 * Reading splits the buffer into elements with the ber helpers and fills the fields in SignedData
 * order, handing the digest algorithms, the encapsulated content and the certificate and CRL sets
 * to their own ReadObject_ methods. Read failures travel as Failure or XZURStatus exceptions and
 * end as a Win32 code in *error and SetLastError.
 */
#include <tarnic/signeddata.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include "ber.h"
#include "signeddata_internal.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace tarnic {

namespace sd {

const char kSignedDataOid[] = "1.2.840.113549.1.7.2";
const char kSignedDataAltOid[] = "1.2.840.113549.1.7.26";
const char kDataOid[] = "1.2.840.113549.1.7.1";

namespace {

// Turns dotted object identifier text into a complete OID element (tag, length and value); false
// when the text cannot be encoded.
bool OidTlv(const IdentObj& text, std::vector<BYTE>& out) {
    return ber::EncodeOid(reinterpret_cast<const char*>(text.pbData), text.cbData, out);
}

}  // namespace

// Fills source from object.dataInfo. Without the InFile flag the content is
// encapContent.Parameters, and an empty one leaves source at its default. With InFile the content
// is attached even when it turns out empty. A ToEndOfFile end is replaced by the file size and
// written back into object.dataInfo, so later calls see a fixed end. For segmented files the size
// is the sum of the segment lengths in [start, end), not end - start.
int ResolveContent(SignData& object, ContentSource& source) {
    source = ContentSource();
    const ToSignStruct& info = object.dataInfo;
    if ((info.flags & ToSignStruct::InFile) == 0) {
        const IdentObj& bytes = object.encapContent.Parameters;
        if (bytes.cbData != 0) {
            source.kind = ContentSource::Memory;
            source.memory = bytes.pbData;
            source.size = bytes.cbData;
        }
        return 0;
    }
    if (info.data == nullptr)
        return ZUR_E_NOT_FOUND;
    source.path = static_cast<const char*>(info.data);
    source.attached = true;
    uint64_t fileSize = 0;
    if (ZUR::FileGetSize64(source.path.c_str(), &fileSize, false) != 0 || ZUR::IsDirectory(source.path.c_str()))
        return ZUR_E_NOT_FOUND;
    uint64_t end = info.end;
    if (end == ToSignStruct::ToEndOfFile) {
        end = fileSize;
        object.dataInfo.end = end;
    }
    // start may equal end; that gives size 0 and the kind None below, while attached stays true.
    if (info.start > end || end > fileSize)
        return ZUR_E_RANGE;
    source.start = info.start;
    source.end = end;
    if ((info.flags & ToSignStruct::Segmented) == 0) {
        source.kind = ContentSource::FileRange;
        source.size = end - info.start;
    } else {
        // The written content is the segments joined: measure them first.
        CZURFile in(source.path.c_str(), "rb", false);
        if (!in.IsOpen())
            return ZUR_E_NOT_FOUND;
        ber::FileCursor cursor(in);
        if (cursor.Status() != 0)
            return cursor.Status();
        uint64_t total = 0;
        // The callback only adds up lengths; it returns 0 for every segment.
        int st = cursor.Segments(source.start, source.end, [&total](uint64_t, uint64_t n) {
            total += n;
            return 0;
        });
        if (st != 0)
            return st;
        source.kind = ContentSource::FileSegments;
        source.size = total;
    }
    if (source.size == 0)
        source.kind = ContentSource::None;
    return 0;
}

// Computes lengths from the inside out, since every definite length covers all the headers nested
// in it. head ends with the OCTET STRING header, so the caller writes exactly contentSize bytes
// after it and then tail. For example, with contentSize 300 the OCTET STRING header is 04 82 01 2C
// (4 octets) and the [0] header covers 304 octets, 4 more, so contentHeaders is 8 octets.
int BuildLayout(const SignData& object, uint64_t contentSize, bool attached, std::vector<BYTE>& head,
                std::vector<BYTE>& tail) {
    using ber::Append;
    using ber::EncodeHeader;
    std::vector<BYTE> contentType, eContentType;
    if (!OidTlv(object.contentType, contentType) || !OidTlv(object.encapContent.ObjId, eContentType))
        return ZUR_E_ARGUMENT;

    // The version as an unsigned number: five octets leave room for a sign octet.
    BYTE v[5] = {static_cast<BYTE>(object.version), static_cast<BYTE>(object.version >> 8),
                 static_cast<BYTE>(object.version >> 16), static_cast<BYTE>(object.version >> 24), 0};
    std::vector<BYTE> version = ber::EncodeInteger(v, sizeof(v));

    std::vector<BYTE> algs;
    // Each algorithm is written to DER on its own and the results are concatenated as the content
    // of the SET (tag 17).
    for (const ASNAlgorithmIdentifier& alg : object.digestAlgorithms) {
        int status = 0;
        IdentObj der = alg.WriteData(&status);
        if (status != 0)
            return status;
        Append(algs, der.pbData, der.cbData);
    }
    std::vector<BYTE> digestAlgorithms = EncodeHeader(ASNT_CLASS_UNIVERSAL, true, 17, algs.size());
    Append(digestAlgorithms, algs);

    std::vector<BYTE> contentHeaders;
    // Attached content is written even with size 0, as an empty OCTET STRING inside [0]; memory
    // content of size 0 leaves out eContent, which makes the SignedData detached.
    if (contentSize != 0 || attached) {
        std::vector<BYTE> octets = EncodeHeader(ASNT_CLASS_UNIVERSAL, false, 4, contentSize);
        contentHeaders = EncodeHeader(ASNT_CLASS_CONTEXT, true, 0, octets.size() + contentSize);
        Append(contentHeaders, octets);
    }
    uint64_t encapLength = eContentType.size() + contentHeaders.size() + contentSize;
    std::vector<BYTE> encapHeader = EncodeHeader(ASNT_CLASS_UNIVERSAL, true, 16, encapLength);

    tail.clear();
    // Each item is appended unchanged, so it must already be a complete encoded element. An empty
    // list is left out unless always is set, in which case an empty SET is still written.
    auto wrapList = [&tail](BYTE cls, DWORD tag, const std::list<IdentObj>& list, bool always) {
        uint64_t total = 0;
        for (const IdentObj& item : list)
            total += item.cbData;
        if (list.empty() && !always)
            return;
        Append(tail, EncodeHeader(cls, true, tag, total));
        for (const IdentObj& item : list)
            Append(tail, item.pbData, item.cbData);
    };
    wrapList(ASNT_CLASS_CONTEXT, 0, object.certificates, false);
    wrapList(ASNT_CLASS_CONTEXT, 1, object.crls, false);
    // The signer infos are always written, even when there are none.
    wrapList(ASNT_CLASS_UNIVERSAL, 17, object.signerInfos, true);

    uint64_t signedLength = version.size() + digestAlgorithms.size() + encapHeader.size() + encapLength +
                            tail.size();
    std::vector<BYTE> signedHeader = EncodeHeader(ASNT_CLASS_UNIVERSAL, true, 16, signedLength);
    uint64_t explicitLength = signedHeader.size() + signedLength;
    std::vector<BYTE> explicitHeader = EncodeHeader(ASNT_CLASS_CONTEXT, true, 0, explicitLength);
    uint64_t infoLength = contentType.size() + explicitHeader.size() + explicitLength;

    head = EncodeHeader(ASNT_CLASS_UNIVERSAL, true, 16, infoLength);
    Append(head, contentType);
    Append(head, explicitHeader);
    Append(head, signedHeader);
    Append(head, version);
    Append(head, digestAlgorithms);
    Append(head, encapHeader);
    Append(head, eContentType);
    Append(head, contentHeaders);
    return 0;
}

// Sends the file's content bytes to sink in blocks of at most 4096 bytes. A FileRange is one copy
// of [start, end); any other kind copies each segment that FileCursor::Segments reports in the
// same range. A short read gives ZUR_E_READ and a false return from sink gives ZUR_E_WRITE, both
// stopping the copy of the current range.
int CopyFileContent(CZURFile& in, const ContentSource& source, SinkFn sink, void* context) {
    BYTE block[4096];
    auto copyRange = [&](uint64_t offset, uint64_t size) -> int {
        if (in.Seek(static_cast<long>(offset), SEEK_SET) != 0)
            return ZUR_E_READ;
        while (size > 0) {
            unsigned n = size < sizeof(block) ? static_cast<unsigned>(size) : sizeof(block);
            if (in.Read(block, n) != n)
                return ZUR_E_READ;
            if (!sink(context, block, n))
                return ZUR_E_WRITE;
            size -= n;
        }
        return 0;
    };
    if (source.kind == ContentSource::FileRange)
        return copyRange(source.start, source.end - source.start);
    ber::FileCursor cursor(in);
    if (cursor.Status() != 0)
        return cursor.Status();
    return cursor.Segments(source.start, source.end, copyRange);
}

}  // namespace sd

namespace {

// An empty vector gives a null pointer with size 0.
IdentObj ToIdent(const std::vector<BYTE>& bytes) {
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}

void SetText(IdentObj& target, const char* text) {
    target = text;
}

// True only for a primitive universal tag 6 element whose value decodes to dotted text.
bool ReadOidText(const BYTE* element, size_t size, std::string& text) {
    ber::Header h;
    if (ber::ParseHeader(element, size, h) != 0 || !h.Is(ASNT_CLASS_UNIVERSAL, false, 6))
        return false;
    return ber::DecodeOid(element + h.headerSize, static_cast<size_t>(h.length), text);
}

// SinkFn used by WriteObject: context is the output vector, and the append always succeeds.
bool AppendToVector(void* context, const BYTE* data, size_t size) {
    ber::Append(*static_cast<std::vector<BYTE>*>(context), data, size);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The object

SignData::SignData() : version(1) {
    SetText(contentType, sd::kSignedDataOid);
    SetText(encapContent.ObjId, sd::kDataOid);
}

SignData::SignData(const SignData& other)
    : version(other.version),
      digestAlgorithms(other.digestAlgorithms),
      encapContent(other.encapContent),
      certificates(other.certificates),
      crls(other.crls),
      signerInfos(other.signerInfos),
      contentType(other.contentType),
      dataInfo(other.dataInfo) {
    AdoptPath(other);
}

SignData& SignData::operator=(const SignData& other) {
    if (this != &other) {
        version = other.version;
        digestAlgorithms = other.digestAlgorithms;
        encapContent = other.encapContent;
        certificates = other.certificates;
        crls = other.crls;
        signerInfos = other.signerInfos;
        contentType = other.contentType;
        dataInfo = other.dataInfo;
        // sourceFileName is emptied on assignment, not copied from other.
        sourceFileName.Empty();
        AdoptPath(other);
    }
    return *this;
}

SignData::~SignData() = default;

// Only a dataInfo.data that points into other's own m_contentPath is redirected to this object's
// copy of the string; any other pointer stays as the dataInfo copy left it, shared with other.
void SignData::AdoptPath(const SignData& other) {
    m_contentPath.clear();
    if (other.dataInfo.data != nullptr && other.dataInfo.data == other.m_contentPath.c_str()) {
        m_contentPath = other.m_contentPath;
        dataInfo.data = const_cast<char*>(m_contentPath.c_str());
    }
}

const ToSignStruct& SignData::GetDataInfo() const {
    return dataInfo;
}

// An estimate with a fixed allowance of 4 octets for each header. For example, with no algorithms,
// an ObjId of 9 octets, no parameters and empty lists: 12 + 9 + 4 + 0 + 4 + 4 = 33, plus 4 for
// certificates and 4 for CRLs gives 41.
DWORD SignData::GetDataSize() {
    DWORD size = 12;
    for (const ASNAlgorithmIdentifier& alg : digestAlgorithms)
        size += alg.GetObjectSize();
    size += encapContent.ObjId.cbData + 4 + encapContent.Parameters.cbData + 4 + 4;
    for (const IdentObj& cert : certificates)
        size += cert.cbData + 4;
    size += 4;
    for (const IdentObj& crl : crls)
        size += crl.cbData + 4;
    size += 4;
    for (const IdentObj& signer : signerInfos)
        size += signer.cbData + 4;
    return size;
}

DWORD SignData::GetObjectSize() {
    return contentType.cbData + 4 + GetDataSize();
}

// ---------------------------------------------------------------------------------------
// Writing in memory

IdentObj SignData::WriteObject(int* error) {
    int status = 0;
    CZURString text;
    std::vector<BYTE> out;
    // The single pass lets every failure break out to the shared error handling below; text names
    // the content file when the failure concerns it.
    do {
        sd::ContentSource source;
        status = sd::ResolveContent(*this, source);
        if (status != 0) {
            text = source.path.c_str();
            break;
        }
        std::vector<BYTE> head, tail;
        status = sd::BuildLayout(*this, source.size, source.attached, head, tail);
        if (status != 0)
            break;
        // The result is one buffer with a 32-bit size.
        uint64_t total = head.size() + source.size + tail.size();
        if (total > std::numeric_limits<DWORD>::max()) {
            status = ZUR_E_RANGE;
            break;
        }
        out.reserve(static_cast<size_t>(total));
        out = head;
        if (source.kind == sd::ContentSource::Memory) {
            ber::Append(out, source.memory, static_cast<size_t>(source.size));
        } else if (source.kind != sd::ContentSource::None) {
            CZURFile in(source.path.c_str(), "rb", false);
            // Status 4 stands for a content file that cannot be opened.
            status = in.IsOpen() ? sd::CopyFileContent(in, source, AppendToVector, &out) : 4;
            if (status != 0) {
                text = source.path.c_str();
                break;
            }
        }
        ber::Append(out, tail);
    } while (false);

    // Without an error pointer the failure is thrown, carrying the file path or else the function
    // name; with one, the status becomes a Win32 code and an empty IdentObj is returned.
    if (status != 0) {
        if (error == nullptr)
            throw XZURStatus(status, text.IsEmpty() ? "SignData::WriteObject" : static_cast<const char*>(text),
                             true);
        *error = static_cast<int>(ZUR::StatusToWin32(status));
        return IdentObj();
    }
    return ToIdent(out);
}

// ---------------------------------------------------------------------------------------
// Reading from memory

namespace {

// A SignedData version other than 1 or 3.
constexpr DWORD kCodeBadVersion = 0x80340004u;

using sd::Check;
using sd::Fail;
using sd::Failure;

// Span offsets are relative to p, the start of the element they were split from.
IdentObj Slice(const BYTE* p, const ber::Span& s) {
    return IdentObj(p + s.offset, static_cast<DWORD>(s.size));
}

}  // namespace

// Parses each element inside the algorithm list as an AlgorithmIdentifier. On a failure the
// algorithms read before it stay in digestAlgorithms.
DWORD SignData::ReadObject_AlgList(const IdentObj& element) {
    digestAlgorithms.clear();
    std::vector<ber::Span> items;
    int status = ber::SplitElement(element.pbData, element.cbData, items);
    if (status != 0)
        return ZUR::StatusToWin32(status);
    for (const ber::Span& s : items) {
        ASNAlgorithmIdentifier alg;
        status = 0;
        alg.ReadData(element.pbData + s.offset, static_cast<DWORD>(s.size), &status);
        if (status != 0)
            return ZUR::StatusToWin32(status);
        digestAlgorithms.push_back(alg);
    }
    return 0;
}

// The first element must be a primitive OID; a second one is taken either as a bare OCTET STRING
// or as [0] holding exactly one OCTET STRING. With only the type present, Parameters is left as it
// was; ReadObject clears it beforehand. ObjId is set before the content is checked, so it changes
// even if the content is rejected.
DWORD SignData::ReadObject_EncapsContentInfo(const IdentObj& element) {
    const BYTE* p = element.pbData;
    std::vector<ber::Span> items;
    int status = ber::SplitElement(p, element.cbData, items);
    if (status != 0)
        return ZUR::StatusToWin32(status);
    // The content type and at most the content.
    if (items.empty() || items.size() > 2)
        return CRYPT_E_ASN1_CORRUPT;
    std::string type;
    ber::Header h;
    status = ber::ParseHeader(p + items[0].offset, static_cast<size_t>(items[0].size), h);
    if (status != 0)
        return ZUR::StatusToWin32(status);
    if (h.tag != 6 || h.constructed)
        return CRYPT_E_ASN1_BADTAG;
    if (!ReadOidText(p + items[0].offset, static_cast<size_t>(items[0].size), type))
        return CRYPT_E_ASN1_CORRUPT;
    SetText(encapContent.ObjId, type.c_str());

    for (size_t i = 1; i < items.size(); ++i) {
        const BYTE* e = p + items[i].offset;
        size_t n = static_cast<size_t>(items[i].size);
        status = ber::ParseHeader(e, n, h);
        if (status != 0)
            return ZUR::StatusToWin32(status);
        const BYTE* octets = nullptr;
        size_t octetsSize = 0;
        if (h.cls == ASNT_CLASS_UNIVERSAL && h.tag == 4) {
            octets = e;
            octetsSize = n;
        } else if (h.cls == ASNT_CLASS_CONTEXT && h.tag == 0) {
            std::vector<ber::Span> inner;
            status = ber::SplitElement(e, n, inner);
            if (status != 0)
                return ZUR::StatusToWin32(status);
            ber::Header ih;
            if (inner.empty() || ber::ParseHeader(e + inner[0].offset, static_cast<size_t>(inner[0].size), ih) != 0 ||
                ih.cls != ASNT_CLASS_UNIVERSAL || ih.tag != 4)
                return CRYPT_E_ASN1_BADTAG;
            // The wrapper holds the content alone: whatever followed it would pass unsigned.
            if (inner.size() != 1)
                return CRYPT_E_ASN1_CORRUPT;
            octets = e + inner[0].offset;
            octetsSize = static_cast<size_t>(inner[0].size);
        } else {
            return CRYPT_E_ASN1_BADTAG;
        }
        std::vector<BYTE> content;
        status = ber::OctetStringContent(octets, octetsSize, content);
        if (status != 0)
            return ZUR::StatusToWin32(status);
        encapContent.Parameters = ToIdent(content);
    }
    return 0;
}

namespace {

// The elements of a [tag] IMPLICIT SET OF (certificates or CRLs), zero-length ones included.
DWORD ReadImplicitSet(const IdentObj& element, DWORD tag, std::list<IdentObj>& list) {
    // The list is emptied first, so a tag mismatch or split failure leaves it empty.
    list.clear();
    ber::Header h;
    int status = ber::ParseHeader(element.pbData, element.cbData, h);
    if (status != 0)
        return ZUR::StatusToWin32(status);
    if (h.cls != ASNT_CLASS_CONTEXT || h.tag != tag)
        return CRYPT_E_ASN1_BADTAG;
    std::vector<ber::Span> items;
    status = ber::SplitElement(element.pbData, element.cbData, items);
    if (status != 0)
        return ZUR::StatusToWin32(status);
    for (const ber::Span& s : items)
        list.push_back(Slice(element.pbData, s));
    return 0;
}

}  // namespace

DWORD SignData::ReadObject_CertificateSet(const IdentObj& element) {
    return ReadImplicitSet(element, 0, certificates);
}

DWORD SignData::ReadObject_CRLList(const IdentObj& element) {
    return ReadImplicitSet(element, 1, crls);
}

// Clears what it fills before parsing, so nothing from an earlier object survives, and keeps only
// dataInfo.reserved. On failure the fields hold whatever was read up to that point, and the code
// goes to *error and SetLastError.
bool SignData::ReadObject(const BYTE* data, DWORD size, int* error) {
    if (error != nullptr)
        *error = 0;
    DWORD code = 0;
    try {
        // What the input lacks must not survive from before.
        digestAlgorithms.clear();
        certificates.clear();
        crls.clear();
        signerInfos.clear();
        encapContent.Parameters.Clear();
        DWORD reserved = dataInfo.reserved;
        dataInfo = ToSignStruct();
        dataInfo.reserved = reserved;
        m_contentPath.clear();

        // The ContentInfo fills the buffer: bytes after it are covered by no signature.
        std::vector<ber::Span> info;
        uint64_t total = 0;
        // total is the number of bytes the ContentInfo spans; the check requires exactly two inner
        // elements (contentType and [0]) and no trailing bytes.
        Check(ber::SplitElement(data, size, info, &total));
        if (info.size() != 2 || total != size)
            Fail(CRYPT_E_ASN1_CORRUPT);
        ber::Header h;
        const BYTE* e = data + info[0].offset;
        Check(ber::ParseHeader(e, static_cast<size_t>(info[0].size), h));
        if (h.tag != 6 || h.constructed)
            Fail(CRYPT_E_ASN1_BADTAG);
        std::string type;
        if (!ReadOidText(e, static_cast<size_t>(info[0].size), type) || type != sd::kSignedDataOid)
            Fail(CRYPT_E_ASN1_CORRUPT);

        e = data + info[1].offset;
        Check(ber::ParseHeader(e, static_cast<size_t>(info[1].size), h));
        if (h.cls != ASNT_CLASS_CONTEXT)
            Fail(CRYPT_E_ASN1_CORRUPT);
        std::vector<ber::Span> wrapped;
        Check(ber::SplitElement(e, static_cast<size_t>(info[1].size), wrapped));
        if (wrapped.size() != 1)
            Fail(CRYPT_E_ASN1_CORRUPT);
        const BYTE* sdp = e + wrapped[0].offset;
        size_t sdn = static_cast<size_t>(wrapped[0].size);
        std::vector<ber::Span> items;
        Check(ber::SplitElement(sdp, sdn, items));
        // At least version, digestAlgorithms, encapContentInfo and signerInfos.
        if (items.size() < 4)
            Fail(CRYPT_E_ASN1_CORRUPT);

        // version
        const BYTE* ve = sdp + items[0].offset;
        Check(ber::ParseHeader(ve, static_cast<size_t>(items[0].size), h));
        if (h.tag != 2 || h.constructed)
            Fail(CRYPT_E_ASN1_BADTAG);
        // The version octets are read big-endian, 1 to 4 of them: 02 01 03 gives v = 3, and only 1
        // or 3 are accepted.
        if (h.length == 0 || h.length > 4)
            Fail(CRYPT_E_ASN1_CORRUPT);
        DWORD v = 0;
        for (uint64_t i = 0; i < h.length; ++i)
            v = (v << 8) | ve[h.headerSize + i];
        if (v != 1 && v != 3)
            Fail(kCodeBadVersion);
        version = v;

        DWORD c = ReadObject_AlgList(Slice(sdp, items[1]));
        if (c != 0)
            Fail(c);
        c = ReadObject_EncapsContentInfo(Slice(sdp, items[2]));
        if (c != 0)
            Fail(c);

        // The optional [0] certificates and [1] CRLs are taken in that order. A missing tag moves
        // on to the next tag without advancing next. For version, algorithms, encapContentInfo,
        // [1], signers, tag 0 misses, tag 1 takes item 3 and next becomes 4. A [1] placed before
        // [0] leaves [0] unread, and the count check below rejects it.
        size_t next = 3;
        for (DWORD tag = 0; tag < 2 && next < items.size(); ++tag) {
            Check(ber::ParseHeader(sdp + items[next].offset, static_cast<size_t>(items[next].size), h));
            if (h.cls != ASNT_CLASS_CONTEXT || h.tag != tag)
                continue;
            c = tag == 0 ? ReadObject_CertificateSet(Slice(sdp, items[next]))
                         : ReadObject_CRLList(Slice(sdp, items[next]));
            if (c != 0)
                Fail(c);
            ++next;
        }
        // The signer infos end the SignedData.
        if (next + 1 != items.size())
            Fail(CRYPT_E_ASN1_CORRUPT);
        std::vector<ber::Span> signers;
        const BYTE* se = sdp + items[next].offset;
        // Every element inside the last item becomes one signerInfos entry, sliced from the input
        // buffer.
        Check(ber::SplitElement(se, static_cast<size_t>(items[next].size), signers));
        for (const ber::Span& s : signers)
            signerInfos.push_back(Slice(se, s));
    } catch (const Failure& f) {
        code = f.code;
    } catch (const XZURStatus& x) {
        code = ZUR::StatusToWin32(x.GetStatus());
    }
    if (code != 0) {
        if (error != nullptr)
            *error = static_cast<int>(code);
        SetLastError(code);
        return false;
    }
    return true;
}

}  // namespace tarnic
