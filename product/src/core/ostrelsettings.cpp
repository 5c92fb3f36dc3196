#include "core/ostrelsettings.h"

#include "core/initext.h"
#include "core/workfolder.h"

#include <ostrel/shellcontract.h>
#include <zurkit/replacingfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace ostrel {
namespace settings {

const QString keyFileDialogDirs = QStringLiteral("keyFileDialogDirs");
const QString keyInputFiles = QStringLiteral("keyInputFiles");
const QString keyCspType = QStringLiteral("keyCspType");
const QString keyIsInsertingTimeStamp = QStringLiteral("keyIsInsertingTimeStamp");
const QString keyTSPServerUrl = QStringLiteral("keyTSPServerUrl");
const QString keyIsUsingProxyForTSPServer = QStringLiteral("keyIsUsingProxyForTSPServer");
const QString keyTSPServerProxyUrl = QStringLiteral("keyTSPServerProxyUrl");
const QString keyIsUsingDefaultProxyForTSPServer = QStringLiteral("keyIsUsingDefaultProxyForTSPServer");
const QString keyTSPServerRequestCert = QStringLiteral("keyTSPServerRequestCert");
const QString keyAttachSign = QStringLiteral("keyAttachSign");
const QString keyArcFilesBeforeEncrypt = QStringLiteral("keyArcFilesBeforeEncrypt");
const QString keySenderCert = QStringLiteral("keySenderCert");
const QString keyReceiverCerts = QStringLiteral("keyReceiverCerts");
const QString keySignAlgId = QStringLiteral("keySignAlgId");
const QString keyEncryptAlgId = QStringLiteral("keyEncryptAlgId");
const QString keyChangeEncCerts = QStringLiteral("keyChangeEncCerts");
const QString keyReportsFolder = QStringLiteral("keyReportsFolder");
const QString keyLogSeverity = QStringLiteral("keyLogSeverity");
const QString keyBase64Encoding = QStringLiteral("keyBase64Encoding");
const QString keySingleThreadGui = QStringLiteral("keySingleThreadGui");

namespace {

const unsigned kDefaultLogSeverity = 2;
const unsigned kHighestLogSeverity = 5;
// A settings file is read whole; one larger than this is not read.
const qint64 kMostSettingsBytes = 16 * 1024 * 1024;
// The new file that takes the settings file's place is made with this prefix beside it.
const char kNewFilePrefix[] = ".ostrel-";

QString SharedFileName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QLatin1String(".ini");
}

// The program settings file (read only; beside the program, where the installation put it).
std::shared_ptr<QSettings> OpenProgramSettings() {
    return std::make_shared<QSettings>(SettingsFilePath(ProgramScope), QSettings::IniFormat);
}

// The key's value in the first provider group whose type matches, or defaultValue.
QVariant ProviderGroupValue(unsigned providerType, const QString& key, const QVariant& defaultValue) {
    const std::shared_ptr<QSettings> settings = OpenProgramSettings();
    for (const QString& group : settings->childGroups()) {
        if (settings->value(group + QLatin1Char('/') + keyCspType, 0).toUInt() == providerType)
            return settings->value(group + QLatin1Char('/') + key, defaultValue);
    }
    return defaultValue;
}

// The shared settings file, opened in the work folder for one access: the work folder's
// descriptor and, when there is one, the file's text. A name that is no regular file of the
// user's own (a link, ...) is refused: its text is not read and nothing is written there.
class SharedFile {
public:
    // exclusive: the file is held for one change at a time among the program's instances (a
    // lock on the work folder, taken before the file is read and kept while this object
    // lives), so that a change of another instance between the reading and the writing is not
    // lost.
    explicit SharedFile(bool exclusive = false)
        : m_folder(utils::OpenWorkFolder()), m_name(QFile::encodeName(SharedFileName())) {
        if (m_folder >= 0 && exclusive) {
            m_lock = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
                m_state = utils::EntryState{utils::EntryState::Failed, errno};
                return;
            }
        }
        if (m_folder < 0) {
            m_state = utils::EntryState{utils::EntryState::Failed, ENOENT};
            return;
        }
        const int fd = utils::OpenOwnFile(m_folder, m_name, O_RDONLY, 0, &m_state);
        if (fd < 0) return;
        char block[65536];
        for (;;) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) m_state = utils::EntryState{utils::EntryState::Failed, errno};
            if (got <= 0) break;
            m_text.append(block, static_cast<int>(got));
            if (m_text.size() > kMostSettingsBytes) {
                m_state = utils::EntryState{utils::EntryState::Failed, EFBIG};
                break;
            }
        }
        ::close(fd);
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() {
        if (m_lock >= 0) ::close(m_lock);  // releases the lock
        if (m_folder >= 0) ::close(m_folder);
    }

    // Whether the text is the file's (a missing file has an empty one).
    bool Usable() const { return m_folder >= 0 && (m_state.fault == utils::EntryState::None || Missing()); }
    bool Missing() const { return m_state.fault == utils::EntryState::Missing; }
    const utils::EntryState& State() const { return m_state; }
    const QByteArray& Text() const { return m_text; }

    // Puts a file of the text in the settings file's place: a new file beside it, made by the
    // base library's replacing file through the work folder's descriptor, private to the user,
    // renamed over the name (a link in its place is replaced, never followed).
    bool Replace(const QByteArray& text) const {
        if (!Usable()) return false;
        const std::string target = "/proc/self/fd/" + std::to_string(m_folder) + '/' + m_name.toStdString();
        CZURReplacingFile file(target.c_str(), kNewFilePrefix);
        if (!file.Create()) return false;
        if (!utils::WriteAll(file.Descriptor(), text.constData(), static_cast<size_t>(text.size()))) return false;
        file.SetMode(0600);
        return file.Commit();
    }

private:
    int m_folder;
    int m_lock = -1;
    QByteArray m_name;
    utils::EntryState m_state;
    QByteArray m_text;
};

}  // namespace

QString SettingsFilePath(unsigned scope) {
    if (scope == SharedScope) {
        // Checked at every access: a work folder that cannot be used now gives no file, and its
        // settings read as their defaults and are not kept.
        const QString work = utils::GetAppDataFolder();
        return work.isEmpty() ? QString() : work + QLatin1Char('/') + SharedFileName();
    }
    return QFileInfo(QCoreApplication::applicationFilePath()).absoluteDir().path() + QLatin1Char('/') +
           SharedFileName();
}

QVariant Value(const QString& key, const QVariant& defaultValue, unsigned scope) {
    if (scope != SharedScope) return OpenProgramSettings()->value(key, defaultValue);
    const SharedFile file;
    if (!file.Usable()) return defaultValue;
    const IniText text(file.Text());
    return text.Contains(key) ? text.Value(key) : defaultValue;
}

bool SetValue(const QString& key, const QVariant& value, unsigned scope) {
    if (scope != SharedScope) {
        const std::shared_ptr<QSettings> settings = OpenProgramSettings();
        settings->setValue(key, value);
        settings->sync();
        return settings->status() == QSettings::NoError;
    }
    const SharedFile file(true);
    IniText text(file.Text());
    text.SetValue(key, value);
    return file.Replace(text.Text());
}

QString SharedSettingsProblem() {
    const SharedFile file;
    if (file.Usable()) return QString();
    // A work folder that cannot be used is told at the start, as the program's own stop.
    const QString path = SettingsFilePath(SharedScope);
    if (path.isEmpty()) return QString();
    return utils::EntryFaultText(path, file.State()) + QLatin1Char(' ') +
           QCoreApplication::translate("QObject", "The settings read as their defaults and are not saved.");
}

bool IsInsertingTimeStamp() { return Value(keyIsInsertingTimeStamp, false, SharedScope).toBool(); }
void SetIsInsertingTimeStamp(bool value) { SetValue(keyIsInsertingTimeStamp, value, SharedScope); }
QString TSPServerUrl() { return Value(keyTSPServerUrl, QString(), SharedScope).toString(); }
void SetTSPServerUrl(QString value) { SetValue(keyTSPServerUrl, value, SharedScope); }
bool IsUsingProxyForTSPServer() { return Value(keyIsUsingProxyForTSPServer, false, SharedScope).toBool(); }
void SetIsUsingProxyForTSPServer(bool value) { SetValue(keyIsUsingProxyForTSPServer, value, SharedScope); }
QString TSPServerProxyUrl() { return Value(keyTSPServerProxyUrl, QString(), SharedScope).toString(); }
void SetTSPServerProxyUrl(QString value) { SetValue(keyTSPServerProxyUrl, value, SharedScope); }
bool IsUsingDefaultProxyForTSPServer() {
    return Value(keyIsUsingDefaultProxyForTSPServer, false, SharedScope).toBool();
}
void SetIsUsingDefaultProxyForTSPServer(bool value) {
    SetValue(keyIsUsingDefaultProxyForTSPServer, value, SharedScope);
}
bool TSPServerRequestCert() { return Value(keyTSPServerRequestCert, true, SharedScope).toBool(); }
void SetTSPServerRequestCert(bool value) { SetValue(keyTSPServerRequestCert, value, SharedScope); }
bool AttachSign() { return Value(keyAttachSign, true, SharedScope).toBool(); }
void SetAttachSign(bool value) { SetValue(keyAttachSign, value, SharedScope); }
bool Base64Encoding() { return Value(keyBase64Encoding, false, SharedScope).toBool(); }
void SetBase64Encoding(bool value) { SetValue(keyBase64Encoding, value, SharedScope); }
bool ArcFilesBeforeEncrypt() { return Value(keyArcFilesBeforeEncrypt, false, SharedScope).toBool(); }
void SetArcFilesBeforeEncrypt(bool value) { SetValue(keyArcFilesBeforeEncrypt, value, SharedScope); }
bool ChangeEncCerts() { return Value(keyChangeEncCerts, true, SharedScope).toBool(); }
void SetChangeEncCerts(bool value) { SetValue(keyChangeEncCerts, value, SharedScope); }

bool SingleThreadGui() { return Value(keySingleThreadGui, true, ProgramScope).toBool(); }
QString EncExtension() {
    return Value(QStringLiteral("enc"), QString::fromLatin1(contract::kDefaultEncExtension), ProgramScope).toString();
}
QString SigExtension() {
    return Value(QStringLiteral("sig"), QString::fromLatin1(contract::kDefaultSigExtension), ProgramScope).toString();
}

QString ReportsFolder() {
    // By the work folder's path whether or not it can be used now: the report then says why the
    // folder cannot be used, naming the work folder.
    const QString work = utils::WorkFolderPath();
    return Value(keyReportsFolder, work.isEmpty() ? QString() : work + QLatin1String("/reports/"), ProgramScope)
        .toString();
}

unsigned LogSeverity() {
    const unsigned level = Value(keyLogSeverity, kDefaultLogSeverity, ProgramScope).toUInt();
    return level > kHighestLogSeverity ? kDefaultLogSeverity : level;
}

unsigned SignAlgId(unsigned providerType) {
    return ProviderGroupValue(providerType, keySignAlgId, 0).toUInt();
}

QString EncryptAlgId(unsigned providerType) {
    return ProviderGroupValue(providerType, keyEncryptAlgId, QString()).toString();
}

QString Language() {
    return QStringLiteral("ru");
}

}  // namespace settings
}  // namespace ostrel
