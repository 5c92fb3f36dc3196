// The certificate utilities: check and trust-status texts, dates, names, whole stores and the
// search for an encryption provider, on the crypto library's test PKI.
#include "core/ostrelsettings.h"
#include "core/ostrelutils_cert.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

using ostrel::utils::CertificatePtr;

// Turns UTF-8 literals into QString for comparison with the translated texts.
QString Ru(const char* text) { return QString::fromUtf8(text); }

// The PKI that ctest's fixture made for the crypto library's tests, beside this program's folder.
const kestrumtest::Pki& TestPki() {
    // An overwrite flag of 0 keeps a KESTRUM_TEST_PKI that is already set.
    setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
    return kestrumtest::Pki::Get();
}

CertificatePtr Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(kestrumtest::Pki::Get().Der(name)));
}

// Copies each named certificate into a plain list, which is the form FindEncryptionProvider takes.
std::list<Kestrum::Certificate> List(std::initializer_list<const char*> names) {
    std::list<Kestrum::Certificate> out;
    for (const char* name : names) out.push_back(*Cert(name));
    return out;
}

class CertUtils : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The expected texts are Russian, so the translations are installed before any comparison.
        ASSERT_TRUE(ostreltest::InstallRussianTranslations());
        const kestrumtest::Pki& pki = TestPki();
        ASSERT_TRUE(pki.Ready()) << pki.Problem();
    }
    // The per-provider table of the program settings file beside the test program. ctest runs
    // every case as a process of its own, in parallel, and they share that file: a case that
    // writes it holds a lock beside it until its end (not "<file>.lock": QSettings
    // takes that name for a lock of its own).
    void WriteProgramSettings(const QMap<QString, QPair<unsigned, QString>>& groups) {
        // The lock is taken on a case's first write and held until TearDown, so a second write in
        // the same case, as in FindEncryptionProvider, reuses it.
        if (settingsLock_ < 0) {
            const QByteArray lock = QFile::encodeName(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope) +
                                                      QStringLiteral(".test-lock"));
            // flock with LOCK_EX blocks until the process of any other case closes its descriptor.
            // O_CLOEXEC keeps the descriptor out of child processes.
            settingsLock_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(settingsLock_, 0);
            ASSERT_EQ(::flock(settingsLock_, LOCK_EX), 0);
        }
        // The file is removed first so that groups from an earlier write in this case do not
        // survive. Each group then gets a provider type key and an algorithm identifier key.
        QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
        QSettings ini(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            ini.setValue(it.key() + QStringLiteral("/keyCspType"), it.value().first);
            ini.setValue(it.key() + QStringLiteral("/keyEncryptAlgId"), it.value().second);
        }
    }
    void TearDown() override {
        // A case that never wrote settings holds no lock and leaves the shared file alone.
        if (settingsLock_ < 0)
            return;
        QFile::remove(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope));
        ::close(settingsLock_);  // releases the lock
    }

private:
    // A value of -1 means this case holds no lock yet.
    int settingsLock_ = -1;
};

TEST_F(CertUtils, TrustStatusTextsInTableOrder) {
    using ostrel::utils::GetCertTrustStatusText;
    // A zero status gives the no-errors text, with no separator added.
    EXPECT_EQ(GetCertTrustStatusText(0, QStringLiteral("|")), Ru("Ошибок нет."));
    // Table order, not bit order: the partial chain (0x10000) comes after the offline
    // revocation (0x1000000).
    EXPECT_EQ(GetCertTrustStatusText(0x01010001, QStringLiteral(" ")),
              Ru("Срок действия сертификата истек или еще не наступил. "
                 "Сведения об отзыве недоступны или устарели. "
                 "Не удалось построить цепочку до корневого сертификата. "));
    // Bits that the table lacks, 0x00100000 and 0x80000000, give an empty string, not the
    // no-errors text.
    EXPECT_EQ(GetCertTrustStatusText(0x00100000 | 0x80000000, QStringLiteral(" ")), QString());
    // All 24 bits: 24 texts, each with its separator.
    const QString all = GetCertTrustStatusText(0x0F0FFFFF, QStringLiteral("\n"));
    EXPECT_EQ(all.count(QLatin1Char('\n')), 24);
    EXPECT_TRUE(all.endsWith(Ru("Список доверия не предназначен для этого применения.\n")));
}

TEST_F(CertUtils, CheckResultTexts) {
    const struct {
        int code;
        DWORD lastError;
        const char* text;
    } cases[] = {
        {0, 0, "Ошибок нет."},
        {1, 0, "Ошибка проверки сертификата."},
        {4, 0x80092004, "Ошибка проверки сертификата."},
        {5, 0, "Недопустимое использование сертификата."},
        {6, 0, "Ошибка проверки сертификата."},
        {7, 0, "Срок действия сертификата или закрытого ключа истек или еще не наступил."},
        {8, 0x00010001, "Срок действия сертификата истек или еще не наступил. "
                        "Не удалось построить цепочку до корневого сертификата. "},
        {8, 0, "Ошибок нет."},
        {9, 0, "Ошибка проверки сертификата."},
        {10, 0, "Ошибка проверки сертификата."},
        {11, 0, "Сертификат не проверялся."},
        {12, 0, ""},
        {-1, 0, ""},
    };
    // Code 8 turns its last error into trust-status texts, so 0x00010001 gives two texts and 0
    // gives the no-errors text. Codes 12 and -1 give empty text.
    for (const auto& c : cases) {
        const Kestrum::CheckCertificate::Result result = {c.code, c.lastError};
        EXPECT_EQ(ostrel::utils::GetCertCheckResultText(&result), Ru(c.text)) << c.code;
    }
    // A null result pointer gives an empty string.
    EXPECT_EQ(ostrel::utils::GetCertCheckResultText(nullptr), QString());
}

TEST_F(CertUtils, FileTimesBecomeLocalTimes) {
    // The caller's TZ is saved so it can be restored below, and tzset follows each change so the
    // local-time conversion sees it.
    const char* old = getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    // 2015-01-01 00:00:00.250 UTC is 03:00:00.250 in Moscow; 2010-07-01 20:30 UTC was +4.
    EXPECT_EQ(ostrel::utils::FileTimeToQDateTime(kestrumtest::FileTimeFromUnix(1420070400)),
              QDateTime(QDate(2015, 1, 1), QTime(3, 0)));
    // 1278016200 is 20:30 UTC, which is 00:30 on the next day at +4.
    EXPECT_EQ(ostrel::utils::FileTimeToQDateTime(kestrumtest::FileTimeFromUnix(1278016200)),
              QDateTime(QDate(2010, 7, 2), QTime(0, 30)));
    // A value that no SYSTEMTIME holds gives the current time.
    const QDateTime now = ostrel::utils::FileTimeToQDateTime(FILETIME{0, 0x80000000u});
    // The conversion fell back to the clock, so it is compared with the current time within 60
    // seconds.
    EXPECT_LE(qAbs(now.secsTo(QDateTime::currentDateTime())), 60);
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const CertificatePtr signer = Cert("signer");
    // The expiry date is the certificate's NotAfter field passed through the same conversion.
    EXPECT_EQ(ostrel::utils::GetCertExpireDateTime(signer), ostrel::utils::FileTimeToQDateTime(signer->NotAfter()));
}

TEST_F(CertUtils, NamesAndAlgorithms) {
    using namespace ostrel::utils;
    const CertificatePtr signer = Cert("signer");
    EXPECT_EQ(GetCertSubjectName(signer), QStringLiteral("Test Signer"));
    EXPECT_EQ(GetCertIssuerName(signer), QStringLiteral("Kestrum Test GOST CA"));
    EXPECT_EQ(GetCertX500IssuerName(signer), QStringLiteral("CN=Kestrum Test GOST CA,O=Kestrum Test"));
    EXPECT_EQ(GetPublicKeyAlgName(signer), QStringLiteral("GOST R 34.10-2001"));
    EXPECT_EQ(GetPublicKeyAlgName(Cert("rsa-recipient")), QStringLiteral("RSA"));
    // A default-constructed certificate has no key algorithm to name.
    const CertificatePtr empty = boost::make_shared<Kestrum::Certificate>();
    EXPECT_EQ(GetPublicKeyAlgName(empty), QString());
    EXPECT_EQ(GetCertSubjectName(CertificatePtr()), QString());
    EXPECT_EQ(GetCertIssuerName(CertificatePtr()), QString());
    EXPECT_EQ(GetCertX500IssuerName(CertificatePtr()), QString());
}

TEST_F(CertUtils, EncryptionAlgorithmNames) {
    // The groups map provider types 75 and 1 to algorithm identifiers, and names are looked up
    // through those identifiers.
    WriteProgramSettings({{QStringLiteral("Gost"), {75, QStringLiteral("1.2.643.2.2.21")}},
                          {QStringLiteral("Odd"), {1, QStringLiteral("1.2.3.4")}}});
    EXPECT_EQ(ostrel::utils::GetEncryptAlgName(75), QStringLiteral("GOST 28147-89"));
    // Type 1's identifier has no known name, so the identifier itself is returned. Types 24 and 0
    // have no group and give the "undefined" text.
    EXPECT_EQ(ostrel::utils::GetEncryptAlgName(1), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(ostrel::utils::GetEncryptAlgName(24), Ru("не определен"));
    EXPECT_EQ(ostrel::utils::GetEncryptAlgName(0), Ru("не определен"));
}

TEST_F(CertUtils, EnumCertsReadsWholeStoresInOrder) {
    using ostrel::utils::EnumCerts;
    QStringList book;
    for (const CertificatePtr& c : EnumCerts("AddressBook")) {
        // Every returned certificate must carry a context, not just a non-null pointer.
        ASSERT_TRUE(c && c->GetContext() != nullptr);
        book << ostrel::utils::GetCertSubjectName(c);
    }
    // The subjects are sorted before comparison, so this check depends only on which certificates
    // the store holds.
    book.sort();
    EXPECT_EQ(book, QStringList({QStringLiteral("Test RSA Recipient"), QStringLiteral("Test Recipient"),
                                 QStringLiteral("Test Recipient Two")}));
    QStringList my;
    for (const CertificatePtr& c : EnumCerts("My")) my << ostrel::utils::GetCertSubjectName(c);
    EXPECT_TRUE(my.contains(QStringLiteral("Test Signer")));
    EXPECT_EQ(my.size(), 14);  // every end certificate of the PKI
    // An unknown store name gives an empty vector.
    EXPECT_TRUE(EnumCerts("NoSuchStoreYet").empty());
}

// A store that cannot be opened (the stores' folder lies under a file) gives no certificate, and
// its warning record names the store asked for.
TEST_F(CertUtils, AStoreThatCannotBeOpenedIsLoggedByItsName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Pointing OSTREL_CRYPT_ROOT at an ordinary file puts the stores' folder under a file, so
    // every store fails to open.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const std::string root = getenv("OSTREL_CRYPT_ROOT") != nullptr ? getenv("OSTREL_CRYPT_ROOT") : "";
    setenv("OSTREL_CRYPT_ROOT", QFile::encodeName(plain.fileName()).constData(), 1);
    for (const char* store : {"AddressBook", "My"}) {
        // The log length is taken before each call, so only the records of that call are examined.
        const int before = ostreltest::LogText().size();
        EXPECT_TRUE(ostrel::utils::EnumCerts(store).empty());
        const QString log = ostreltest::LogText().mid(before);
        const QString other = QLatin1String(strcmp(store, "My") == 0 ? "AddressBook" : "My");
        EXPECT_TRUE(log.contains(QStringLiteral("Unable to open the %1 store, last error: ").arg(store))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("the %1 store").arg(other))) << log.toStdString();
    }
    setenv("OSTREL_CRYPT_ROOT", root.c_str(), 1);
}

TEST_F(CertUtils, FindEncryptionProvider) {
    // The GOST group is type 75; the two RSA groups, types 1 and 24, share one AES identifier.
    WriteProgramSettings({{QStringLiteral("Gost"), {75, QStringLiteral("1.2.643.2.2.21")}},
                          {QStringLiteral("Rsa"), {1, QStringLiteral("2.16.840.1.101.3.4.1.42")}},
                          {QStringLiteral("RsaAes"), {24, QStringLiteral("2.16.840.1.101.3.4.1.42")}}});
    Kestrum::CryptProviderInfo info;
    {
        // The wrapper starts with handle 0; after a successful search it holds an owned provider
        // handle, released at the end of the scope.
        Kestrum::CryptProvWrapper provider(0);
        ASSERT_TRUE(ostrel::utils::FindEncryptionProvider(List({"recipient", "recipient2"}), info, &provider));
        EXPECT_EQ(info.type, 75u);
        EXPECT_EQ(info.name, "Orvix CSP");
        EXPECT_NE(provider.handle, 0u);
        EXPECT_TRUE(provider.owns);
    }
    info = Kestrum::CryptProviderInfo();
    // Without a wrapper, only info is filled in, and either RSA type may serve.
    ASSERT_TRUE(ostrel::utils::FindEncryptionProvider(List({"rsa-recipient"}), info));
    EXPECT_TRUE(info.type == 1u || info.type == 24u) << info.type;

    // Keys that no one provider serves, and an empty certificate.
    EXPECT_FALSE(ostrel::utils::FindEncryptionProvider(List({"recipient", "rsa-recipient"}), info));
    std::list<Kestrum::Certificate> withEmpty = List({"recipient"});
    withEmpty.push_back(Kestrum::Certificate());
    // One empty certificate in the list makes the whole search fail.
    EXPECT_FALSE(ostrel::utils::FindEncryptionProvider(withEmpty, info));

    // A provider type without a configured algorithm finds nothing, whatever the recipients.
    WriteProgramSettings({{QStringLiteral("Rsa"), {1, QStringLiteral("2.16.840.1.101.3.4.1.42")}}});
    EXPECT_FALSE(ostrel::utils::FindEncryptionProvider(List({"recipient"}), info));
}

}  // namespace
