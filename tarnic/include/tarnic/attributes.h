// CMS attributes of a signer info: one Attribute, one attribute with its list of values, and
// the signed or unsigned attribute collection of a signer info.
#pragma once

#include <asnt/asnt.h>
#include <win32/types.h>
#include <zurkit/string.h>

#include <list>

namespace tarnic {

// One Attribute: SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET OF AttributeValue }.
class Attribute {
public:
    Attribute();
    Attribute(const Attribute& other);
    Attribute& operator=(const Attribute& other);
    ~Attribute();

    // The Attribute's DER. Failures: empty result, the code in *error or the last error.
    IdentObj WriteData(int* error = nullptr) const;
    // Parses one Attribute at the front of the buffer; the bytes consumed (the SEQUENCE's
    // header, the type and the values). On failure the code goes to *error (with the count
    // reached) or, without one, to the last error (with 0).
    DWORD ReadData(const BYTE* data, DWORD size, int* error = nullptr);

    // Object identifier as dotted text.
    CZURString attrType;
    // The complete DER of the SET OF AttributeValue.
    IdentObj values;
};

// One attribute as the rest of the system sees it: its type and its values, plus the
// encoding it was read from, which is written back unchanged until the attribute changes.
class OneAttributesSet {
public:
    OneAttributesSet();
    OneAttributesSet(const OneAttributesSet& other);
    OneAttributesSet& operator=(const OneAttributesSet& other);
    ~OneAttributesSet();

    const CZURString& getAttrOID() const;
    void setAttrOID(const CZURString& oid);
    void setModified();
    unsigned getEntryCount() const;
    // The value at index (its complete DER); past the end, an empty value.
    const IdentObj& getEntry(unsigned index) const;
    void pushBackEntry(const IdentObj& value);

    IdentObj WriteData(int* error = nullptr) const;
    // Replaces the contents with the one Attribute that the buffer holds; always 0: success
    // is told by the error code.
    DWORD ReadData(const BYTE* data, DWORD size, int* error = nullptr);

    // Same type and the same values in order; the cached encoding is not compared.
    bool operator==(const OneAttributesSet& other) const;
    bool operator!=(const OneAttributesSet& other) const { return !(*this == other); }
    // Attribute sets are not ordered: always false.
    bool operator<(const OneAttributesSet& other) const;

private:
    CZURString m_type;
    std::list<IdentObj> m_values;
    IdentObj m_cached;
    bool m_modified;
};

// The signed or unsigned attributes of a signer info, with the tag of the SET that holds them.
class AttributesList : public std::list<OneAttributesSet> {
public:
    AttributesList();
    AttributesList(const AttributesList& other);
    AttributesList& operator=(const AttributesList& other);
    ~AttributesList();

    // The SET of all attributes, in list order, as [tagNumber] IMPLICIT (first octet A0 for
    // 0, A1 for 1) or, with `universal`, under the universal class (31 for 17).
    IdentObj WriteData(int* error = nullptr) const;
    // Replaces the list with the attributes of the SET at the front of the buffer and takes
    // its tag number; the bytes of the SET, 0 on failure (the attributes read before a
    // faulty one stay).
    DWORD ReadData(const BYTE* data, DWORD size, int* error = nullptr);

    DWORD tagNumber;
    bool universal;
};

}  // namespace tarnic
