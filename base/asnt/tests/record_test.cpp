// Records and record trees, in memory and in files.
#include <asnt/record.h>

#include "alloc_tracker.h"
#include "test_support.h"

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <new>
#include <string>

using namespace asnt_test;


namespace {

// The whole DER a record writes.
std::string Written(CASNTBaseRecord& r) {
    // err starts at -1 so that the check below proves Write really stored 0 and did not just leave
    // the variable alone. The helper returns hex text, so a mismatch prints readable octets.
    int err = -1;
    const IdentObj out = r.Write(&err);
    EXPECT_EQ(err, 0);
    return HexOf(out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain records in memory

TEST(RecordTest, WritesValuesAsDer) {
    // Tag number 4 with a two-octet value encodes as identifier 04, length 02, then the value.
    // That is 4 octets in all, and GetObjectSize must report the same count that Write produces.
    CASNTBaseRecord octets;
    octets.SetTag(4);
    octets.SetValue(HexObj("01 02"));
    EXPECT_EQ(Written(octets), "04 02 01 02");
    EXPECT_EQ(octets.GetObjectSize(), 4u);

    CASNTBaseRecord boolean;
    const BYTE one = 1;
    // Setting the tag from one octet is read back by GetTag as four octets "01 00 00 00", with the
    // tag number in the first octet.
    boolean.SetTag(&one, 1);
    // Under tag 1 the four given octets are not copied: the written element is 01 01 00, so the
    // value is reduced to a single octet.
    boolean.SetValue(HexObj("00 00 00 00"));
    EXPECT_EQ(Written(boolean), "01 01 00");
    EXPECT_EQ(HexOf(boolean.GetTag()), "01 00 00 00");

    CASNTBaseRecord context;
    // The context class contributes 0x80, the constructed flag 0x20 and tag number 3 the low bits,
    // giving the single identifier octet A3. EncodeIdentifier returns it without the length that
    // Write adds.
    context.SetClass(ASNT_CLASS_CONTEXT);
    context.SetConstructed(true);
    context.SetTag(3);
    context.SetValue(HexObj("05 00"));
    EXPECT_EQ(HexOf(context.EncodeIdentifier()), "A3");
    EXPECT_EQ(Written(context), "A3 02 05 00");
}

TEST(RecordTest, EncodeLengthIsMinimal) {
    // Lengths up to 127 take one octet. From 128 on, the first octet is 0x80 plus the number of
    // big-endian octets that follow, with no leading zero octet. So 128 gives 81 80, 256 gives 82
    // 01 00, and 0x01000000 gives 84 followed by four octets.
    EXPECT_EQ(HexOf(CASNTBaseRecord::EncodeLength(0)), "00");
    EXPECT_EQ(HexOf(CASNTBaseRecord::EncodeLength(127)), "7F");
    EXPECT_EQ(HexOf(CASNTBaseRecord::EncodeLength(128)), "81 80");
    EXPECT_EQ(HexOf(CASNTBaseRecord::EncodeLength(256)), "82 01 00");
    EXPECT_EQ(HexOf(CASNTBaseRecord::EncodeLength(0x01000000)), "84 01 00 00 00");
}

TEST(RecordTest, ReadsOneElementAndItsValue) {
    // The input is an 8-octet element with tag 6 followed by two stray FF octets. Read must return
    // exactly the element's 8 octets and leave the rest unread.
    const Bytes data = Hex("06 06 2A 85 03 02 02 15 FF FF");
    CASNTBaseRecord r;
    int err = -1;
    EXPECT_EQ(r.Read(data.data(), static_cast<DWORD>(data.size()), &err), 8u);
    EXPECT_EQ(err, 0);
    // For tag 6, GetValue renders the content as dotted text. GetEncoded keeps only the element's
    // own octets, not the trailing FF FF.
    EXPECT_EQ(TextOf(r.GetValue(&err)), "1.2.643.2.2.21");
    EXPECT_EQ(HexOf(r.GetEncoded(nullptr)), "06 06 2A 85 03 02 02 15");
    // The content pointer points into the record's own encoding.
    EXPECT_EQ(r.GetInfo().pbContent, r.GetEncoded(nullptr).pbData + 2);
}

// The hex text is the whole input. The status is what both the error parameter and the raised
// exception must carry.
struct PlainReadCase {
    const char* hex;
    int status;
};

// gtest calls this to name each parametrised run after its input hex instead of dumping the raw
// struct.
void PrintTo(const PlainReadCase& c, std::ostream* os) { *os << c.hex; }

class PlainReadFailureTest : public ::testing::TestWithParam<PlainReadCase> {};

TEST_P(PlainReadFailureTest, ReportsAndRaises) {
    const PlainReadCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    CASNTBaseRecord r;
    // err starts at 0, so a failing Read has to overwrite it with the expected status.
    int err = 0;
    EXPECT_EQ(r.Read(data.data(), static_cast<DWORD>(data.size()), &err), 0u);
    EXPECT_EQ(err, c.status);
    try {
        // With a null error pointer the same input must raise XZURStatus instead. Its context text
        // names ReadASNInfo, so the failure arises while the header is parsed, even though Read
        // was the call made.
        r.Read(data.data(), static_cast<DWORD>(data.size()), nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), c.status);
        EXPECT_STREQ(e.GetContextText(), "CASNTBaseRecord::ReadASNInfo");
    }
}

// The first case is a complete indefinite-length element, yet plain Read reports 37 for it, the
// same status as a content cut short. Length FF FF FF FF also gives 37. A tag cut inside its
// high-number form gives 205, and a lone identifier with no length gives 206.
INSTANTIATE_TEST_SUITE_P(Cases, PlainReadFailureTest,
                         ::testing::Values(PlainReadCase{"30 80 02 01 05 00 00", 37},
                                           PlainReadCase{"04 05 01 02", 37},
                                           PlainReadCase{"04 84 FF FF FF FF 00", 37},
                                           PlainReadCase{"1F 81", 205},
                                           PlainReadCase{"04", 206}));

TEST(RecordTest, WriteIntoTooSmallBufferFails) {
    CASNTBaseRecord r;
    r.SetTag(4);
    r.SetValue(HexObj("01 02"));
    // The element needs 4 octets. A 3-octet buffer and a null buffer are both refused with 37 and
    // 0 written, while exactly 4 octets succeeds.
    BYTE buf[4];
    int err = 0;
    EXPECT_EQ(r.Write(buf, 3, &err), 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(r.Write(nullptr, 4, &err), 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(r.Write(buf, 4, &err), 4u);
    EXPECT_EQ(err, 0);
}

TEST(RecordTest, ValueThatCannotBeEncodedIsAnError) {
    CASNTBaseRecord oid;
    oid.SetTag(6);
    // With tag 6 the value is taken as dotted text to be encoded. This text has non-numeric arcs,
    // so both Write forms fail with 131. GetObjectSize then reports 0 rather than a partial size.
    oid.SetValue(reinterpret_cast<const BYTE*>("not.an.oid"), 10);
    int err = 0;
    EXPECT_EQ(oid.Write(&err).cbData, 0u);
    EXPECT_EQ(err, 131);
    BYTE buf[64];
    EXPECT_EQ(oid.Write(buf, sizeof buf, &err), 0u);
    EXPECT_EQ(err, 131);
    EXPECT_EQ(oid.GetObjectSize(), 0u);
}

TEST(RecordTest, LateTimesAreWrittenSoThatTheyReadBack) {
    CASNTBaseRecord t;
    t.SetTag(ASNT_TAG_UTC_TIME);
    // For this late year the record does not keep the time tag it was given. It writes identifier
    // 18 with the full four-digit year in 15 ASCII octets ending in Z, so that the value reads
    // back as the same 64-bit file time.
    const uint64_t when = Utc(2051, 2, 3, 4, 5, 6);
    t.SetValue(FileTimeObj(when));
    EXPECT_EQ(Written(t), HexOf(Hex("18 0F 32 30 35 31 30 32 30 33 30 34 30 35 30 36 5A")));

    CASNTBaseRecord back;
    // SetEncoded takes the written element whole. GetValue converts its text back, and the result
    // must equal the original value exactly.
    ASSERT_EQ(back.SetEncoded(t.GetEncoded(nullptr)), 0);
    int err = -1;
    EXPECT_EQ(FileTime64(back.GetValue(&err)), when);
    EXPECT_EQ(err, 0);
}

TEST(RecordTest, SetEncodedTakesOnlyCompleteElements) {
    CASNTBaseRecord r;
    ASSERT_EQ(r.SetEncoded(HexObj("02 01 05")), 0);
    // SetEncoded reports a content longer than the input as 206, where plain Read reported 37 for
    // the same kind of input.
    EXPECT_EQ(r.SetEncoded(HexObj("04 05 01")), 206);  // content beyond the buffer
    EXPECT_EQ(r.SetEncoded(HexObj("30 80 02 01 05")), 206);  // unclosed
    EXPECT_EQ(r.SetEncoded(HexObj("1F 81")), 205);
    // A failed call changes nothing.
    int err = -1;
    // After three failed calls the record still holds "02 01 05". SetEncoded must therefore
    // validate the whole input before replacing any state.
    EXPECT_EQ(HexOf(r.GetValue(&err)), "05");
    EXPECT_EQ(HexOf(r.GetEncoded(nullptr)), "02 01 05");
    EXPECT_EQ(r.GetLength(), 1u);
}

TEST(RecordTest, ValueOfAnIndefiniteConstructedEncoding) {
    CASNTBaseRecord r;
    // For an indefinite-length constructed element the value is everything between the 30 80
    // header and the closing 00 00. GetLength reports the indefinite marker rather than the 3
    // content octets.
    ASSERT_EQ(r.SetEncoded(HexObj("30 80 02 01 05 00 00")), 0);
    int err = -1;
    EXPECT_EQ(HexOf(r.GetValue(&err)), "02 01 05");
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r.GetLength(), ASNT_LENGTH_INDEFINITE);
}

TEST(RecordTest, GetValueRaisesWithoutErrorParameter) {
    CASNTBaseRecord r;
    // SetEncoded accepts this time element because the content is only decoded in GetValue. There
    // the ten digits with no zone designator fail with 115.
    ASSERT_EQ(r.SetEncoded(HexObj("18 0A 32 30 32 34 30 31 30 31 31 32")), 0);
    int err = 0;
    EXPECT_EQ(r.GetValue(&err).cbData, 0u);
    EXPECT_EQ(err, 115);  // a local time without zone
    EXPECT_THROW(r.GetValue(nullptr), XZURStatus);
}

TEST(RecordTest, CopiesOwnTheirBytes) {
    CASNTBaseRecord a;
    ASSERT_EQ(a.SetEncoded(HexObj("04 02 41 42")), 0);
    // The copy gets its own buffer. Its content pointer is re-aimed two octets into its own
    // encoding, so later changes to a leave b's value as it was.
    CASNTBaseRecord b(a);
    EXPECT_NE(b.GetInfo().pbContent, a.GetInfo().pbContent);
    EXPECT_EQ(b.GetInfo().pbContent, b.GetEncoded(nullptr).pbData + 2);
    a.SetValue(HexObj("43"));
    int err = -1;
    EXPECT_EQ(HexOf(b.GetValue(&err)), "41 42");

    // A record that only read a header points into nobody's bytes once copied.
    const Bytes data = Hex("04 02 41 42");
    CASNTBaseRecord header;
    // ReadASNInfo parses only the 2-octet header and leaves pbContent pointing into the caller's
    // buffer.
    ASSERT_EQ(header.ReadASNInfo(data.data(), 4, &err), 2u);
    EXPECT_EQ(header.GetInfo().pbContent, data.data() + 2);
    CASNTBaseRecord copy;
    // Copy assignment does not carry over a content pointer into foreign memory: the copy's
    // pointer is null, while the length 2 from the header is kept.
    copy = header;
    EXPECT_EQ(copy.GetInfo().pbContent, nullptr);
    EXPECT_EQ(copy.GetLength(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Trees in memory

struct TreeCase {
    // Each case gives the input hex, then the expected status, the octets consumed, the number of
    // direct children and the DER the tree writes back.
    const char* hex;
    int status;
    DWORD consumed;
    DWORD children;
    const char* written;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.hex; }

class UnitReadTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(UnitReadTest, ReadsAndWritesBack) {
    const TreeCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    CASNTUnit u;
    int err = -1;
    // CASNTUnit::Read parses the element and the elements nested in it into children. Writing back
    // uses definite lengths, so an indefinite-length input comes out shorter than it went in.
    const DWORD n = u.Read(data.data(), static_cast<DWORD>(data.size()), &err);
    ASSERT_EQ(err, c.status);
    // A failed read must leave no partly built tree: the call returns 0 and the unit has no
    // children.
    if (c.status != 0) {
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(u.GetCount(), 0u);
        return;
    }
    EXPECT_EQ(n, c.consumed);
    EXPECT_EQ(u.GetCount(), c.children);
    EXPECT_EQ(Written(u), HexOf(Hex(c.written)));
    // The expected size is the length of the rewritten DER, not the octets consumed. For 30 80 02
    // 01 05 00 00 that is 5, not 7.
    EXPECT_EQ(u.GetObjectSize(), Hex(c.written).size());
    EXPECT_EQ(HexOf(u.GetEncoded(nullptr)), HexOf(Hex(c.written)));
}

// Indefinite lengths are rewritten as definite, and 24 80 is split into its two OCTET STRING
// children. The primitive context element 80 03 02 01 07 still yields one child, while 80 02 41 42
// yields none. In 30 03 02 05 ... the child's length 5 overruns its parent's 3, so reading fails
// with 37 even though the buffer holds the octets.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitReadTest,
    ::testing::Values(
        TreeCase{"30 06 02 01 01 02 01 02", 0, 8, 2, "30 06 02 01 01 02 01 02"},
        TreeCase{"30 80 02 01 05 00 00", 0, 7, 1, "30 03 02 01 05"},
        TreeCase{"30 80 30 80 04 01 41 00 00 00 00", 0, 11, 1, "30 05 30 03 04 01 41"},
        TreeCase{"24 80 04 02 41 42 04 01 43 00 00", 0, 11, 2, "24 07 04 02 41 42 04 01 43"},
        TreeCase{"A0 03 02 01 07", 0, 5, 1, "A0 03 02 01 07"},
        TreeCase{"80 03 02 01 07", 0, 5, 1, "80 03 02 01 07"},
        TreeCase{"80 02 41 42", 0, 4, 0, "80 02 41 42"},
        TreeCase{"80 00", 0, 2, 0, "80 00"},
        // Elements of length 0 are elements; an empty constructed element keeps its octets.
        TreeCase{"30 06 05 00 31 00 04 00", 0, 8, 3, "30 06 05 00 31 00 04 00"},
        TreeCase{"31 00", 0, 2, 0, "31 00"},
        TreeCase{"30 80 00 00", 0, 4, 0, "30 00"},
        TreeCase{"02 01 05 FF", 0, 3, 0, "02 01 05"},
        // Failures.
        TreeCase{"41 01 00", 206, 0, 0, ""},  // application class, primitive
        TreeCase{"1F 81", 205, 0, 0, ""},     // the own header: always 205
        TreeCase{"02", 205, 0, 0, ""},
        TreeCase{"30 80 02 01 05", 206, 0, 0, ""},      // no end-of-contents
        TreeCase{"30 80", 206, 0, 0, ""},
        TreeCase{"30 05 02 01 05", 37, 0, 0, ""},        // content beyond the buffer
        TreeCase{"02 05 01", 37, 0, 0, ""},
        // A child is read within its parent's content, not the rest of the buffer.
        TreeCase{"30 03 02 05 01 02 03 04 05", 37, 0, 0, ""},
        TreeCase{"30 04 30 03 02 01 05", 37, 0, 0, ""},
        TreeCase{"30 04 05 00 00 00", 206, 0, 0, ""},   // end-of-contents in a definite content
        TreeCase{"30 84 FF FF FF FF", 205, 0, 0, ""}));

namespace {

// n SEQUENCEs nested in one another, innermost an INTEGER; indefinite or definite lengths.
// Built back to front, so that deep nestings cost no more than their size.
Bytes Nested(int n, bool indefinite) {
    // Indefinite form: n headers 30 80, then the INTEGER 02 01 05, then one 00 00 pair per level.
    // For example, n=2 gives 30 80 30 80 02 01 05 00 00 00 00.
    if (indefinite) {
        Bytes b;
        for (int i = 0; i < n; ++i) {
            b.push_back(0x30);
            b.push_back(0x80);
        }
        const Bytes inner = Hex("02 01 05");
        b.insert(b.end(), inner.begin(), inner.end());
        b.insert(b.end(), 2 * static_cast<size_t>(n), 0);
        return b;
    }
    // The definite form is built reversed. Each round appends, in reverse, the length of
    // everything built so far and then 0x30, so every length is known before its header. For n=1,
    // 05 01 02 becomes 05 01 02 03 30, which reversed is 30 03 02 01 05.
    Bytes reversed = Hex("05 01 02");
    for (int i = 0; i < n; ++i) {
        const IdentObj len = CASNTBaseRecord::EncodeLength(static_cast<DWORD>(reversed.size()));
        // The length octets are pushed last-first so that the final reversal restores their
        // big-endian order when a length needs several octets.
        for (DWORD j = len.cbData; j-- > 0;)
            reversed.push_back(len.pbData[j]);
        reversed.push_back(0x30);
    }
    return Bytes(reversed.rbegin(), reversed.rend());
}

}  // namespace

TEST(UnitDepthTest, NestingIsBounded) {
    for (bool indefinite : {false, true}) {
        // ASNT_MAX_NESTING levels around the INTEGER must read completely. One level more must
        // fail with 206, and this is checked for both length forms.
        const Bytes ok = Nested(static_cast<int>(ASNT_MAX_NESTING), indefinite);
        CASNTUnit u;
        int err = -1;
        EXPECT_EQ(u.Read(ok.data(), static_cast<DWORD>(ok.size()), &err), ok.size());
        EXPECT_EQ(err, 0);

        const Bytes deep = Nested(static_cast<int>(ASNT_MAX_NESTING) + 1, indefinite);
        EXPECT_EQ(u.Read(deep.data(), static_cast<DWORD>(deep.size()), &err), 0u);
        EXPECT_EQ(err, 206);

        // Far beyond any stack: refused, never a crash.
        const Bytes hostile = Nested(100000, indefinite);
        // 100000 levels must fail with the same 206 and consume nothing, just like one level over
        // the limit.
        EXPECT_EQ(u.Read(hostile.data(), static_cast<DWORD>(hostile.size()), &err), 0u);
        EXPECT_EQ(err, 206);
    }
}

TEST(UnitTest, ReadRaisesWithItsSourceText) {
    const Bytes data = Hex("41 01 00");
    CASNTUnit u;
    try {
        // With no error pointer the tree's Read raises. The context text names CASNTUnit::Read
        // itself, not the record code that parsed the header.
        u.Read(data.data(), static_cast<DWORD>(data.size()), nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 206);
        EXPECT_STREQ(e.GetContextText(), "CASNTUnit::Read");
    }
}

TEST(UnitTest, WriteIntoTooSmallBufferWritesNothingAndDoesNotRaise) {
    const Bytes data = Hex("30 06 02 01 01 02 01 02");
    CASNTUnit u;
    ASSERT_EQ(u.Read(data.data(), 8, nullptr), 8u);
    BYTE buf[8] = {0};
    int err = 0;
    // The tree encodes to 8 octets, so a 7-octet buffer fails with 37. With a null error pointer
    // the call returns 0 without throwing, unlike Read.
    EXPECT_EQ(u.Write(buf, 7, &err), 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(u.Write(buf, 7, nullptr), 0u);
    EXPECT_EQ(u.Write(buf, 8, &err), 8u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexOf(buf, 8), "30 06 02 01 01 02 01 02");
}

TEST(UnitTest, DeepCopyKeepsEveryLevel) {
    // The outer SEQUENCE holds an inner SEQUENCE and an empty OCTET STRING. The inner one holds a
    // constructed [0] wrapping one INTEGER, plus a NULL. That gives three levels of units.
    const Bytes data = Hex("30 0C 30 08 A0 04 02 02 01 00 05 00 04 00");
    auto original = std::make_unique<CASNTUnit>();
    ASSERT_EQ(original->Read(data.data(), static_cast<DWORD>(data.size()), nullptr),
              data.size());
    CASNTUnit copy(*original);
    CASNTUnit assigned;
    assigned = *original;
    // The original is destroyed before the copies are inspected. Any child or buffer the copies
    // shared with it would then no longer be there to read.
    original.reset();  // the copies own everything they hold
    for (CASNTUnit* u : {&copy, &assigned}) {
        ASSERT_EQ(u->GetCount(), 2u);
        CASNTBaseRecord* inner = u->GetChild(0);
        ASSERT_TRUE(inner->IsUnit());
        CASNTUnit* innerUnit = static_cast<CASNTUnit*>(inner);
        ASSERT_EQ(innerUnit->GetCount(), 2u);
        ASSERT_TRUE(innerUnit->GetChild(0)->IsUnit());
        EXPECT_EQ(static_cast<CASNTUnit*>(innerUnit->GetChild(0))->GetCount(), 1u);
        // With two children, index 2 is past the end, and GetChild returns null for it.
        EXPECT_EQ(u->GetChild(2), nullptr);
        EXPECT_EQ(Written(*u), HexOf(data));
    }
}

TEST(UnitTest, BuiltTreesFollowTheirChildren) {
    CASNTUnit seq;
    seq.SetTag(ASNT_TAG_SEQUENCE);
    seq.SetConstructed(true);
    CASNTBaseRecord i1;
    i1.SetTag(ASNT_TAG_INTEGER);
    i1.SetValue(HexObj("01"));
    // AddRecord appends the INTEGER as a child. GetEncoded builds the header from the children
    // present at the time of the call.
    seq.AddRecord(i1);
    EXPECT_EQ(HexOf(seq.GetEncoded(nullptr)), "30 03 02 01 01");

    CASNTUnit set;
    set.SetTag(ASNT_TAG_SET);
    set.SetConstructed(true);
    set.AddRecord(i1);
    // The SET goes in as a nested unit. The outer content grows to 8 octets, and GetValue returns
    // that content without the 30 08 header.
    seq.AddUnit(set);
    // Later additions show in the encoding and in the value.
    EXPECT_EQ(HexOf(seq.GetEncoded(nullptr)), "30 08 02 01 01 31 03 02 01 01");
    int err = -1;
    EXPECT_EQ(HexOf(seq.GetValue(&err)), "02 01 01 31 03 02 01 01");

    // A unit kept as a plain record keeps its whole encoding.
    CASNTUnit outer;
    outer.SetTag(ASNT_TAG_SEQUENCE);
    outer.SetConstructed(true);
    // A unit passed to AddRecord is stored as a plain record (IsUnit is false), yet all 10 octets
    // of its encoding appear inside outer.
    outer.AddRecord(seq);
    ASSERT_FALSE(outer.GetChild(0)->IsUnit());
    EXPECT_EQ(Written(outer), "30 0A 30 08 02 01 01 31 03 02 01 01");

    // Assigning a plain record to a unit through the base drops the children.
    CASNTBaseRecord& asBase = seq;
    // After this assignment through the base reference, the unit writes exactly i1's encoding.
    // Nothing from its old children may remain in what it writes.
    asBase = i1;
    EXPECT_EQ(seq.GetCount(), 0u);
    EXPECT_EQ(Written(seq), "02 01 01");
}

TEST(UnitTest, ChildThatCannotBeEncodedFailsTheTree) {
    CASNTUnit seq;
    seq.SetTag(ASNT_TAG_SEQUENCE);
    seq.SetConstructed(true);
    CASNTBaseRecord bad;
    bad.SetTag(ASNT_TAG_OBJECT_IDENTIFIER);
    // The single octet "x" under tag 6 cannot be encoded. The failure must carry up so that the
    // parent writes nothing and reports a nonzero status.
    bad.SetValue(reinterpret_cast<const BYTE*>("x"), 1);
    seq.AddRecord(bad);
    int err = 0;
    EXPECT_EQ(seq.Write(&err).cbData, 0u);
    EXPECT_NE(err, 0);
}

// ---------------------------------------------------------------------------------------------
// Files

class RecordFileTest : public ::testing::Test {
protected:
    // Writes the bytes to a new file in this test's temporary directory and returns its path, so
    // the test can open it with CZURFile.
    std::string Make(const std::string& name, const Bytes& content) {
        const std::string path = m_dir.File(name);
        WriteAll(path, content);
        return path;
    }
    // gtest makes a new fixture object for every test, so each test has its own m_dir.
    TempDir m_dir;
};

TEST_F(RecordFileTest, ReadsConsecutiveElements) {
    // Three elements lie back to back: an INTEGER of 3 octets, an indefinite SEQUENCE of 7 and a
    // NULL of 2, 12 octets in all.
    const std::string path = Make("two.der", Hex("02 01 05 30 80 04 01 41 00 00 05 00"));
    CZURFile file(path.c_str(), "rb", false);
    ASSERT_TRUE(file.IsOpen());
    CASNTBaseRecord r;
    int err = -1;
    // The second argument is a file position. 0 reads from the start, 0xFFFFFFFF reads at the
    // current position, and another offset such as 10 reads there. Each successful read leaves the
    // position just after the element.
    EXPECT_EQ(r.Read(file, 0, &err), 3u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexOf(r.GetValue(&err)), "05");
    // The indefinite element's size is found by scanning the file up to its closing 00 00, so all
    // 7 octets are returned, including the closing pair.
    EXPECT_EQ(r.Read(file, 0xFFFFFFFFu, &err), 7u);  // indefinite: measured in the file
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexOf(r.GetEncoded(nullptr)), "30 80 04 01 41 00 00");
    EXPECT_EQ(r.Read(file, 10, &err), 2u);
    EXPECT_EQ(HexOf(r.GetEncoded(nullptr)), "05 00");
    EXPECT_EQ(file.Tell(), 12);
    // At the end: nothing to read.
    EXPECT_EQ(r.Read(file, 0xFFFFFFFFu, &err), 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(r.Read(file, 12, &err), 0u);
    EXPECT_EQ(err, 37);
}

struct FileReadCase {
    const char* hex;
    int status;
};

void PrintTo(const FileReadCase& c, std::ostream* os) { *os << c.hex; }

class RecordFileFailureTest : public RecordFileTest,
                              public ::testing::WithParamInterface<FileReadCase> {};

TEST_P(RecordFileFailureTest, FailsBeforeAllocating) {
    const FileReadCase& c = GetParam();
    const std::string path = Make("bad.der", Hex(c.hex));
    CZURFile file(path.c_str(), "rb", false);
    ASSERT_TRUE(file.IsOpen());
    CASNTBaseRecord r;
    int err = 0;
    // g_largestArray is reset here and must stay under 4096 afterwards. A header that claims a
    // huge content must be rejected without a buffer of that size ever being made.
    asnt_test::g_largestArray = 0;
    EXPECT_EQ(r.Read(file, 0xFFFFFFFFu, &err), 0u);
    EXPECT_EQ(err, c.status);
    EXPECT_LT(asnt_test::g_largestArray.load(), 4096u);
    // GetLength staying 0 shows that no part of the bad header is kept after the failure.
    EXPECT_EQ(r.GetLength(), 0u);

    // The file is sought back to the start so that the throwing call meets the same bad element
    // rather than the end of the file.
    file.Seek(0, SEEK_SET);
    EXPECT_THROW(r.Read(file, 0xFFFFFFFFu, nullptr), XZURStatus);
}

// A claimed content longer than the file gives 5. FF FF FF FF gives 37. Five length octets give
// 206, while 86 gives 37. An indefinite element that is never closed gives 206, as does one whose
// inner element claims 0x7FFFFFFF octets.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFileFailureTest,
    ::testing::Values(
        FileReadCase{"04 84 7F FF FF F0 41 42", 5},      // content beyond the file
        FileReadCase{"30 84 00 10 00 00 02 01 05", 5},
        FileReadCase{"04 84 FF FF FF FF 00", 37},     // not indefinite, too long
        FileReadCase{"04 85 00 00 00 00 01 41", 206},  // more than four octets
        FileReadCase{"04 86 01 00 00 00 00 00", 37},
        FileReadCase{"1F 81 82", 205},                 // file ends in the tag
        FileReadCase{"04 82 01", 206},                 // file ends in the length
        FileReadCase{"30 80 02 01 05", 206},               // never closed
        FileReadCase{"30 80 02 84 7F FF FF FF 00 00", 206}));

TEST_F(RecordFileTest, ReadAsnInfoFromFile) {
    // In BF the context class, the constructed bit and low bits 1F say the tag number follows in
    // base-128: 81 48 is 1*128 + 72 = 200. Then 82 01 00 is the two-octet length 256. Only these 6
    // header octets are read.
    const std::string path = Make("h.der", Hex("BF 81 48 82 01 00"));
    CZURFile file(path.c_str(), "rb", false);
    CASNTBaseRecord r;
    int err = -1;
    EXPECT_EQ(r.ReadASNInfo(file, 0, &err), 6u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r.GetInfo().dwTag, 200u);
    EXPECT_EQ(r.GetClass(), ASNT_CLASS_CONTEXT);
    EXPECT_TRUE(r.IsConstructed());
    EXPECT_EQ(r.GetLength(), 256u);
    // Offset 6 is the end of the file, so reading a header there fails with 37.
    EXPECT_EQ(r.ReadASNInfo(file, 6, &err), 0u);
    EXPECT_EQ(err, 37);
}

TEST_F(RecordFileTest, WritesAtPositions) {
    const std::string path = Make("w.der", Hex("05 00"));
    CZURFile file(path.c_str(), "r+b", false);
    ASSERT_TRUE(file.IsOpen());
    CASNTBaseRecord r;
    r.SetTag(4);
    r.SetValue(HexObj("41"));
    int err = -1;
    // The file starts as 05 00. Writing at 2 appends 3 octets, making 5, so offset 6 lies past the
    // end and fails with 37. Writing at 0 overwrites the first three octets, leaving the position
    // at 3. The current-position write then covers offsets 3 to 5, which yields the final six
    // octets.
    EXPECT_EQ(r.Write(file, 2, &err), 3u);  // at the end: appends
    EXPECT_EQ(err, 0);
    EXPECT_EQ(r.Write(file, 6, &err), 0u);  // beyond the end
    EXPECT_EQ(err, 37);
    EXPECT_EQ(r.Write(file, 0, &err), 3u);  // over the start
    EXPECT_EQ(r.Write(file, 0xFFFFFFFFu, &err), 3u);  // where the position is
    file.Close();
    EXPECT_EQ(HexOf(ReadAll(path)), "04 01 41 04 01 41");
}

TEST_F(RecordFileTest, WriteToReadOnlyFileIsShort) {
    const std::string path = Make("ro.der", Hex("05 00"));
    CZURFile file(path.c_str(), "rb", false);
    CASNTBaseRecord r;
    r.SetTag(5);
    int err = 0;
    // The file is opened "rb", so the 2-octet NULL cannot be written. Write returns 0 with status
    // 6.
    EXPECT_EQ(r.Write(file, 0xFFFFFFFFu, &err), 0u);
    EXPECT_EQ(err, 6);
}

TEST_F(RecordFileTest, IndefiniteLengthInFileRestoresThePosition) {
    // The outer 30 80 occupies offsets 0 and 1. From offset 2 come 02 01 05 (3 octets), then 24 80
    // 04 01 41 00 00 (7), then the outer's closing 00 00 (2). The result 12 counts that closing
    // pair, and the position is put back to 2 afterwards.
    const std::string path = Make("i.der", Hex("30 80 02 01 05 24 80 04 01 41 00 00 00 00 05 00"));
    CZURFile file(path.c_str(), "rb", false);
    file.Seek(2, SEEK_SET);
    int err = -1;
    EXPECT_EQ(ASNTGetIndefiniteLength(file, true, &err), 12u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(file.Tell(), 2);

    file.Seek(7, SEEK_SET);  // inside the OCTET STRING, before 04 01 41 00 00
    // From offset 7, the element 04 01 41 (3 octets) plus the 00 00 that closes the 24 80 give 5.
    EXPECT_EQ(ASNTGetIndefiniteLength(file, true, &err), 5u);

    const std::string cut = Make("c.der", Hex("02 01 05 04 01"));
    CZURFile open(cut.c_str(), "rb", false);
    // This file has no 00 00 at all, so the call returns 0 with 206 and the position returns to 0.
    // The raised form carries the file's path as its context text.
    EXPECT_EQ(ASNTGetIndefiniteLength(open, true, &err), 0u);
    EXPECT_EQ(err, 206);
    EXPECT_EQ(open.Tell(), 0);
    try {
        ASNTGetIndefiniteLength(open, true, nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 206);
        EXPECT_EQ(std::string(e.GetContextText()), cut);
    }

    const std::string primitive = Make("p.der", Hex("41 00 42 00 00 43"));
    CZURFile prim(primitive.c_str(), "rb", false);
    // With false the content is not parsed as elements. The first 00 00 pair, at offsets 3 and 4,
    // ends it, giving 5.
    EXPECT_EQ(ASNTGetIndefiniteLength(prim, false, &err), 5u);
    EXPECT_EQ(err, 0);
}

TEST_F(RecordFileTest, RaisingFileErrorsAreCaughtWithErrorParameter) {
    // A file closed underneath: the file object itself raises, the record reports.
    const std::string path = Make("x.der", Hex("02 01 05"));
    CZURFile file(path.c_str(), "rb", true);
    file.Close();
    CASNTBaseRecord r;
    int err = 0;
    // Here the file object raises on the closed handle. With an error pointer, Read returns 0 and
    // stores a nonzero status instead of letting the exception out.
    EXPECT_EQ(r.Read(file, 0xFFFFFFFFu, &err), 0u);
    EXPECT_NE(err, 0);
}
