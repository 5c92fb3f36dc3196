// The signing variants of the encryption tasks: what they write decrypts with the openssl peer
// and then verifies with it; the archive of the signed files passes unzip and python3's zipfile;
// a step that fails takes back the signature it wrote; nothing stays in the work folder.
#include "tasks/signencrypttask.h"
#include "enctasks_testkit.h"

#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"

#include <sys/resource.h>
#include <sys/stat.h>

// The save dialog's fonts: fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:libfontconfig.so\n";
}

namespace {

using enctest::Contents;
using enctest::Q;
using ostrel::tasks::CryptoListTask;
using ostrel::tasks::CryptoSignAndEncrypt;
using ostrel::tasks::CryptoSignArcAndEncrypt;
using ostrel::tasks::TaskResult;

class SignAndEncrypt : public enctest::TaskTest {
protected:
    void SetUp() override {
        enctest::TaskTest::SetUp();
        ostrel::settings::SetSenderCert(enctest::Cert("signer"));
    }
    void TearDown() override {
        ostrel::settings::SetAttachSign(true);
        enctest::TaskTest::TearDown();
    }
    // openssl verifies the signature (with the data of a detached one); an attached signature's
    // content goes to *content.
    bool PeerVerifies(const QString& signature, const QString& data = QString(), QByteArray* content = nullptr) {
        const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
        const QString out = folder + QStringLiteral("/verified.out");
        std::string args = "cms -verify -binary -inform DER -in " + Q(signature) + " -CAfile " +
                           kestrumtest::Quote(pki.CertPath("gost-ca")) + " -purpose any -out " + Q(out);
        if (!data.isEmpty()) args += " -content " + Q(data);
        const bool ok = pki.Openssl(args);
        if (content != nullptr) *content = Contents(out);
        return ok;
    }
};

TEST_F(SignAndEncrypt, AttachedSignatureIsEncrypted) {
    const QByteArray data("signed and sealed");
    const QString input = Make(QStringLiteral("report.doc"), data);
    const QString output = input + QStringLiteral(".sig.enc");
    {
        CryptoListTask<CryptoSignAndEncrypt> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        EXPECT_EQ(task.GetName(), QString::fromUtf8("Подпись и шифрование"));
        EXPECT_TRUE(service.asked.isEmpty());
        const TaskResult result = task.ExecSubTask();
        ASSERT_TRUE(result.success) << result.errorDescription.toStdString();
        EXPECT_EQ(result.inputFile, input);
        EXPECT_EQ(result.outputFile, output);
        EXPECT_EQ(task.GetOutFiles(), QStringList{output});
    }
    const QString signature = folder + QStringLiteral("/opened.sig");
    ASSERT_TRUE(enctest::PeerDecrypts(output, "recipient", signature));
    QByteArray content;
    EXPECT_TRUE(PeerVerifies(signature, QString(), &content));
    EXPECT_EQ(content, data);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({QStringLiteral("opened.sig"),
                                                                QStringLiteral("report.doc"),
                                                                QStringLiteral("report.doc.sig.enc"),
                                                                QStringLiteral("verified.out")}));
}

TEST_F(SignAndEncrypt, DetachedSignatureStaysBesideTheEncryptedFile) {
    ostrel::settings::SetAttachSign(false);
    const QByteArray data("detached data");
    const QString input = Make(QStringLiteral("report.doc"), data);
    const QString signature = input + QStringLiteral(".sig");
    const QString encrypted = input + QStringLiteral(".enc");
    CryptoListTask<CryptoSignAndEncrypt> task;
    ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
    const TaskResult result = task.ExecSubTask();
    ASSERT_TRUE(result.success) << result.errorDescription.toStdString();
    EXPECT_EQ(result.outputFile, signature + QStringLiteral("; ") + encrypted);
    EXPECT_EQ(task.GetOutFiles(), QStringList({signature, encrypted}));
    EXPECT_TRUE(PeerVerifies(signature, input));
    ASSERT_TRUE(enctest::PeerDecrypts(encrypted, "recipient", folder + QStringLiteral("/plain")));
    EXPECT_EQ(Contents(folder + QStringLiteral("/plain")), data);
}

TEST_F(SignAndEncrypt, AFailedEncryptionLeavesNoSignatureBehind) {
    // No provider serves a GOST and an RSA recipient at once: the encryption fails after the
    // signing succeeded.
    enctest::SetRecipients({"recipient", "rsa-recipient"});
    const QString input = Make(QStringLiteral("x.txt"), QByteArray("x"));
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "detached");
        ostrel::settings::SetAttachSign(attached);
        CryptoListTask<CryptoSignAndEncrypt> task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
        const TaskResult result = task.ExecSubTask();
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.errorDescription, ostrel::GetTaskErrorText(ostrel::errCSPNotFoundForEncCerts));
        EXPECT_EQ(result.inputFile, input);
        EXPECT_EQ(result.outputFile, attached ? input + QStringLiteral(".sig.enc") : QString());
        EXPECT_TRUE(task.GetOutFiles().isEmpty());
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("x.txt")});
    }
    // Missing input: the file is left out.
    CryptoListTask<CryptoSignAndEncrypt> none;
    EXPECT_FALSE(none.Initialize(QVariant(QStringList{folder + QStringLiteral("/none")}), QVariant(), &service));
}

// A list of files signed with attached signatures and encrypted holds the folder of one
// intermediate signature at a time, made when its step runs: under a limit of open files that
// one folder for each file of the list would exceed (two descriptors each), every file is in the
// run and each step succeeds.
TEST_F(SignAndEncrypt, AListOfFilesHoldsOneIntermediateFolderAtATime) {
    QStringList inputs;
    for (int i = 0; i < 40; ++i) inputs << Make(QStringLiteral("many/file%1.txt").arg(i), QByteArray("data"));
    struct rlimit before;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlim_t open = static_cast<rlim_t>(QDir(QStringLiteral("/proc/self/fd")).count());
    struct rlimit limit = before;
    limit.rlim_cur = open + 32;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    int files = 0;
    QStringList failures;
    {
        CryptoListTask<CryptoSignAndEncrypt> task;
        if (task.Initialize(QVariant(inputs), QVariant(), &service)) {
            files = task.GetSubTaskCount();
            while (!task.IsFinished()) {
                const TaskResult result = task.ExecSubTask();
                if (!result.success) failures << result.errorDescription;
            }
        }
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(files, inputs.size());
    EXPECT_EQ(failures.join(QLatin1Char('\n')).toStdString(), "");
    for (const QString& input : qAsConst(inputs))
        EXPECT_TRUE(QFile::exists(input + QStringLiteral(".sig.enc"))) << input.toStdString();
}

TEST_F(SignAndEncrypt, ArchiveOfSignedFiles) {
    const QByteArray data("archived data");
    const QString input = Make(QStringLiteral("report.doc"), data);
    const QString output = input + QStringLiteral(".sig.zip.enc");
    for (bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached" : "detached");
        ostrel::settings::SetAttachSign(attached);
        {
            CryptoSignArcAndEncrypt task;
            ASSERT_TRUE(task.Initialize(QVariant(QStringList{input}), QVariant(), &service));
            EXPECT_EQ(task.GetName(), QString::fromUtf8("Формирование зашифрованного архива подписанных файлов"));
            EXPECT_EQ(task.GetSubTaskCount(), 3);
            EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Подпись \"report.doc\""));
            const TaskResult signedStep = task.ExecSubTask();
            ASSERT_TRUE(signedStep.success) << signedStep.errorDescription.toStdString();
            // Every row names the user's file and the encrypted archive the user gets, never a
            // signature or the archive of the work folder.
            EXPECT_EQ(signedStep.inputFile, input);
            EXPECT_EQ(signedStep.outputFile, output);
            const TaskResult archived = task.ExecSubTask();
            ASSERT_TRUE(archived.success) << archived.errorDescription.toStdString();
            EXPECT_EQ(archived.inputFile, input);
            EXPECT_EQ(archived.outputFile, output);
            // The user's file, not the intermediate archive (report.doc.sig.zip).
            EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Шифрование \"report.doc\""));
            const TaskResult encrypted = task.ExecSubTask();
            ASSERT_TRUE(encrypted.success) << encrypted.errorDescription.toStdString();
            EXPECT_EQ(encrypted.inputFile, input);
            EXPECT_EQ(encrypted.outputFile, output);
            EXPECT_EQ(task.GetOutFiles(), QStringList{output});
        }
        const QString zip = folder + QStringLiteral("/peer.zip");
        ASSERT_TRUE(enctest::PeerDecrypts(output, "recipient", zip));
        EXPECT_TRUE(enctest::UnzipAccepts(zip));
        const QString unpacked = folder + QStringLiteral("/unpacked");
        std::string names;
        ASSERT_EQ(kestrumtest::Shell("python3 -c 'import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "assert z.testzip() is None\n"
                                     "z.extractall(sys.argv[2])\n"
                                     "print(\" \".join(z.namelist()))' " +
                                     Q(zip) + " " + Q(unpacked) + " >" + Q(unpacked + QStringLiteral(".names"))),
                  0);
        names = kestrumtest::ReadText((unpacked + QStringLiteral(".names")).toStdString());
        QByteArray content;
        if (attached) {
            EXPECT_EQ(names, "report.doc.sig\n");
            EXPECT_TRUE(PeerVerifies(unpacked + QStringLiteral("/report.doc.sig"), QString(), &content));
            EXPECT_EQ(content, data);
        } else {
            EXPECT_EQ(names, "report.doc.sig report.doc\n");
            EXPECT_EQ(Contents(unpacked + QStringLiteral("/report.doc")), data);
            EXPECT_TRUE(PeerVerifies(unpacked + QStringLiteral("/report.doc.sig"), unpacked + QStringLiteral("/report.doc")));
        }
        QDir(unpacked).removeRecursively();
    }
    // Next to the input: only the encrypted archive (and the peer's files).
    EXPECT_FALSE(QFile::exists(input + QStringLiteral(".sig")));
}

// Every file is checked before the first is signed: a job whose archive cannot be made signs
// nothing (no signing step, no PIN asked) and its two steps say why.
TEST_F(SignAndEncrypt, AnArchiveThatCannotBeMadeSignsNothing) {
    const QString good = Make(QStringLiteral("one/data.txt"), QByteArray("data"));
    const QString twin = Make(QStringLiteral("two/data.txt"), QByteArray("other"));
    const QString backslashed = Make(QStringLiteral("docs\\plan.txt"), QByteArray("the named file"));
    const QString signature = Make(QStringLiteral("one/data.txt.sig"), QByteArray("a file of its own"));
    const QString pipe = folder + QStringLiteral("/pipe");
    ASSERT_EQ(0, ::mkfifo(QFile::encodeName(pipe).constData(), 0600));
    const QString notRegular = enctest::kNotRegularText;
    const QString backslash = enctest::kBackslashText;
    const struct {
        const char* what;
        bool attached;
        QStringList files;
        ostrel::TaskErrorCode code;
        QString reason;
    } cases[] = {
        {"a backslash",
         true,
         {good, backslashed},
         ostrel::errAppendFileToZipArc,
         backslash.arg(ostrel::utils::NameForDisplay(backslashed))},
        {"a pipe", false, {good, pipe}, ostrel::errAppendFileToZipArc, notRegular.arg(pipe)},
        {"a missing file",
         true,
         {good, folder + QStringLiteral("/none")},
         ostrel::errOneOrMoreFilesInListArentExistToZip,
         QString()},
        {"same file names", true, {good, twin}, ostrel::errListOfFilesToZipContainIdenticalNames, QString()},
        // Detached: data.txt's signature and the selected data.txt.sig would both be "data.txt.sig".
        {"a signature's name taken",
         false,
         {good, signature},
         ostrel::errListOfFilesToZipContainIdenticalNames,
         QString()},
    };
    const QString chosen = folder + QStringLiteral("/out.zip.enc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ostrel::settings::SetAttachSign(c.attached);
        enctest::ChooseInSaveDialog(chosen);
        CryptoSignArcAndEncrypt task;
        ASSERT_TRUE(task.Initialize(QVariant(c.files), QVariant(), &service));
        EXPECT_EQ(task.GetSubTaskCount(), 2);
        EXPECT_EQ(task.GetFilesCount(), 2);
        EXPECT_EQ(task.GetSubTaskName(), QString::fromUtf8("Архивирование"));
        const TaskResult archived = task.ExecSubTask();
        EXPECT_FALSE(archived.success);
        EXPECT_EQ(archived.errorDescription, ostrel::GetTaskErrorText(c.code));
        EXPECT_EQ(archived.lastOsError, c.reason);
        const TaskResult encrypted = task.ExecSubTask();
        EXPECT_FALSE(encrypted.success);
        EXPECT_EQ(encrypted.errorDescription,
                  QString::fromUtf8("Архив не создан: %1").arg(ostrel::GetTaskErrorText(c.code)));
        EXPECT_EQ(encrypted.lastOsError, c.reason);
        EXPECT_TRUE(task.IsFinished());
        EXPECT_TRUE(task.GetOutFiles().isEmpty());
        EXPECT_FALSE(QFile::exists(chosen));
    }
    EXPECT_EQ(Contents(backslashed), QByteArray("the named file"));
    EXPECT_EQ(Contents(signature), QByteArray("a file of its own"));
}

// The name typed in the save dialog gives way to the ZIP's name with the encrypted-file
// extension: "pack.zip" is written as "pack.zip.enc", which decrypts to a ZIP archive.
TEST_F(SignAndEncrypt, ArchiveOfSignedFilesNamedAfterItsZip) {
    const QString x = Make(QStringLiteral("a/x.txt"), QByteArray("ex"));
    const QString y = Make(QStringLiteral("b/y.doc"), QByteArray("why"));
    enctest::TypeInSaveDialog(folder + QStringLiteral("/pack.zip"));
    const QString output = folder + QStringLiteral("/pack.zip.enc");
    {
        CryptoSignArcAndEncrypt task;
        ASSERT_TRUE(task.Initialize(QVariant(QStringList{x, y}), QVariant(), &service));
        while (!task.IsFinished()) {
            const TaskResult result = task.ExecSubTask();
            ASSERT_TRUE(result.success) << result.errorDescription.toStdString();
        }
        EXPECT_EQ(task.GetOutFiles(), QStringList{output});
    }
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/pack.zip")));
    const QString zip = ostrel::utils::GenerateDecryptedFileName(output);
    ASSERT_TRUE(enctest::PeerDecrypts(output, "recipient", zip));
    EXPECT_TRUE(ostrel::utils::IsZipFile(zip));
    EXPECT_TRUE(enctest::UnzipAccepts(zip));
}

}  // namespace

#include "moc_enctasks_testkit.cpp"
