/*
 * Tests SignData's file-based reading and writing. ReadObject parses a signature file through a
 * CZURFile at a given position, and WriteObject streams the object back out. Content can be
 * described in ToSignStruct by a path and a byte range instead of being loaded into memory. The
 * helpers open files in binary mode, pass kCurrent as the position and slice or patch files at
 * absolute offsets, so a test can compare a recorded content range with the bytes on disk. Cases
 * cover peer fixtures, copies, resetting, range resolution, write failures, malformed and
 * truncated input, indefinite lengths, starting positions, allocation limits and offsets past 4
 * GiB.
 */
#include <tarnic/signeddata.h>

#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include "../src/signeddata_internal.h"
#include "support/alloc_watch.h"
#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnictest;
using tarnic::SignData;
using tarnic::ToSignStruct;

namespace {

// Every call passes this all-ones value as the position except the explicit offsets in
// PositionsAndOtherContentTypes.
const DWORD kCurrent = 0xFFFFFFFFu;

// Returns what ReadObject reports, which the tests compare with the octets consumed from the
// position, or 0 on failure. A failed open is only recorded by EXPECT, so the read still runs.
ULONGLONG ReadFile(SignData& sd, const std::string& path, int* code, DWORD position = kCurrent) {
    CZURFile file(path.c_str(), "rb", false);
    EXPECT_TRUE(file.IsOpen()) << path;
    return sd.ReadObject(file, position, code);
}

// Opening with "wb" creates or empties the target before WriteObject runs, so a write that fails
// before emitting anything leaves a zero-length file, which ContentRangeOfAFile checks.
ULONGLONG WriteFile(SignData& sd, const std::string& path) {
    CZURFile file(path.c_str(), "wb", false);
    EXPECT_TRUE(file.IsOpen()) << path;
    return sd.WriteObject(file, kCurrent);
}

// Copies octets [start, end) of the whole file, so both must be absolute offsets within it.
// Because the file is read whole, this is only used on files that fit in memory.
Bytes Range(const std::string& path, uint64_t start, uint64_t end) {
    Bytes all = ReadAll(path);
    return Bytes(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(end));
}

// A file of `size` bytes that takes no room on the disk.
bool MakeSparse(const std::string& path, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // ftruncate extends the empty file to size without writing data. A false return makes
    // OffsetsBeyondFourGiB skip instead of fail.
    bool ok = ::ftruncate(::fileno(f), static_cast<off_t>(size)) == 0;
    std::fclose(f);
    return ok;
}

void WriteAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    // fseeko with off_t reaches offsets past 4 GiB, which the tail write needs. An ASSERT here
    // returns only from this void helper, so the calling test goes on.
    ASSERT_EQ(0, ::fseeko(f, static_cast<off_t>(offset), SEEK_SET));
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
}

}  // namespace

// Each fixture is read, checked for the content description it yields, written, compared with the
// memory writer and the peer's rewrite, verified by the peer and read back. The segmented fixture
// skips the byte comparison with its input, since the file output equals the memory writer's,
// which writes DER.
TEST(SignDataFile, PeerFilesRoundTripThroughFiles) {
    TempDir dir;
    const Bytes original = ReadAll(Fixture("sd_content.bin"));
    struct Case {
        const char* fixture;
        DWORD flags;  // of the content description after reading
    } cases[] = {
        {"sd_attached.der", ToSignStruct::InFile},
        {"sd_detached.der", 0},
        {"sd_two_signers.der", ToSignStruct::InFile},
        {"sd_noattr.der", ToSignStruct::InFile},
        {"sd_stream.der", ToSignStruct::InFile | ToSignStruct::Segmented},
    };
    for (const Case& c : cases) {
        std::string in = Fixture(c.fixture);
        SignData sd;
        int code = 0;
        // Consumed up to the end of the signer infos: closing end-of-contents octets of a BER
        // file are not counted.
        size_t closing = (c.flags & ToSignStruct::Segmented) ? 6 : 0;
        ASSERT_EQ(ReadAll(in).size() - closing, ReadFile(sd, in, &code)) << c.fixture;
        EXPECT_EQ(0, code);
        const ToSignStruct& info = sd.GetDataInfo();
        EXPECT_EQ(c.flags, info.flags) << c.fixture;
        if (c.flags == ToSignStruct::InFile) {
            // The content stays in the signature file and is only described.
            EXPECT_EQ(0x20000u, info.blockSize);
            // data holds the path of the file that was read, so the content range refers back into
            // the input file rather than into a copy.
            EXPECT_EQ(std::string(in), static_cast<const char*>(info.data));
            // start and end are absolute offsets in the signature file, and the octets between
            // them must equal the plain content fixture.
            EXPECT_EQ(original, Range(in, info.start, info.end)) << c.fixture;
        }
        if (c.flags & ToSignStruct::Segmented) {
            // From the first segment's identifier to after the segments' end-of-contents, which
            // those of the [0] and of the encapsulated content follow.
            EXPECT_EQ(Hex("04 82 10 00"), Range(in, info.start, info.start + 4));
            // Six octets in all: the segments' own 00 00 lies inside the range, and the four zeros
            // after end lie outside it.
            EXPECT_EQ(Hex("00 00 00 00 00 00"), Range(in, info.end - 2, info.end + 4));
        }

        std::string out = dir.File("out.der");
        ULONGLONG written = WriteFile(sd, out);
        Bytes ours = ReadAll(out);
        // ReadAll runs after WriteFile's CZURFile has gone out of scope, so the count is compared
        // with what actually reached the disk.
        EXPECT_EQ(ours.size(), written);
        if (!(c.flags & ToSignStruct::Segmented)) {
            EXPECT_EQ(ReadAll(in), ours) << c.fixture;
        }
        // The file writer and the memory writer agree byte for byte.
        EXPECT_EQ(ours, BytesOf(sd.WriteObject(&code))) << c.fixture;
        EXPECT_EQ(ours, PeerRewrite(dir, out)) << c.fixture;
        std::string log;
        // Only a detached file (flags 0) needs the content passed to the peer. For the others an
        // empty string is given, and the content the peer extracts to dir/content is compared
        // next.
        EXPECT_TRUE(PeerVerifies(out, dir.File("content"), c.flags == 0 ? Fixture("sd_content.bin") : "", &log))
            << c.fixture << log;
        EXPECT_EQ(original, ReadAll(dir.File("content"))) << c.fixture;

        // Reading what we wrote: the content now lies in our file.
        SignData again;
        // The second read yields a range inside our own file. A detached input has no range, so
        // only the signer count is compared for it.
        ASSERT_NE(0u, ReadFile(again, out, &code));
        if (c.flags != 0) {
            EXPECT_EQ(original, Range(out, again.GetDataInfo().start, again.GetDataInfo().end));
        }
        EXPECT_EQ(sd.signerInfos.size(), again.signerInfos.size());
    }
}

// data is a raw char pointer to the path. After the original is destroyed, each copy must still
// name the fixture and write the same octets as the input.
TEST(SignDataFile, ACopyOwnsThePathOfItsContent) {
    TempDir dir;
    std::unique_ptr<SignData> original(new SignData);
    int code = 0;
    ASSERT_NE(0u, ReadFile(*original, Fixture("sd_attached.der"), &code));
    SignData copy(*original);
    SignData assigned;
    assigned = *original;
    original.reset();  // the copies must not point into the destroyed object
    EXPECT_TRUE(copy.sourceFileName.IsEmpty());
    EXPECT_EQ(Fixture("sd_attached.der"), static_cast<const char*>(copy.GetDataInfo().data));
    // Both copies write to the same path in turn. "wb" empties it each time, so each comparison
    // sees only that copy's output.
    for (SignData* sd : {&copy, &assigned}) {
        std::string out = dir.File("copy.der");
        EXPECT_NE(0u, WriteFile(*sd, out));
        EXPECT_EQ(ReadAll(Fixture("sd_attached.der")), ReadAll(out));
    }
}

TEST(SignDataFile, ReadingResetsWhatTheInputLacks) {
    SignData sd;
    int code = 0;
    // The first read leaves an in-file description behind. The detached fixture read next carries
    // no content, so flags, data and end must go back to zero and null rather than survive.
    ASSERT_NE(0u, ReadFile(sd, Fixture("sd_attached.der"), &code));
    ASSERT_EQ(ToSignStruct::InFile, sd.GetDataInfo().flags);
    ASSERT_NE(0u, ReadFile(sd, Fixture("sd_detached.der"), &code));
    EXPECT_EQ(0u, sd.GetDataInfo().flags);
    EXPECT_EQ(nullptr, sd.GetDataInfo().data);
    EXPECT_EQ(0u, sd.GetDataInfo().end);
}

TEST(SignDataFile, ContentRangeOfAFile) {
    TempDir dir;
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    std::string path = dir.File("data.bin");
    WriteAll(path, data);
    SignData sd;
    // A signer info is added because a SignedData without signer infos is refused on reading, as
    // RefusesWhatIsNotASignedDataItReads shows.
    sd.signerInfos.push_back(ToIdent(Hex("30 03 02 01 01")));
    ToSignStruct content;
    content.flags = ToSignStruct::InFile;
    content.data = const_cast<char*>(path.c_str());
    content.start = 100;
    content.end = ToSignStruct::ToEndOfFile;
    ASSERT_TRUE(sd.AttachData(content));
    std::string out = dir.File("out.der");
    ASSERT_NE(0u, WriteFile(sd, out));
    // ToEndOfFile is resolved when writing. For this 1000-octet file, end becomes 1000, so 1000 -
    // 100 = 900 octets are embedded and found again between start and end.
    EXPECT_EQ(1000u, sd.GetDataInfo().end);
    SignData back;
    int code = 0;
    ASSERT_NE(0u, ReadFile(back, out, &code));
    EXPECT_EQ(900u, back.GetDataInfo().end - back.GetDataInfo().start);
    EXPECT_EQ(Bytes(data.begin() + 100, data.end()), Range(out, back.GetDataInfo().start, back.GetDataInfo().end));

    // A range past the end of the content file; a missing content file.
    struct Case {
        const char* name;
        std::string path;
        ULONGLONG end;
        DWORD code;
    } cases[] = {
        {"range past the end", path, 1001, 0x8007000Eu},
        {"missing file", dir.File("missing"), 10, 2u},
    };
    // These cases set dataInfo directly rather than through AttachData, so the faults surface only
    // at write time. WriteObject must return 0, set the listed last error and leave the target
    // empty.
    for (const Case& c : cases) {
        SignData s;
        s.dataInfo.flags = ToSignStruct::InFile;
        s.dataInfo.data = const_cast<char*>(c.path.c_str());
        s.dataInfo.end = c.end;
        std::string target = dir.File("untouched.der");
        // Cleared first so the value compared can only have been set by this write.
        SetLastError(0);
        EXPECT_EQ(0u, WriteFile(s, target)) << c.name;
        EXPECT_EQ(c.code, GetLastError()) << c.name;
        EXPECT_TRUE(ReadAll(target).empty()) << c.name;
    }
}

TEST(SignDataFile, AShortWriteIsAFailure) {
    SignData sd;
    int code = 0;
    // A failure of the output must become a 0 return with the last error set. That covers an
    // object large enough to fail while writing and a tiny one that fails only when flushed. A
    // file built to throw passes XZURFile on instead.
    ASSERT_NE(0u, ReadFile(sd, Fixture("sd_two_signers.der"), &code));
    TempDir dir;
    ostreltest::FullDisk fullDisk;
    {
        CZURFile full(dir.File("full1").c_str(), "wb", false);
        ASSERT_TRUE(full.IsOpen());
        SetLastError(0);
        EXPECT_EQ(0u, sd.WriteObject(full, kCurrent));
        EXPECT_EQ(0x80092003u, GetLastError());
    }
    // Small enough to sit in the stream's buffer until it is flushed.
    SignData small;
    small.signerInfos.push_back(ToIdent(Hex("30 03 02 01 01")));
    CZURFile full(dir.File("full2").c_str(), "wb", false);
    SetLastError(0);
    EXPECT_EQ(0u, small.WriteObject(full, kCurrent));
    EXPECT_EQ(0x80092003u, GetLastError());

    // An output that raises reports by its exception.
    CZURFile raising(dir.File("full3").c_str(), "wb", true);
    // The true third argument is the only difference from full2, and the failure now reaches the
    // caller as an exception, not a 0 return.
    EXPECT_THROW(sd.WriteObject(raising, kCurrent), XZURFile);
}

TEST(SignDataFile, ReadingRefusesMalformedFiles) {
    TempDir dir;
    // The type identifier shared by the cases. In the first case, 30 0B holds just these 11
    // octets, a ContentInfo that ends before its [0].
    const std::string ci = "06 09 2A 86 48 86 F7 0D 01 07 02";
    struct Case {
        const char* name;
        std::string hex;
        DWORD code;
    } cases[] = {
        {"only the ContentInfo header and type", "30 0B " + ci, 259u},
        {"not a SEQUENCE", "31 0B " + ci, 0x8009310Bu},
        {"another content type", "30 0D 06 09 2A 86 48 86 F7 0D 01 07 03 A0 00", 0x8009310Bu},
        {"[1] instead of [0]", "30 11 " + ci + " A1 04 30 02 02 00", 0x8009310Bu},
        {"digest algorithms not a SET", "30 16 " + ci + " A0 09 30 07 02 01 01 30 02 05 00", 0x80093103u},
        {"digest algorithms of indefinite length", "30 16 " + ci + " A0 09 30 07 02 01 01 31 80 00 00",
         0x80093103u},
        {"five-byte version", "30 16 " + ci + " A0 09 30 07 02 05 01 00 00 00 00", 0x80093103u},
        // Lengths beyond the file are refused before anything is allocated.
        {"certificates longer than the file",
         "30 80 " + ci + " A0 80 30 80 02 01 01 31 00 30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A0 84 7F FF FF FF",
         0x80093103u},
        {"content longer than the file",
         "30 80 " + ci + " A0 80 30 80 02 01 01 31 00 30 80 06 09 2A 86 48 86 F7 0D 01 07 01 A0 80 04 88 00 00 10 00 00 00 00 00",
         0x80093103u},
    };
    // Each malformed file must fail with the listed code, both through the out-parameter and, when
    // that is null, through the last error.
    for (const Case& c : cases) {
        std::string path = dir.File("bad.der");
        WriteAll(path, Hex(c.hex));
        SignData sd;
        int code = 0;
        AllocationWatch watch;
        EXPECT_EQ(0u, ReadFile(sd, path, &code)) << c.name;
        // Example: A0 84 7F FF FF FF claims 0x7FFFFFFF octets of certificates, and 04 88 00 00 10
        // 00 00 00 00 00 claims 2^44 content octets. Both are refused with every allocation under
        // 64 KiB.
        EXPECT_LT(watch.Largest(), 65536u) << c.name;
        EXPECT_EQ(static_cast<int>(c.code), code) << c.name;
        // Without an out-parameter the code goes to the last error.
        SetLastError(0);
        // The same object is reused, so this read also exercises a SignData left behind by a
        // failed read.
        EXPECT_EQ(0u, ReadFile(sd, path, nullptr)) << c.name;
        EXPECT_EQ(c.code, GetLastError()) << c.name;
    }

    // Every truncation of a peer file before the end of its signer infos fails cleanly.
    Bytes whole = ReadAll(Fixture("sd_stream.der"));
    // Drops the 6 closing octets, which the file reader does not consume, so every cut below lacks
    // something the reader needs.
    whole.resize(whole.size() - 6);
    // Every length in the first 200 and the last 1200 octets is tried, and the middle in steps of
    // 97. n = 0 is an empty file.
    for (size_t n = 0; n < whole.size(); n += (n < 200 || whole.size() - n < 1200) ? 1 : 97) {
        std::string path = dir.File("cut.der");
        WriteAll(path, Bytes(whole.begin(), whole.begin() + static_cast<long>(n)));
        SignData sd;
        int code = 0;
        EXPECT_EQ(0u, ReadFile(sd, path, &code)) << n;
        EXPECT_NE(0, code) << n;
    }
}

// Only the two octets 00 00 close an indefinite length: a certificate that holds an empty
// element written 1F 00 00 is read whole from a file and from memory, and what is written of
// it reads back the same.
TEST(SignDataFile, OnlyTwoZeroOctetsCloseAnIndefiniteLength) {
    TempDir dir;
    // 1F 00 00 contains the pair 00 00, yet it is one complete element (tag 1F 00, length 00), so
    // only the 00 00 after it closes the certificate.
    const Bytes certificate = Hex("30 80 1F 00 00 00 00");
    const Bytes der = Cat({Hex("30 80 06 09 2A 86 48 86 F7 0D 01 07 02 A0 80 30 80 02 01 01 31 00 "
                               "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A0 80"),
                           certificate, Hex("00 00 31 05 30 03 02 01 01 00 00 00 00 00 00")});
    const std::string path = dir.File("sig.der"), out = dir.File("out.der");
    WriteAll(path, der);
    SignData inFile, inMemory;
    int code = 0;
    // The file reader stops after the signer infos and leaves the three trailing 00 00 pairs,
    // while the memory reader gets the whole buffer.
    ASSERT_EQ(der.size() - 6, ReadFile(inFile, path, &code));
    ASSERT_TRUE(inMemory.ReadObject(der.data(), static_cast<DWORD>(der.size()), &code)) << code;
    ASSERT_NE(0u, WriteFile(inFile, out));
    SignData back;
    ASSERT_NE(0u, ReadFile(back, out, &code));
    for (const SignData* sd : {&inFile, &inMemory, &back}) {
        ASSERT_EQ(1u, sd->certificates.size());
        EXPECT_EQ(certificate, BytesOf(sd->certificates.front()));
        EXPECT_EQ(1u, sd->signerInfos.size());
    }
}

TEST(SignDataFile, PositionsAndOtherContentTypes) {
    TempDir dir;
    Bytes der = ReadAll(Fixture("sd_detached.der"));
    std::string path = dir.File("padded.der");
    WriteAll(path, Cat({Hex("AA BB CC"), der}));

    SignData sd;
    int code = 0x1234;  // left as it is on success
    // Position 3 skips the AA BB CC prefix. The return is the octets consumed from there,
    // der.size(), not an end offset.
    EXPECT_EQ(der.size(), ReadFile(sd, path, &code, 3));
    EXPECT_EQ(0x1234, code);
    EXPECT_EQ(1u, sd.signerInfos.size());
    // The file holds der.size() + 3 octets, so position der.size() + 4 lies past its end.
    EXPECT_EQ(0u, ReadFile(sd, path, &code, static_cast<DWORD>(der.size() + 4)));
    EXPECT_EQ(static_cast<int>(0x80091008u), code);

    // 1.2.840.113549.1.7.26 reads as a SignedData; what is written is a SignedData again.
    Bytes alt = der;
    Bytes type = Hex("06 09 2A 86 48 86 F7 0D 01 07 02");
    auto at = std::search(alt.begin(), alt.end(), type.begin(), type.end());
    ASSERT_NE(alt.end(), at);
    // at[10] is the identifier's last octet. 0x1A turns the final arc into 26, the type named
    // above.
    at[10] = 0x1A;
    std::string altPath = dir.File("alt.der");
    WriteAll(altPath, alt);
    SignData other;
    code = 0;
    ASSERT_EQ(alt.size(), ReadFile(other, altPath, &code)) << code;
    std::string out = dir.File("out.der");
    ASSERT_NE(0u, WriteFile(other, out));
    // The output equals the untouched fixture, so the alternate type is not kept.
    EXPECT_EQ(der, ReadAll(out));

    // Context-specific elements other than [0] and [1] before the signer infos are passed
    // over; a zero-length element does not end the signer infos.
    std::string extra = dir.File("extra.der");
    // Example: 30 2F gives 2 + 47 = 49 octets. A2 01 00 and A3 00 are skipped, and the SET 31 07
    // holds 05 00 and 30 03 02 01 01, two signer infos.
    WriteAll(extra, Hex("30 2F 06 09 2A 86 48 86 F7 0D 01 07 02 A0 22 30 20 02 01 01 31 00 "
                        "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 A2 01 00 A3 00 31 07 05 00 30 03 02 01 01"));
    SignData withExtra;
    ASSERT_EQ(49u, ReadFile(withExtra, extra, &code));
    ASSERT_EQ(2u, withExtra.signerInfos.size());
    EXPECT_EQ(Hex("30 03 02 01 01"), BytesOf(withExtra.signerInfos.back()));
}

TEST(SignDataFile, LargeContentIsStreamed) {
    TempDir dir;
    Bytes data(4u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
    std::string path = dir.File("big.bin");
    WriteAll(path, data);
    // Frees the 4 MiB buffer, so the content exists only in big.bin.
    data.clear();
    data.shrink_to_fit();

    SignData sd;
    sd.signerInfos.push_back(ToIdent(Hex("30 03 02 01 01")));
    ToSignStruct content;
    content.flags = ToSignStruct::InFile;
    content.data = const_cast<char*>(path.c_str());
    content.end = ToSignStruct::ToEndOfFile;
    ASSERT_TRUE(sd.AttachData(content));
    std::string first = dir.File("first.der"), second = dir.File("second.der");
    AllocationWatch watch;
    ASSERT_NE(0u, WriteFile(sd, first));
    SignData back;
    int code = 0;
    ASSERT_NE(0u, ReadFile(back, first, &code));
    ASSERT_NE(0u, WriteFile(back, second));
    // A write, a read and a second write of 4 MiB with no single allocation reaching 256 KiB, so
    // the content must pass through in pieces.
    EXPECT_LT(watch.Largest(), 256u * 1024u);
    EXPECT_EQ(ReadAll(first), ReadAll(second));
    // These whole-file loads come after the allocation check, so they do not affect it.
    EXPECT_EQ(ReadAll(path), Range(second, back.GetDataInfo().start, back.GetDataInfo().end));
}

TEST(SignDataFile, OffsetsBeyondFourGiB) {
    TempDir dir;
    const uint64_t big = (uint64_t(1) << 32) + 16;  // content octets
    SignData model;
    model.signerInfos.push_back(ToIdent(Hex("30 03 02 01 01")));
    std::vector<unsigned char> head, tail;
    // Builds the octets before and after content of the given length without the content itself.
    // head ends with the content's OCTET STRING header.
    ASSERT_EQ(0, tarnic::sd::BuildLayout(model, big, false, head, tail));
    // Length octets beyond 32 bits: the content's OCTET STRING header is 04 85 01 00 00 00 10.
    EXPECT_EQ(Hex("04 85 01 00 00 00 10"), Bytes(head.end() - 7, head.end()));

    std::string path = dir.File("huge.der");
    // Example: the file is head + 2^32 + 16 + tail octets, made sparse so almost none of it takes
    // disk space.
    if (!MakeSparse(path, head.size() + big + tail.size()))
        GTEST_SKIP() << "no sparse files here";
    WriteAt(path, 0, Bytes(head.begin(), head.end()));
    // Marks the last three content octets, so the partial range below has known octets to find.
    WriteAt(path, head.size() + big - 3, Hex("61 62 63"));
    WriteAt(path, head.size() + big, Bytes(tail.begin(), tail.end()));

    SignData sd;
    int code = 0;
    AllocationWatch watch;
    // The whole file is consumed, and start and end sit around the 2^32 + 16 content octets,
    // values that need all 64 bits of the range fields.
    EXPECT_EQ(head.size() + big + tail.size(), ReadFile(sd, path, &code)) << code;
    // Reading a file over 4 GiB with every allocation under 64 KiB shows the content is never
    // loaded.
    EXPECT_LT(watch.Largest(), 65536u);
    EXPECT_EQ(head.size(), sd.GetDataInfo().start);
    EXPECT_EQ(head.size() + big, sd.GetDataInfo().end);
    ASSERT_EQ(1u, sd.signerInfos.size());

    // Too large for one buffer in memory: refused, not truncated.
    EXPECT_EQ(0u, sd.WriteObject(&code).cbData);
    EXPECT_EQ(static_cast<int>(0x80091008u), code);

    // A range that starts beyond 4 GiB is streamed from the right place.
    SignData part;
    ToSignStruct content;
    content.flags = ToSignStruct::InFile;
    content.data = const_cast<char*>(path.c_str());
    // start is head + 2^32 + 13 and end three octets later, so part.der embeds just the marked
    // octets.
    content.start = head.size() + big - 3;
    content.end = head.size() + big;
    ASSERT_TRUE(part.AttachData(content));
    std::string out = dir.File("part.der");
    ASSERT_NE(0u, WriteFile(part, out));
    SignData back;
    ASSERT_NE(0u, ReadFile(back, out, &code));
    EXPECT_EQ(Hex("61 62 63"), Range(out, back.GetDataInfo().start, back.GetDataInfo().end));
}
