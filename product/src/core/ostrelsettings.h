// The program's settings stores and keys.
//
// Three stores: the user's registry store (a QSettings made without arguments, for the
// organisation and application names set at start-up; only the main window uses it), the shared
// settings file (scope 0: "<work folder>/<program base name>.ini", written by the dialogs) and the
// program settings file (scope 1: "<program folder>/<program base name>.ini", read only; it holds
// the per-provider algorithm table). A missing file, group or key gives the default.
//
// When the shared settings file is read: once for each use of the settings (an operation, a
// dialog; SettingsUse), and otherwise at every read. While a SettingsUse lives, every read of the
// shared settings, in any thread, takes its value from the file as it was read at the first read
// of that use, and a change this process writes goes into that reading too; a change made by hand
// or by another instance is seen by the next use. Without one, every accessor reads the file anew.
// A write is on disk when its setter returns, except within a SettingsChange, which writes all of
// its changes in one go when it is saved.
//
// The shared settings file is read and written in the INI format of Qt's settings library
// (core/initext.h), by its name relative to the work folder's descriptor of the check: only a
// regular file of the user's own is read, never through a link, and a change is written into a
// new file that takes the file's place (the base library's replacing file), private to the user.
// A settings file that cannot be used (a link, another user's, no regular file, unreadable, or
// absurd: larger than kMostSettingsBytes or holding more than kMostSettingsLines lines of
// sections and keys), or one in a work folder that cannot be used now, reads as the defaults
// and is not written; SharedSettingsProblem says why.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <utility>
#include <vector>

namespace ostrel {
namespace settings {

// The key names; each constant's value is its own name.
extern const QString keyFileDialogDirs;
extern const QString keyInputFiles;
extern const QString keyCspType;
extern const QString keyIsInsertingTimeStamp;
extern const QString keyTSPServerUrl;
extern const QString keyIsUsingProxyForTSPServer;
extern const QString keyTSPServerProxyUrl;
extern const QString keyIsUsingDefaultProxyForTSPServer;
extern const QString keyTSPServerRequestCert;
extern const QString keyAttachSign;
extern const QString keyArcFilesBeforeEncrypt;
extern const QString keySenderCert;
extern const QString keyReceiverCerts;
extern const QString keySignAlgId;
extern const QString keyEncryptAlgId;
extern const QString keyChangeEncCerts;
extern const QString keyReportsFolder;
extern const QString keyLogSeverity;
extern const QString keyBase64Encoding;
extern const QString keySingleThreadGui;

// Scope 0: the shared settings file in the work folder; any other value: the program settings
// file beside the program.
const unsigned SharedScope = 0;
const unsigned ProgramScope = 1;

// The bounds of a shared settings file that is read: its size, and its lines of sections and
// keys. The program writes about a dozen keys under one section; the largest value, the stored
// recipients, takes some 2 KiB for each certificate.
const qint64 kMostSettingsBytes = 16 * 1024 * 1024;
const int kMostSettingsLines = 10000;

// An empty text for a scope 0 whose work folder cannot be used now.
QString SettingsFilePath(unsigned scope);
QVariant Value(const QString& key, const QVariant& defaultValue, unsigned scope);
// True when the value is on disk (within a SettingsChange of this thread: when it is kept for
// the change's saving).
bool SetValue(const QString& key, const QVariant& value, unsigned scope);
// Why the shared settings file cannot be used now, translated, naming it (or the work folder
// and why it cannot be used), ending with "The settings read as their defaults and are not
// saved."; empty when it can be used (a missing file can: it is made at the first change).
QString SharedSettingsProblem();

// One use of the shared settings (an operation, a dialog): while one lives, the shared settings
// file is read once, at the first read of a shared setting, and every read of the process takes
// its value from that reading; a write of this process goes to the file and, once on disk, into
// the reading (the file's text as just written). Uses may nest and overlap: the reading lasts
// from the first read after none lived until the last of them ends.
class SettingsUse {
public:
    SettingsUse();
    ~SettingsUse();
    SettingsUse(const SettingsUse&) = delete;
    SettingsUse& operator=(const SettingsUse&) = delete;
};

// Changes of the shared settings written in one go: from its making until Save, SetValue of a
// shared setting in the thread that made it only keeps the value (the reads do not see it yet);
// Save writes every value kept into the file in one change of it, all of them or none, and ends
// the keeping (later writes go to the file one by one). What is not saved is lost.
class SettingsChange {
public:
    SettingsChange();
    ~SettingsChange();
    SettingsChange(const SettingsChange&) = delete;
    SettingsChange& operator=(const SettingsChange&) = delete;

    // Writes the values kept; empty when they are on disk (or there were none), otherwise why
    // they are not, translated: "The settings were not saved." and the reason, naming the
    // settings file, or the work folder and why it cannot be used. The same in one line in the
    // log's language (English) in *logged, when given.
    QString Save(QString* logged = nullptr);

private:
    friend bool SetValue(const QString&, const QVariant&, unsigned);
    SettingsChange* m_previous;  // the change this one stands in for in its thread
    std::vector<std::pair<QString, QVariant>> m_values;
};

// Shared settings file.
bool IsInsertingTimeStamp();                      // default false
void SetIsInsertingTimeStamp(bool value);
QString TSPServerUrl();                           // default empty
void SetTSPServerUrl(QString value);
bool IsUsingProxyForTSPServer();                  // default false
void SetIsUsingProxyForTSPServer(bool value);
QString TSPServerProxyUrl();                      // default empty
void SetTSPServerProxyUrl(QString value);
bool IsUsingDefaultProxyForTSPServer();           // default false
void SetIsUsingDefaultProxyForTSPServer(bool value);
bool TSPServerRequestCert();                      // default true
void SetTSPServerRequestCert(bool value);
bool AttachSign();                                // default true
void SetAttachSign(bool value);
bool Base64Encoding();                            // default false
void SetBase64Encoding(bool value);
bool ArcFilesBeforeEncrypt();                     // default false
void SetArcFilesBeforeEncrypt(bool value);
bool ChangeEncCerts();                            // default true
void SetChangeEncCerts(bool value);

// Program settings file (read only).
bool SingleThreadGui();                           // default true
QString EncExtension();                           // key "enc", default ".enc"
QString SigExtension();                           // key "sig", default ".sig"
QString ReportsFolder();                          // default "<work folder>/reports/"
unsigned LogSeverity();                           // default 2; a value above 5 gives 2

// The per-provider algorithm table of the program settings file: the first group (in the order
// QSettings lists them) whose keyCspType equals providerType; 0 or an empty text when none does.
unsigned SignAlgId(unsigned providerType);
QString EncryptAlgId(unsigned providerType);

// The interface language: always "ru".
QString Language();

}  // namespace settings
}  // namespace ostrel
