/*
 * Tests SignData's in-memory path, where ReadObject parses a byte buffer and WriteObject returns a
 * buffer whose octets BytesOf extracts. The helpers assemble ContentInfo and SignedData encodings
 * from hex with one-octet lengths, so each case can change a single field. Write and Read wrap the
 * calls and check that the status code agrees with success. Cases cover the exact bytes written,
 * peer fixtures and the peer's acceptance, resetting, content forms, refusals with their codes,
 * truncation, content from a file range and the size estimate.
 */
#include <tarnic/signeddata.h>

#include <win32/errors.h>
#include <zurkit/errors.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

using namespace tarnictest;
using tarnic::SignData;
using tarnic::ToSignStruct;

namespace {

const char kSigner[] = "30 03 02 01 01";
// A new object with the signer info above and nothing else.
const char kMinimal[] =
    "30 28 06 09 2A 86 48 86 F7 0D 01 07 02 A0 1B 30 19 02 01 01 31 00 "
    "30 0B 06 09 2A 86 48 86 F7 0D 01 07 01 31 05 30 03 02 01 01";
// Encoding of 1.2.840.113549.1.7.1, the type read back by TextOf in
// WritesTheContentInfoAsSpecified.
const char kDataOid[] = "06 09 2A 86 48 86 F7 0D 01 07 01";

Bytes Write(SignData& sd) {
    int code = 0;
    Bytes out = BytesOf(sd.WriteObject(&code));
    // The EXPECT makes every Write call also a success check, since a failed write reports a
    // non-zero code.
    EXPECT_EQ(0, code);
    return out;
}

int Read(SignData& sd, const Bytes& der) {
    // Starting at -1 means a successful read must store 0 itself for the EXPECT to hold.
    int code = -1;
    bool ok = sd.ReadObject(der.data(), static_cast<DWORD>(der.size()), &code);
    EXPECT_EQ(ok, code == 0);
    return code;
}

// ContentInfo { signedData, [0] SignedData { version, {}, encap, rest... } } with lengths filled
// in (all short form).
Bytes SignedData(const std::string& version, const Bytes& encap, const Bytes& rest,
                 const std::string& type = "06 09 2A 86 48 86 F7 0D 01 07 02") {
    // Example for kMinimal: 3 + 2 + 13 + 7 = 25 octets give 30 19, then A0 1B, then 11 + 29 = 40
    // for 30 28. Each length is one octet, so every part must stay under 128 octets.
    Bytes sd = Cat({Hex(version), Hex("31 00"), encap, rest});
    Bytes sdSeq = Cat({Hex("30"), Bytes{static_cast<unsigned char>(sd.size())}, sd});
    Bytes wrapped = Cat({Hex("A0"), Bytes{static_cast<unsigned char>(sdSeq.size())}, sdSeq});
    Bytes info = Cat({Hex(type), wrapped});
    return Cat({Hex("30"), Bytes{static_cast<unsigned char>(info.size())}, info});
}

Bytes Encap(const std::string& inner) {
    // inner follows the data identifier as given, so callers supply any [0] wrapper themselves.
    Bytes content = Cat({Hex(kDataOid), Hex(inner)});
    return Cat({Hex("30"), Bytes{static_cast<unsigned char>(content.size())}, content});
}

}  // namespace

TEST(SignDataMemory, WritesTheContentInfoAsSpecified) {
    SignData sd;
    sd.signerInfos.push_back(ToIdent(Hex(kSigner)));
    // A new SignData with only a signer writes version 1, an empty digest SET and the data type
    // with no [0].
    EXPECT_EQ(Hex(kMinimal), Write(sd));

    SignData back;
    ASSERT_EQ(0, Read(back, Hex(kMinimal)));
    EXPECT_EQ(1u, back.version);
    EXPECT_TRUE(back.digestAlgorithms.empty());
    EXPECT_EQ("1.2.840.113549.1.7.1", TextOf(back.encapContent.ObjId));
    EXPECT_EQ(0u, back.encapContent.Parameters.cbData);
    EXPECT_TRUE(back.certificates.empty());
    ASSERT_EQ(1u, back.signerInfos.size());
    EXPECT_EQ(Hex(kSigner), BytesOf(back.signerInfos.front()));

    // Content in memory, two certificates in one [0], a CRL in [1], a digest algorithm.
    sd.encapContent.Parameters = ToIdent(Hex("61 62 63"));
    sd.certificates.push_back(ToIdent(Hex("30 01 01")));
    sd.certificates.push_back(ToIdent(Hex("30 01 02")));
    sd.crls.push_back(ToIdent(Hex("30 01 03")));
    sd.digestAlgorithms.push_back(ASNAlgorithmIdentifier("1.2.643.2.2.9"));
    Bytes der = Write(sd);
    // Each fragment is searched for anywhere in the output: the content as [0] { OCTET STRING },
    // both certificates in one [0], the CRL in [1], and the algorithm identifier with NULL
    // parameters inside the digest SET.
    for (const char* part : {"30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63", "A0 06 30 01 01 30 01 02",
                             "A1 03 30 01 03", "31 0C 30 0A 06 06 2A 85 03 02 02 09 05 00"}) {
        Bytes p = Hex(part);
        EXPECT_NE(der.end(), std::search(der.begin(), der.end(), p.begin(), p.end())) << part;
    }
    ASSERT_EQ(0, Read(back, der));
    EXPECT_EQ(Hex("61 62 63"), BytesOf(back.encapContent.Parameters));
    EXPECT_EQ(2u, back.certificates.size());
    EXPECT_EQ(1u, back.crls.size());
    EXPECT_EQ(der, Write(back));
}

TEST(SignDataMemory, PeerFilesRoundTripAndWhatWeWriteIsAcceptedByThePeer) {
    TempDir dir;
    const Bytes original = ReadAll(Fixture("sd_content.bin"));
    for (const char* fixture : {"sd_attached.der", "sd_detached.der", "sd_two_signers.der", "sd_noattr.der",
                                "sd_stream.der"}) {
        Bytes in = ReadAll(Fixture(fixture));
        SignData sd;
        ASSERT_EQ(0, Read(sd, in)) << fixture;
        Bytes out = Write(sd);
        // sd_stream.der is BER, while the writer emits DER, so for it only the peer's acceptance
        // is checked.
        bool ber = std::string(fixture) == "sd_stream.der";
        if (!ber) {
            EXPECT_EQ(in, out) << fixture;  // DER in, the same bytes out
        }
        std::string path = dir.File("ours.der");
        WriteAll(path, out);
        EXPECT_EQ(out, PeerRewrite(dir, path)) << fixture;
        bool detached = std::string(fixture) == "sd_detached.der";
        std::string log;
        EXPECT_TRUE(PeerVerifies(path, dir.File("content"), detached ? Fixture("sd_content.bin") : "", &log))
            << fixture << log;
        if (!detached) {
            // Attached content is held in encapContent.Parameters. Detached input leaves it empty.
            EXPECT_EQ(original, BytesOf(sd.encapContent.Parameters)) << fixture;
        }
        EXPECT_EQ(original, ReadAll(dir.File("content"))) << fixture;
    }
}

TEST(SignDataMemory, ReadingResetsWhatTheInputLacks) {
    SignData sd;
    ASSERT_EQ(0, Read(sd, ReadAll(Fixture("sd_two_signers.der"))));
    ASSERT_FALSE(sd.certificates.empty());
    sd.crls.push_back(ToIdent(Hex("30 00")));
    ASSERT_NE(0u, sd.encapContent.Parameters.cbData);

    // kMinimal has no content, certificates or CRLs, so everything left by the first read and the
    // added CRL must be dropped.
    ASSERT_EQ(0, Read(sd, Hex(kMinimal)));
    EXPECT_EQ(0u, sd.encapContent.Parameters.cbData);
    EXPECT_TRUE(sd.certificates.empty());
    EXPECT_TRUE(sd.crls.empty());
    EXPECT_EQ(1u, sd.signerInfos.size());
    EXPECT_EQ(Hex(kMinimal), Write(sd));
}

TEST(SignDataMemory, ZeroLengthElementsDoNotEndCertificatesOrSigners) {
    // Example: A0 07 holds 05 00, 30 01 01 and 04 00, three certificates with the middle one
    // non-empty. 31 07 holds 30 03 02 01 01 and 31 00, two signer infos.
    Bytes der = SignedData("02 01 01", Encap(""), Hex("A0 07 05 00 30 01 01 04 00 31 07 30 03 02 01 01 31 00"));
    SignData sd;
    ASSERT_EQ(0, Read(sd, der));
    ASSERT_EQ(3u, sd.certificates.size());
    EXPECT_EQ(Hex("30 01 01"), BytesOf(*std::next(sd.certificates.begin())));
    ASSERT_EQ(2u, sd.signerInfos.size());
    EXPECT_EQ(Hex("31 00"), BytesOf(sd.signerInfos.back()));
    EXPECT_EQ(der, Write(sd));
}

TEST(SignDataMemory, AcceptsTheContentForms) {
    struct Case {
        const char* name;
        Bytes der;
    } cases[] = {
        {"bare OCTET STRING", SignedData("02 01 03", Encap("04 03 61 62 63"), Hex("31 00"))},
        {"segmented OCTET STRING", SignedData("02 01 01", Encap("A0 80 24 80 04 02 61 62 04 00 04 01 63 00 00 00 00"),
                                              Hex("31 00"))},
        {"indefinite ContentInfo and SignedData",
         Hex("30 80 06 09 2A 86 48 86 F7 0D 01 07 02 A0 80 30 80 02 01 01 31 00 "
             "30 12 06 09 2A 86 48 86 F7 0D 01 07 01 A0 05 04 03 61 62 63 31 00 00 00 00 00 00 00")},
    };
    // The forms are version 3 with a bare OCTET STRING and no [0], a constructed 24 80 split into
    // two octets, an empty segment and one octet, and a ContentInfo of indefinite lengths. Each
    // yields the same three octets.
    for (const Case& c : cases) {
        SignData sd;
        ASSERT_EQ(0, Read(sd, c.der)) << c.name;
        EXPECT_EQ(Hex("61 62 63"), BytesOf(sd.encapContent.Parameters)) << c.name;
        // Written back as DER with a primitive OCTET STRING.
        Bytes out = Write(sd);
        Bytes octets = Hex("A0 05 04 03 61 62 63");
        EXPECT_NE(out.end(), std::search(out.begin(), out.end(), octets.begin(), octets.end())) << c.name;
    }
}

TEST(SignDataMemory, RefusesWhatIsNotASignedDataItReads) {
    struct Case {
        const char* name;
        Bytes der;
        DWORD code;
    } cases[] = {
        {"content type 1.2.840.113549.1.7.26",
         SignedData("02 01 01", Encap(""), Hex("31 00"), "06 09 2A 86 48 86 F7 0D 01 07 1A"), kCorrupt},
        {"version 4", SignedData("02 01 04", Encap(""), Hex("31 00")), 0x80340004u},
        {"five-byte version", SignedData("02 05 01 00 00 00 00", Encap(""), Hex("31 00")), kCorrupt},
        {"no signer infos", SignedData("02 01 01", Encap(""), Hex("A0 00")), kCorrupt},
        {"content type not an identifier", SignedData("02 01 01", Encap(""), Hex("31 00"), "04 01 00"), kBadTag},
        {"encapsulated content [0] without OCTET STRING", SignedData("02 01 01", Encap("A0 03 02 01 05"), Hex("31 00")),
         kBadTag},
        {"ContentInfo with three elements", Hex("30 06 06 01 00 05 00 05 00"), kCorrupt},
        {"SignedData longer than the buffer", Hex("30 0F 06 09 2A 86 48 86 F7 0D 01 07 02 A0 82 FF FF"), kCorrupt},
    };
    // A0 82 FF FF claims 65535 octets in a 17-octet buffer, and 30 06 holds three elements instead
    // of two. Each code comes back through Read and also as the last error.
    for (const Case& c : cases) {
        SignData sd;
        SetLastError(0);
        EXPECT_EQ(static_cast<int>(c.code), Read(sd, c.der)) << c.name;
        EXPECT_EQ(c.code, GetLastError()) << c.name;
    }
    SignData sd;
    // The same shape with version 3 is accepted, so the version-4 case fails on the version alone.
    EXPECT_EQ(0, Read(sd, SignedData("02 01 03", Encap(""), Hex("31 00"))));
}

TEST(SignDataMemory, EveryTruncationOfAPeerFileFailsCleanly) {
    for (const char* fixture : {"sd_attached.der", "sd_stream.der"}) {
        Bytes whole = ReadAll(Fixture(fixture));
        // Unlike the file test, the closing octets are kept, so any cut, even one missing only the
        // last end-of-contents octet, must fail with a non-zero code.
        for (size_t n = 0; n < whole.size(); n += (n < 200 || whole.size() - n < 1200) ? 1 : 97) {
            Bytes cut(whole.begin(), whole.begin() + n);
            SignData sd;
            int code = 0;
            EXPECT_FALSE(sd.ReadObject(cut.data(), static_cast<DWORD>(cut.size()), &code)) << fixture << " " << n;
            EXPECT_NE(0, code);
        }
    }
}

TEST(SignDataMemory, ContentFromAFileRange) {
    TempDir dir;
    Bytes data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<unsigned char>(i * 7));
    std::string path = dir.File("data.bin");
    WriteAll(path, data);

    SignData sd;
    ToSignStruct content;
    content.flags = ToSignStruct::InFile;
    content.data = const_cast<char*>(path.c_str());
    content.start = 10;
    content.end = ToSignStruct::ToEndOfFile;
    ASSERT_TRUE(sd.AttachData(content));
    Bytes der = Write(sd);
    // From offset 10 to ToEndOfFile, 990 octets are copied into encapContent.Parameters, and end
    // is resolved to the file size 1000 on write.
    EXPECT_EQ(1000u, sd.GetDataInfo().end);
    SignData back;
    ASSERT_EQ(0, Read(back, der));
    EXPECT_EQ(Bytes(data.begin() + 10, data.end()), BytesOf(back.encapContent.Parameters));

    struct Case {
        const char* name;
        std::string path;
        ULONGLONG start, end;
        DWORD code;
        int status;
    } cases[] = {
        {"missing file", dir.File("missing"), 0, 5, 2u, 4},
        {"range past the end", path, 10, 1001, 0x80091008u, 37},
    };
    // For each bad description the memory writer returns an empty blob with the code in the
    // out-parameter. With a null out-parameter it must throw XZURStatus with the listed status,
    // and returning normally is recorded as a failure.
    for (const Case& c : cases) {
        SignData s;
        s.dataInfo.flags = ToSignStruct::InFile;
        s.dataInfo.data = const_cast<char*>(c.path.c_str());
        s.dataInfo.start = c.start;
        s.dataInfo.end = c.end;
        int code = 0;
        EXPECT_EQ(0u, s.WriteObject(&code).cbData) << c.name;
        EXPECT_EQ(static_cast<int>(c.code), code) << c.name;
        // Without an out-parameter the status exception reaches the caller.
        try {
            s.WriteObject(nullptr);
            ADD_FAILURE() << c.name;
        } catch (const XZURStatus& x) {
            EXPECT_EQ(c.status, x.GetStatus()) << c.name;
        }
    }
}

TEST(SignDataMemory, SizeAllowancesCoverTheEncoding) {
    SignData sd;
    ASSERT_EQ(0, Read(sd, ReadAll(Fixture("sd_two_signers.der"))));
    DWORD written = static_cast<DWORD>(Write(sd).size());
    // GetObjectSize must be an upper bound on the written size and equal the content type's length
    // plus 4 plus GetDataSize, checked here on a fixture with certificates and two signers.
    EXPECT_GE(sd.GetObjectSize(), written);
    EXPECT_EQ(sd.GetObjectSize(), sd.contentType.cbData + 4 + sd.GetDataSize());
}
