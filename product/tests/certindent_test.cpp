// Certificate references in the settings: their byte format, damaged values, resolving them in
// the stores, the signing certificate and the stored and current recipients.
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QVariant>

namespace {

using ostrel::settings::CertIndent;
using ostrel::settings::CertIndentList;
using ostrel::utils::CertificatePtr;
using ostrel::utils::CertificateVector;

// Spaces are allowed in the hex strings below and are removed before QByteArray::fromHex.
QByteArray Bytes(const char* hex) { return QByteArray::fromHex(QByteArray(hex).replace(' ', "")); }

// A null issuer pointer gives a null QString, while "" gives an empty but non-null one; the
// decoding check at the end of the first format test tells these apart.
CertIndent Indent(const char* issuer, std::vector<unsigned char> serial) {
    CertIndent indent;
    indent.issuer = issuer != nullptr ? QString::fromUtf8(issuer) : QString();
    indent.serial = std::move(serial);
    return indent;
}

// The stored form of Indent("CN=A", {1, 2}), as the format test checks: a 32-bit byte count of 8
// for the four UTF-16 issuer characters, then a 32-bit serial length of 2 and the two serial
// bytes.
const char kCnA[] = "00 00 00 08 00 43 00 4E 00 3D 00 41 00 00 00 02 01 02";

TEST(CertIndentFormat, ReferencesAndListsAsStored) {
    using namespace ostrel::settings;
    // The empty reference stores its null issuer as FF FF FF FF, which is QDataStream's mark for a
    // null QString, followed by a serial length of zero.
    EXPECT_EQ(EncodeCertIndent(CertIndent()), Bytes("FF FF FF FF 00 00 00 00"));
    EXPECT_EQ(EncodeCertIndentList(CertIndentList()), Bytes("00 00 00 00"));
    const CertIndent a = Indent("CN=A", {1, 2});
    EXPECT_EQ(EncodeCertIndent(a), Bytes(kCnA));
    const CertIndent b = Indent("CN=B", {3});
    // A list is a 32-bit count followed by each reference in order: here 2, then A, then B.
    const QByteArray two = EncodeCertIndentList({a, b});
    EXPECT_EQ(two, Bytes("00 00 00 02") + Bytes(kCnA) + Bytes("00 00 00 08 00 43 00 4E 00 3D 00 42 00 00 00 01 03"));
    EXPECT_EQ(DecodeCertIndentList(two), CertIndentList({a, b}));
    EXPECT_EQ(DecodeCertIndent(Bytes(kCnA)), a);
    // Decoding the empty form gives back a null issuer, not merely an empty one.
    const CertIndent empty = DecodeCertIndent(Bytes("FF FF FF FF 00 00 00 00"));
    EXPECT_TRUE(empty.issuer.isNull());
    EXPECT_TRUE(empty.serial.empty());
}

TEST(CertIndentFormat, ReadingReplacesWhatTheVectorHeld) {
    using ostrel::settings::operator>>;
    std::vector<unsigned char> serial = {9, 9, 9, 9};
    QByteArray bytes = Bytes("00 00 00 01 07");
    QDataStream in(bytes);
    in >> serial;
    EXPECT_EQ(serial, std::vector<unsigned char>({7}));
}

// Counts that promise more than the value holds, and texts of an odd byte count, give the empty
// reference or list; nothing is read past the value, and no vector is sized by a count.
TEST(CertIndentFormat, DamagedValuesReadAsEmpty) {
    using namespace ostrel::settings;
    const QByteArray whole = Bytes(kCnA);
    // Every prefix of a valid value, from 1 byte up to one byte short of the whole, lacks bytes
    // that an earlier count promised.
    for (int cut = 1; cut < whole.size(); ++cut) {
        const CertIndent indent = DecodeCertIndent(whole.left(cut));
        EXPECT_TRUE(indent.issuer.isEmpty() && indent.serial.empty()) << cut;
    }
    const char* damaged[] = {
        "00 00 00 08 00 43 00 4E 00 3D 00 41 FF FF FF FF 01 02",  // a serial of 4 GB
        "00 00 00 07 00 43 00 4E 00 3D 00 41 00 00 00 02 01 02",  // half a character
        "7F FF FF FE 00 43",                                      // a text of 2 GB
    };
    for (const char* hex : damaged) {
        const CertIndent indent = DecodeCertIndent(Bytes(hex));
        EXPECT_TRUE(indent.issuer.isEmpty() && indent.serial.empty()) << hex;
    }
    // A list count of FF FF FF FF, a count of 2 followed by only one reference, and a count cut to
    // two bytes all give an empty list.
    EXPECT_TRUE(DecodeCertIndentList(Bytes("FF FF FF FF") + Bytes(kCnA)).empty());
    EXPECT_TRUE(DecodeCertIndentList(Bytes("00 00 00 02") + Bytes(kCnA)).empty());
    EXPECT_TRUE(DecodeCertIndentList(Bytes("00 00")).empty());
}

TEST(CertIndentFormat, MetaTypesStreamThroughVariants) {
    // Registration has to happen before the type names are looked up and before QVariants of these
    // types are streamed.
    ostrel::settings::RegisterCertIndentMetaTypes();
    EXPECT_NE(QMetaType::type("ostrel::settings::CertIndent"), 0);
    EXPECT_NE(QMetaType::type("ostrel::settings::CertIndentList"), 0);
    const CertIndentList list = {Indent("CN=A", {1, 2}), Indent("CN=B", {3})};
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(list);
    }
    QDataStream in(bytes);
    QVariant back;
    in >> back;
    EXPECT_EQ(back.value<CertIndentList>(), list);
}

// ---- On the test PKI's stores ----

class CertIndentStores : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the whole suite: an application object first, then the PKI, which is
        // checked for readiness.
        ostreltest::EnsureApplication();
        setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
        const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
        ASSERT_TRUE(pki.Ready()) << pki.Problem();
    }
    void TearDown() override {
        // Every case starts with an empty shared settings file, so the sender and receiver values
        // of one case never reach the next.
        QSettings(ostrel::settings::SettingsFilePath(ostrel::settings::SharedScope), QSettings::IniFormat).clear();
    }
    // Searches the store in order by subject name; the first certificate with that subject is
    // returned, or null if none has it.
    static CertificatePtr InStore(const char* store, const char* subject) {
        for (const CertificatePtr& c : ostrel::utils::EnumCerts(store))
            if (ostrel::utils::GetCertSubjectName(c) == QLatin1String(subject)) return c;
        return CertificatePtr();
    }
    static QStringList Subjects(const CertificateVector& certs) {
        QStringList out;
        for (const CertificatePtr& c : certs) out << ostrel::utils::GetCertSubjectName(c);
        return out;
    }
};

TEST_F(CertIndentStores, ResolvingReferences) {
    using ostrel::settings::CertIndentFromCert;
    using ostrel::settings::FindCertByIndent;
    const CertificateVector my = ostrel::utils::EnumCerts("My");
    const CertificatePtr signer = InStore("My", "Test Signer");
    ASSERT_TRUE(signer);
    const CertIndent indent = CertIndentFromCert(signer);
    // The reference holds the issuer's X.500 name and the serial bytes as stored, here 02 01.
    EXPECT_EQ(indent.issuer, QStringLiteral("CN=Kestrum Test GOST CA,O=Kestrum Test"));
    EXPECT_EQ(indent.serial, std::vector<unsigned char>({0x02, 0x01}));
    const CertificatePtr found = FindCertByIndent(indent, my);
    ASSERT_TRUE(found);
    EXPECT_EQ(ostrel::utils::GetCertSubjectName(found), QStringLiteral("Test Signer"));

    // An issuer without serial bytes, a serial without issuer, and an issuer in other letter case
    // never resolve.
    EXPECT_FALSE(FindCertByIndent(Indent("CN=Kestrum Test GOST CA,O=Kestrum Test", {}), my));
    // An empty issuer string never resolves, even with the right serial.
    EXPECT_FALSE(FindCertByIndent(Indent("", {0x02, 0x01}), my));
    EXPECT_FALSE(FindCertByIndent(Indent("CN=KESTRUM Test GOST CA,O=Kestrum Test", {0x02, 0x01}), my));
    // Two certificates with the same reference: the first is taken.
    const CertificateVector twice = {InStore("My", "Test Recipient"), signer, boost::make_shared<Kestrum::Certificate>(*signer)};
    EXPECT_EQ(FindCertByIndent(indent, twice), twice[1]);
}

TEST_F(CertIndentStores, SigningCertificate) {
    using namespace ostrel::settings;
    // Nothing is stored yet, because the previous case's TearDown cleared the shared file.
    EXPECT_FALSE(SenderCert());  // nothing stored
    EXPECT_FALSE(HasSenderCert());
    SetSenderCert(InStore("My", "Test Signer"));
    ASSERT_TRUE(HasSenderCert());
    EXPECT_EQ(ostrel::utils::GetCertSubjectName(SenderCert()), QStringLiteral("Test Signer"));
    // Clearing the sender writes the encoded empty reference instead of removing the key.
    SetSenderCert(CertificatePtr());
    EXPECT_EQ(Value(keySenderCert, QVariant(), SharedScope).toByteArray(), Bytes("FF FF FF FF 00 00 00 00"));
    EXPECT_FALSE(HasSenderCert());
    // A root's reference is not in "My"; a damaged value resolves to nothing.
    const CertificatePtr root = InStore("Root", "Kestrum Test GOST CA");
    ASSERT_TRUE(root);
    // The root's reference is stored, but the lookup searches only "My", so it resolves to
    // nothing.
    SetSenderCert(root);
    EXPECT_FALSE(SenderCert());
    // A cut value: the issuer count promises 8 bytes, but only 4 follow.
    SetValue(keySenderCert, Bytes("00 00 00 08 00 43 00 4E"), SharedScope);
    EXPECT_FALSE(SenderCert());
}

TEST_F(CertIndentStores, StoredAndCurrentRecipients) {
    using namespace ostrel::settings;
    EXPECT_TRUE(ReceiverCerts().empty());
    const CertificatePtr one = InStore("AddressBook", "Test Recipient");
    const CertificatePtr two = InStore("AddressBook", "Test Recipient Two");
    const CertificatePtr notThere = InStore("My", "Test Signer");
    // notThere comes from "My", and two appears twice.
    SetReceiverCerts({two, one, notThere, two});
    // Stored order, the same recipient twice, the one not in the address book left out.
    EXPECT_EQ(Subjects(ReceiverCerts()), QStringList({QStringLiteral("Test Recipient Two"), QStringLiteral("Test Recipient"),
                                                      QStringLiteral("Test Recipient Two")}));
    // A count of 5 followed by a single reference damages the whole list, so every entry is lost,
    // including the valid one.
    SetValue(keyReceiverCerts, Bytes("00 00 00 05") + EncodeCertIndent(CertIndentFromCert(one)), SharedScope);
    EXPECT_TRUE(ReceiverCerts().empty());

    EXPECT_FALSE(HasCurrentReceiverCerts());
    SetCurrentReceiverCerts({one, two});
    EXPECT_TRUE(HasCurrentReceiverCerts());
    // Clearing the returned copy must not change what a second call returns.
    CertificateVector copy = CurrentReceiverCerts();
    copy.clear();
    EXPECT_EQ(Subjects(CurrentReceiverCerts()),
              QStringList({QStringLiteral("Test Recipient"), QStringLiteral("Test Recipient Two")}));
    // Setting an empty list makes HasCurrentReceiverCerts false again.
    SetCurrentReceiverCerts({});
    EXPECT_FALSE(HasCurrentReceiverCerts());
}

}  // namespace
