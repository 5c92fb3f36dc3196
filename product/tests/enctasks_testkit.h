// What the encryption and archiving task tests share: the crypto library's test PKI, the
// per-provider algorithm table the tasks read, the recipients, a task service that answers the
// replace question as the test says, the openssl peer that opens what the tasks write, and a
// task's steps run one at a time or as the run loop runs them.
#pragma once

#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "tasks/ostreltasks.h"
#include "tasks/taskrun.h"
#include "core/ostrelutils_cert.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QObject>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace enctest {

// Answers "SlotQueryReplaceFile" with `replace` and remembers the paths asked about; while the
// question is open (before it is answered) it calls whileAsked, when set, with the path.
class ReplaceService : public QObject {
    Q_OBJECT

public:
    bool replace = true;
    QStringList asked;
    std::function<void(const QString&)> whileAsked;

public slots:
    void SlotQueryReplaceFile(const QString& path, quintptr answer) {
        asked.append(path);
        if (whileAsked) whileAsked(path);
        if (answer != 0) *reinterpret_cast<bool*>(answer) = replace;
    }
};

inline const kestrumtest::Pki& TestPki() {
    setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
    return kestrumtest::Pki::Get();
}

inline ostrel::utils::CertificatePtr Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(kestrumtest::Pki::Get().Der(name)));
}

inline void SetRecipients(std::initializer_list<const char*> names) {
    ostrel::utils::CertificateVector certs;
    for (const char* name : names) certs.push_back(Cert(name));
    ostrel::settings::SetCurrentReceiverCerts(certs);
}

// The program's own algorithm table (as the build puts it beside the program). ctest runs the
// tests of one program side by side, each in a process of its own, and they share this file:
// it is only ever written with the same values, never changed or removed.
inline void WriteAlgorithmTable() {
    QSettings ini(ostrel::settings::SettingsFilePath(ostrel::settings::ProgramScope), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Gost2001/keyCspType"), 75);
    ini.setValue(QStringLiteral("Gost2001/keySignAlgId"), 32798);
    ini.setValue(QStringLiteral("Gost2001/keyEncryptAlgId"), QStringLiteral("1.2.643.2.2.21"));
    ini.setValue(QStringLiteral("RsaAes/keyCspType"), 24);
    ini.setValue(QStringLiteral("RsaAes/keyEncryptAlgId"), QStringLiteral("2.16.840.1.101.3.4.1.42"));
    ini.setValue(QStringLiteral("RsaFull/keyCspType"), 1);
    ini.setValue(QStringLiteral("RsaFull/keyEncryptAlgId"), QStringLiteral("2.16.840.1.101.3.4.1.42"));
}

// The archiving step's refusals of a file that is no regular file and of a name with a backslash,
// in Russian, with %1 for the file.
inline const QString kNotRegularText = QString::fromUtf8(
    "Файл \"%1\" не является обычным файлом: каналы, устройства, папки и файлы /proc и /sys не архивируются");
inline const QString kBackslashText = QString::fromUtf8(
    "Имя файла \"%1\" содержит обратную косую черту, недопустимую в именах элементов архива: переименуйте файл");

// Answers the save dialog the task's Initialize opens next with path.
inline void ChooseInSaveDialog(const QString& path) {
    QTimer::singleShot(0, [path] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        }
    });
}

// Types path into the name field of the save dialog the task's Initialize opens next, as a person
// types it (once the dialog has the focus, selectFile leaves the name field alone), and accepts.
inline void TypeInSaveDialog(const QString& path) {
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    });
}

inline std::string Q(const QString& text) { return kestrumtest::Quote(text.toStdString()); }

// unzip tests the archive and finds nothing wrong.
inline bool UnzipAccepts(const QString& zip) {
    return kestrumtest::Shell("unzip -tq " + Q(zip) + " >/dev/null 2>&1") == 0;
}

// openssl opens the envelope (DER, or one line of Base64) with the recipient's key into plain.
inline bool PeerDecrypts(const QString& envelope, const std::string& recipient, const QString& plain) {
    const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
    QString der = envelope;
    QFile file(envelope);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(1);
    if (head != QByteArray(1, '\x30')) {
        der = plain + QStringLiteral(".der");
        if (!pki.Openssl("base64 -d -A -in " + Q(envelope) + " -out " + Q(der))) return false;
    }
    return pki.Openssl("cms -decrypt -binary -debug_decrypt -inform DER -in " + Q(der) + " -recip " +
                       kestrumtest::Quote(pki.CertPath(recipient)) + " -inkey " +
                       kestrumtest::Quote(pki.KeyPath(recipient)) + " -out " + Q(plain));
}

inline QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteContents(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The step of a list task of T on input (Initialize with the service, then ExecSubTask), or a
// failed result "not initialized".
template <class T>
ostrel::tasks::TaskResult RunOne(const QString& input, QObject* service) {
    ostrel::tasks::CryptoListTask<T> task;
    if (!task.Initialize(QVariant(QStringList{input}), QVariant(), service))
        return ostrel::tasks::TaskResult(input, QString(), QStringLiteral("not initialized"), QString());
    return task.ExecSubTask();
}

// The rows of a run in step order: whether the step succeeded, and its text.
inline std::vector<std::pair<bool, QString>> RunRows(ostrel::tasks::CryptoTaskBase& task) {
    std::vector<std::pair<bool, QString>> rows;
    ostrel::TaskSignaler signaler;
    QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithSuccess,
                     [&rows](const QString& text) { rows.emplace_back(true, text); });
    QObject::connect(&signaler, &ostrel::TaskSignaler::SignalCompleteWithError,
                     [&rows](const QString& text) { rows.emplace_back(false, text); });
    int processed = 0;
    int succeeded = 0;
    signaler.Run(task, processed, succeeded);
    return rows;
}

// What the tasks left in the work folder (besides the log folder).
inline QStringList WorkFolderLeftovers() {
    QDir folder(QString::fromStdString(ostreltest::TestWorkFolder()));
    QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("log"));
    names = names.filter(QRegularExpression(QStringLiteral("^(?!.*\\.ini$)")));
    return names;
}

class TaskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(ostreltest::InstallRussianTranslations(true));
        const kestrumtest::Pki& pki = TestPki();
        ASSERT_TRUE(pki.Ready()) << pki.Problem();
        WriteAlgorithmTable();
    }
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        folder = QString::fromStdString(dir.Path());
        ostrel::settings::SetBase64Encoding(false);
        SetRecipients({"recipient"});
    }
    void TearDown() override {
        EXPECT_EQ(WorkFolderLeftovers(), QStringList()) << "temporaries left in the work folder";
        ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
    }
    QString Make(const QString& name, const QByteArray& bytes) {
        const QString path = folder + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(WriteContents(path, bytes)) << path.toStdString();
        return path;
    }

    kestrumtest::TempDir dir{"enctasks-test"};
    QString folder;
    ReplaceService service;
};

}  // namespace enctest
