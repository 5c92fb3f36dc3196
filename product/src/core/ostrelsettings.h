// The program's settings stores and keys.
//
// Three stores: the user's registry store (a QSettings made without arguments, for the
// organisation and application names set at start-up; only the main window uses it), the shared
// settings file (scope 0: "<work folder>/<program base name>.ini", written by the dialogs) and the
// program settings file (scope 1: "<program folder>/<program base name>.ini", read only; it holds
// the per-provider algorithm table). Nothing is cached: every accessor opens its file anew, so a
// value written by another instance is seen at the next read and a write is on disk when its
// setter returns. A missing file, group or key gives the default.
//
// The shared settings file is read and written in the INI format of Qt's settings library
// (core/initext.h), by its name relative to the work folder's descriptor of the check: only a
// regular file of the user's own is read, never through a link, and a change is written into a
// new file that takes the file's place (the base library's replacing file), private to the user.
// A settings file that cannot be used (a link, another user's, no regular file, unreadable)
// reads as the defaults and is not written; SharedSettingsProblem says why.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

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

QString SettingsFilePath(unsigned scope);
QVariant Value(const QString& key, const QVariant& defaultValue, unsigned scope);
// True when the value is on disk.
bool SetValue(const QString& key, const QVariant& value, unsigned scope);
// Why the shared settings file cannot be used now, translated, naming it; empty when it can (a
// missing file can: it is made at the first change) or when the work folder itself cannot be
// used (which stops the program at its start).
QString SharedSettingsProblem();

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
