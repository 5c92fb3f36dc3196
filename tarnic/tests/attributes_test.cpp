/*
 * Tests the DER reading and writing of signed attributes: OneAttributesSet holds a type OID and a
 * list of encoded values, Attribute reads one attribute's type and raw value set, and
 * AttributesList writes its sets in list order under a chosen tag. Helpers build a set from an OID
 * and hex values and read one returning only its code. The tests cover encodings and round trips,
 * original bytes kept until setModified, codes for malformed or truncated input, and the tag and
 * length handling of lists.
 */
#include <tarnic/attributes.h>

#include <win32/errors.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

using namespace tarnictest;
using tarnic::Attribute;
using tarnic::AttributesList;
using tarnic::OneAttributesSet;

namespace {

const char kContentTypeOid[] = "1.2.840.113549.1.9.3";
// The content-type attribute with the value id-data.
const char kContentTypeAttr[] =
    "30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01";
// Matches the tail of kContentTypeAttr: the single value inside its SET, as a whole encoded
// element.
const char kDataOidDer[] = "06 09 2A 86 48 86 F7 0D 01 07 01";
// A signing-time attribute (UTCTime 240101000000Z).
const char kSigningTimeAttr[] =
    "30 1C 06 09 2A 86 48 86 F7 0D 01 09 05 31 0F 17 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A";

// Values are pushed in the given order as whole encoded elements, not as contents to be wrapped.
OneAttributesSet Built(const char* oid, std::initializer_list<const char*> values) {
    OneAttributesSet set;
    set.setAttrOID(oid);
    for (const char* v : values)
        set.pushBackEntry(ToIdent(Hex(v)));
    return set;
}

// Returns only the code; it starts at -1 so a read that never sets it counts as a failure.
int ReadSet(OneAttributesSet& set, const Bytes& der) {
    int code = -1;
    set.ReadData(der.data(), static_cast<DWORD>(der.size()), &code);
    return code;
}

}  // namespace

struct WriteCase {
    const char* name;
    std::initializer_list<const char*> values;
    const char* expected;
};

// Values go into the SET in list order, unsorted, and an empty list still writes an empty SET, 31
// 00.
TEST(OneAttributesSet, WritesItsTypeAndValues) {
    const WriteCase cases[] = {
        {"one value", {kDataOidDer}, kContentTypeAttr},
        {"no value", {}, "30 0D 06 09 2A 86 48 86 F7 0D 01 09 03 31 00"},
        {"two values in list order", {"02 01 07", "05 00"},
         "30 12 06 09 2A 86 48 86 F7 0D 01 09 03 31 05 02 01 07 05 00"},
    };
    for (const WriteCase& c : cases) {
        OneAttributesSet set = Built(kContentTypeOid, c.values);
        int code = -1;
        EXPECT_EQ(Hex(c.expected), BytesOf(set.WriteData(&code))) << c.name;
        EXPECT_EQ(0, code) << c.name;
        // Reading the result gives the same values back.
        OneAttributesSet again;
        ASSERT_EQ(0, ReadSet(again, Hex(c.expected))) << c.name;
        // Equality compares type and values, so a set built in code equals the one read back from
        // its bytes.
        EXPECT_TRUE(again == set) << c.name;
        EXPECT_EQ(c.values.size(), again.getEntryCount()) << c.name;
    }
}

TEST(OneAttributesSet, ZeroLengthValuesDoNotEndTheValues) {
    OneAttributesSet set;
    // Two zero-length elements, 05 00 and 04 00, come before the last value; reading must not take
    // an empty element for the end of the values.
    ASSERT_EQ(0, ReadSet(set, Hex("30 14 06 09 2A 86 48 86 F7 0D 01 09 03 31 07 05 00 04 00 02 01 07")));
    ASSERT_EQ(3u, set.getEntryCount());
    EXPECT_EQ(Hex("05 00"), BytesOf(set.getEntry(0)));
    EXPECT_EQ(Hex("04 00"), BytesOf(set.getEntry(1)));
    EXPECT_EQ(Hex("02 01 07"), BytesOf(set.getEntry(2)));
    // An index past the last entry gives an empty value with cbData 0 rather than failing.
    EXPECT_EQ(0u, set.getEntry(3).cbData);
}

TEST(OneAttributesSet, UnchangedAttributeKeepsTheBytesItWasReadFrom) {
    // Long-form lengths where the short form would do: not DER, yet what was signed.
    const Bytes ber = Hex("30 81 19 06 09 2A 86 48 86 F7 0D 01 09 03 31 81 0B 06 09 2A 86 48 86 F7 0D 01 07 01");
    OneAttributesSet set;
    // Bytes after the attribute in the buffer are not part of it.
    Bytes withTrailer = Cat({ber, Hex("FF FF")});
    // The trailing FF FF must stay outside the attribute: WriteData below returns exactly the
    // bytes of ber.
    ASSERT_EQ(0, ReadSet(set, withTrailer));
    EXPECT_EQ(kContentTypeOid, std::string(set.getAttrOID()));
    // A null code pointer is accepted here.
    EXPECT_EQ(ber, BytesOf(set.WriteData(nullptr)));

    // Any change re-encodes as DER.
    OneAttributesSet changed = set;
    // Once marked modified, the long-form lengths are dropped: 81 19 and 81 0B become 18 and 0B.
    changed.setModified();
    EXPECT_EQ(Hex(kContentTypeAttr), BytesOf(changed.WriteData(nullptr)));
    // Equal by type and values, however built.
    EXPECT_TRUE(changed == set);
    EXPECT_TRUE(Built(kContentTypeOid, {kDataOidDer}) == set);
    EXPECT_FALSE(Built("1.2.840.113549.1.9.4", {kDataOidDer}) == set);
    EXPECT_FALSE(OneAttributesSet() == set);
}

struct BadAttribute {
    const char* name;
    const char* der;
    DWORD code;
};

TEST(OneAttributesSet, MalformedInputIsRefusedWithItsCode) {
    const BadAttribute cases[] = {
        {"not a SEQUENCE", "31 05 06 03 2A 03 04", kCorrupt},
        {"type not an OBJECT IDENTIFIER", "30 05 04 03 2A 03 04", kCorrupt},
        {"values not constructed", "30 07 06 03 2A 03 04 04 00", 0x8009310Bu},
        {"values past the SEQUENCE", "30 07 06 03 2A 03 04 31 05 05 00", kCorrupt},
        {"SEQUENCE past the buffer", "30 20 06 03 2A 03 04", kCorrupt},
        {"empty", "", kCorrupt},
    };
    for (const BadAttribute& c : cases) {
        // Starts with one value so the check below shows a refused read leaves the set with no
        // entries.
        OneAttributesSet set = Built(kContentTypeOid, {"05 00"});
        EXPECT_EQ(static_cast<int>(c.code), ReadSet(set, Hex(c.der))) << c.name;
        EXPECT_EQ(0u, set.getEntryCount()) << c.name;
        // Without an out-parameter the code goes to the last error.
        SetLastError(0);
        Bytes der = Hex(c.der);
        // A refused read returns 0.
        EXPECT_EQ(0u, set.ReadData(der.data(), static_cast<DWORD>(der.size()), nullptr)) << c.name;
        EXPECT_EQ(c.code, GetLastError()) << c.name;
    }
}

TEST(OneAttributesSet, EveryTruncationFailsCleanly) {
    const Bytes whole = Hex(kSigningTimeAttr);
    // Every strict prefix of a valid attribute, from the empty one up to one byte short, must fail
    // with a nonzero code.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + n);  // exactly n bytes: ASan sees any overread
        OneAttributesSet set;
        EXPECT_NE(0, ReadSet(set, cut)) << n;
    }
}

TEST(OneAttributesSet, TypeThatIsNotAnIdentifierFailsToWrite) {
    // Refused type strings: empty, a single arc, a non-digit arc, a first arc above 2, a second
    // arc of 40 under first arc 1, an empty arc and a trailing dot.
    for (const char* bad : {"", "1", "1.2.x", "3.1", "1.40", "1..2", "1.2."}) {
        OneAttributesSet set = Built(bad, {"05 00"});
        SetLastError(0);
        int code = 0;
        EXPECT_EQ(0u, set.WriteData(&code).cbData) << bad;
        EXPECT_NE(0, code) << bad;
        // The failure code goes both to the out-parameter and to the last error.
        EXPECT_EQ(static_cast<DWORD>(code), GetLastError()) << bad;
    }
}

TEST(Attribute, ReadsTypeAndValuesAndCountsTheirBytes) {
    // A trailing element inside the SEQUENCE is neither examined nor counted.
    const Bytes der = Hex("30 0C 06 03 2A 03 04 31 02 05 00 02 01 01");
    Attribute a;
    int code = -1;
    // 11 counts the header 30 0C (2), the OID 06 03 2A 03 04 (5) and the SET 31 02 05 00 (4); the
    // trailing 02 01 01 is left out.
    EXPECT_EQ(11u, a.ReadData(der.data(), static_cast<DWORD>(der.size()), &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(std::string("1.2.3.4"), std::string(a.attrType));
    EXPECT_EQ(Hex("31 02 05 00"), BytesOf(a.values));
    // Writing rebuilds the SEQUENCE from type and values alone, with length 09 = 5 + 4.
    EXPECT_EQ(Hex("30 09 06 03 2A 03 04 31 02 05 00"), BytesOf(a.WriteData()));
}

TEST(AttributesList, WritesUnderItsTagInListOrder) {
    AttributesList list;
    // tagNumber 1 without universal writes the context tag A1; with universal set, 17 writes the
    // SET tag 31.
    list.tagNumber = 1;
    EXPECT_EQ(Hex("A1 00"), BytesOf(list.WriteData()));
    list.tagNumber = 17;
    list.universal = true;
    EXPECT_EQ(Hex("31 00"), BytesOf(list.WriteData()));

    // Signing time before content type: not DER order, written as listed.
    OneAttributesSet time;
    ASSERT_EQ(0, ReadSet(time, Hex(kSigningTimeAttr)));
    list.push_back(time);
    list.push_back(Built(kContentTypeOid, {kDataOidDer}));
    list.tagNumber = 0;
    list.universal = false;
    // Length 38 is 56 bytes: 30 for the signing-time attribute and 26 for the content-type one.
    Bytes expected = Cat({Hex("A0 38"), Hex(kSigningTimeAttr), Hex(kContentTypeAttr)});
    EXPECT_EQ(expected, BytesOf(list.WriteData()));

    // Read back: same tag, same bytes, universal flag untouched.
    AttributesList again;
    // Set to true before reading to show ReadData takes the tag number but leaves universal alone.
    again.universal = true;
    int code = -1;
    EXPECT_EQ(expected.size(), again.ReadData(expected.data(), static_cast<DWORD>(expected.size()), &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, again.tagNumber);
    EXPECT_TRUE(again.universal);
    again.universal = false;
    EXPECT_EQ(expected, BytesOf(again.WriteData()));
}

TEST(AttributesList, StopsAtTheFirstMalformedAttributeKeepingTheOnesBefore) {
    // Length 3F is 63 bytes: 30 + 26 for the two good attributes and 7 for a third whose type is
    // an OCTET STRING, not an OBJECT IDENTIFIER.
    Bytes der = Cat({Hex("A1 3F"), Hex(kSigningTimeAttr), Hex(kContentTypeAttr), Hex("30 05 04 03 2A 03 04")});
    AttributesList list;
    int code = 0;
    // The list read fails as a whole, returning 0 with kCorrupt, yet keeps the two attributes read
    // before and the tag number 1.
    EXPECT_EQ(0u, list.ReadData(der.data(), static_cast<DWORD>(der.size()), &code));
    EXPECT_EQ(static_cast<int>(kCorrupt), code);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(1u, list.tagNumber);
    EXPECT_EQ(std::string("1.2.840.113549.1.9.5"), std::string(list.front().getAttrOID()));
}

TEST(AttributesList, IndefiniteLengthIsReadAndWrittenDefinite) {
    // A0 80 opens an indefinite length closed by the 00 00 end marker; the whole buffer, marker
    // included, must be consumed.
    Bytes der = Cat({Hex("A0 80"), Hex(kContentTypeAttr), Hex("00 00")});
    AttributesList list;
    int code = -1;
    EXPECT_EQ(der.size(), list.ReadData(der.data(), static_cast<DWORD>(der.size()), &code));
    EXPECT_EQ(0, code);
    ASSERT_EQ(1u, list.size());
    // Written back with the definite length 1A, 26 bytes, and no end marker.
    EXPECT_EQ(Cat({Hex("A0 1A"), Hex(kContentTypeAttr)}), BytesOf(list.WriteData()));
}
