/*
 * Tests how SignData moves its encapsulated content in and out with AttachData and DetachData,
 * where each side of the move is a ToSignStruct describing either a memory range or a file by
 * path. The helpers build those descriptors, read and write whole objects through CZURFile, and
 * pull content out by detaching into a null buffer that DetachData allocates and Content frees
 * with delete[]. Each test checks the result, the out-parameter code and the last error, that a
 * refused call keeps the earlier content, and that written signatures pass an external peer's
 * verification.
 */
#include <tarnic/signeddata.h>

#include <win32/errors.h>
#include <zurkit/file.h>

#include "support/alloc_watch.h"
#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>


using namespace tarnictest;
using tarnic::SignData;
using tarnic::ToSignStruct;

namespace {

// Passed unchanged as the second argument of every ReadObject and WriteObject call in this file.
const DWORD kCurrent = 0xFFFFFFFFu;

// Describes file content for AttachData or a file target for DetachData: InFile set, data pointing
// at the path's characters, and the byte range start..end, defaulting to the whole file. The path
// string must outlive the struct and, once attached, the SignData, since the object keeps this
// very pointer.
ToSignStruct FileContent(const std::string& path, ULONGLONG start = 0, ULONGLONG end = ToSignStruct::ToEndOfFile) {
    ToSignStruct t;
    t.flags = ToSignStruct::InFile;
    t.data = const_cast<char*>(path.c_str());
    t.start = start;
    t.end = end;
    return t;
}

// Describes memory content as the half-open range start..end of data, with InFile left unset; as a
// DetachData target, a null data asks DetachData to supply the buffer.
ToSignStruct Memory(const void* data, ULONGLONG start, ULONGLONG end) {
    ToSignStruct t;
    t.data = const_cast<void*>(data);
    t.start = start;
    t.end = end;
    return t;
}

// Reads one whole encoded object from the file; true when ReadObject returns nonzero. The out-code
// is also checked to be 0 here, so a failing read is reported with its path and not only through
// the result.
bool ReadFile(SignData& sd, const std::string& path) {
    CZURFile file(path.c_str(), "rb", false);
    int code = 0;
    bool ok = sd.ReadObject(file, kCurrent, &code) != 0;
    EXPECT_EQ(0, code) << path;
    return ok;
}

// The "wb" mode empties an existing file before WriteObject runs.
bool WriteFile(SignData& sd, const std::string& path) {
    CZURFile file(path.c_str(), "wb", false);
    return sd.WriteObject(file, kCurrent) != 0;
}

// Takes the content out as bytes by detaching into a null target: DetachData fills in data and
// end, and the buffer it hands back is freed here with delete[]. As a side effect the object is
// left without content.
Bytes Content(SignData& sd) {
    ToSignStruct target;
    EXPECT_TRUE(sd.DetachData(target));
    BYTE* p = static_cast<BYTE*>(target.data);
    // A null pointer means there was nothing to detach, which gives an empty result instead of
    // reading from null.
    Bytes out = p == nullptr ? Bytes() : Bytes(p, p + target.end);
    delete[] p;
    return out;
}

}  // namespace

TEST(AttachData, TakesMemoryRangesAndFileReferences) {
    const Bytes six = Hex("61 62 63 64 65 66");
    SignData sd;
    // A type other than the one AttachData sets, so the check below shows attaching replaces it.
    sd.encapContent.ObjId = "1.2.3";
    int code = -1;
    // The half-open range 2..5 of six takes the bytes at index 2, 3 and 4, that is 63 64 65, which
    // end up in Parameters.
    ASSERT_TRUE(sd.AttachData(Memory(six.data(), 2, 5), &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ("1.2.840.113549.1.7.1", std::string(reinterpret_cast<const char*>(sd.encapContent.ObjId.pbData),
                                                  sd.encapContent.ObjId.cbData));
    EXPECT_EQ(Hex("63 64 65"), BytesOf(sd.encapContent.Parameters));

    TempDir dir;
    std::string path = dir.File("data.bin");
    WriteAll(path, six);
    // Attaching a file replaces the memory content: Parameters is emptied and the object holds the
    // path pointer, so path must outlive sd. The range 1..4 takes the file's bytes 1 to 3.
    ASSERT_TRUE(sd.AttachData(FileContent(path, 1, 4)));
    EXPECT_EQ(0u, sd.encapContent.Parameters.cbData);
    EXPECT_EQ(path.c_str(), sd.GetDataInfo().data);  // the caller's pointer, not a copy
    EXPECT_EQ(Hex("62 63 64"), Content(sd));

    // A path in the fresh directory that no file was ever written to.
    const std::string missing = dir.File("missing");
    struct Case {
        const char* name;
        ToSignStruct content;
        DWORD code;
    } cases[] = {
        {"file without a path", FileContent(path), 160u},
        {"missing file", FileContent(missing), 2u},
        {"file range with start after end", FileContent(path, 5, 4), 160u},
        {"memory range with start after end", Memory(six.data(), 5, 2), 160u},
        {"memory range without bytes", Memory(nullptr, 0, 4), 160u},
    };
    // FileContent always takes a path's characters, so the no-path case clears data only after the
    // array is built.
    cases[0].content.data = nullptr;
    for (const Case& c : cases) {
        SignData s;
        // The byte at index 0 of six is attached first, so each refused call can be checked for
        // keeping it.
        ASSERT_TRUE(s.AttachData(Memory(six.data(), 0, 1)));
        // Cleared first so the check below shows the refusal itself set the last error, to the
        // same value as the out-code.
        SetLastError(0);
        EXPECT_FALSE(s.AttachData(c.content, &code)) << c.name;
        EXPECT_EQ(static_cast<int>(c.code), code) << c.name;
        EXPECT_EQ(c.code, GetLastError()) << c.name;
        EXPECT_EQ(Hex("61"), BytesOf(s.encapContent.Parameters)) << c.name;  // kept on failure
    }
}

TEST(DetachData, IntoMemory) {
    TempDir dir;
    SignData sd;
    ASSERT_TRUE(ReadFile(sd, Fixture("sd_attached.der")));
    const Bytes original = ReadAll(Fixture("sd_content.bin"));

    // A caller's buffer that is too small is refused and left alone.
    Bytes small(100, 0xEE);
    // With start 0 and end 100, the range is smaller than the fixture's content, so DetachData
    // refuses and the EE filler must stay as it was.
    ToSignStruct target = Memory(small.data(), 0, small.size());
    int code = 0;
    EXPECT_FALSE(sd.DetachData(target, &code));
    EXPECT_EQ(122, code);
    EXPECT_EQ(Bytes(100, 0xEE), small);
    // A reversed range, start 10 after end 5, is refused with a code of its own.
    target = Memory(small.data(), 10, 5);
    EXPECT_FALSE(sd.DetachData(target, &code));
    EXPECT_EQ(160, code);
    // After both refusals the content is still referenced in the signature file, as it was right
    // after reading.
    EXPECT_EQ(ToSignStruct::InFile, sd.GetDataInfo().flags);  // still attached

    // A buffer of the right room.
    Bytes room(original.size() + 7, 0);
    // The range 3..3+size has exactly the room, yet the content lands at data[0], not at data[3],
    // and target is rewritten to start 0 and end size, as the checks below show.
    target = Memory(room.data(), 3, 3 + original.size());
    ASSERT_TRUE(sd.DetachData(target, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, target.start);
    EXPECT_EQ(original.size(), target.end);
    EXPECT_EQ(original, Bytes(room.begin(), room.begin() + static_cast<long>(original.size())));
    // A successful detach clears both the flags and the data pointer of the object's data info.
    EXPECT_EQ(0u, sd.GetDataInfo().flags);
    EXPECT_EQ(nullptr, sd.GetDataInfo().data);

    // Nothing left: start and end 0, and the object writes as a detached signature.
    target = ToSignStruct();
    ASSERT_TRUE(sd.DetachData(target));
    EXPECT_EQ(0u, target.end);
    EXPECT_EQ(nullptr, target.data);
    std::string out = dir.File("detached.der");
    ASSERT_TRUE(WriteFile(sd, out));
    std::string log;
    // The peer gets the content as a separate file, which only verifies because the written object
    // no longer carries it.
    EXPECT_TRUE(PeerVerifies(out, dir.File("c"), Fixture("sd_content.bin"), &log)) << log;

    // A null buffer is allocated at exactly the content's size (memory content too).
    SignData mem;
    Bytes der = ReadAll(Fixture("sd_stream.der"));
    // Read from memory, the content sits in Parameters instead of a file reference; Content
    // detaches it and empties Parameters.
    ASSERT_TRUE(mem.ReadObject(der.data(), static_cast<DWORD>(der.size()), &code));
    EXPECT_EQ(original, Content(mem));
    EXPECT_EQ(0u, mem.encapContent.Parameters.cbData);
}

TEST(DetachData, SegmentedContentIsJoined) {
    TempDir dir;
    // Segments of an indefinite-length OCTET STRING, a zero-length one among them.
    std::string path = dir.File("sig.der");
    WriteAll(path, Hex("30 80 06 09 2A 86 48 86 F7 0D 01 07 02 A0 80 30 80 02 01 01 31 00 "
                       "30 80 06 09 2A 86 48 86 F7 0D 01 07 01 A0 80 24 80 04 02 61 62 04 00 04 01 63 00 00 00 00 00 00 "
                       "31 00 00 00 00 00 00 00"));
    SignData sd;
    ASSERT_TRUE(ReadFile(sd, path));
    // Reading keeps a reference into the file and flags the content as segmented, so the segments
    // are joined only when the content is detached.
    EXPECT_EQ(ToSignStruct::InFile | ToSignStruct::Segmented, sd.GetDataInfo().flags);
    // The copy is taken before Content, because Content detaches sd and leaves it empty; the copy
    // then checks joining into a file.
    SignData copy = sd;
    EXPECT_EQ(Hex("61 62 63"), Content(sd));

    std::string content = dir.File("content");
    ToSignStruct target = FileContent(content);
    ASSERT_TRUE(copy.DetachData(target));
    EXPECT_EQ(Hex("61 62 63"), ReadAll(content));
}

TEST(DetachData, IntoTheFileThatHoldsTheContent) {
    TempDir dir;
    const Bytes original = ReadAll(Fixture("sd_content.bin"));
    struct Case {
        const char* name;
        std::string (*output)(const TempDir&);  // how the signature file is named as output
    } cases[] = {
        {"the same name", [](const TempDir& d) { return d.File("sig.der"); }},
        {"a name through ./", [](const TempDir& d) { return d.Path() + "/./sig.der"; }},
        {"a hard link", [](const TempDir& d) {
             // Runs only after sig.der has been written, since a hard link needs an existing file.
             EXPECT_EQ(0, ::link(d.File("sig.der").c_str(), d.File("link.der").c_str()));
             return d.File("link.der");
         }},
        {"a symbolic link", [](const TempDir& d) {
             EXPECT_EQ(0, ::symlink(d.File("sig.der").c_str(), d.File("sym.der").c_str()));
             return d.File("sym.der");
         }},
        {"no name: the signature file itself", nullptr},
    };
    for (const Case& c : cases) {
        TempDir d;
        std::string sig = d.File("sig.der");
        WriteAll(sig, ReadAll(Fixture("sd_attached.der")));
        SignData sd;
        ASSERT_TRUE(ReadFile(sd, sig));
        // The output name is built here, after the signature file exists, so the link cases have a
        // target.
        std::string output = c.output != nullptr ? c.output(d) : std::string();
        ToSignStruct target = FileContent(output);
        // A null path with InFile set names the signature file itself as the output.
        if (c.output == nullptr)
            target.data = nullptr;
        int code = -1;
        ASSERT_TRUE(sd.DetachData(target, &code)) << c.name << " " << code;
        // In every case the signature file ends up holding exactly the content, so the content
        // must be read completely before the file is rewritten.
        EXPECT_EQ(original, ReadAll(sig)) << c.name;
    }
}

TEST(DetachData, NoContentGivesAnEmptyFile) {
    TempDir dir;
    SignData sd;
    // This fixture carries no content, so detaching writes an empty file.
    ASSERT_TRUE(ReadFile(sd, Fixture("sd_detached.der")));
    std::string out = dir.File("content");
    // Three bytes first, to show the target file is truncated rather than left as it was.
    WriteAll(out, Hex("01 02 03"));
    ToSignStruct target = FileContent(out);
    ASSERT_TRUE(sd.DetachData(target));
    EXPECT_TRUE(ReadAll(out).empty());

    // The folder does not exist, so the output file cannot be created.
    const std::string badPath = dir.File("no-such-folder/content");
    ToSignStruct bad = FileContent(badPath);
    SignData attached;
    ASSERT_TRUE(ReadFile(attached, Fixture("sd_attached.der")));
    int code = 0;
    EXPECT_FALSE(attached.DetachData(bad, &code));
    EXPECT_NE(0, code);
    EXPECT_EQ(ToSignStruct::InFile, attached.GetDataInfo().flags);  // kept on failure
}

TEST(AttachDetach, PeerVerifiesWhatWeAttachAndDetach) {
    TempDir dir;
    const std::string content = Fixture("sd_content.bin");
    const Bytes original = ReadAll(content);
    std::string log;

    // Attach the content to the peer's detached signature.
    SignData sd;
    ASSERT_TRUE(ReadFile(sd, Fixture("sd_detached.der")));
    ASSERT_TRUE(sd.AttachData(FileContent(content)));
    std::string attached = dir.File("attached.der");
    ASSERT_TRUE(WriteFile(sd, attached));
    // With no content file given, the peer has to find the content inside our signature; it writes
    // it to out1.
    EXPECT_TRUE(PeerVerifies(attached, dir.File("out1"), "", &log)) << log;
    EXPECT_EQ(original, ReadAll(dir.File("out1")));
    // The peer's re-encoding of our output is byte-identical to it, so our encoding matches the
    // peer's.
    EXPECT_EQ(ReadAll(attached), PeerRewrite(dir, attached));

    // Detach it from the peer's attached signatures, DER and BER.
    for (const char* fixture : {"sd_attached.der", "sd_stream.der", "sd_two_signers.der"}) {
        // Covers DER, indefinite-length BER and two signers; each detached result must verify
        // against the content file we wrote and come back unchanged from the peer's re-encoding.
        SignData s;
        ASSERT_TRUE(ReadFile(s, Fixture(fixture)));
        std::string data = dir.File("data"), detached = dir.File("detached.der");
        ToSignStruct target = FileContent(data);
        ASSERT_TRUE(s.DetachData(target)) << fixture;
        EXPECT_EQ(original, ReadAll(data)) << fixture;
        ASSERT_TRUE(WriteFile(s, detached));
        EXPECT_TRUE(PeerVerifies(detached, dir.File("out2"), data, &log)) << fixture << log;
        EXPECT_EQ(ReadAll(detached), PeerRewrite(dir, detached)) << fixture;
    }
}

TEST(AttachDetach, LargeContentIsStreamedBothWays) {
    TempDir dir;
    std::string data = dir.File("big.bin");
    {
        // 4u << 20 is 4 MiB, sixteen times the 256 KiB allocation limit checked below.
        Bytes bytes(4u << 20);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>((i * 2654435761u) >> 11);
        WriteAll(data, bytes);
    }
    std::string key = dir.File("k.pem"), cert = dir.File("c.pem"), detachedSig = dir.File("det.der");
    std::string log;
    // A fresh key and self-signed certificate from the peer tool, then the peer's detached
    // signature over the data.
    ASSERT_EQ(0, Openssl("genpkey -algorithm gost2001 -pkeyopt paramset:A -out '" + key + "'", &log)) << log;
    ASSERT_EQ(0, Openssl("req -new -x509 -key '" + key + "' -md_gost94 -days 30 -subj /CN=Big -out '" + cert + "'", &log))
        << log;
    ASSERT_EQ(0, Openssl("cms -sign -binary -md md_gost94 -in '" + data + "' -signer '" + cert + "' -inkey '" + key +
                             "' -outform DER -out '" + detachedSig + "'",
                         &log))
        << log;

    std::string attached = dir.File("att.der"), detachedAgain = dir.File("det2.der"), dataAgain = dir.File("big2.bin");
    {
        // Every step from reading the peer's signature to writing the detached one again runs
        // under the watch; Largest() must stay below 256 KiB, so the 4 MiB content cannot be held
        // whole in memory at any step.
        AllocationWatch watch;
        SignData sd;
        ASSERT_TRUE(ReadFile(sd, detachedSig));
        ASSERT_TRUE(sd.AttachData(FileContent(data)));
        ASSERT_TRUE(WriteFile(sd, attached));
        SignData back;
        ASSERT_TRUE(ReadFile(back, attached));
        ToSignStruct target = FileContent(dataAgain);
        ASSERT_TRUE(back.DetachData(target));
        ASSERT_TRUE(WriteFile(back, detachedAgain));
        EXPECT_LT(watch.Largest(), 256u * 1024u);
    }

    EXPECT_TRUE(PeerVerifies(attached, dir.File("o1"), "", &log)) << log;
    EXPECT_EQ(ReadAll(data), ReadAll(dir.File("o1")));
    EXPECT_EQ(ReadAll(data), ReadAll(dataAgain));
    EXPECT_TRUE(PeerVerifies(detachedAgain, dir.File("o2"), dataAgain, &log)) << log;
    // Attaching and detaching again must reproduce the peer's detached signature byte for byte.
    EXPECT_EQ(ReadAll(detachedSig), ReadAll(detachedAgain));
}
