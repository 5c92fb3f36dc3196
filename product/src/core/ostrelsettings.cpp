#include "core/ostrelsettings.h"

#include "core/initext.h"
#include "core/ostrelerrors.h"
#include "core/workfolder.h"

#include <ostrel/shellcontract.h>
#include <win32/errors.h>
#include <zurkit/replacingfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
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
// The new file that takes the settings file's place is made with this prefix beside it.
const char kNewFilePrefix[] = ".ostrel-";

QString Tr(const char* text) { return QCoreApplication::translate("QObject", text); }

QString SharedFileName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).baseName() + QLatin1String(".ini");
}

// The shared settings file's path for messages, whether or not the work folder can be used.
QString SharedFileShownPath() { return utils::WorkFolderPath() + QLatin1Char('/') + SharedFileName(); }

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
// descriptor and, when the file can be used, its keys. A name that is no regular file of the
// user's own (a link, ...) is refused, and so is a file beyond the bounds: its keys are not
// taken and nothing is written there.
class SharedFile {
public:
    // exclusive: the file is held for one change at a time among the program's instances (a
    // lock on the work folder, taken before the file is read and kept while this object
    // lives), so that a change of another instance between the reading and the writing is not
    // lost.
    explicit SharedFile(bool exclusive = false)
        : m_folder(utils::OpenWorkFolder(&m_folderState)), m_name(QFile::encodeName(SharedFileName())) {
        if (m_folder < 0) return;
        if (exclusive) {
            m_lock = ::openat(m_folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (m_lock < 0 || ::flock(m_lock, LOCK_EX) != 0) {
                m_state = utils::EntryState{utils::EntryState::Failed, errno};
                return;
            }
        }
        const int fd = utils::OpenOwnFile(m_folder, m_name, O_RDONLY, 0, &m_state);
        if (fd < 0) return;
        QByteArray text;
        struct stat info;
        if (::fstat(fd, &info) == 0) {
            if (info.st_size > kMostSettingsBytes) m_bounds = TooLarge;
            // The user has taken the right to write it away: it is read, never replaced.
            m_readOnly = (info.st_mode & S_IWUSR) == 0;
        }
        char block[65536];
        while (m_bounds == Within) {
            const ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) m_state = utils::EntryState{utils::EntryState::Failed, errno};
            if (got <= 0) break;
            // A file that grows while it is read is held to the same bound.
            if (text.size() + got > kMostSettingsBytes) {
                m_bounds = TooLarge;
                break;
            }
            text.append(block, static_cast<int>(got));
        }
        ::close(fd);
        if (m_bounds != Within || m_state.fault != utils::EntryState::None) return;
        m_ini = IniText(text, kMostSettingsLines);
        if (!m_ini.Whole()) {
            m_bounds = TooLong;
            m_ini = IniText();
        }
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile() {
        if (m_lock >= 0) ::close(m_lock);  // releases the lock
        if (m_folder >= 0) ::close(m_folder);
    }

    // Whether the keys are the file's (a missing file has none).
    bool Usable() const {
        return m_folder >= 0 && m_bounds == Within &&
               (m_state.fault == utils::EntryState::None || m_state.fault == utils::EntryState::Missing);
    }
    const IniText& Ini() const { return m_ini; }

    // Why the file cannot be used, translated, naming it or the work folder; empty when it can.
    QString Problem() const {
        if (m_folder < 0) {
            const QString work = utils::WorkFolderPath();
            const QString why = utils::WorkFolderReasonText(m_folderState);
            if (work.isEmpty()) return why;
            return Tr("The work folder \"%1\" cannot be used now.").arg(work) + QLatin1Char(' ') + why;
        }
        const QString path = SharedFileShownPath();
        if (m_bounds == TooLarge)
            return Tr("\"%1\" is larger than %2 MiB: the program reads no settings file that large.")
                .arg(path, QString::number(kMostSettingsBytes / (1024 * 1024)));
        if (m_bounds == TooLong)
            return Tr("\"%1\" holds more than %2 lines of sections and keys: the program reads no settings file "
                      "that long.")
                .arg(path, QString::number(kMostSettingsLines));
        if (Usable()) return QString();
        return utils::EntryFaultText(path, m_state);
    }

    // Puts a file of the text in the settings file's place: a new file beside it, made by the
    // base library's replacing file through the work folder's descriptor, private to the user,
    // renamed over the name (a link in its place is replaced, never followed). A file the user
    // may not write is kept as it is. False with the reason, naming the file, translated and in
    // the log's English, in problem.
    bool Replace(const QByteArray& text, Reason* problem) const {
        const auto refuse = [problem](const auto& build) {
            *problem = Reason::Of(build);
            return false;
        };
        if (!Usable()) return refuse([this] { return Problem(); });
        if (m_readOnly)
            return refuse([] {
                return Tr("\"%1\" is read-only: the program leaves it as it is. Make it writable (chmod u+w) to "
                          "have the settings saved.")
                    .arg(SharedFileShownPath());
            });
        const std::string target = "/proc/self/fd/" + std::to_string(m_folder) + '/' + m_name.toStdString();
        CZURReplacingFile file(target.c_str(), kNewFilePrefix);
        DWORD error = ERROR_SUCCESS;
        if (!file.Create()) {
            error = GetLastError();
        } else if (!utils::WriteAll(file.Descriptor(), text.constData(), static_cast<size_t>(text.size()))) {
            error = PlatformWin32ErrorFromErrno(errno);
        } else {
            file.SetMode(0600);
            if (!file.Commit()) error = GetLastError();
        }
        if (error == ERROR_SUCCESS) return true;
        return refuse([error] {
            return Tr("\"%1\" cannot be written: %2")
                .arg(SharedFileShownPath(), GetSystemErrorText(error, nullptr).trimmed());
        });
    }

private:
    enum Bounds { Within, TooLarge, TooLong };

    contract::WorkFolderState m_folderState;
    int m_folder;
    int m_lock = -1;
    QByteArray m_name;
    utils::EntryState m_state;
    Bounds m_bounds = Within;
    bool m_readOnly = false;  // a file the user may not write
    IniText m_ini;
};

// The reading of the shared settings file that the uses share (SettingsUse), guarded by its
// mutex.
struct Reading {
    int uses = 0;
    bool read = false;
    bool usable = false;
    IniText ini;
};

std::mutex& ReadingMutex() {
    static std::mutex mutex;
    return mutex;
}

Reading& TheReading() {
    static Reading reading;
    return reading;
}

// The change that keeps this thread's writes of shared settings; null when none lives.
thread_local SettingsChange* t_change = nullptr;

// Writes the values into the shared settings file in one change of it: an empty reason when
// they are on disk, otherwise why not.
Reason WriteShared(const std::vector<std::pair<QString, QVariant>>& values) {
    const SharedFile file(true);
    IniText ini = file.Ini();
    for (const auto& value : values) ini.SetValue(value.first, value.second);
    Reason problem;
    if (!file.Replace(ini.Text(), &problem)) return problem;
    // A use's reading takes the file as it is now.
    const std::lock_guard<std::mutex> lock(ReadingMutex());
    Reading& reading = TheReading();
    if (reading.uses > 0) {
        reading.read = true;
        reading.usable = true;
        reading.ini = std::move(ini);
    }
    return Reason();
}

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
    {
        const std::lock_guard<std::mutex> lock(ReadingMutex());
        Reading& reading = TheReading();
        if (reading.uses > 0) {
            if (!reading.read) {
                const SharedFile file;
                reading.read = true;
                reading.usable = file.Usable();
                reading.ini = reading.usable ? file.Ini() : IniText();
            }
            return reading.usable && reading.ini.Contains(key) ? reading.ini.Value(key) : defaultValue;
        }
    }
    const SharedFile file;
    if (!file.Usable()) return defaultValue;
    return file.Ini().Contains(key) ? file.Ini().Value(key) : defaultValue;
}

bool SetValue(const QString& key, const QVariant& value, unsigned scope) {
    if (scope != SharedScope) {
        const std::shared_ptr<QSettings> settings = OpenProgramSettings();
        settings->setValue(key, value);
        settings->sync();
        return settings->status() == QSettings::NoError;
    }
    if (t_change != nullptr) {
        t_change->m_values.emplace_back(key, value);
        return true;
    }
    return WriteShared({{key, value}}).IsEmpty();
}

QString SharedSettingsProblem() {
    const QString problem = SharedFile().Problem();
    if (problem.isEmpty()) return QString();
    return problem + QLatin1Char(' ') + Tr("The settings read as their defaults and are not saved.");
}

SettingsUse::SettingsUse() {
    const std::lock_guard<std::mutex> lock(ReadingMutex());
    ++TheReading().uses;
}

SettingsUse::~SettingsUse() {
    const std::lock_guard<std::mutex> lock(ReadingMutex());
    Reading& reading = TheReading();
    if (--reading.uses == 0) {
        reading.read = false;
        reading.usable = false;
        reading.ini = IniText();
    }
}

SettingsChange::SettingsChange() : m_previous(t_change) { t_change = this; }

SettingsChange::~SettingsChange() {
    if (t_change == this) t_change = m_previous;
}

QString SettingsChange::Save(QString* logged) {
    if (t_change == this) t_change = m_previous;
    if (logged != nullptr) logged->clear();
    if (m_values.empty()) return QString();
    const Reason problem = WriteShared(m_values);
    m_values.clear();
    if (problem.IsEmpty()) return QString();
    const Reason notSaved = Reason::Of([] { return Tr("The settings were not saved."); });
    if (logged != nullptr) *logged = notSaved.logged + QLatin1Char(' ') + problem.logged;
    return notSaved.shown + QLatin1String("\n\n") + problem.shown;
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
