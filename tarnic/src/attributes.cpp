/*
 * Encodes and decodes BER attributes. An Attribute is a SEQUENCE holding an OID and one already
 * encoded element of values. OneAttributesSet keeps those values as separate elements and wraps
 * them in a universal SET. AttributesList holds OneAttributesSet objects and wraps them in a SET
 * whose class and tag are taken from its fields. Reading runs top-down: the list splits its
 * element into items, each set reads an Attribute and splits its values, and keeps the bytes it
 * read so that an unchanged set is written back exactly. Failures are Win32 codes stored in the
 * error pointer when one is given, else in the thread's last error.
 */
#include <tarnic/attributes.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include "ber.h"

#include <vector>

namespace tarnic {

namespace {

// The one empty value handed out for indexes past the end.
const IdentObj& EmptyValue() {
    // A function-local static, so every out-of-range index gets a reference to the same empty
    // object.
    static const IdentObj empty;
    return empty;
}

IdentObj ToIdent(const std::vector<BYTE>& bytes) {
    // An empty vector gives a null pointer with size 0.
    return IdentObj(bytes.empty() ? nullptr : bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Stores a failure: in *error when given, else in the thread's last error.
void Report(int* error, DWORD code) {
    if (error != nullptr)
        *error = static_cast<int>(code);
    else
        SetLastError(code);
}

void ReportStatus(int* error, int status) {
    Report(error, ZUR::StatusToWin32(status));
}

// SET or [n] IMPLICIT SET around the given complete encodings, in order.
IdentObj WrapElements(BYTE cls, DWORD tag, const std::vector<const IdentObj*>& items) {
    // The total is summed first because the definite-length header comes before the contents. For
    // example, items of 5 and 7 octets give a header with length 12, followed by those 12 octets.
    uint64_t total = 0;
    for (const IdentObj* item : items)
        total += item->cbData;
    std::vector<BYTE> out = ber::EncodeHeader(cls, true, tag, total);
    for (const IdentObj* item : items)
        ber::Append(out, item->pbData, item->cbData);
    return ToIdent(out);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Attribute

Attribute::Attribute() = default;
Attribute::Attribute(const Attribute& other) = default;
Attribute& Attribute::operator=(const Attribute& other) = default;
Attribute::~Attribute() = default;

IdentObj Attribute::WriteData(int* error) const {
    std::vector<BYTE> oid;
    // An attrType that cannot be encoded as an OID fails with ZUR_E_ARGUMENT. The values are
    // appended unchecked after the OID inside a universal SEQUENCE (tag 16).
    if (!ber::EncodeOid(attrType, static_cast<size_t>(attrType.GetLength()), oid)) {
        ReportStatus(error, ZUR_E_ARGUMENT);
        return IdentObj();
    }
    std::vector<BYTE> content = oid;
    ber::Append(content, values.pbData, values.cbData);
    if (error != nullptr)
        *error = 0;
    return ToIdent(ber::EncodeTlv(ASNT_CLASS_UNIVERSAL, true, 16, content.data(), content.size()));
}

// Reads SEQUENCE { OID, element } from the start of data. consumed advances only past parts that
// were read completely. On failure it is returned when an error pointer is given, and 0 is
// returned without one. Elements after the values inside the SEQUENCE are neither checked nor
// counted.
DWORD Attribute::ReadData(const BYTE* data, DWORD size, int* error) {
    DWORD consumed = 0;
    int status = 0;
    DWORD code = 0;
    do {
        ber::Header seq;
        uint64_t whole = 0;
        status = ber::ElementSize(data, size, whole, &seq);
        if (status != 0)
            break;
        if (seq.tag != 16 || !seq.constructed) {
            code = CRYPT_E_ASN1_CORRUPT;
            break;
        }
        // The SEQUENCE's content, without the end-of-contents octets of an indefinite form.
        size_t end = static_cast<size_t>(whole) - (seq.indefinite ? 2 : 0);
        size_t pos = seq.headerSize;
        consumed = static_cast<DWORD>(pos);

        ber::Header oid;
        uint64_t oidSize = 0;
        status = ber::ElementSize(data + pos, end - pos, oidSize, &oid);
        if (status != 0)
            break;
        std::string text;
        // The OID element must be universal, primitive, tag 6, and its contents must decode to
        // text.
        if (oid.tag != 6 || oid.constructed || oid.cls != ASNT_CLASS_UNIVERSAL ||
            !ber::DecodeOid(data + pos + oid.headerSize, static_cast<size_t>(oid.length), text)) {
            code = CRYPT_E_ASN1_CORRUPT;
            break;
        }
        attrType = CZURString(text.c_str());
        pos += static_cast<size_t>(oidSize);
        consumed = static_cast<DWORD>(pos);

        uint64_t valuesSize = 0;
        status = ber::ElementSize(data + pos, end - pos, valuesSize);
        if (status != 0)
            break;
        // values takes the whole next element, whatever its tag.
        values = IdentObj(data + pos, static_cast<DWORD>(valuesSize));
        pos += static_cast<size_t>(valuesSize);
        consumed = static_cast<DWORD>(pos);
    } while (false);

    if (status != 0)
        code = ZUR::StatusToWin32(status);
    if (code != 0) {
        Report(error, code);
        return error != nullptr ? consumed : 0;
    }
    if (error != nullptr)
        *error = 0;
    return consumed;
}

// ---------------------------------------------------------------------------------------
// OneAttributesSet

OneAttributesSet::OneAttributesSet() : m_modified(false) {}
OneAttributesSet::OneAttributesSet(const OneAttributesSet& other) = default;
OneAttributesSet& OneAttributesSet::operator=(const OneAttributesSet& other) = default;
OneAttributesSet::~OneAttributesSet() = default;

const CZURString& OneAttributesSet::getAttrOID() const {
    return m_type;
}

void OneAttributesSet::setAttrOID(const CZURString& oid) {
    m_type = oid;
    m_modified = true;
}

void OneAttributesSet::setModified() {
    m_modified = true;
}

unsigned OneAttributesSet::getEntryCount() const {
    return static_cast<unsigned>(m_values.size());
}

// Counts down through the values. An index at or past the count gets the shared empty value
// instead of a failure.
const IdentObj& OneAttributesSet::getEntry(unsigned index) const {
    for (const IdentObj& value : m_values) {
        if (index-- == 0)
            return value;
    }
    return EmptyValue();
}

void OneAttributesSet::pushBackEntry(const IdentObj& value) {
    m_values.push_back(value);
    m_modified = true;
}

IdentObj OneAttributesSet::WriteData(int* error) const {
    // The cached bytes are returned only when a successful ReadData stored them and nothing has
    // marked the set modified since. A set that was built by hand has no cache, so it is encoded.
    if (!m_modified && m_cached.cbData != 0) {
        if (error != nullptr)
            *error = 0;
        return m_cached;
    }
    // Several values are written one element each, in list order; reading gives them back
    // in that order.
    std::vector<const IdentObj*> items;
    for (const IdentObj& value : m_values)
        items.push_back(&value);
    Attribute attribute;
    attribute.attrType = m_type;
    // Universal tag 17 is SET.
    attribute.values = WrapElements(ASNT_CLASS_UNIVERSAL, 17, items);
    int code = 0;
    IdentObj result = attribute.WriteData(&code);
    // Unlike Report, this sets the last error and *error together.
    if (code != 0)
        SetLastError(static_cast<DWORD>(code));
    if (error != nullptr)
        *error = code;
    return result;
}

DWORD OneAttributesSet::ReadData(const BYTE* data, DWORD size, int* error) {
    // The values are cleared before reading, so a failed read leaves the set empty while m_type
    // keeps its earlier value.
    m_values.clear();
    Attribute attribute;
    int code = 0;
    // The consumed count is ignored; only the error code is used.
    attribute.ReadData(data, size, &code);
    DWORD result = static_cast<DWORD>(code);
    if (code == 0 && attribute.values.cbData != 0) {
        std::vector<ber::Span> items;
        int status = ber::SplitElement(attribute.values.pbData, attribute.values.cbData, items);
        if (status != 0) {
            result = ZUR::StatusToWin32(status);
        } else {
            m_type = attribute.attrType;
            for (const ber::Span& item : items) {
                m_values.push_back(IdentObj(attribute.values.pbData + item.offset,
                                            static_cast<DWORD>(item.size)));
            }
        }
    }
    if (result != 0) {
        Report(error, result);
        return 0;
    }
    // Keep the Attribute's own bytes (never anything that follows it in the buffer), so that
    // an unchanged attribute is written back exactly as it was signed.
    uint64_t whole = 0;
    // ElementSize's status is ignored here, because Attribute::ReadData already parsed this same
    // header successfully.
    ber::ElementSize(data, size, whole);
    m_cached = IdentObj(data, static_cast<DWORD>(whole));
    m_modified = false;
    if (error != nullptr)
        *error = 0;
    // Returns 0 on success, not the consumed size that Attribute::ReadData and
    // AttributesList::ReadData return.
    return 0;
}

bool OneAttributesSet::operator==(const OneAttributesSet& other) const {
    // Compares the type and the values only, not m_modified or m_cached.
    return m_type == other.m_type && m_values == other.m_values;
}

// Always false, so any two sets count as equivalent to any ordering that uses this operator.
bool OneAttributesSet::operator<(const OneAttributesSet&) const {
    return false;
}

// ---------------------------------------------------------------------------------------
// AttributesList

AttributesList::AttributesList() : tagNumber(0), universal(false) {}
AttributesList::AttributesList(const AttributesList& other) = default;
AttributesList& AttributesList::operator=(const AttributesList& other) = default;
AttributesList::~AttributesList() = default;

IdentObj AttributesList::WriteData(int* error) const {
    // A std::list keeps the addresses stored in items valid while more encodings are appended; a
    // vector could reallocate and leave them dangling.
    std::list<IdentObj> encodings;
    std::vector<const IdentObj*> items;
    for (const OneAttributesSet& attribute : *this) {
        int code = 0;
        encodings.push_back(attribute.WriteData(&code));
        if (code != 0) {
            Report(error, static_cast<DWORD>(code));
            return IdentObj();
        }
        items.push_back(&encodings.back());
    }
    if (error != nullptr)
        *error = 0;
    // The class follows universal, and tagNumber is used either way. With universal set, tagNumber
    // 17 gives a SET.
    return WrapElements(universal ? ASNT_CLASS_UNIVERSAL : ASNT_CLASS_CONTEXT, tagNumber, items);
}

DWORD AttributesList::ReadData(const BYTE* data, DWORD size, int* error) {
    clear();
    std::vector<ber::Span> items;
    uint64_t whole = 0;
    ber::Header header;
    // Only the outer tag number is taken from the header. Its class is not stored, so reading
    // leaves universal unchanged.
    int status = ber::SplitElement(data, size, items, &whole, &header);
    if (status != 0) {
        ReportStatus(error, status);
        return 0;
    }
    tagNumber = header.tag;
    for (const ber::Span& item : items) {
        OneAttributesSet attribute;
        int code = 0;
        attribute.ReadData(data + item.offset, static_cast<DWORD>(item.size), &code);
        if (code != 0) {
            Report(error, static_cast<DWORD>(code));
            return 0;
        }
        push_back(attribute);
    }
    if (error != nullptr)
        *error = 0;
    // Returns the size of the whole outer element.
    return static_cast<DWORD>(whole);
}

}  // namespace tarnic
