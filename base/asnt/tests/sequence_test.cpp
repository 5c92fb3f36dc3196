// Sequences, sets and algorithm identifiers.
#include <asnt/sequence.h>

#include "alloc_tracker.h"
#include "test_support.h"

#include <zurkit/errors.h>
#include <zurkit/file.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <set>
#include <string>
#include <vector>

using namespace asnt_test;

namespace {

// Converts each element to hex text, keeping list order, so comparisons print readable octets and
// catch reordering.
std::vector<std::string> HexList(const std::list<IdentObj>& items) {
    std::vector<std::string> out;
    for (const IdentObj& o : items)
        out.push_back(HexOf(o));
    return out;
}

// Runs literal hex through Hex and HexOf so that its spacing and case match what HexList produces.
std::vector<std::string> Expected(std::initializer_list<const char*> hex) {
    std::vector<std::string> out;
    for (const char* h : hex)
        out.push_back(HexOf(Hex(h)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Splitting in memory

struct SplitCase {
    // The input, the expected status, the octets consumed and the split child elements as hex.
    const char* hex;
    int status;
    DWORD consumed;
    std::vector<std::string> elements;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.hex; }

class GetSequenceTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(GetSequenceTest, Splits) {
    const SplitCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    std::list<IdentObj> out;
    // The memory form of ASNTGetSequence appends to what the list already holds. This leading "05
    // 00" must be the only item left after a failure and is removed before the successful results
    // are compared.
    out.push_back(HexObj("05 00"));  // the memory form appends
    int err = -1;
    const DWORD n = ASNTGetSequence(&out, data.data(), static_cast<DWORD>(data.size()), &err);
    ASSERT_EQ(err, c.status);
    if (c.status != 0) {
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(out.size(), 1u);
        try {
            ASNTGetSequence(&out, data.data(), static_cast<DWORD>(data.size()), nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const XZURStatus& e) {
            EXPECT_EQ(e.GetStatus(), c.status);
            EXPECT_STREQ(e.GetContextText(), "ASNTGetSequence");
        }
        return;
    }
    EXPECT_EQ(n, c.consumed);
    out.pop_front();
    EXPECT_EQ(HexList(out), c.elements);
}

// Children are kept verbatim, indefinite headers and closing octets included, and are not
// rewritten as CASNTUnit does. A trailing FF is left unread, a non-constructed 02 01 01 gives 205,
// and "30 84 FF FF FF FF" gives 37 here where the tree read gave 205.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetSequenceTest,
    ::testing::Values(
        SplitCase{"30 06 02 01 01 02 01 02", 0, 8, Expected({"02 01 01", "02 01 02"})},
        SplitCase{"30 80 02 01 01 00 00", 0, 7, Expected({"02 01 01"})},
        SplitCase{"30 08 05 00 31 00 04 00 02 00 FF", 0, 10,
                  Expected({"05 00", "31 00", "04 00", "02 00"})},
        SplitCase{"30 80 05 00 30 80 00 00 04 00 00 00", 0, 12,
                  Expected({"05 00", "30 80 00 00", "04 00"})},
        SplitCase{"30 80 24 80 04 01 41 00 00 00 00", 0, 11, Expected({"24 80 04 01 41 00 00"})},
        SplitCase{"31 00", 0, 2, Expected({})},
        SplitCase{"A0 03 02 01 07", 0, 5, Expected({"02 01 07"})},
        SplitCase{"30 80 02 01 01", 206, 0, {}},
        SplitCase{"02 01 01", 205, 0, {}},
        SplitCase{"30 07 02 01 01", 206, 0, {}},            // content beyond the buffer
        SplitCase{"30 05 02 05 01 02 03 04 05", 206, 0, {}},  // element beyond its parent
        SplitCase{"30 04 05 00 00 00", 206, 0, {}},          // end-of-contents in a definite one
        SplitCase{"30 84 FF FF FF FF", 37, 0, {}},
        SplitCase{"30", 206, 0, {}}));

TEST(GetSequenceTest, ErrorIsClearedAtStart) {
    const Bytes data = Hex("30 03 02 01 01");
    std::list<IdentObj> out;
    // err starts at 99, so a success must overwrite it with 0.
    int err = 99;
    EXPECT_EQ(ASNTGetSequence(&out, data.data(), 5, &err), 5u);
    EXPECT_EQ(err, 0);
}

// ---------------------------------------------------------------------------------------------
// Cutting concatenated elements

struct ItemsCase {
    // The concatenated input, the expected status and the elements cut from it.
    const char* hex;
    int status;
    std::vector<std::string> elements;
};

void PrintTo(const ItemsCase& c, std::ostream* os) { *os << c.hex; }

class GetItemsTest : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(GetItemsTest, Cuts) {
    const ItemsCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    std::list<IdentObj> out;
    // ASNTGetItems clears the list first, so "05 00" must be gone from every outcome, failures
    // included, which leave the list empty.
    out.push_back(HexObj("05 00"));  // cleared first
    EXPECT_EQ(ASNTGetItems(&out, data.data(), static_cast<DWORD>(data.size())), c.status);
    EXPECT_EQ(HexList(out), c.elements);
}

// A closing 00 00 at the very end stops the cut with status 0. The same pair followed by more
// octets gives 206, and empty input gives an empty list with status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetItemsTest,
    ::testing::Values(
        // A zero-length element does not end the list.
        ItemsCase{"02 01 01 05 00 02 01 02", 0, Expected({"02 01 01", "05 00", "02 01 02"})},
        ItemsCase{"31 00 04 00 30 03 02 01 05", 0, Expected({"31 00", "04 00", "30 03 02 01 05"})},
        ItemsCase{"02 01 01 00 00", 0, Expected({"02 01 01"})},  // closing octets end it
        ItemsCase{"30 80 02 01 01 00 00 05 00", 0, Expected({"30 80 02 01 01 00 00", "05 00"})},
        ItemsCase{"", 0, Expected({})},
        ItemsCase{"02 01 01 00 00 02 01 02", 206, Expected({})},
        ItemsCase{"02 01 01 02 05 01", 206, Expected({})},
        ItemsCase{"30 80 02 01 01", 206, Expected({})},
        ItemsCase{"1F 81", 205, Expected({})}));

// ---------------------------------------------------------------------------------------------
// Wrapping

TEST(PutSequenceTest, WrapsElementsInOrder) {
    int err = -1;
    const std::list<IdentObj> two = {HexObj("02 01 02"), HexObj("02 01 01")};
    // Tag 17 produces 31 with the elements in the given order, not sorted, and an empty list under
    // tag 16 gives 30 00.
    EXPECT_EQ(HexOf(ASNTPutSequence(two, 17, &err)), "31 06 02 01 02 02 01 01");  // not sorted
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexOf(ASNTPutSequence(std::list<IdentObj>(), 16, &err)), "30 00");

    // Only the sizes of the three 100-octet items enter the header: 300 content octets need the
    // length 82 01 2C, so the result is 4 + 300 = 304 octets.
    const std::list<IdentObj> big(3, IdentObj(nullptr, 100));
    const IdentObj wrapped = ASNTPutSequence(big, 16, &err);
    ASSERT_EQ(wrapped.cbData, 304u);
    EXPECT_EQ(HexOf(wrapped.pbData, 4), "30 82 01 2C");

    // The DWORD overload takes content sizes alone: 200 + 100 = 300 gives the same 30 82 01 2C.
    EXPECT_EQ(HexOf(ASNTPutSequence(std::list<DWORD>{200, 100}, 16, &err)), "30 82 01 2C");
    EXPECT_EQ(HexOf(ASNTPutSequence(std::list<DWORD>{}, 17, &err)), "31 00");
}

TEST(PutSequenceTest, RefusesOtherTagsAndContentsBeyond32Bits) {
    int err = 0;
    // Tags other than 16 and 17 are refused with 28, both with an error pointer and by raising.
    EXPECT_EQ(ASNTPutSequence(std::list<IdentObj>{HexObj("05 00")}, 4, &err).cbData, 0u);
    EXPECT_EQ(err, 28);
    try {
        ASNTPutSequence(std::list<IdentObj>(), 4, nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 28);
        EXPECT_STREQ(e.GetContextText(), "ASNTPutSequence");
    }
    // A content of 4 GiB or more cannot be described: refused, never cut.
    EXPECT_EQ(ASNTPutSequence(std::list<DWORD>{0x80000000u, 0x80000000u}, 16, &err).cbData, 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(ASNTPutSequence(std::list<DWORD>{0xFFFFFFFFu}, 16, &err).cbData, 0u);
    EXPECT_EQ(err, 37);
    EXPECT_EQ(HexOf(ASNTPutSequence(std::list<DWORD>{0x7FFFFFFFu, 0x7FFFFFFFu}, 16, &err)),
              "30 84 FF FF FF FE");
    EXPECT_EQ(err, 0);
}

// ---------------------------------------------------------------------------------------------
// Splitting from a file

class SequenceFileTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const Bytes& content) {
        const std::string path = m_dir.File(name);
        WriteAll(path, content);
        return path;
    }
    TempDir m_dir;
};

TEST_F(SequenceFileTest, SplitsAndReplacesTheList) {
    const std::string path =
        Make("s.der", Hex("30 07 02 01 01 05 00 04 00 30 80 02 01 05 31 00 00 00 FF"));
    CZURFile file(path.c_str(), "rb", false);
    std::list<IdentObj> out;
    out.push_back(HexObj("05 00"));
    int err = -1;
    // The file form replaces the list rather than appending. It leaves the file position after the
    // element, so the second call reads the indefinite SEQUENCE and stops at offset 18, before FF.
    EXPECT_EQ(ASNTGetSequence(&out, file, &err), 9u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexList(out), Expected({"02 01 01", "05 00", "04 00"}));
    EXPECT_EQ(ASNTGetSequence(&out, file, &err), 9u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(HexList(out), Expected({"02 01 05", "31 00"}));
    EXPECT_EQ(file.Tell(), 18);
}

struct FileSplitCase {
    const char* hex;
    int status;
};

void PrintTo(const FileSplitCase& c, std::ostream* os) { *os << c.hex; }

class SequenceFileFailureTest : public SequenceFileTest,
                                public ::testing::WithParamInterface<FileSplitCase> {};

TEST_P(SequenceFileFailureTest, FailsWithoutAllocatingForTheClaim) {
    const FileSplitCase& c = GetParam();
    const std::string path = Make("bad.der", Hex(c.hex));
    CZURFile file(path.c_str(), "rb", false);
    std::list<IdentObj> out;
    out.push_back(HexObj("05 00"));
    int err = 0;
    g_largestArray = 0;
    // On failure the file form returns 0 with an empty list, and g_largestArray stays under 4096
    // even when the header claims close to 2^31 octets.
    EXPECT_EQ(ASNTGetSequence(&out, file, &err), 0u);
    EXPECT_EQ(err, c.status);
    EXPECT_TRUE(out.empty());
    EXPECT_LT(g_largestArray.load(), 4096u);
}

// A claim beyond the file gives 5 and FF FF FF FF gives 37. Unclosed content, an inner element
// overrunning its parent and a closing pair inside a definite content give 206. A non-constructed
// element gives 205 and an empty file 37.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceFileFailureTest,
    ::testing::Values(FileSplitCase{"30 84 7F FF FF FF 02 01 05", 5},
                      FileSplitCase{"30 84 FF FF FF FF 02 01 05", 37},
                      FileSplitCase{"30 80 02 01 05", 206},
                      FileSplitCase{"30 80 02 84 7F 00 00 00 00 00", 206},
                      FileSplitCase{"30 03 02 05 01", 206},
                      FileSplitCase{"30 04 02 00 00 00", 206},
                      FileSplitCase{"02 01 05", 205},
                      FileSplitCase{"", 37}));

// ---------------------------------------------------------------------------------------------
// Algorithm identifiers

struct AlgorithmCase {
    const char* hex;
    int status;
    const char* oid;
    const char* params;
    DWORD consumed;
    const char* written;  // what WriteData gives
    // The default -1 means the file form expects the same status as the memory form.
    int fileStatus = -1;  // when the file form differs
};

void PrintTo(const AlgorithmCase& c, std::ostream* os) { *os << c.hex; }

class AlgorithmReadTest : public SequenceFileTest,
                          public ::testing::WithParamInterface<AlgorithmCase> {};

TEST_P(AlgorithmReadTest, ReadsFromMemoryAndFile) {
    const AlgorithmCase& c = GetParam();
    const Bytes data = Hex(c.hex);
    const std::string path = Make("alg.der", data);
    // Each case is read once from memory and once from a file holding the same octets. In the file
    // form, success must leave the position at the consumed count.
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file" : "memory");
        CASNTIdData id;
        int err = 0;
        DWORD n;
        if (fromFile) {
            CZURFile file(path.c_str(), "rb", false);
            n = id.ReadData(file, &err);
            if (c.status == 0) {
                EXPECT_EQ(file.Tell(), static_cast<long>(c.consumed));
            }
        } else {
            n = id.ReadData(data.data(), static_cast<DWORD>(data.size()), &err);
        }
        // fileStatus replaces the expected status only for the file read, and only when a case
        // sets it to 0 or more.
        const int expected = fromFile && c.fileStatus >= 0 ? c.fileStatus : c.status;
        ASSERT_EQ(err, expected);
        if (expected != 0) {
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(n, c.consumed);
        EXPECT_EQ(TextOf(id.ObjId), c.oid);
        EXPECT_EQ(HexOf(id.Parameters), HexOf(Hex(c.params)));
        // In these cases WriteData writes a definite length, and when there are no parameters it
        // adds 05 00, so a 10-octet input writes back as 12.
        EXPECT_EQ(HexOf(id.WriteData(&err)), HexOf(Hex(c.written)));
        EXPECT_EQ(id.GetObjectSize(), Hex(c.written).size());
    }
}

// Octets after the element, such as A0 03, are not taken as parameters. In an indefinite outer
// element the closing 00 00 are not parameters either. Indefinite parameters are kept verbatim
// inside a definite 30 0A. A first element that is not tag 6, a SET or a non-sequence all give
// 206.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlgorithmReadTest,
    ::testing::Values(
        AlgorithmCase{"30 0A 06 06 2A 85 03 02 02 15 05 00", 0, "1.2.643.2.2.21", "", 12,
                      "30 0A 06 06 2A 85 03 02 02 15 05 00"},
        AlgorithmCase{"30 08 06 06 2A 85 03 02 02 15", 0, "1.2.643.2.2.21", "", 10,
                      "30 0A 06 06 2A 85 03 02 02 15 05 00"},
        AlgorithmCase{"30 0D 06 06 2A 85 03 02 02 15 30 03 06 01 2A", 0, "1.2.643.2.2.21",
                      "30 03 06 01 2A", 15, "30 0D 06 06 2A 85 03 02 02 15 30 03 06 01 2A"},
        // What follows the AlgorithmIdentifier is not its parameters.
        AlgorithmCase{"30 08 06 06 2A 85 03 02 02 15 A0 03 02 01 07", 0, "1.2.643.2.2.21", "", 10,
                      "30 0A 06 06 2A 85 03 02 02 15 05 00"},
        // Indefinite length: the closing octets are not parameters.
        AlgorithmCase{"30 80 06 06 2A 85 03 02 02 15 00 00", 0, "1.2.643.2.2.21", "", 12,
                      "30 0A 06 06 2A 85 03 02 02 15 05 00"},
        AlgorithmCase{"30 80 06 01 2A 30 80 06 01 2A 00 00 00 00", 0, "1.2", "30 80 06 01 2A 00 00",
                      14, "30 0A 06 01 2A 30 80 06 01 2A 00 00"},
        AlgorithmCase{"30 08 04 06 2A 85 03 02 02 15", 206, "", "", 0, ""},
        AlgorithmCase{"31 08 06 06 2A 85 03 02 02 15", 206, "", "", 0, ""},
        AlgorithmCase{"04 02 41 42", 206, "", "", 0, ""},
        AlgorithmCase{"30 03 02 01 05", 206, "", "", 0, ""},
        // Content beyond the input: corrupt in memory, a short read in a file.
        AlgorithmCase{"30 0B 06 06 2A 85 03 02 02 15 05 00", 206, "", "", 0, "", 5}));

TEST(AlgorithmTest, FailuresRaiseWithTheirSourceText) {
    const Bytes data = Hex("30 08 04 06 2A 85 03 02 02 15");
    CASNTIdData id;
    try {
        id.ReadData(data.data(), static_cast<DWORD>(data.size()), nullptr);
        FAIL() << "no exception";
    } catch (const XZURStatus& e) {
        EXPECT_EQ(e.GetStatus(), 206);
        // The context text names CASNTIdData::ReadData.
        EXPECT_STREQ(e.GetContextText(), "CASNTIdData::ReadData");
    }
    // Success leaves the error untouched.
    const Bytes good = Hex("30 03 06 01 2A");
    // err starts at 42 and stays 42 after this success: ReadData does not reset the status when it
    // succeeds, unlike ASNTGetSequence.
    int err = 42;
    EXPECT_EQ(id.ReadData(good.data(), 5, &err), 5u);
    EXPECT_EQ(err, 42);
}

TEST(AlgorithmTest, WritingATextThatIsNoObjectIdentifierFails) {
    // The empty text, a single arc, non-numeric arcs, a trailing dot and a first arc of 5 all fail
    // with 131 and leave GetObjectSize at 0. The first arc of an object identifier may only be 0,
    // 1 or 2.
    for (const char* text : {"", "1", "x.y", "1.2.", "5.1"}) {
        ASNAlgorithmIdentifier id(text);
        int err = 0;
        EXPECT_EQ(id.WriteData(&err).cbData, 0u) << text;
        EXPECT_EQ(err, 131) << text;
        EXPECT_EQ(id.GetObjectSize(), 0u);
        EXPECT_THROW(id.WriteData(nullptr), XZURStatus);
    }
    // Constructing from a null pointer leaves ObjId with no octets.
    const ASNAlgorithmIdentifier none(nullptr);
    EXPECT_EQ(none.ObjId.cbData, 0u);
}

TEST(AlgorithmTest, OrderIsStrictWeakSoSortedContainersKeepEveryIdentifier) {
    // Three texts times four parameter encodings make 12 distinct identifiers. The loops check
    // irreflexivity, that equivalence under < matches ==, and transitivity, and the set must keep
    // all 12, so parameters take part in the ordering.
    std::vector<CASNTIdData> ids;
    const char* oids[] = {"1.2.643.2.2.9", "1.2.643.2.2.21", "1.2"};
    const char* params[] = {"", "05 00", "30 03 06 01 2A", "04 01 FF"};
    for (const char* o : oids) {
        for (const char* p : params) {
            CASNTIdData id;
            id.ObjId = o;
            id.Parameters = HexObj(p);
            ids.push_back(id);
        }
    }
    for (const CASNTIdData& a : ids) {
        EXPECT_FALSE(a < a);
        for (const CASNTIdData& b : ids) {
            const bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(equivalent, a == b);
            for (const CASNTIdData& c : ids) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    const std::set<CASNTIdData> set(ids.begin(), ids.end());
    EXPECT_EQ(set.size(), ids.size());
}

TEST(PublicKeyInfoTest, TakesTheCryptoApiStructure) {
    char oid[] = "1.2.643.2.2.19";
    BYTE params[] = {0x30, 0x03, 0x06, 0x01, 0x2A};
    BYTE key[] = {0x04, 0x40, 0xAA};
    CERT_PUBLIC_KEY_INFO info{};
    info.Algorithm.pszObjId = oid;
    info.Algorithm.Parameters = {sizeof params, params};
    info.PublicKey = {sizeof key, key, 0};
    // The constructor takes the fields of the Windows crypto structure. PublicKey's data pointer
    // differs from the key array, so the record holds its own octets.
    CASNPublicKeyInfo pk(info);
    EXPECT_EQ(TextOf(pk.Algorithm.ObjId), "1.2.643.2.2.19");
    EXPECT_EQ(HexOf(pk.Algorithm.Parameters), "30 03 06 01 2A");
    EXPECT_EQ(HexOf(pk.PublicKey), "04 40 AA");
    EXPECT_NE(pk.PublicKey.pbData, key);

    info.Algorithm.pszObjId = nullptr;
    info.Algorithm.Parameters = {0, nullptr};
    // Assigning an info with a null identifier and no parameters leaves both fields empty; nothing
    // from the previous values remains.
    pk = info;
    EXPECT_EQ(pk.Algorithm.ObjId.cbData, 0u);
    EXPECT_EQ(pk.Algorithm.Parameters.cbData, 0u);
}
