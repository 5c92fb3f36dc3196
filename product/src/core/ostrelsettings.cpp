#include "core/ostrelsettings.h"

#include "core/workfolder.h"

#include <ostrel/shellcontract.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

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

// The key's value in the first provider group whose type matches, or defaultValue.
QVariant ProviderGroupValue(unsigned providerType, const QString& key, const QVariant& defaultValue) {
    const std::shared_ptr<QSettings> settings = OpenSettings(ProgramScope);
    for (const QString& group : settings->childGroups()) {
        if (settings->value(group + QLatin1Char('/') + keyCspType, 0).toUInt() == providerType)
            return settings->value(group + QLatin1Char('/') + key, defaultValue);
    }
    return defaultValue;
}

}  // namespace

QString SettingsFilePath(unsigned scope) {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QString fileName = program.baseName() + QLatin1String(".ini");
    if (scope == SharedScope) {
        // Checked at every access: a work folder that cannot be used now gives no file, and its
        // settings read as their defaults and are not kept.
        const QString work = utils::GetAppDataFolder();
        return work.isEmpty() ? QString() : work + QLatin1Char('/') + fileName;
    }
    return program.absoluteDir().path() + QLatin1Char('/') + fileName;
}

std::shared_ptr<QSettings> OpenSettings(unsigned scope) {
    return std::make_shared<QSettings>(SettingsFilePath(scope), QSettings::IniFormat);
}

QVariant Value(const QString& key, const QVariant& defaultValue, unsigned scope) {
    return OpenSettings(scope)->value(key, defaultValue);
}

void SetValue(const QString& key, const QVariant& value, unsigned scope) {
    const std::shared_ptr<QSettings> settings = OpenSettings(scope);
    settings->setValue(key, value);
    settings->sync();
    if (scope == SharedScope)
        utils::MakePrivateFile(settings->fileName());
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
    const QString work = utils::GetAppDataFolder();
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
