/*
 * Tests MessageSignerInfo, the signer info of a signed message, through its DER writer and reader,
 * its signing-time lookup and its ordering. Hand-built signer infos are written and read back byte
 * for byte, while the signer infos of the SignData fixtures are read, written again and compared
 * with what `openssl cms -print` reports. Malformed and truncated DER must fail with the codes
 * from the test kit, and those codes must also be left as the thread's last error. The comparison
 * operators are checked over a grid of values for the rules of a strict weak ordering, and
 * WholeSignature's operators are checked on top of them.
 */
#include <tarnic/signeddata.h>
#include <tarnic/signerinfo.h>

#include <win32/errors.h>

#include "support/tarnic_testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <set>

using namespace tarnictest;
using tarnic::MessageSignerInfo;
using tarnic::OneAttributesSet;
using tarnic::WholeSignature;

namespace {

const char kGost94[] = "1.2.643.2.2.9";
const char kGost2001[] = "1.2.643.2.2.19";
// Name: CN=A
const char kIssuer[] = "30 0C 31 0A 30 08 06 03 55 04 03 0C 01 41";

// Checks the writer's code without stopping the test, so a failed write still returns whatever
// bytes came out.
Bytes Write(MessageSignerInfo& si) {
    int code = -1;
    Bytes out = BytesOf(si.WriteData(&code));
    EXPECT_EQ(0, code);
    return out;
}

// Returns the reader's code, not the byte count; the count goes to `consumed` when a caller asks
// for it.
int Read(MessageSignerInfo& si, const Bytes& der, DWORD* consumed = nullptr) {
    int code = -1;
    DWORD n = si.ReadData(der.data(), static_cast<DWORD>(der.size()), &code);
    if (consumed != nullptr)
        *consumed = n;
    return code;
}

// Identified by issuer and serial number and carrying no attributes, this is the smallest signer
// info the tests build on.
MessageSignerInfo Sample() {
    MessageSignerInfo si;
    si.issuer = ToIdent(Hex(kIssuer));
    si.serialNumber = ToIdent(Hex("05 00 00"));
    si.digestAlgorithm = ASNAlgorithmIdentifier(kGost94);
    si.signatureAlgorithm = ASNAlgorithmIdentifier(kGost2001);
    si.signature = ToIdent(Hex("01 02 03"));
    return si;
}

// The signer infos of a fixture, as DER.
std::vector<Bytes> SignerInfosOf(const std::string& fixture) {
    // A fixture that SignData cannot read fails the test, and the list it returns is then empty or
    // partial.
    Bytes der = ReadAll(Fixture(fixture));
    tarnic::SignData sd;
    int code = -1;
    EXPECT_TRUE(sd.ReadObject(der.data(), static_cast<DWORD>(der.size()), &code)) << fixture << " " << code;
    std::vector<Bytes> out;
    for (const IdentObj& s : sd.signerInfos)
        out.push_back(BytesOf(s));
    return out;
}

// "UTCTIME:Dec 14 08:22:28 2026 GMT" -> seconds since 1970.
int64_t PeerTime(const std::string& text) {
    std::tm tm = {};
    ::strptime(text.c_str(), "%b %d %H:%M:%S %Y", &tm);
    // timegm rather than mktime, so the local time zone does not shift the value; the text comes
    // without the "UTCTIME:" prefix and the " GMT" suffix.
    return static_cast<int64_t>(::timegm(&tm));
}

int64_t UnixTime(const FILETIME& ft) {
    // A FILETIME counts 100 ns ticks from 1601; dividing by 10^7 gives seconds, and 11644473600
    // seconds lie between 1601 and 1970.
    uint64_t v = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<int64_t>(v / 10000000u) - 11644473600LL;
}

}  // namespace

TEST(MessageSignerInfo, SignerIdentifierSelectsTheVersion) {
    MessageSignerInfo si = Sample();
    // The writer ignores this value and derives the version from the identifier in use: 1 for
    // issuer and serial number, 3 for a subject key id.
    si.version = 7;
    Bytes v1 = Write(si);
    EXPECT_EQ(1u, si.version);
    // The outer length is 0x33, and 0x11 = 17 is the 14-byte name plus the 3-byte INTEGER that the
    // serial field "05 00 00" becomes.
    Bytes head = Cat({Hex("30 33 02 01 01 30 11"), Hex(kIssuer), Hex("02 01 05")});
    EXPECT_EQ(head, Bytes(v1.begin(), v1.begin() + static_cast<long>(head.size())));

    si.subjectKeyId = ToIdent(Hex("AA BB CC"));
    Bytes v3 = Write(si);
    EXPECT_EQ(3u, si.version);
    // The key id goes out as an implicit [0] holding its bytes in the order given, unlike the
    // serial number.
    EXPECT_EQ(Hex("30 25 02 01 03 80 03 AA BB CC"), Bytes(v3.begin(), v3.begin() + 10));

    // Read back, and the other identifier does not survive a later read.
    MessageSignerInfo back;
    ASSERT_EQ(0, Read(back, v3));
    EXPECT_EQ(Hex("AA BB CC"), BytesOf(back.subjectKeyId));
    ASSERT_EQ(0, Read(back, v1));
    // Reading v1 into an object that held a key id must clear it, or the next write would pick
    // version 3 again.
    EXPECT_EQ(0u, back.subjectKeyId.cbData);
    EXPECT_EQ(v1, Write(back));
}

TEST(MessageSignerInfo, SerialNumbersAndSignaturesAreReversed) {
    struct Case {
        const char* field;
        const char* integer;
    } cases[] = {
        {"80 00", "02 02 00 80"},
        {"05 00 00", "02 01 05"},
        {"80", "02 01 80"},
    };
    // The field is stored least significant byte first: "80 00" becomes 02 02 00 80, with the
    // leading zero that keeps 0x80 positive.
    for (const Case& c : cases) {
        MessageSignerInfo si = Sample();
        si.serialNumber = ToIdent(Hex(c.field));
        Bytes der = Write(si);
        Bytes integer = Hex(c.integer);
        EXPECT_NE(der.end(), std::search(der.begin(), der.end(), integer.begin(), integer.end())) << c.field;
    }

    Bytes signature;
    for (int i = 1; i <= 64; ++i)
        signature.push_back(static_cast<unsigned char>(i));
    MessageSignerInfo si = Sample();
    si.signature = ToIdent(signature);
    Bytes der = Write(si);
    Bytes reversed(signature.rbegin(), signature.rend());
    // 66 bytes are the 2-byte OCTET STRING header plus 64 signature bytes, written in reverse
    // order at the very end.
    EXPECT_EQ(Cat({Hex("04 40"), reversed}), Bytes(der.end() - 66, der.end()));
    // No attributes: no empty SETs are written.
    EXPECT_EQ(der.end(), std::find(der.begin(), der.end(), 0xA0));

    MessageSignerInfo back;
    ASSERT_EQ(0, Read(back, der));
    EXPECT_EQ(signature, BytesOf(back.signature));
    EXPECT_EQ(der, Write(back));
}

TEST(MessageSignerInfo, PeerSignerInfosRoundTripAndMatchThePeersView) {
    for (const char* fixture : {"sd_attached.der", "sd_two_signers.der", "sd_noattr.der", "sd_stream.der"}) {
        std::string print;
        ASSERT_EQ(0, Openssl(std::string("cms -cmsout -print -noout -inform DER -in '") + Fixture(fixture) + "'", &print));
        std::smatch m;
        std::vector<std::string> serials, times;
        // Searching only after "signerInfos:" keeps the serial numbers of certificates printed
        // earlier out of the match.
        std::string rest = print.substr(print.find("signerInfos:"));
        for (std::string s = rest; std::regex_search(s, m, std::regex("serialNumber: 0x([0-9A-F]+)")); s = m.suffix())
            serials.push_back(m[1]);
        for (std::string s = rest; std::regex_search(s, m, std::regex("UTCTIME:([^\n]+) GMT")); s = m.suffix())
            times.push_back(m[1]);

        std::vector<Bytes> infos = SignerInfosOf(fixture);
        ASSERT_EQ(serials.size(), infos.size()) << fixture;
        for (size_t i = 0; i < infos.size(); ++i) {
            MessageSignerInfo si;
            DWORD consumed = 0;
            ASSERT_EQ(0, Read(si, infos[i], &consumed)) << fixture;
            EXPECT_EQ(infos[i].size(), consumed);
            // DER in, the same DER out.
            EXPECT_EQ(infos[i], Write(si)) << fixture;
            Bytes serial = BytesOf(si.serialNumber);
            std::reverse(serial.begin(), serial.end());
            // openssl prints the serial number most significant byte first; the regex spaces it
            // into pairs for Hex, and the field is reversed to match.
            EXPECT_EQ(Hex(std::regex_replace(serials[i], std::regex("(..)"), "$1 ")), serial) << fixture;
            EXPECT_EQ(64u, si.signature.cbData);
            EXPECT_EQ(std::string(kGost94), std::string(reinterpret_cast<const char*>(si.digestAlgorithm.ObjId.pbData),
                                                         si.digestAlgorithm.ObjId.cbData));
            int code = -1;
            FILETIME t = si.GetSigningData(&code);
            if (times.empty()) {
                EXPECT_EQ(1168, code) << fixture;  // -noattr: no signing time
            } else {
                EXPECT_EQ(0, code);
                EXPECT_EQ(PeerTime(times[i]), UnixTime(t)) << fixture;
            }
        }
    }
}

struct ReadCase {
    const char* name;
    const char* der;
    DWORD code;
};

TEST(MessageSignerInfo, ReadingChecksEveryElement) {
    const char* alg = "30 08 06 06 2A 85 03 02 02 09";
    const char* sig = "30 08 06 06 2A 85 03 02 02 13";
    // Builds the content of a signer info: version and identifier, the digest and signature
    // algorithm SEQUENCEs, a one-byte signature, then `tail`.
    auto si = [&](const std::string& head, const std::string& tail) {
        return head + " " + alg + " " + sig + " 04 01 01" + tail;
    };
    std::string keyId = "80 01 AA";
    struct Good {
        const char* name;
        std::string der;
    } good[] = {
        {"version 2", si("02 01 02 " + keyId, "")},
        {"version 5", si("02 01 05 " + keyId, "")},
        {"key id in a constructed [0]", si("02 01 03 A0 03 04 01 AA", "")},
        {"trailing universal element", si("02 01 03 " + keyId, " 05 00")},
    };
    for (const Good& g : good) {
        Bytes der = Cat({Hex("30 00"), Hex(g.der)});
        // Patches the short-form length, which holds only while the content stays under 128 bytes.
        der[1] = static_cast<unsigned char>(der.size() - 2);
        MessageSignerInfo s;
        EXPECT_EQ(0, Read(s, der)) << g.name;
        EXPECT_EQ(Hex("AA"), BytesOf(s.subjectKeyId)) << g.name;
    }

    struct Bad {
        const char* name;
        std::string der;
        DWORD code;
    } bad[] = {
        {"five-byte version", si("02 05 01 00 00 00 00 " + keyId, ""), kCorrupt},
        {"version not an INTEGER", si("04 01 01 " + keyId, ""), kBadTag},
        {"unsigned attributes as [2]", si("02 01 03 " + keyId, " A2 00"), kBadTag},
        {"signer identifier [1]", si("02 01 03 81 01 AA", ""), kCorrupt},
        {"empty signature", "02 01 03 " + keyId + " " + alg + " " + sig + " 04 00", kCorrupt},
        {"no signature", "02 01 03 " + keyId + " " + alg + " " + sig, kCorrupt},
        {"issuer without serial", std::string("02 01 01 30 0E ") + kIssuer + " " + alg + " " + sig + " 04 01 01",
         kCorrupt},
    };
    for (const Bad& b : bad) {
        Bytes der = Cat({Hex("30 00"), Hex(b.der)});
        der[1] = static_cast<unsigned char>(der.size() - 2);
        MessageSignerInfo s;
        // Clearing the last error first shows that the reader itself set the code checked below.
        SetLastError(0);
        EXPECT_EQ(static_cast<int>(b.code), Read(s, der)) << b.name;
        EXPECT_EQ(b.code, GetLastError()) << b.name;
    }

    MessageSignerInfo s;
    // An empty SEQUENCE lacks every element and is corrupt, not just short.
    EXPECT_EQ(static_cast<int>(kCorrupt), Read(s, Hex("30 00")));
}

TEST(MessageSignerInfo, EveryTruncationOfAPeerSignerInfoFailsCleanly) {
    Bytes whole = SignerInfosOf("sd_attached.der").at(0);
    // Every prefix from 0 bytes to one short of the whole must fail; none may read as a smaller
    // valid signer info.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes cut(whole.begin(), whole.begin() + n);
        MessageSignerInfo si;
        EXPECT_NE(0, Read(si, cut)) << n;
    }
}

TEST(MessageSignerInfo, SigningTimeComesFromTheSignedAttribute) {
    struct Case {
        const char* name;
        const char* value;  // nullptr: no signing-time attribute
        int64_t unix;
        DWORD code;
    } cases[] = {
        {"UTCTime 2049", "17 0D 34 39 31 32 33 31 32 33 35 39 35 39 5A", 2524607999LL, 0},
        {"GeneralizedTime 2050", "18 0F 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5A", 2524608000LL, 0},
        {"no attribute", nullptr, 0, 1168},
        {"not a time", "04 08 01 02 03 04 05 06 07 08", 0, kCorrupt},
        {"a time that does not convert", "17 0D 39 39 31 33 33 31 32 33 35 39 35 39 5A", 0, kCorrupt},
        {"not a TLV", "17", 0, kCorrupt},
    };
    for (const Case& c : cases) {
        MessageSignerInfo si = Sample();
        OneAttributesSet type;
        // The content-type attribute comes first, so the lookup has to pass over an attribute that
        // is not the signing time.
        type.setAttrOID("1.2.840.113549.1.9.3");
        type.pushBackEntry(ToIdent(Hex("06 09 2A 86 48 86 F7 0D 01 07 01")));
        si.signedAttributes.push_back(type);
        if (c.value != nullptr) {
            OneAttributesSet time;
            time.setAttrOID("1.2.840.113549.1.9.5");
            time.pushBackEntry(ToIdent(Hex(c.value)));
            si.signedAttributes.push_back(time);
        }
        int code = -1;
        FILETIME t = si.GetSigningData(&code);
        EXPECT_EQ(static_cast<int>(c.code), code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(c.unix, UnixTime(t)) << c.name;
        } else {
            // On failure the returned FILETIME is zero, not a partial value.
            EXPECT_EQ(0u, t.dwLowDateTime | t.dwHighDateTime) << c.name;
        }
    }
}

TEST(MessageSignerInfo, OrderIsAStrictWeakOrderingConsistentWithEquality) {
    std::vector<MessageSignerInfo> all;
    // 2 × 2 × 2 × 3 = 24 distinct signer infos; with the copy below there are 25, and the loops
    // make 25^3 = 15625 transitivity checks.
    for (DWORD version : {1u, 3u})
        for (const char* serial : {"01", "02 01"})
            for (const char* alg : {kGost94, "1.2.643.7.1.1.2.2"})
                for (const char* signature : {"01", "02", "01 00"}) {
                    MessageSignerInfo si = Sample();
                    si.version = version;
                    si.serialNumber = ToIdent(Hex(serial));
                    si.digestAlgorithm = ASNAlgorithmIdentifier(alg);
                    si.signature = ToIdent(Hex(signature));
                    all.push_back(si);
                }
    // Signed attributes take no part in comparisons.
    MessageSignerInfo withAttrs = all[5];
    OneAttributesSet attr;
    attr.setAttrOID("1.2.3");
    withAttrs.signedAttributes.push_back(attr);
    all.push_back(withAttrs);

    for (const auto& a : all) {
        EXPECT_FALSE(a < a);
        EXPECT_FALSE(a > a);
        for (const auto& b : all) {
            bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(a == b, equivalent);
            EXPECT_EQ(a > b, b < a);
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            for (const auto& c : all) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    std::set<MessageSignerInfo> sorted(all.begin(), all.end());
    // The copy with attributes compares equal to all[5], so the set keeps 24; that count also
    // shows no two of the grid values are equivalent.
    EXPECT_EQ(all.size() - 1, sorted.size());
    EXPECT_TRUE(all[5] == withAttrs);

    // WholeSignature: signer info first, then the certificate.
    WholeSignature x, y;
    x.signerInfo = all[0];
    y.signerInfo = all[0];
    x.signerCertificate = ToIdent(Hex("30 01 01"));
    y.signerCertificate = ToIdent(Hex("30 01 02"));
    // With equal signer infos, the certificate bytes decide: 30 01 01 comes before 30 01 02.
    EXPECT_TRUE(x < y);
    EXPECT_TRUE(y > x);
    EXPECT_FALSE(x == y);
    y.signerCertificate = x.signerCertificate;
    static_cast<IdentObj&>(y.signerInfo.signerUniqueId) = ToIdent(Hex("01"));  // not compared
    EXPECT_TRUE(x == y);
    EXPECT_FALSE(x < y || y < x);
    // GetSignerUniqueID reads the signer info's field even though comparisons ignore it.
    EXPECT_EQ(Hex("01"), BytesOf(y.GetSignerUniqueID()));
}
