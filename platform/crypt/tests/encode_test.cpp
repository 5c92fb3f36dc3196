// CryptEncodeObject / CryptDecodeObject: name values, key usage, basic constraints; the size
// protocol; malformed input. Encodings are held against openssl asn1parse, and values that
// openssl wrote are decoded.
#include <win32/cryptname.h>

#include "testkit.h"

#include <cstring>

using namespace testkit;

namespace {

// Both encoding types are combined and passed to every call in the file; the protocol test shows
// that passing 0 instead fails with E_INVALIDARG.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Parses hex text into bytes and skips any character that is not a hex digit, so spaces act only
// as separators: "13 08" gives {0x13, 0x08}. A lone final digit is dropped because a byte is
// pushed only when its second digit arrives, and empty text gives empty Bytes.
Bytes H(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // nibble holds a high half that is waiting for its low half; -1 means none is pending.
        if (nibble < 0) nibble = v;
        else out.push_back(static_cast<BYTE>(nibble << 4 | v)), nibble = -1;
    }
    return out;
}

// Copies the UTF-16 code units in the host's byte order, two bytes per unit, so u"Ив" gives 4
// bytes. The Bmp case shows that the encoder still writes them big-endian (04 18 04 32).
Bytes Utf16(const std::u16string& s) {
    Bytes b(s.size() * 2);
    // The copy is skipped for an empty string, because data() of an empty vector may be null and
    // memcpy needs valid pointers even for zero bytes.
    if (!s.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Encodes a CERT_NAME_VALUE; returns the DER, or sets *error.
Bytes EncodeValue(DWORD type, Bytes value, DWORD* error = nullptr) {
    CERT_NAME_VALUE v;
    v.dwValueType = type;
    v.Value.cbData = static_cast<DWORD>(value.size());
    // An empty value is passed as a null pointer with cbData 0.
    v.Value.pbData = value.empty() ? nullptr : value.data();
    DWORD size = 0;
    // A refused value fails here, at the size query, and this is where the refusal test reads its
    // error code.
    if (!CryptEncodeObject(kEnc, X509_NAME_VALUE, &v, nullptr, &size)) {
        if (error) *error = GetLastError();
        return Bytes();
    }
    Bytes out(size);
    EXPECT_TRUE(CryptEncodeObject(kEnc, X509_NAME_VALUE, &v, out.data(), &size));
    // The buffer is trimmed to the size that the second call reports, in case that is smaller than
    // the size the query asked for.
    out.resize(size);
    if (error) *error = 0;
    return out;
}

// The decoded structure in a buffer of the size the call asked for.
struct Decoded {
    BOOL ok = FALSE;
    DWORD error = 0;
    // Held as unsigned long long so that the start is 8-byte aligned for a structure that holds
    // pointers; the pointers inside the decoded structure may point into this same buffer.
    std::vector<unsigned long long> buffer;
    // Reinterprets the start of the buffer as T, so a reference taken from it is valid only while
    // this Decoded lives.
    template <class T> const T& As() const { return *reinterpret_cast<const T*>(buffer.data()); }
};

// Uses the same two-call protocol with flags 0. If the size query fails, ok stays FALSE and error
// holds the code; the second call's result is stored separately.
Decoded Decode(LPCSTR type, const Bytes& der) {
    Decoded d;
    DWORD size = 0;
    if (!CryptDecodeObject(kEnc, type, der.data(), static_cast<DWORD>(der.size()), 0, nullptr, &size)) {
        d.error = GetLastError();
        return d;
    }
    // size / 8 + 1 words always covers size bytes: a size of 20 gives 3 words (24 bytes), and a
    // size of 16 also gives 3 words, one of them spare.
    d.buffer.assign(size / 8 + 1, 0);
    d.ok = CryptDecodeObject(kEnc, type, der.data(), static_cast<DWORD>(der.size()), 0, d.buffer.data(), &size);
    d.error = d.ok ? 0 : GetLastError();
    return d;
}

Bytes BlobBytes(const CRYPTOAPI_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

// Each row holds a type and the raw value to encode, the exact DER expected as hex, and a piece of
// text that openssl asn1parse must print for it.
struct ValueCase {
    const char* name;
    DWORD type;
    Bytes value;
    const char* der;
    const char* asn1;  // what openssl asn1parse shows for it
};

// Lets gtest show the case name in its messages instead of a byte dump of the structure.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class NameValueTest : public ::testing::TestWithParam<ValueCase> {};

// Each case goes through encode, a byte-for-byte DER compare, a decode, a compare of the type and
// value, and finally openssl's own parse of the same DER.
TEST_P(NameValueTest, EncodesDecodesAndOpensslAgrees) {
    const ValueCase& c = GetParam();
    const Bytes der = EncodeValue(c.type, c.value);
    EXPECT_EQ(H(c.der), der);

    const Decoded d = Decode(X509_NAME_VALUE, der);
    ASSERT_TRUE(d.ok) << std::hex << d.error;
    const CERT_NAME_VALUE& v = d.As<CERT_NAME_VALUE>();
    // The ternary gives c.type in both branches, so in every case the decoded type must equal the
    // encoded type, including an encoded blob.
    EXPECT_EQ(c.type == CERT_RDN_ENCODED_BLOB ? CERT_RDN_ENCODED_BLOB : c.type, v.dwValueType);
    // Only whole trailing zero pairs are trimmed: BmpStopsAtZero's 8 bytes for "Ив\0\0" lose their
    // last 4, which leaves the same 4 bytes as the Bmp case and matches its DER length 04.
    Bytes expected = c.value;
    // A Unicode value stops at its first zero character.
    if (c.type == CERT_RDN_BMP_STRING || c.type == CERT_RDN_UTF8_STRING)
        while (expected.size() >= 2 && expected[expected.size() - 1] == 0 && expected[expected.size() - 2] == 0)
            expected.resize(expected.size() - 2);
    EXPECT_EQ(expected, BlobBytes(v.Value));

    // The DER goes to a temporary file for openssl to read. find checks only for a substring, so
    // the BMP, supplementary, universal and octet cases check just the tag name that openssl
    // prints.
    TempRoot dir;
    WriteAll(dir.File("v.der"), der);
    const std::string parsed = Capture("openssl asn1parse -inform DER -in " + dir.File("v.der"));
    EXPECT_NE(std::string::npos, parsed.find(c.asn1)) << parsed;
}

// The input for UTF-8 is UTF-16 and is converted: "Ив" becomes D0 98 D0 B2, and the surrogate pair
// of U+1F600 becomes one 4-byte sequence. The Universal value is a 32-bit character in host order,
// written big-endian. An encoded blob is written through unchanged, and the final lambda names
// each instance after ValueCase::name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameValueTest,
    ::testing::Values(
        ValueCase{"Printable", CERT_RDN_PRINTABLE_STRING, Ascii("RU (x)=?"), "13 08 52 55 20 28 78 29 3D 3F",
                  "PRINTABLESTRING   :RU (x)=?"},
        ValueCase{"Ia5", CERT_RDN_IA5_STRING, Ascii("a@b.ru"), "16 06 61 40 62 2E 72 75", "IA5STRING         :a@b.ru"},
        ValueCase{"Numeric", CERT_RDN_NUMERIC_STRING, Ascii("007 7"), "12 05 30 30 37 20 37",
                  "NUMERICSTRING     :007 7"},
        ValueCase{"Teletex", CERT_RDN_TELETEX_STRING, Ascii("abc"), "14 03 61 62 63", "T61STRING         :abc"},
        ValueCase{"Bmp", CERT_RDN_BMP_STRING, Utf16(u"Ив"), "1E 04 04 18 04 32", "BMPSTRING"},
        ValueCase{"BmpStopsAtZero", CERT_RDN_BMP_STRING, Utf16(std::u16string(u"Ив\0\0", 4)), "1E 04 04 18 04 32",
                  "BMPSTRING"},
        ValueCase{"Utf8", CERT_RDN_UTF8_STRING, Utf16(u"Ив"), "0C 04 D0 98 D0 B2", "UTF8STRING        :Ив"},
        ValueCase{"Utf8Supplementary", CERT_RDN_UTF8_STRING, Utf16(u"\U0001F600"), "0C 04 F0 9F 98 80", "UTF8STRING"},
        ValueCase{"Universal", CERT_RDN_UNIVERSAL_STRING, H("41 00 00 00"), "1C 04 00 00 00 41", "UNIVERSALSTRING"},
        ValueCase{"Octet", CERT_RDN_OCTET_STRING, H("AA BB"), "04 02 AA BB", "OCTET STRING"},
        ValueCase{"EncodedBlob", CERT_RDN_ENCODED_BLOB, H("02 01 05"), "02 01 05", "INTEGER           :05"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Every case must fail at the size query with its own code. Encoded blobs are checked as DER: 02
// 05 01 claims 5 content octets but has 1 (EOD), and 02 01 01 00 has a trailing octet (corrupt).
TEST(NameValueEncode, RefusesCharactersOutsideTheType) {
    struct Case {
        DWORD type;
        Bytes value;
        DWORD error;
    } cases[] = {
        {CERT_RDN_PRINTABLE_STRING, Ascii("a*b"), CRYPT_E_INVALID_PRINTABLE_STRING},
        {CERT_RDN_PRINTABLE_STRING, Ascii("a\nb"), CRYPT_E_INVALID_PRINTABLE_STRING},
        {CERT_RDN_PRINTABLE_STRING, Ascii("\xD0\x98"), CRYPT_E_INVALID_PRINTABLE_STRING},
        {CERT_RDN_NUMERIC_STRING, Ascii("12a"), CRYPT_E_INVALID_NUMERIC_STRING},
        {CERT_RDN_IA5_STRING, Ascii("\xE9"), CRYPT_E_INVALID_IA5_STRING},
        {CERT_RDN_ANY_TYPE, Ascii("x"), static_cast<DWORD>(E_INVALIDARG)},
        {CERT_RDN_ENCODED_BLOB, H("02 05 01"), CRYPT_E_ASN1_EOD},
        {CERT_RDN_ENCODED_BLOB, H("02 01 01 00"), CRYPT_E_ASN1_CORRUPT},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        // An empty result is EncodeValue's sign of failure, and error then holds the code from the
        // size query.
        EXPECT_TRUE(EncodeValue(c.type, c.value, &error).empty());
        EXPECT_EQ(c.error, error) << c.type;
    }
}

// Tags that are not strings (an INTEGER, a SEQUENCE, context tag [0]) decode as an encoded blob.
// Malformed strings fail: 0C 84 7F FF FF FF uses four length octets to claim 0x7FFFFFFF bytes, far
// past the input, so it gives EOD.
TEST(NameValueDecode, NonStringsAndMalformedInput) {
    struct Case {
        const char* der;
        DWORD error;  // 0: decodes as an encoded blob of the whole input
    } cases[] = {
        {"02 01 05", 0},
        {"30 03 02 01 05", 0},
        {"A0 03 0C 01 41", 0},
        {"1E 03 00 41 00", CRYPT_E_ASN1_CORRUPT},   // half a BMP character
        {"1C 03 00 00 41", CRYPT_E_ASN1_CORRUPT},   // three octets of a UniversalString character
        {"0C 05 41", CRYPT_E_ASN1_EOD},             // longer than the input
        {"0C 84 7F FF FF FF 41", CRYPT_E_ASN1_EOD},
        {"0C 01 41 00", CRYPT_E_ASN1_CORRUPT},      // trailing octets
        {"0C 80 41 00 00", CRYPT_E_ASN1_CORRUPT},   // indefinite length is not DER
        {"0C", CRYPT_E_ASN1_EOD},
        {"", CRYPT_E_ASN1_EOD},
    };
    for (const Case& c : cases) {
        const Bytes der = H(c.der);
        const Decoded d = Decode(X509_NAME_VALUE, der);
        if (c.error == 0) {
            ASSERT_TRUE(d.ok) << c.der;
            EXPECT_EQ(CERT_RDN_ENCODED_BLOB, d.As<CERT_NAME_VALUE>().dwValueType);
            // The blob is the whole input, tag and length included, and not just the content
            // octets.
            EXPECT_EQ(der, BlobBytes(d.As<CERT_NAME_VALUE>().Value));
        } else {
            EXPECT_FALSE(d.ok) << c.der;
            EXPECT_EQ(c.error, d.error) << c.der;
        }
    }
}

// openssl builds a SEQUENCE of four strings from the config, where FORMAT:UTF8 reads the text as
// UTF-8. Children splits DER into elements, so outer[0].content is the body of the sequence and
// values[i].whole is each complete element.
TEST(NameValueDecode, ValuesThatOpensslBuilt) {
    TempRoot dir;
    const std::string conf =
        "asn1 = SEQUENCE:seq\n[seq]\n"
        "a = FORMAT:UTF8,BMPSTRING:Иван Ё\n"
        "b = FORMAT:UTF8,UTF8String:Пётр Ш\n"
        "c = NUMERICSTRING:1027700000000\n"
        "d = FORMAT:UTF8,UNIVERSALSTRING:Я\n";
    WriteAll(dir.File("g.cnf"), Bytes(conf.begin(), conf.end()));
    // -noout suppresses the printed parse, and a nonzero exit status stops the test.
    ASSERT_EQ(0, Shell("openssl asn1parse -genconf " + dir.File("g.cnf") + " -out " + dir.File("g.der") + " -noout"));
    const std::vector<Der> outer = Children(ReadAll(dir.File("g.der")));
    ASSERT_EQ(1u, outer.size());
    const std::vector<Der> values = Children(outer[0].content);
    ASSERT_EQ(4u, values.size());

    const Decoded bmp = Decode(X509_NAME_VALUE, values[0].whole);
    ASSERT_TRUE(bmp.ok);
    EXPECT_EQ(CERT_RDN_BMP_STRING, bmp.As<CERT_NAME_VALUE>().dwValueType);
    // The big-endian BMP content comes back as UTF-16 in host order, the same bytes that Utf16
    // builds.
    EXPECT_EQ(Utf16(u"Иван Ё"), BlobBytes(bmp.As<CERT_NAME_VALUE>().Value));

    const Decoded utf8 = Decode(X509_NAME_VALUE, values[1].whole);
    ASSERT_TRUE(utf8.ok);
    EXPECT_EQ(CERT_RDN_UTF8_STRING, utf8.As<CERT_NAME_VALUE>().dwValueType);
    const CERT_NAME_VALUE& u = utf8.As<CERT_NAME_VALUE>();
    // A UTF-8 value also comes back as UTF-16, not as the UTF-8 octets that were in the DER.
    EXPECT_EQ(Utf16(u"Пётр Ш"), BlobBytes(u.Value));
    // A zero character follows the text, not counted.
    EXPECT_EQ(0, u.Value.pbData[u.Value.cbData]);
    EXPECT_EQ(0, u.Value.pbData[u.Value.cbData + 1]);

    const Decoded numeric = Decode(X509_NAME_VALUE, values[2].whole);
    ASSERT_TRUE(numeric.ok);
    EXPECT_EQ(CERT_RDN_NUMERIC_STRING, numeric.As<CERT_NAME_VALUE>().dwValueType);
    EXPECT_EQ(Ascii("1027700000000"), BlobBytes(numeric.As<CERT_NAME_VALUE>().Value));

    const Decoded universal = Decode(X509_NAME_VALUE, values[3].whole);
    ASSERT_TRUE(universal.ok);
    // 0x042F is the code point of Я. Copying the uint32 gives its 4 bytes in host order, which is
    // how the decoder returns a UniversalString character.
    const uint32_t ya = 0x042F;
    EXPECT_EQ(Bytes(reinterpret_cast<const BYTE*>(&ya), reinterpret_cast<const BYTE*>(&ya) + 4),
              BlobBytes(universal.As<CERT_NAME_VALUE>().Value));
}

// Encoding "RU" needs 4 bytes (13 02 52 55). A 3-byte buffer fails with ERROR_MORE_DATA and still
// reports 4, an OID with no encoder gives ERROR_FILE_NOT_FOUND, encoding type 0 gives
// E_INVALIDARG, and a null size pointer fails with no code checked.
TEST(EncodeProtocol, SizeQueryShortBufferAndArguments) {
    Bytes value = Ascii("RU");
    // The braces give the value type first, then the blob as {cbData, pbData}.
    CERT_NAME_VALUE v{CERT_RDN_PRINTABLE_STRING, {2, value.data()}};
    DWORD size = 0;
    ASSERT_TRUE(CryptEncodeObject(kEnc, X509_NAME_VALUE, &v, nullptr, &size));
    EXPECT_EQ(4u, size);
    BYTE small[3];
    size = sizeof small;
    EXPECT_FALSE(CryptEncodeObject(kEnc, X509_NAME_VALUE, &v, small, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
    EXPECT_EQ(4u, size);

    EXPECT_FALSE(CryptEncodeObject(kEnc, "1.2.3.4", &v, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    EXPECT_FALSE(CryptEncodeObject(0, X509_NAME_VALUE, &v, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), GetLastError());
    EXPECT_FALSE(CryptEncodeObject(kEnc, X509_NAME_VALUE, &v, nullptr, nullptr));

    const Bytes der = H("13 02 52 55");
    DWORD needed = 0;
    // On the decode side, a buffer one byte short fails with ERROR_MORE_DATA and reports the
    // needed size, while exactly the needed size succeeds.
    ASSERT_TRUE(CryptDecodeObject(kEnc, X509_NAME_VALUE, der.data(), 4, 0, nullptr, &needed));
    std::vector<unsigned long long> buffer(needed / 8 + 1);
    DWORD shortSize = needed - 1;
    EXPECT_FALSE(CryptDecodeObject(kEnc, X509_NAME_VALUE, der.data(), 4, 0, buffer.data(), &shortSize));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MORE_DATA), GetLastError());
    EXPECT_EQ(needed, shortSize);
    // The value lies inside the caller's buffer.
    DWORD exact = needed;
    ASSERT_TRUE(CryptDecodeObject(kEnc, X509_NAME_VALUE, der.data(), 4, 0, buffer.data(), &exact));
    const CERT_NAME_VALUE* decoded = reinterpret_cast<const CERT_NAME_VALUE*>(buffer.data());
    const BYTE* begin = reinterpret_cast<const BYTE*>(buffer.data());
    // These two checks hold the value's bytes within [begin, begin + needed], so the structure and
    // its data share one allocation.
    EXPECT_GE(decoded->Value.pbData, begin);
    EXPECT_LE(decoded->Value.pbData + decoded->Value.cbData, begin + needed);
}

// Uses the same two-call protocol as EncodeValue, but keeps no error code and does not trim to the
// second size; an empty result means failure.
Bytes EncodeStruct(LPCSTR type, const void* info) {
    DWORD size = 0;
    if (!CryptEncodeObject(kEnc, type, info, nullptr, &size)) return Bytes();
    Bytes out(size);
    EXPECT_TRUE(CryptEncodeObject(kEnc, type, info, out.data(), &size));
    return out;
}

// Trailing zero bits are dropped and counted as unused. A0 (10100000) ends in 5 zeros, so it is
// written as 05 A0. 80 00 becomes 80 with 7 unused bits, 86 keeps its 1, and 00 or no bytes become
// the empty 03 01 00. The constant and the OID string pick the same encoder.
TEST(KeyUsage, NamedBitsWithoutTrailingZeros) {
    struct Case {
        Bytes bits;
        DWORD unused;
        const char* der;
    } cases[] = {
        {H("A0"), 0, "03 02 05 A0"},          // digitalSignature, keyEncipherment
        {H("80 00"), 0, "03 02 07 80"},
        {H("86"), 1, "03 02 01 86"},
        {H("00"), 0, "03 01 00"},
        {Bytes(), 0, "03 01 00"},
    };
    for (Case& c : cases) {
        // A bit blob is {cbData, pbData, cUnusedBits}, with a null pointer when there are no
        // bytes.
        CRYPT_BIT_BLOB blob{static_cast<DWORD>(c.bits.size()), c.bits.empty() ? nullptr : c.bits.data(), c.unused};
        EXPECT_EQ(H(c.der), EncodeStruct(X509_KEY_USAGE, &blob)) << c.der;
        EXPECT_EQ(H(c.der), EncodeStruct(szOID_KEY_USAGE, &blob)) << c.der;
    }

    // Decoding returns the minimal form as written, one octet 80 with 7 unused bits, and not the
    // 2-byte input from the encode case.
    const Decoded d = Decode(szOID_KEY_USAGE, H("03 02 07 80"));
    ASSERT_TRUE(d.ok);
    const CRYPT_BIT_BLOB& bits = d.As<CRYPT_BIT_BLOB>();
    EXPECT_EQ(H("80"), Bytes(bits.pbData, bits.pbData + bits.cbData));
    EXPECT_EQ(7u, bits.cUnusedBits);

    // These are rejected: an unused count of 8, 7 unused bits with no content octet, an OCTET
    // STRING tag, and a bit string with no unused-bits octet.
    for (const char* bad : {"03 02 08 80", "03 01 07", "04 01 00", "03 00"})
        EXPECT_FALSE(Decode(X509_KEY_USAGE, H(bad)).ok) << bad;
}

// fCA FALSE is left out as the default, and the path length is written only when its flag is set,
// so the leaf encodes as an empty SEQUENCE. 200 is 0xC8, whose high bit is set, so it takes a
// leading 00 to stay a positive INTEGER.
TEST(BasicConstraints, EncodeAndDecode) {
    CERT_BASIC_CONSTRAINTS2_INFO ca{TRUE, TRUE, 0};
    EXPECT_EQ(H("30 06 01 01 FF 02 01 00"), EncodeStruct(szOID_BASIC_CONSTRAINTS2, &ca));
    CERT_BASIC_CONSTRAINTS2_INFO leaf{FALSE, FALSE, 0};
    EXPECT_EQ(H("30 00"), EncodeStruct(X509_BASIC_CONSTRAINTS2, &leaf));
    CERT_BASIC_CONSTRAINTS2_INFO deep{TRUE, TRUE, 200};
    EXPECT_EQ(H("30 07 01 01 FF 02 02 00 C8"), EncodeStruct(szOID_BASIC_CONSTRAINTS2, &deep));

    // Each decode case gives the expected success, CA flag, path flag and path length. The
    // failures are a negative INTEGER, a 5-octet value of 2^32 that no DWORD holds, an INTEGER cut
    // off after its tag, and a SET tag in place of a SEQUENCE.
    struct Case {
        const char* der;
        BOOL ok, ca, hasPath;
        DWORD path;
    } cases[] = {
        {"30 06 01 01 FF 02 01 03", TRUE, TRUE, TRUE, 3},
        {"30 03 01 01 FF", TRUE, TRUE, FALSE, 0},
        {"30 03 02 01 05", TRUE, FALSE, TRUE, 5},
        {"30 00", TRUE, FALSE, FALSE, 0},
        {"30 03 02 01 FF", FALSE, 0, 0, 0},           // a negative path length
        {"30 07 02 05 01 00 00 00 00", FALSE, 0, 0, 0}, // beyond 32 bits
        {"30 05 01 01 FF 02", FALSE, 0, 0, 0},
        {"31 00", FALSE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = Decode(szOID_BASIC_CONSTRAINTS2, H(c.der));
        EXPECT_EQ(c.ok, d.ok) << c.der;
        // Fields are compared only when the decode succeeded and was meant to; a mismatch in ok
        // was already reported above.
        if (!d.ok || !c.ok) continue;
        const CERT_BASIC_CONSTRAINTS2_INFO& info = d.As<CERT_BASIC_CONSTRAINTS2_INFO>();
        EXPECT_EQ(c.ca, info.fCA) << c.der;
        EXPECT_EQ(c.hasPath, info.fPathLenConstraint) << c.der;
        EXPECT_EQ(c.path, info.dwPathLenConstraint) << c.der;
    }
}

TEST(BasicConstraints, OlderFormWithSubjectTypeAndSubtrees) {
    Bytes type = H("80");
    Bytes name = H("30 0D 31 0B 30 09 06 03 55 04 06 13 02 52 55");
    CERT_NAME_BLOB subtree{static_cast<DWORD>(name.size()), name.data()};
    // The fields are SubjectType {1 byte, no unused bits}, the path flag, a path of 2, and one
    // subtree. The encoding trims the 0x80 byte to 7 unused bits as in key usage. It has 4 + 3
    // octets, then 30 0F around the 15-byte name, 24 (0x18) in all.
    CERT_BASIC_CONSTRAINTS_INFO info{{1, type.data(), 0}, TRUE, 2, 1, &subtree};
    const Bytes der = EncodeStruct(szOID_BASIC_CONSTRAINTS, &info);
    EXPECT_EQ(Cat({H("30 18 03 02 07 80 02 01 02 30 0F"), name}), der);

    const Decoded d = Decode(X509_BASIC_CONSTRAINTS, der);
    ASSERT_TRUE(d.ok);
    const CERT_BASIC_CONSTRAINTS_INFO& back = d.As<CERT_BASIC_CONSTRAINTS_INFO>();
    ASSERT_EQ(1u, back.SubjectType.cbData);
    // The byte 0x80 that was passed in as SubjectType comes back equal to CERT_CA_SUBJECT_FLAG.
    EXPECT_EQ(CERT_CA_SUBJECT_FLAG, back.SubjectType.pbData[0]);
    EXPECT_TRUE(back.fPathLenConstraint);
    EXPECT_EQ(2u, back.dwPathLenConstraint);
    ASSERT_EQ(1u, back.cSubtreesConstraint);
    EXPECT_EQ(name, BlobBytes(back.rgSubtreesConstraint[0]));

    const Decoded leaf = Decode(szOID_BASIC_CONSTRAINTS, H("30 04 03 02 06 40"));
    ASSERT_TRUE(leaf.ok);
    // The bit string 06 40 decodes to the end-entity flag, and a missing subtree sequence gives a
    // count of 0.
    EXPECT_EQ(CERT_END_ENTITY_SUBJECT_FLAG, leaf.As<CERT_BASIC_CONSTRAINTS_INFO>().SubjectType.pbData[0]);
    EXPECT_EQ(0u, leaf.As<CERT_BASIC_CONSTRAINTS_INFO>().cSubtreesConstraint);
}

// The extension values of a certificate that openssl made.
TEST(Extensions, ValuesThatOpensslWrote) {
    TempRoot dir;
    // A self-signed certificate is made whose two extensions carry fixed values, so that openssl's
    // DER for them can be fed to our decoder.
    ASSERT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -subj /CN=ca -days 1 -addext 'basicConstraints=critical,CA:TRUE,pathlen:3'"
                       " -addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' -outform DER -out " +
                       dir.File("c.der")));
    const Bytes cert = ReadAll(dir.File("c.der"));
    X509* x = nullptr;
    const unsigned char* p = cert.data();
    x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    ASSERT_NE(nullptr, x);
    // Returns a copy of the content of the extension's OCTET STRING, which is the DER of the
    // extension value itself, so the bytes stay valid after X509_free.
    auto value = [&](int nid) {
        const X509_EXTENSION* ext = X509_get_ext(x, X509_get_ext_by_NID(x, nid, -1));
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
        return Bytes(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    };
    const Bytes basic = value(NID_basic_constraints);
    const Bytes usage = value(NID_key_usage);
    X509_free(x);

    const Decoded b = Decode(szOID_BASIC_CONSTRAINTS2, basic);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(b.As<CERT_BASIC_CONSTRAINTS2_INFO>().fCA);
    EXPECT_EQ(3u, b.As<CERT_BASIC_CONSTRAINTS2_INFO>().dwPathLenConstraint);
    const Decoded u = Decode(szOID_KEY_USAGE, usage);
    ASSERT_TRUE(u.ok);
    // The first byte of the decoded bit string must hold exactly the three requested usages ORed
    // together.
    EXPECT_EQ(CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE,
              u.As<CRYPT_BIT_BLOB>().pbData[0]);
    // Our encodings of the same structures are byte for byte openssl's.
    EXPECT_EQ(basic, EncodeStruct(szOID_BASIC_CONSTRAINTS2, &b.As<CERT_BASIC_CONSTRAINTS2_INFO>()));
    EXPECT_EQ(usage, EncodeStruct(szOID_KEY_USAGE, &u.As<CRYPT_BIT_BLOB>()));
}

}  // namespace
