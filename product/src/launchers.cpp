/*
 * Starts the program's file operations and the prompts around them. RunOperation maps each
 * Operation to a task type and runs it through RunTask, where a CryptTaskController initialises
 * and runs the task, and the task's output files are read afterwards. The settings and recipients
 * dialogs are absent: IsSettingsDialogAvailable and IsAboutDialogAvailable return false, and
 * ShowSettings only logs, so EnsureSenderCertSpecified and RequestReceiverCerts succeed only on
 * certificates already stored. The operations RunOperation runs are exactly those
 * IsOperationAvailable reports.
 */
#include "launchers.h"

#include "archivetask.h"
#include "crypttaskcontroller.h"
#include "decrypttask.h"
#include "encrypttask.h"
#include "ostrelcertindent.h"
#include "ostrellogging.h"
#include "ostrelsettings.h"
#include "ostrelutils.h"
#include "signencrypttask.h"
#include "signtask.h"
#include "wipetask.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <memory>

namespace ostrel {
namespace {

// English names for the log, used when an operation cannot be run.
const char* OperationName(Operation operation) {
    switch (operation) {
    case Operation::Sign: return "sign";
    case Operation::Encrypt: return "encrypt";
    case Operation::ArcAndEncrypt: return "archive and encrypt";
    case Operation::SignAndEncrypt: return "sign and encrypt";
    case Operation::SignArcAndEncrypt: return "sign, archive and encrypt";
    case Operation::Decrypt: return "decrypt";
    case Operation::Verify: return "check signatures";
    case Operation::Extract: return "extract signed data";
    case Operation::Wipe: return "wipe";
    }
    // Reached only for a value outside the enum.
    return "";
}

// One run of a task: initialise, run, hand back the outputs. The controller goes before the
// task.
template <class Task>
bool RunTask(QWidget* parent, const QStringList& files, bool autoClose, QStringList* outFiles) {
    std::unique_ptr<Task> task(new Task);
    bool ran = false;
    {
        // The controller holds the raw task pointer, so it is destroyed in this scope before the
        // task; the outputs are read afterwards, while the task still lives.
        CryptTaskController controller(parent, task.get());
        if (controller.Initialize(files)) {
            controller.Run(autoClose);
            ran = true;
        }
    }
    // Outputs are taken only when the controller accepted the files; otherwise outFiles keeps what
    // it held.
    if (ran && outFiles != nullptr) *outFiles = task->GetOutFiles();
    return ran;
}

}  // namespace

OkButton::OkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

// Enabled only when the list holds a certificate and a provider was found.
void OkButton::SlotCertListChanged(bool listEmpty, bool providerFound) { setDisabled(listEmpty || !providerFound); }

bool AskOpenSettings(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("OstrelForm", "Information"), text,
                    QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton* settingsButton = box.addButton(QObject::tr("Settings"), QMessageBox::AcceptRole);
    box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // Cancel, Escape or closing the box all give false; only the Settings button gives true.
    return box.clickedButton() == settingsButton;
}

bool IsSettingsDialogAvailable() { return false; }

bool IsAboutDialogAvailable() { return false; }

void ShowSettings(QWidget* /*parent*/) {
    OSTREL_LOG(logging::warning) << "ERROR: the settings dialog is not part of this build";
}

bool EnsureSenderCertSpecified(QWidget* parent) {
    if (settings::HasSenderCert()) return true;
    // Declining ends with false before the settings are shown.
    if (!AskOpenSettings(QObject::tr("You must specify a certificate for signing."), parent)) return false;
    ShowSettings(parent);
    // Checked again, as the settings may have changed in between.
    return settings::HasSenderCert();
}

bool RequestReceiverCerts(QWidget* /*parent*/) {
    settings::SetCurrentReceiverCerts(settings::ReceiverCerts());
    // True only when the stored recipients are to be used unchanged and there are some; anything
    // else would need the absent dialog.
    if (!settings::ChangeEncCerts() && settings::HasCurrentReceiverCerts()) {
        settings::SetCurrentReceiverCerts(settings::ReceiverCerts());
        return true;
    }
    OSTREL_LOG(logging::warning) << "ERROR: the recipients dialog is not part of this build";
    return false;
}

QString JoinFileNames(const QStringList& files) {
    QStringList names;
    // "/a/x.txt" and "/b/y.txt" give "x.txt, y.txt".
    for (const QString& file : files) names.append(QFileInfo(file).fileName());
    return names.join(QStringLiteral(", "));
}

bool IsOperationAvailable(Operation operation) {
    switch (operation) {
    case Operation::Sign:
    case Operation::Encrypt:
    case Operation::ArcAndEncrypt:
    case Operation::SignAndEncrypt:
    case Operation::SignArcAndEncrypt:
    case Operation::Decrypt:
    case Operation::Wipe:
        return true;
    // Verify and Extract fall here.
    default:
        return false;
    }
}

bool RunOperation(Operation operation, QWidget* parent, const QStringList& files, QStringList* outFiles) {
    // Cleared first, so a refused or unavailable run leaves the list empty.
    if (outFiles != nullptr) outFiles->clear();
    switch (operation) {
    // Every task is run with autoClose false.
    case Operation::Sign: return RunTask<tasks::CryptoListTask<tasks::CryptoSigner>>(parent, files, false, outFiles);
    case Operation::Encrypt:
        return RunTask<tasks::CryptoListTask<tasks::CryptoEncrypter>>(parent, files, false, outFiles);
    case Operation::ArcAndEncrypt: return RunTask<tasks::CryptoArcAndEncrypt>(parent, files, false, outFiles);
    case Operation::SignAndEncrypt:
        return RunTask<tasks::CryptoListTask<tasks::CryptoSignAndEncrypt>>(parent, files, false, outFiles);
    case Operation::SignArcAndEncrypt:
        return RunTask<tasks::CryptoSignArcAndEncrypt>(parent, files, false, outFiles);
    case Operation::Decrypt:
        return RunTask<tasks::CryptoListTask<tasks::CryptoDecrypter>>(parent, files, false, outFiles);
    case Operation::Wipe: return RunTask<tasks::CryptoListTask<tasks::CryptoWiper>>(parent, files, false, outFiles);
    default:
        OSTREL_LOG(logging::warning) << "ERROR: the operation is not part of this build: " << OperationName(operation);
        return false;
    }
}

}  // namespace ostrel
