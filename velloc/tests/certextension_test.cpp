// Certificate extensions: the DER codec (memory and files) with its error reporting, the
// value codec through CryptoAPI on extensions that openssl wrote, comparisons, and the list.
#include <velloc/certextension.h>

#include "test_support.h"

#include <win32/cryptname.h>
#include <win32/errors.h>
#include <zurkit/file.h>
#include <zurkit/string.h>

using namespace velloc_test;
using Velloc::CertExtension;
using Velloc::CertExtensionList;

namespace {

// The expected status for a SEQUENCE whose elements are wrong. It is cast to int because ReadData
// reports through an int out-parameter, and the test then compares that int back to GetLastError
// as a DWORD.
const int kCorrupt = static_cast<int>(CRYPT_E_ASN1_CORRUPT);

std::string Text(const IdentObj& o) { return std::string(reinterpret_cast<const char*>(o.pbData), o.cbData); }

// Builds an extension from a dotted identifier, a flag and the value's bytes as spaced hex. Tables
// can then state each field in the same form HexOf later compares it in.
CertExtension Make(const char* oid, BOOL critical, const char* value) {
    CertExtension e;
    e.ExtnId = oid;
    e.Critical = critical;
    e.Value = HexObj(value);
    return e;
}

// One row per DER input. When error is 0, the other fields give what ReadData must consume and
// fill in. Otherwise only the status and a zero count are checked, and the remaining fields are
// null.
struct ReadCase {
    const char* name;
    const char* der;
    DWORD consumed;
    int error;            // -1: some toolkit status, any non-zero value
    const char* oid;
    BOOL critical;
    const char* value;
    const char* written;  // WriteData of what was read
};

// Lets gtest name a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ExtensionReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ExtensionReadTest, ReadsAndWritesBack) {
    const ReadCase& c = GetParam();
    const Bytes der = Hex(c.der);
    CertExtension ext;
    // err starts non-zero and the last error is cleared first. A success must therefore actively
    // write 0, and a failure must set the thread's last error to the same value it returns in err.
    int err = 12345;
    SetLastError(0);
    const DWORD consumed = ext.ReadData(der.data(), static_cast<DWORD>(der.size()), &err);
    if (c.error != 0) {
        EXPECT_EQ(0u, consumed);
        if (c.error == -1)
            EXPECT_NE(0, err);
        else
            EXPECT_EQ(c.error, err);
        EXPECT_EQ(static_cast<DWORD>(err), GetLastError());
        return;
    }
    EXPECT_EQ(0, err);
    // The count is the element's own length, not the input's. In FollowedByOtherBytes 13 bytes are
    // passed, but the header 30 08 plus 8 content bytes make 10.
    EXPECT_EQ(c.consumed, consumed);
    EXPECT_EQ(c.oid, Text(ext.ExtnId));
    EXPECT_EQ(c.critical, ext.Critical);
    EXPECT_EQ(c.value, HexOf(ext.Value));
    // Writing back always gives a definite length. The indefinite-length input 30 80 … 00 00 (12
    // bytes) comes out as 30 08 … (10 bytes). An explicit FALSE flag is left out.
    EXPECT_EQ(c.written, HexOf(ext.WriteData(&err)));
    EXPECT_EQ(0, err);
}

// Primitive starts with tag 04 instead of a SEQUENCE. PastTheEnd claims 14 content bytes with only
// 6 present. Both rows accept any non-zero status rather than kCorrupt.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtensionReadTest,
    ::testing::Values(
        ReadCase{"Critical", "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 05 A0", 16, 0, "2.5.29.15", 1,
                 "03 02 05 A0", "30 0E 06 03 55 1D 0F 01 01 FF 04 04 03 02 05 A0"},
        ReadCase{"NotCritical", "30 0B 06 03 55 1D 0E 04 04 04 02 AA BB", 13, 0, "2.5.29.14", 0, "04 02 AA BB",
                 "30 0B 06 03 55 1D 0E 04 04 04 02 AA BB"},
        // An explicit FALSE is read as not critical and written back without the BOOLEAN.
        ReadCase{"ExplicitFalse", "30 0E 06 03 55 1D 0F 01 01 00 04 04 03 02 05 A0", 16, 0, "2.5.29.15", 0,
                 "03 02 05 A0", "30 0B 06 03 55 1D 0F 04 04 03 02 05 A0"},
        ReadCase{"FollowedByOtherBytes", "30 08 06 03 2A 03 04 04 01 00 05 00 FF", 10, 0, "1.2.3.4", 0, "00",
                 "30 08 06 03 2A 03 04 04 01 00"},
        ReadCase{"IndefiniteLength", "30 80 06 03 2A 03 04 04 01 07 00 00", 12, 0, "1.2.3.4", 0, "07",
                 "30 08 06 03 2A 03 04 04 01 07"},
        ReadCase{"OneElement", "30 05 06 03 55 1D 0F", 0, kCorrupt, nullptr, 0, nullptr, nullptr},
        ReadCase{"FourElements", "30 11 06 03 55 1D 0F 01 01 FF 04 01 00 04 01 00 05 00", 0, kCorrupt, nullptr, 0,
                 nullptr, nullptr},
        ReadCase{"NoIdentifier", "30 06 02 01 05 04 01 00", 0, kCorrupt, nullptr, 0, nullptr, nullptr},
        ReadCase{"FlagWithoutValue", "30 08 06 03 55 1D 0F 01 01 FF", 0, kCorrupt, nullptr, 0, nullptr, nullptr},
        ReadCase{"Primitive", "04 02 01 02", 0, -1, nullptr, 0, nullptr, nullptr},
        ReadCase{"PastTheEnd", "30 0E 06 03 55 1D 0F 01", 0, -1, nullptr, 0, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A null pointer or a zero length consumes nothing and sets err to 0, so empty input is not an
// error. The last call checks that the overload without err also returns 0.
TEST(Extension, NothingToRead) {
    CertExtension ext;
    int err = 5;
    EXPECT_EQ(0u, ext.ReadData(nullptr, 10, &err));
    EXPECT_EQ(0, err);
    const BYTE one = 0x30;
    EXPECT_EQ(0u, ext.ReadData(&one, 0, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(0u, ext.ReadData(&one, 0));
}

TEST(Extension, WriteFailsForAnIdentifierThatIsNoOid) {
    // The value is kept valid and only the identifier is replaced, so the OID text alone can make
    // WriteData fail. The failure returns an empty blob and mirrors err in GetLastError.
    CertExtension ext = Make("2.5.29.15", 1, "03 01 00");
    ext.ExtnId = "not.an.oid";
    int err = 0;
    SetLastError(0);
    EXPECT_EQ(0u, ext.WriteData(&err).cbData);
    EXPECT_NE(0, err);
    EXPECT_EQ(static_cast<DWORD>(err), GetLastError());
}

TEST(Extension, FilesReadAndWritten) {
    TempDir dir;
    const std::string path = dir.File("ext.der");
    // Two extensions are written back to back into one file. Each successive ReadData must return
    // its own DER length: 16 for the critical key usage (30 0E plus 14) and 15 for the other one
    // (30 0D plus 13).
    const CertExtension first = Make("2.5.29.15", 1, "03 02 05 A0");
    const CertExtension second = Make("1.2.643.100.111", 0, "0C 02 41 42");
    {
        CZURFile file(path.c_str(), "w+b", false);
        int err = 1;
        EXPECT_EQ(16u, first.WriteData(file, &err));
        EXPECT_EQ(0, err);
        EXPECT_EQ(15u, second.WriteData(file, &err));
    }
    CZURFile file(path.c_str(), "rb", false);
    CertExtension a, b;
    int err = 1;
    // Each read continues where the previous one left the file, which is how b receives the second
    // element.
    EXPECT_EQ(16u, a.ReadData(file, 0, &err));
    EXPECT_EQ(0, err);
    EXPECT_EQ(15u, b.ReadData(file, 0, &err));
    EXPECT_TRUE(a == first);
    EXPECT_TRUE(b == second);
    CertExtension c;
    EXPECT_EQ(0u, c.ReadData(file, 0, &err));  // at the end of the file
    EXPECT_NE(0, err);
}

// The key usage and basic constraints of a certificate that openssl made, read and decoded as
// the certificate checks do, and encoded back.
TEST(Extension, ValueCodecOnOpensslExtensions) {
    TempDir dir;
    ASSERT_EQ(0, Shell("openssl req -new -x509 -newkey rsa:1024 -nodes -keyout " + dir.File("k.pem") +
                       " -subj /CN=t -days 1 -addext 'basicConstraints=critical,CA:TRUE'"
                       " -addext 'keyUsage=critical,digitalSignature,keyEncipherment'"
                       " -addext 'extendedKeyUsage=critical,timeStamping' -outform DER -out " + dir.File("c.der")));
    const std::vector<IdentObj> tbs = Elements(Elements(Obj(ReadAll(dir.File("c.der")))).at(0));
    CertExtensionList list;
    for (const IdentObj& der : Elements(Elements(tbs.back()).at(0))) {
        CertExtension ext;
        int err = 0;
        ASSERT_EQ(der.cbData, ext.ReadData(der.pbData, der.cbData, &err));
        EXPECT_EQ(HexOf(der), HexOf(ext.WriteData(&err)));  // openssl's encoding exactly
        list.push_back(ext);
    }

    CertExtension usage;
    ASSERT_TRUE(list.FindExtension(CZURString("2.5.29.15"), usage));
    EXPECT_TRUE(usage.Critical);
    // For key usage, DecodeData leaves a CryptoAPI CRYPT_BIT_BLOB at the start of decoded's bytes.
    // With digitalSignature and keyEncipherment set, its single byte carries both flags.
    IdentObj decoded;
    ASSERT_TRUE(usage.DecodeData(decoded, "2.5.29.15"));
    const CRYPT_BIT_BLOB* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(decoded.pbData);
    ASSERT_EQ(1u, bits->cbData);
    EXPECT_EQ(CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_ENCIPHERMENT_KEY_USAGE, bits->pbData[0]);
    CertExtension encoded;
    // Encoding a copy of the decoded blob must reproduce the extension's value byte for byte. That
    // shows the decode and encode are inverses for this type.
    CRYPT_BIT_BLOB again = *bits;
    ASSERT_TRUE(encoded.EncodeData(&again, "2.5.29.15"));
    EXPECT_EQ(HexOf(usage.Value), HexOf(encoded.Value));

    CertExtension basic;
    ASSERT_TRUE(list.FindExtension(CZURString("2.5.29.19"), basic));
    ASSERT_TRUE(basic.DecodeData(decoded, "2.5.29.19"));
    EXPECT_TRUE(reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(decoded.pbData)->fCA);

    CertExtension eku;
    ASSERT_TRUE(list.FindExtension(CZURString("2.5.29.37"), eku));
    // Clearing the last error ensures the ERROR_FILE_NOT_FOUND checked below comes from DecodeData
    // itself.
    SetLastError(0);
    EXPECT_FALSE(eku.DecodeData(decoded, "2.5.29.37"));  // no CryptoAPI structure for it here
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
    // The BIT STRING 03 05 00 claims five content bytes but holds only one, so decoding fails with
    // CRYPT_E_ASN1_EOD.
    const CertExtension broken = Make("2.5.29.15", 0, "03 05 00");
    EXPECT_FALSE(broken.DecodeData(decoded, "2.5.29.15"));
    EXPECT_EQ(static_cast<DWORD>(CRYPT_E_ASN1_EOD), GetLastError());
}

TEST(Extension, FromCryptoApiAndComparisons) {
    // The CERT_EXTENSION constructor and assignment take over the identifier, flag and value.
    // GetObjectSize is expected to count the 9 identifier characters, the 2 value bytes and 12
    // more, giving 23.
    char oid[] = "2.5.29.19";
    BYTE value[] = {0x30, 0x00};
    const CERT_EXTENSION api{oid, TRUE, {2, value}};
    const CertExtension ext(api);
    EXPECT_EQ("2.5.29.19", Text(ext.ExtnId));
    EXPECT_EQ(1, ext.Critical);
    EXPECT_EQ("30 00", HexOf(ext.Value));
    EXPECT_EQ(9u + 2u + 12u, ext.GetObjectSize());
    CertExtension assigned;
    assigned = api;
    EXPECT_TRUE(assigned == ext);

    const CertExtension base = Make("2.5.29.15", 0, "03 01 00");
    struct Case {
        CertExtension other;
        bool equal, less, greater;
    } cases[] = {
        {Make("2.5.29.15", 0, "03 01 00"), true, false, false},
        {Make("2.5.29.14", 0, "03 01 00"), false, false, false},
        {Make("2.5.29.15", 1, "03 01 00"), false, false, false},
        {Make("2.5.29.15", 0, "03 01 01"), false, false, false},
        // Only when all three fields are greater (or all less).
        {Make("2.5.29.16", 1, "03 01 01"), false, true, false},
        {Make("2.5.29.14", -1, "03 00"), false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.equal, base == c.other);
        EXPECT_EQ(!c.equal, base != c.other);
        EXPECT_EQ(c.less, base < c.other);
        EXPECT_EQ(c.greater, base > c.other);
    }
}

TEST(ExtensionList, FindUpdateMerge) {
    CertExtensionList list;
    EXPECT_EQ(4u, list.GetObjectSize());
    const CertExtension a = Make("2.5.29.15", 1, "03 01 00"), b = Make("2.5.29.19", 0, "30 00");
    // Update returns whether the list changed. An entry with the same ExtnId is replaced where it
    // stands, so a2 takes a's front position. Passing an equal entry changes nothing and returns
    // false.
    EXPECT_TRUE(list.Update(a));
    EXPECT_TRUE(list.Update(b));
    EXPECT_FALSE(list.Update(a));  // equal: nothing changes
    const CertExtension a2 = Make("2.5.29.15", 0, "03 02 07 80");
    EXPECT_TRUE(list.Update(a2));  // replaced in place
    ASSERT_EQ(2u, list.size());
    EXPECT_TRUE(list.front() == a2);
    EXPECT_EQ(4u + a2.GetObjectSize() + b.GetObjectSize(), list.GetObjectSize());

    // out is preloaded so a miss can be seen to clear only ExtnId, leaving Critical and Value as
    // they were. Callers must therefore test the return value.
    CertExtension out = Make("9.9", 1, "05 00");
    EXPECT_FALSE(list.FindExtension(CZURString("2.5.29.37"), out));
    EXPECT_EQ(0u, out.ExtnId.cbData);
    EXPECT_EQ(1, out.Critical);
    EXPECT_EQ("05 00", HexOf(out.Value));
    EXPECT_TRUE(list.FindExtension(CZURString("2.5.29.19"), out));
    EXPECT_TRUE(out == b);

    CertExtensionList other;
    other.push_back(Make("2.5.29.19", 1, "30 03 01 01 FF"));
    other.push_back(Make("1.2.3", 0, "05 00"));
    list.MergeLists(other);
    ASSERT_EQ(3u, list.size());
    EXPECT_TRUE(*std::next(list.begin()) == other.front());
    EXPECT_TRUE(list.back() == other.back());
    list.MergeLists(list);
    EXPECT_EQ(3u, list.size());

    // Copy construction and self-assignment keep all three entries. Assigning a fresh list empties
    // the copy.
    CertExtensionList copy(list);
    EXPECT_EQ(3u, copy.size());
    copy = copy;
    EXPECT_EQ(3u, copy.size());
    copy = CertExtensionList();
    EXPECT_TRUE(copy.empty());
}

}  // namespace
