// The encryption task: what it writes opens with the openssl peer for every recipient (GOST and
// RSA, several at once, DER and Base64); an existing output is replaced only with the user's
// consent and only after success; failures leave the output as it was and nothing in the work
// folder.
#include "tasks/encrypttask.h"
#include "enctasks_testkit.h"

#include "core/ostrelerrors.h"

#include <sys/stat.h>

namespace {

using enctest::Contents;
using ostrel::tasks::CryptoEncrypter;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::TaskResult;

// The fixture's SetUp gives each test a fresh temporary folder, DER output and the single
// recipient "recipient". Its TearDown fails the test if the work folder holds anything other than
// the log folder and .ini files.
class Encrypter : public enctest::TaskTest {};

// Every case encrypts the same input to the same derived output, so each run after the first
// replaces the previous run's file.
TEST_F(Encrypter, PeerOpensWhatItWrites) {
    const struct {
        std::initializer_list<const char*> recipients;
        bool base64;
    } cases[] = {
        {{"recipient"}, false},
        {{"rsa-recipient"}, false},
        {{"recipient", "recipient2"}, true},
        {{"rsa-recipient"}, true},
    };
    // Not a multiple of any block size, so padding and the CFB tail are both exercised.
    QByteArray data;
    // 9000 bytes of i*7 + i/251, cut to a char. For example, i = 251 gives 1758, which wraps to
    // 222. The i/251 term shifts the pattern so it does not simply repeat every 256 bytes.
    for (int i = 0; i < 9000; ++i) data.append(static_cast<char>(i * 7 + i / 251));
    const QString input = Make(QStringLiteral("report.doc"), data);
    for (const auto& c : cases) {
        // Labels the case with its first recipient and encoding, for example "recipient Base64".
        SCOPED_TRACE(*c.recipients.begin() + std::string(c.base64 ? " Base64" : " DER"));
        enctest::SetRecipients(c.recipients);
        ostrel::settings::SetBase64Encoding(c.base64);
        CryptoListTask<CryptoEncrypter> task;
        service.replace = true;
        // A list task with an empty output QVariant derives the output as input + ".enc", as
        // checked below.
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        EXPECT_EQ(task.GetName(), QString::fromUtf8("Шифрование"));
        const TaskResult result = task.ExecSubTask();
        ASSERT_TRUE(result.success) << result.errorDescription.toStdString();
        const QString output = input + QStringLiteral(".enc");
        EXPECT_EQ(result.inputFile, input);
        EXPECT_EQ(result.outputFile, output);
        EXPECT_EQ(task.GetOutFiles(), QStringList{output});
        const QByteArray written = Contents(output);
        if (c.base64) {
            EXPECT_FALSE(written.contains('\n'));
            // A decoded first byte of 0x30 is the DER SEQUENCE tag, so the Base64 text wraps a DER
            // envelope.
            EXPECT_EQ(QByteArray::fromBase64(written).left(1), QByteArray(1, '\x30'));
        }
        // Each recipient must open the envelope with its own key, so every listed recipient has to
        // be in it.
        for (const char* recipient : c.recipients) {
            // One plain file per recipient, so one recipient's output cannot pass for another's.
            const QString plain = folder + QStringLiteral("/plain-") + QString::fromLatin1(recipient);
            ASSERT_TRUE(enctest::PeerDecrypts(output, recipient, plain)) << recipient;
            EXPECT_EQ(Contents(plain), data) << recipient;
        }
    }
    // Every run after the first found the output of the one before and asked.
    EXPECT_EQ(service.asked.size(), 3);
    // An ordinary file of the user's, not one with the private work folder's permissions.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // umask has no read-only query, so the mask is read by setting it and restoring it. With mask
    // 022 the expected mode is 0644.
    struct stat info;
    ASSERT_EQ(::stat((input + QStringLiteral(".enc")).toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Both orders are tried, so output that sorts recipients some other way cannot pass both rounds.
TEST_F(Encrypter, RecipientsInTheChosenOrder) {
    const QString input = Make(QStringLiteral("a.txt"), QByteArray("order"));
    const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
    for (const auto& order : {std::make_pair("recipient2", "recipient"), std::make_pair("recipient", "recipient2")}) {
        enctest::SetRecipients({order.first, order.second});
        // A single task with an explicit output path. The second round finds the first round's
        // file, and the service's default answer lets it be replaced.
        CryptoEncrypter task;
        const QString output = folder + QStringLiteral("/order.enc");
        ASSERT_TRUE(task.Initialize(QVariant(input), QVariant(output), &service));
        ASSERT_TRUE(task.ExecSubTask().success);
        std::string printed, first, second;
        ASSERT_TRUE(pki.Openssl("cms -cmsout -print -noout -inform DER -in " + enctest::Q(output), &printed));
        ASSERT_TRUE(pki.Openssl("x509 -noout -serial -in " + kestrumtest::Quote(pki.CertPath(order.first)), &first));
        ASSERT_TRUE(pki.Openssl("x509 -noout -serial -in " + kestrumtest::Quote(pki.CertPath(order.second)), &second));
        // "serial=0105" -> "serialNumber: 261" as cms -print writes it.
        const auto printedSerial = [](const std::string& s) {
            // stoul stops at the trailing newline of openssl's "serial=..." line, so only the hex
            // digits are parsed.
            return "serialNumber: " + std::to_string(std::stoul(s.substr(s.find('=') + 1), nullptr, 16)) + "\n";
        };
        // The "\n" ending the pattern keeps serial 26 from matching the start of "serialNumber:
        // 261".
        const size_t at1 = printed.find(printedSerial(first));
        const size_t at2 = printed.find(printedSerial(second));
        ASSERT_NE(at1, std::string::npos) << printed;
        ASSERT_NE(at2, std::string::npos) << printed;
        // The first chosen recipient's serial must be printed before the second's.
        EXPECT_LT(at1, at2);
    }
}

TEST_F(Encrypter, AsksBeforeReplacingAndKeepsAGivenName) {
    const QString input = Make(QStringLiteral("data.bin"), QByteArray("new content"));
    const QString existing = Make(QStringLiteral("data.bin.enc"), QByteArray("old"));

    // Declined: the file is left out, nothing is touched.
    service.replace = false;
    CryptoListTask<CryptoEncrypter> declined;
    // With consent refused, the only input is dropped, so Initialize has nothing to run and
    // returns false.
    EXPECT_FALSE(declined.Initialize(QVariant(QStringList{input}), QVariant(), &service));
    // The question is asked exactly once, about the existing .enc file.
    EXPECT_EQ(service.asked, QStringList{existing});
    EXPECT_EQ(Contents(existing), QByteArray("old"));

    // A given output keeps its name (no extension added) and is asked about too.
    service.replace = true;
    service.asked.clear();
    // Make creates the "out" subfolder with mkpath before writing.
    const QString given = Make(QStringLiteral("out/chosen"), QByteArray("old"));
    CryptoEncrypter task;
    ASSERT_TRUE(task.Initialize(QVariant(input), QVariant(given), &service));
    EXPECT_EQ(service.asked, QStringList{given});
    // The step name quotes the input's file name, not its path.
    EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Шифрование \"data.bin\""));
    ASSERT_TRUE(task.ExecSubTask().success);
    ASSERT_TRUE(enctest::PeerDecrypts(given, "recipient", folder + QStringLiteral("/plain")));
    EXPECT_EQ(Contents(folder + QStringLiteral("/plain")), QByteArray("new content"));
    EXPECT_TRUE(task.IsFinished());
}

TEST_F(Encrypter, NoRecipientsNothingToRun) {
    ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    const QString input = Make(QStringLiteral("x"), QByteArray("x"));
    CryptoListTask<CryptoEncrypter> task;
    // With no recipients, Initialize fails before any output is checked, even with the input
    // listed twice.
    EXPECT_FALSE(task.Initialize(QVariant(QStringList{input, input}), QVariant(), &service));
    EXPECT_TRUE(service.asked.isEmpty());
}

TEST_F(Encrypter, FailuresLeaveTheOutputAsItWas) {
    const QString input = Make(QStringLiteral("in.txt"), QByteArray("payload"));
    const QString output = Make(QStringLiteral("in.txt.enc"), QByteArray("previous"));
    const struct {
        const char* what;
        std::initializer_list<const char*> recipients;
        bool removeInput;
        ostrel::TaskErrorCode code;
    } cases[] = {
        {"input gone", {"recipient"}, true, ostrel::errInFileDoesntExist},
        {"no provider serves GOST and RSA keys at once", {"recipient", "rsa-recipient"}, false,
         ostrel::errCSPNotFoundForEncCerts},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        enctest::SetRecipients(c.recipients);
        CryptoEncrypter task;
        // An empty QString output is treated like no output, so "in.txt.enc" is derived (checked
        // below) and the user's consent to replace it is asked.
        ASSERT_TRUE(task.Initialize(QVariant(input), QVariant(QString()), &service));
        // The input is moved away only after Initialize, so the failure comes from ExecSubTask. It
        // is moved back before the checks, so the content check and the next case find it.
        if (c.removeInput) QFile::rename(input, input + QStringLiteral(".away"));
        const TaskResult result = task.ExecSubTask();
        if (c.removeInput) QFile::rename(input + QStringLiteral(".away"), input);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription, ostrel::GetTaskErrorText(c.code));
        EXPECT_EQ(result.inputFile, input);
        EXPECT_EQ(result.outputFile, output);
        // A failed step reports no output files.
        EXPECT_TRUE(task.GetOutFiles().isEmpty());
        EXPECT_EQ(Contents(output), QByteArray("previous"));
        EXPECT_EQ(Contents(input), QByteArray("payload"));
    }
}

TEST(JoinFiles, Texts) {
    using ostrel::tasks::JoinFileNames;
    using ostrel::tasks::JoinFilePaths;
    const struct {
        QStringList paths;
        const char* joined;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("/a/x.sig")}, "/a/x.sig"},
        {{QString(), QString(), QStringLiteral("/a"), QStringLiteral("/b")}, "/a; /b"},
        {{QStringLiteral("/a"), QString(), QStringLiteral("/b")}, "/a; ; /b"},
    };
    // Paths are joined with "; ". Leading empty entries are left out, but an empty entry between
    // two paths stays as an empty item.
    for (const auto& c : cases) EXPECT_EQ(JoinFilePaths(c.paths), QString::fromUtf8(c.joined));
    // JoinFileNames keeps only the part after the last slash, and a name without a slash stays as
    // it is.
    EXPECT_EQ(JoinFileNames({QStringLiteral("/x/a.txt"), QStringLiteral("rel/b"), QStringLiteral("c")}),
              QStringLiteral("a.txt; b; c"));
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
