// Owned byte buffers, bit blobs and file times.
#include <asnt/identobj.h>

#include "test_support.h"

#include <zurkit/datetime.h>
#include <zurkit/errors.h>
#include <zurkit/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace asnt_test;

// A null source with a nonzero size is expected to give that many zero bytes. A real source is
// copied into separate storage, so the pointers differ. A zero size leaves the object empty with a
// null pointer, whatever the source.
TEST(IdentObjTest, ConstructionFillsZeroesOrCopies) {
    const IdentObj zeros(nullptr, 5);
    EXPECT_EQ(HexOf(zeros), "00 00 00 00 00");

    const BYTE src[] = {1, 2, 3};
    const IdentObj copy(src, 3);
    EXPECT_EQ(HexOf(copy), "01 02 03");
    EXPECT_NE(copy.pbData, src);

    const IdentObj none(src, 0);
    EXPECT_EQ(none.cbData, 0u);
    EXPECT_EQ(none.pbData, nullptr);
}

// Text is stored without its terminating zero, so the 20-character dotted OID gives cbData 20. An
// empty string and a null pointer both leave the object empty.
TEST(IdentObjTest, TextAssignmentHasNoTerminator) {
    IdentObj o;
    o = "1.2.840.113549.1.7.2";
    EXPECT_EQ(o.cbData, 20u);
    EXPECT_EQ(TextOf(o), "1.2.840.113549.1.7.2");
    o = "";
    EXPECT_EQ(o.cbData, 0u);
    EXPECT_EQ(o.pbData, nullptr);
    o = "x";
    o = static_cast<const char*>(nullptr);
    EXPECT_EQ(o.cbData, 0u);
}

// Writing through the copy's buffer must leave the original's bytes intact. Assigning the object
// to itself, directly or through its base blob type, must keep its bytes.
TEST(IdentObjTest, CopiesAreDeepAndSelfAssignmentKeepsTheBytes) {
    IdentObj a = HexObj("01 02 03");
    IdentObj b(a);
    b.pbData[0] = 0x7F;
    EXPECT_EQ(HexOf(a), "01 02 03");

    const IdentObj& alias = a;
    a = alias;
    EXPECT_EQ(HexOf(a), "01 02 03");
    a = static_cast<const CRYPTOAPI_BLOB&>(a);
    EXPECT_EQ(HexOf(a), "01 02 03");

    // A blob that points into the object's own bytes is copied before they are released.
    CRYPTOAPI_BLOB inner{2, a.pbData + 1};
    // inner points at bytes 1 and 2 of a's own buffer, so "02 03" only comes out if those bytes
    // are read before a's buffer is released.
    a = inner;
    EXPECT_EQ(HexOf(a), "02 03");
}

// Shrinking keeps the leading bytes. After growing back to 4, only the first two bytes are
// checked, so nothing is assumed about the added ones.
TEST(IdentObjTest, AssignResizeAllocAndClear) {
    IdentObj o = HexObj("0A 0B 0C 0D");
    o.Resize(2);
    EXPECT_EQ(HexOf(o), "0A 0B");
    o.Resize(4);
    ASSERT_EQ(o.cbData, 4u);
    EXPECT_EQ(o.pbData[0], 0x0A);
    EXPECT_EQ(o.pbData[1], 0x0B);
    o.Resize(0);
    EXPECT_EQ(o.pbData, nullptr);

    // Assign with a null source and size 5 leaves the object empty, unlike the constructor, which
    // fills with zeroes.
    o.Assign(nullptr, 5);
    EXPECT_EQ(o.cbData, 0u);
    o.Alloc(3);
    EXPECT_EQ(o.cbData, 3u);
    // After Alloc(3), GetObjectSize is expected to be 7, that is, 4 more than cbData.
    EXPECT_EQ(o.GetObjectSize(), 7u);
    o.Clear();
    EXPECT_EQ(o.cbData, 0u);
    EXPECT_EQ(o.pbData, nullptr);
}

TEST(IdentObjTest, EqualityWithBlobsAndStrings) {
    const IdentObj empty;
    EXPECT_TRUE(empty == IdentObj());
    const CRYPTOAPI_BLOB emptyBlob{0, nullptr};
    EXPECT_TRUE(empty == emptyBlob);

    // The bytes after the zero (63) do not count: "61 62 00 63" equals "ab", while "abc" and "a"
    // differ, so the object is compared as text only up to its first zero byte.
    const IdentObj ab = HexObj("61 62 00 63");
    EXPECT_TRUE(ab == CZURString("ab"));
    EXPECT_TRUE(ab != CZURString("abc"));
    EXPECT_TRUE(ab != CZURString("a"));
    // An empty object equals an empty string, but a one-byte object does not.
    EXPECT_TRUE(empty == CZURString());
    EXPECT_TRUE(HexObj("61") != CZURString());
}

// left and right are hex texts, and less and greater are the expected results of < and >; equality
// is expected exactly when neither holds.
struct OrderCase {
    const char* left;
    const char* right;
    bool less;
    bool greater;
};

// Lets gtest name a failing case by its two hex texts.
void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << "[" << c.left << "] vs [" << c.right << "]";
}

class IdentObjOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IdentObjOrderTest, Compares) {
    const OrderCase& c = GetParam();
    const IdentObj l = HexObj(c.left);
    const IdentObj r = HexObj(c.right);
    EXPECT_EQ(l < r, c.less) << c.left << " < " << c.right;
    EXPECT_EQ(l > r, c.greater) << c.left << " > " << c.right;
    EXPECT_EQ(l == r, !c.less && !c.greater);
}

// The order is shorter first and then by unsigned bytes: "01 02" precedes "00 00 00", and FF is
// greater than 7F.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentObjOrderTest,
    ::testing::Values(OrderCase{"", "", false, false}, OrderCase{"", "00", true, false},
                      OrderCase{"00", "", false, true},
                      OrderCase{"01 02", "00 00 00", true, false},  // shorter first
                      OrderCase{"FF", "7F", false, true},           // unsigned bytes
                      OrderCase{"01 02 03", "01 02 04", true, false},
                      OrderCase{"01 02 03", "01 02 03", false, false}));

// Checks irreflexivity, asymmetry and transitivity over all pairs and triples of the nine distinct
// values. A std::set must then keep all nine and drop the second "01" as a duplicate.
TEST(IdentObjTest, OrderIsStrictWeakSoSortedContainersWork) {
    const char* texts[] = {"", "00", "01", "FF", "00 00", "01 00", "00 01", "FF FF FF", "7F"};
    std::vector<IdentObj> v;
    for (const char* t : texts)
        v.push_back(HexObj(t));
    for (const IdentObj& a : v) {
        EXPECT_FALSE(a < a);
        for (const IdentObj& b : v) {
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            for (const IdentObj& c : v) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    std::set<IdentObj> set(v.begin(), v.end());
    set.insert(HexObj("01"));
    EXPECT_EQ(set.size(), v.size());
}

// The unused-bit count (7 for the two bytes A0 80) travels with the bytes on assignment and copy
// construction; a default object has 0.
TEST(CryptBitBlobTest, KeepsUnusedBitsAndTheCryptoApiLayout) {
    BYTE bits[] = {0xA0, 0x80};
    const CRYPT_BIT_BLOB blob{2, bits, 7};
    CZURCryptBitBlob b;
    EXPECT_EQ(b.cUnusedBits, 0u);
    b = blob;
    EXPECT_EQ(HexOf(b), "A0 80");
    EXPECT_EQ(b.cUnusedBits, 7u);

    const CZURCryptBitBlob copy(b);
    EXPECT_EQ(copy.cUnusedBits, 7u);
    EXPECT_NE(copy.pbData, b.pbData);

    // The blob part and the count read as one CRYPT_BIT_BLOB.
    const CRYPTOAPI_BLOB* base = &copy;
    // These checks hold only if cUnusedBits follows the CRYPTOAPI_BLOB part in memory exactly as
    // it does in CRYPT_BIT_BLOB.
    const CRYPT_BIT_BLOB* asBits = reinterpret_cast<const CRYPT_BIT_BLOB*>(base);
    EXPECT_EQ(asBits->cbData, 2u);
    EXPECT_EQ(asBits->pbData, copy.pbData);
    EXPECT_EQ(asBits->cUnusedBits, 7u);
}

// Joins the halves into one 64-bit count, high half on top, so expectations read as plain numbers.
static uint64_t Value(const CZURFileTime& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// The constructor takes the low half first, so 0xFFFFFFFF plus 1 carries into the high half: low
// 0, high 1. Subtracting 1 from zero wraps to all ones, and adding 1 wraps back to zero.
TEST(FileTimeTest, ArithmeticIsUnsigned64BitWithCarry) {
    const CZURFileTime a(0xFFFFFFFFu, 0);
    const CZURFileTime one(1, 0);
    const CZURFileTime sum = a + one;
    EXPECT_EQ(sum.dwLowDateTime, 0u);
    EXPECT_EQ(sum.dwHighDateTime, 1u);
    EXPECT_EQ(Value(a), 0xFFFFFFFFull);  // operands unchanged

    CZURFileTime wrap(0, 0);
    wrap -= one;
    EXPECT_EQ(Value(wrap), ~0ull);
    wrap += one;
    EXPECT_EQ(Value(wrap), 0ull);

    // Comparison uses the full 64-bit value, so a high half of 1 outweighs any low half.
    EXPECT_TRUE(CZURFileTime(0, 1) > CZURFileTime(0xFFFFFFFFu, 0));
    EXPECT_TRUE(CZURFileTime(5, 0) < CZURFileTime(6, 0));
    EXPECT_FALSE(CZURFileTime(5, 0) < CZURFileTime(5, 0));

    // Conversion keeps both halves in place, which confirms the low-then-high argument order.
    FILETIME plain = CZURFileTime(7, 8);  // passes where a FILETIME is expected
    EXPECT_EQ(plain.dwLowDateTime, 7u);
    EXPECT_EQ(plain.dwHighDateTime, 8u);
}

// The zone is switched for a test and restored after it.
class LocalZone {
public:
    // Remembers whether TZ was set and its value, then sets the zone and calls tzset so the C time
    // functions use it at once.
    explicit LocalZone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts TZ back, or removes it if it was unset, and calls tzset again so later tests see the
    // original zone.
    ~LocalZone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// A zone, a local wall-clock time and the UTC time of the same instant, each as year, month, day,
// hour, minute and second.
struct ZoneCase {
    const char* zone;
    int local[6];
    int utc[6];
};

void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << c.zone;
}

class FileTimeFromLocalTest : public ::testing::TestWithParam<ZoneCase> {};

// Construction and assignment from a CZURDateTime must both give the count Utc returns for the
// expected fields. For example, noon in Moscow on 2024-05-01 must equal 09:00 UTC.
TEST_P(FileTimeFromLocalTest, GivesTheUtcInstant) {
    const ZoneCase& c = GetParam();
    LocalZone zone(c.zone);
    const CZURDateTime local(c.local[0], c.local[1], c.local[2], c.local[3], c.local[4],
                             c.local[5], 0);
    const CZURFileTime t(local);
    EXPECT_EQ(Value(t), Utc(c.utc[0], c.utc[1], c.utc[2], c.utc[3], c.utc[4], c.utc[5]));
    CZURFileTime assigned;
    assigned = local;
    EXPECT_EQ(Value(assigned), Value(t));
}

// July noon in New York is 16:00 UTC, four hours behind, and January noon is 17:00 UTC, five hours
// behind, so the offset has to be the one in force on that date.
INSTANTIATE_TEST_SUITE_P(
    Zones, FileTimeFromLocalTest,
    ::testing::Values(ZoneCase{"Europe/Moscow", {2024, 5, 1, 12, 0, 0}, {2024, 5, 1, 9, 0, 0}},
                      ZoneCase{"UTC", {2011, 1, 31, 10, 20, 31}, {2011, 1, 31, 10, 20, 31}},
                      // Summer time at the date itself, not that of 1970.
                      ZoneCase{"America/New_York", {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 16, 0, 0}},
                      ZoneCase{"America/New_York", {2024, 1, 15, 12, 0, 0}, {2024, 1, 15, 17, 0, 0}}));
