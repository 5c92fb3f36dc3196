/*
 * Reads and writes the constructed SEQUENCE and SET encodings of the asnt layer, from memory
 * buffers or from a CZURFile, and the AlgorithmIdentifier record CASNTIdData built on them.
 * Readers parse the outer header, find where the content starts and ends, and cut the content into
 * one IdentObj per child element with SplitContent. The file readers first copy the whole content
 * into one buffer, so the same in-memory split applies. Writers sum the children's sizes, let
 * PutSequenceHeader allocate the header plus room for the content, and copy the children behind
 * it. Failures follow one rule: they are stored into *err when it is given and raised otherwise.
 */
#include <asnt/sequence.h>

#include <asnt/record.h>

#include "internal.h"
#include "wire.h"

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <cstring>

using namespace asnt_internal;

namespace {

// Source names handed to Raise, so a raised status shows which entry point failed. kPutSource is
// shared by the sequence writers and CASNTIdData::WriteData.
const char kGetSource[] = "ASNTGetSequence";
const char kPutSource[] = "ASNTPutSequence";
const char kIdSource[] = "CASNTIdData::ReadData";

// Stores a failure in *err, or raises it without err; success leaves *err alone.
void Fail(int status, int* err, const char* source) {
    if (err)
        *err = status;
    else
        Raise(status, source);
}

// Lists the elements of content[0..size), which holds no end-of-contents octets of its own.
int SplitContent(const BYTE* content, DWORD size, std::list<IdentObj>& items) {
    DWORD pos = 0;
    while (pos < size) {
        Header h;
        int status = ParseHeader(content + pos, size - pos, h);
        if (status != 0)
            return status;
        // End-of-contents octets inside the content would cut the list short, so they are rejected
        // instead of ending the walk. Callers strip the closing pair of an indefinite content
        // before calling.
        if (IsEndOfContents(h))
            return ZUR_E_CORRUPT;
        // The extent counts a child's own header and, for indefinite forms, its closing octets, so
        // pos lands on the next sibling. Example: the children 02 01 05 and 04 00 have extents 3
        // and 2, and pos goes 0, 3, 5.
        const DWORD extent = ElementExtent(content + pos, size - pos, h, status);
        if (status != 0)
            return status;
        // Each item holds the full encoding of one child, header included.
        items.emplace_back(content + pos, extent);
        pos += extent;
    }
    return 0;
}

// The bounds of the constructed element at data: its header length, the length of its content
// without closing octets, and the whole element's size.
int ConstructedBounds(const BYTE* data, DWORD size, Header& h, DWORD& contentLength,
                      DWORD& extent) {
    int status = ParseHeader(data, size, h);
    if (status != 0)
        return status;
    if (!h.info.bConstructed)
        return ZUR_E_BADTAG;
    extent = ElementExtent(data, size, h, status);
    if (status != 0)
        return status;
    // For an indefinite length the extent counts the two closing zero octets, which are taken off
    // so that the content ends before them. Example: 30 80 02 01 05 00 00 has extent 7 and header
    // 2, giving content 7 - 2 - 2 = 3.
    contentLength = extent - h.headerLength - (h.indefiniteForm ? 2 : 0);
    return 0;
}

}  // namespace

// Returns the byte count of the whole element in data, or 0 on failure. The children are appended
// after any entries already in out; unlike the file overload, this overload does not clear out.
DWORD ASNTGetSequence(std::list<IdentObj>* out, const BYTE* data, DWORD size, int* err) {
    if (err)
        *err = 0;
    if (!out) {
        Fail(ZUR_E_ARGUMENT, err, kGetSource);
        return 0;
    }
    Header h;
    DWORD contentLength = 0;
    DWORD extent = 0;
    int status = ConstructedBounds(data, size, h, contentLength, extent);
    // Children are gathered in a separate list and spliced in only on success, so a failing parse
    // leaves out untouched.
    std::list<IdentObj> items;
    if (status == 0)
        status = SplitContent(data + h.headerLength, contentLength, items);
    if (status != 0) {
        Fail(status, err, kGetSource);
        return 0;
    }
    out->splice(out->end(), items);
    return extent;
}

// Reads one constructed element from the file's current position and returns its byte count. out
// is cleared first and stays empty on any failure.
DWORD ASNTGetSequence(std::list<IdentObj>* out, CZURFile& file, int* err) {
    if (err)
        *err = 0;
    if (!out) {
        Fail(ZUR_E_ARGUMENT, err, kGetSource);
        return 0;
    }
    out->clear();
    int status = 0;
    DWORD result = 0;
    try {
        Header h;
        // An exhausted file is reported as a range error rather than as a header parse failure.
        status = FileRemaining(file) == 0 ? ZUR_E_RANGE : ReadFileHeader(file, h);
        if (status == 0 && !h.info.bConstructed)
            status = ZUR_E_BADTAG;
        uint64_t contentLength = 0;
        if (status == 0) {
            if (h.info.dwLength == ASNT_LENGTH_INDEFINITE) {
                bool closed = false;
                // The measured length keeps the closing pair, since the split below removes two
                // bytes from it and the returned size counts them.
                contentLength = MeasureIndefiniteFile(file, true, closed);
                if (!closed)
                    status = ZUR_E_CORRUPT;
            } else {
                contentLength = h.info.dwLength;
                // Checked before anything is allocated: the content must be in the file.
                if (contentLength > FileRemaining(file))
                    status = ZUR_E_READ;
            }
        }
        // The element's total size is returned as a DWORD, so header plus content must fit in 32
        // bits.
        if (status == 0 && h.headerLength + contentLength > 0xFFFFFFFFull)
            status = ZUR_E_RANGE;
        if (status == 0) {
            IdentObj content;
            content.Alloc(static_cast<DWORD>(contentLength));
            if (file.Read(content.pbData, content.cbData) != content.cbData) {
                status = ZUR_E_READ;
            } else {
                // The same split as in memory: the closing octets of an indefinite content
                // end it, and nowhere else may end-of-contents octets stand.
                const DWORD closing = h.info.dwLength == ASNT_LENGTH_INDEFINITE ? 2 : 0;
                std::list<IdentObj> items;
                status = SplitContent(content.pbData, content.cbData - closing, items);
                if (status == 0)
                    out->swap(items);
            }
            result = h.headerLength + content.cbData;
        }
    } catch (const XZURStatus& e) {
        if (!err)
            throw;
        status = e.GetStatus() != 0 ? e.GetStatus() : ZUR_E_READ;
    }
    if (status != 0) {
        out->clear();
        Fail(status, err, kGetSource);
        return 0;
    }
    return result;
}

// Splits a run of consecutive elements, such as an extracted content, into one IdentObj each and
// returns a status instead of raising. Unlike SplitContent, it accepts one end-of-contents pair,
// but only as the final two bytes.
int ASNTGetItems(std::list<IdentObj>* out, const BYTE* data, DWORD size) {
    if (!out)
        return ZUR_E_ARGUMENT;
    out->clear();
    std::list<IdentObj> items;
    DWORD pos = 0;
    while (pos < size) {
        Header h;
        int status = ParseHeader(data + pos, size - pos, h);
        if (status != 0)
            return status;
        if (IsEndOfContents(h)) {
            // Closes an indefinite content: nothing may follow it.
            if (size - pos != 2)
                return ZUR_E_CORRUPT;
            break;
        }
        const DWORD extent = ElementExtent(data + pos, size - pos, h, status);
        // Any extent failure is reported as corrupt, whatever status ElementExtent gave.
        if (status != 0)
            return ZUR_E_CORRUPT;
        items.emplace_back(data + pos, extent);
        pos += extent;
    }
    // out changes only when the whole walk succeeded.
    out->swap(items);
    return 0;
}

namespace {

// Builds the identifier and definite length of a universal constructed SEQUENCE or SET of
// contentLength bytes. When content is non-null, the buffer also reserves contentLength bytes
// after the header for the caller to fill; when it is null, only the header is returned. An empty
// IdentObj signals failure. Example: 5 content bytes give 2 header bytes plus 5 reserved bytes, 7
// in all.
IdentObj PutSequenceHeader(unsigned long long contentLength, DWORD tag, int* err,
                           const BYTE* content) {
    if (tag != ASNT_TAG_SEQUENCE && tag != ASNT_TAG_SET) {
        Fail(ZUR_E_ARGUMENT, err, kPutSource);
        return IdentObj();
    }
    // ASNT_LENGTH_INDEFINITE is the marker value, so no length at or above it can be written in
    // definite form.
    if (contentLength >= ASNT_LENGTH_INDEFINITE) {
        Fail(ZUR_E_RANGE, err, kPutSource);
        return IdentObj();
    }
    const DWORD length = static_cast<DWORD>(contentLength);
    // The header counts one identifier octet plus the octets LengthSize gives for the definite
    // length.
    const DWORD headerLength = 1 + wire::LengthSize(length);
    const unsigned long long total = headerLength + (content ? contentLength : 0);
    if (total > 0xFFFFFFFFull) {
        Fail(ZUR_E_RANGE, err, kPutSource);
        return IdentObj();
    }
    IdentObj out;
    out.Alloc(static_cast<DWORD>(total));
    BYTE* p = out.pbData;
    p += wire::PutIdentifier(p, ASNT_CLASS_UNIVERSAL, ASNT_CONSTRUCTED, tag);
    wire::PutLength(p, length);
    // *err is cleared only here on success; failures were already reported through Fail.
    if (err)
        *err = 0;
    return out;
}

}  // namespace

// Concatenates already encoded elements under one SEQUENCE or SET header. kAny is only a non-null
// marker that asks PutSequenceHeader to reserve room for the content; its value is never copied.
IdentObj ASNTPutSequence(const std::list<IdentObj>& elements, DWORD tag, int* err) {
    unsigned long long sum = 0;
    for (const IdentObj& e : elements)
        sum += e.cbData;
    static const BYTE kAny = 0;
    IdentObj out = PutSequenceHeader(sum, tag, err, &kAny);
    // A zero-size result means the header could not be built, and the error has already been
    // reported.
    if (!out.cbData)
        return out;
    // The content starts where the header ends, which is the total size minus the content sum.
    BYTE* p = out.pbData + (out.cbData - sum);
    for (const IdentObj& e : elements) {
        // memcpy is skipped for empty elements, so their pbData is never read.
        if (e.cbData)
            std::memcpy(p, e.pbData, e.cbData);
        p += e.cbData;
    }
    return out;
}

// Builds only the header for a sequence whose children have the given sizes, for callers that
// write the children themselves. No room is reserved for the content.
IdentObj ASNTPutSequence(const std::list<DWORD>& sizes, DWORD tag, int* err) {
    unsigned long long sum = 0;
    for (DWORD s : sizes)
        sum += s;
    return PutSequenceHeader(sum, tag, err, nullptr);
}

// ---------------------------------------------------------------------------------------------
// CASNTIdData

namespace {

// Object identifier and parameters from the content of an AlgorithmIdentifier.
int ParseAlgorithmContent(const BYTE* content, DWORD length, IdentObj& oid, IdentObj& params) {
    CASNTBaseRecord record;
    int status = 0;
    // The first element must be an OBJECT IDENTIFIER. n is its encoded size, so whatever follows
    // starts at content + n.
    const DWORD n = record.Read(content, length, &status);
    if (status != 0)
        return status;
    if (record.GetInfo().dwTag != ASNT_TAG_OBJECT_IDENTIFIER)
        return ZUR_E_CORRUPT;
    IdentObj text = record.GetValue(&status);
    if (status != 0)
        return status;
    IdentObj parameters;
    // Parameters are optional. An explicit NULL counts as absent and leaves params empty, while
    // any other element is kept whole, header included. Anything after that first parameter
    // element is ignored.
    if (n < length) {
        Header h;
        status = ParseHeader(content + n, length - n, h);
        if (status != 0)
            return status;
        if (IsEndOfContents(h))
            return ZUR_E_CORRUPT;
        if (h.info.dwTag != ASNT_TAG_NULL) {
            const DWORD extent = ElementExtent(content + n, length - n, h, status);
            if (status != 0)
                return status;
            parameters.Assign(content + n, extent);
        }
    }
    // The outputs are assigned only after everything has parsed, so a failure leaves ObjId and
    // Parameters as they were.
    oid = text;
    params = parameters;
    return 0;
}

}  // namespace

CASNTIdData::CASNTIdData() = default;

CASNTIdData::CASNTIdData(const CASNTIdData& other) = default;

CASNTIdData& CASNTIdData::operator=(const CASNTIdData& other) = default;

CASNTIdData::~CASNTIdData() = default;

bool CASNTIdData::operator==(const CASNTIdData& other) const {
    return ObjId == other.ObjId && Parameters == other.Parameters;
}

// Orders by identifier first and then by parameters, using IdentObj's own comparisons.
bool CASNTIdData::operator<(const CASNTIdData& other) const {
    if (ObjId != other.ObjId)
        return ObjId < other.ObjId;
    return Parameters < other.Parameters;
}

// Parses an AlgorithmIdentifier SEQUENCE from data into ObjId and Parameters, and returns the
// element's size or 0 on failure.
DWORD CASNTIdData::ReadData(const BYTE* data, DWORD size, int* err) {
    Header h;
    DWORD contentLength = 0;
    DWORD extent = 0;
    int status = ParseHeader(data, size, h);
    // Any tag other than a constructed SEQUENCE is reported as corrupt, not as a bad tag.
    if (status == 0 && (h.info.dwTag != ASNT_TAG_SEQUENCE || !h.info.bConstructed))
        status = ZUR_E_CORRUPT;
    if (status == 0)
        status = ConstructedBounds(data, size, h, contentLength, extent);
    if (status == 0)
        status = ParseAlgorithmContent(data + h.headerLength, contentLength, ObjId, Parameters);
    if (status != 0) {
        Fail(status, err, kIdSource);
        return 0;
    }
    return extent;
}

// The file counterpart of the memory reader. It copies the content into a buffer, then parses it
// the same way.
DWORD CASNTIdData::ReadData(CZURFile& file, int* err) {
    int status = 0;
    DWORD result = 0;
    try {
        Header h;
        status = FileRemaining(file) == 0 ? ZUR_E_RANGE : ReadFileHeader(file, h);
        if (status == 0 && (h.info.dwTag != ASNT_TAG_SEQUENCE || !h.info.bConstructed))
            status = ZUR_E_CORRUPT;
        uint64_t contentLength = 0;
        bool indefinite = false;
        if (status == 0) {
            if (h.info.dwLength == ASNT_LENGTH_INDEFINITE) {
                indefinite = true;
                bool closed = false;
                contentLength = MeasureIndefiniteFile(file, h.info.bConstructed != 0, closed);
                // An indefinite content must hold at least its two closing octets, which are
                // dropped before parsing.
                if (!closed || contentLength < 2)
                    status = ZUR_E_CORRUPT;
            } else {
                contentLength = h.info.dwLength;
                if (contentLength > FileRemaining(file))
                    status = ZUR_E_READ;
            }
        }
        if (status == 0 && h.headerLength + contentLength > 0xFFFFFFFFull)
            status = ZUR_E_RANGE;
        if (status == 0) {
            IdentObj content;
            content.Alloc(static_cast<DWORD>(contentLength));
            if (file.Read(content.pbData, content.cbData) != content.cbData)
                status = ZUR_E_READ;
            else
                status = ParseAlgorithmContent(content.pbData,
                                               content.cbData - (indefinite ? 2 : 0), ObjId,
                                               Parameters);
            result = h.headerLength + content.cbData;
        }
    } catch (const XZURStatus& e) {
        if (!err)
            throw;
        status = e.GetStatus() != 0 ? e.GetStatus() : ZUR_E_READ;
    }
    if (status != 0) {
        Fail(status, err, kIdSource);
        return 0;
    }
    return result;
}

// Encodes the identifier as an OBJECT IDENTIFIER, followed by the parameters or by a NULL element
// when there are none, all inside a SEQUENCE. kNoBytes keeps the value pointer non-null for an
// empty ObjId, so ASNTPutValue attempts the encoding, fails on the empty text, and the failure
// becomes ZUR_E_VALUE.
IdentObj CASNTIdData::WriteData(int* err) const {
    static const BYTE kNoBytes[1] = {0};
    ASNT_ASN_STRUCT_INFO info{};
    info.dwTag = ASNT_TAG_OBJECT_IDENTIFIER;
    std::list<IdentObj> elements;
    elements.push_back(ASNTPutValue(info, ObjId.cbData ? ObjId.pbData : kNoBytes, ObjId.cbData));
    if (!elements.back().cbData) {
        Fail(ZUR_E_VALUE, err, kPutSource);
        return IdentObj();
    }
    if (Parameters.cbData) {
        // Parameters are copied as a complete encoded element, header included.
        elements.push_back(Parameters);
    } else {
        // The tag number followed by a zero length is the whole universal NULL encoding.
        static const BYTE kNull[2] = {ASNT_TAG_NULL, 0};
        elements.emplace_back(kNull, 2);
    }
    int status = 0;
    IdentObj out = ASNTPutSequence(elements, ASNT_TAG_SEQUENCE, &status);
    if (status != 0) {
        Fail(status, err, kPutSource);
        return IdentObj();
    }
    return out;
}

// Measures the record by encoding it in full. Errors are not raised; they yield 0.
DWORD CASNTIdData::GetObjectSize() const {
    int status = 0;
    return WriteData(&status).cbData;
}

ASNAlgorithmIdentifier::ASNAlgorithmIdentifier() = default;

// A null oid leaves ObjId empty.
ASNAlgorithmIdentifier::ASNAlgorithmIdentifier(const char* oid) {
    if (oid)
        ObjId = oid;
}

ASNAlgorithmIdentifier::~ASNAlgorithmIdentifier() = default;

// ---------------------------------------------------------------------------------------------
// CASNPublicKeyInfo

CASNPublicKeyInfo::CASNPublicKeyInfo() = default;

// Delegates to the assignment below.
CASNPublicKeyInfo::CASNPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info) {
    *this = info;
}

// Copies the algorithm identifier string, the encoded parameters and the key bytes. A null
// identifier clears ObjId, so an earlier value does not remain.
CASNPublicKeyInfo& CASNPublicKeyInfo::operator=(const CERT_PUBLIC_KEY_INFO& info) {
    if (info.Algorithm.pszObjId)
        Algorithm.ObjId = info.Algorithm.pszObjId;
    else
        Algorithm.ObjId.Clear();
    Algorithm.Parameters = info.Algorithm.Parameters;
    PublicKey.Assign(info.PublicKey.pbData, info.PublicKey.cbData);
    return *this;
}

CASNPublicKeyInfo::~CASNPublicKeyInfo() = default;
