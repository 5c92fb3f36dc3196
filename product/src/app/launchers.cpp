#include "app/launchers.h"

#include "tasks/archivetask.h"
#include "ui/certmanagerwidget.h"
#include "app/crypttaskcontroller.h"
#include "tasks/decrypttask.h"
#include "tasks/encrypttask.h"
#include "tasks/extracttask.h"
#include "ui/itemviewstyler.h"
#include "core/localnames.h"
#include "core/ostrelcertindent.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "ui/settingsform.h"
#include "tasks/signencrypttask.h"
#include "ui/signinfoform.h"
#include "tasks/signtask.h"
#include "tasks/verifytask.h"
#include "tasks/wipetask.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QFileInfo>
#include <QMessageBox>
#include <memory>

namespace ostrel {
namespace {

// One run of a task: initialise, run, hand back the outputs. The controller goes before the
// task.
template <class Task>
bool RunTask(QWidget* parent, const QStringList& files, bool autoClose, QStringList* outFiles) {
    std::unique_ptr<Task> task(new Task);
    bool ran = false;
    {
        CryptTaskController controller(parent, task.get());
        if (controller.Initialize(files)) {
            controller.Run(autoClose);
            ran = true;
        }
    }
    if (ran && outFiles != nullptr) *outFiles = task->GetOutFiles();
    return ran;
}

// A check of signatures (verifyOnly) or an extraction, then the check results: the result
// dialog over the merged results, or, for a check that found no signature, the message saying
// so. The progress dialog of a check closes by itself when every step succeeded.
template <class Sub>
bool RunCheck(QWidget* parent, const QStringList& files, bool verifyOnly, QStringList* outFiles) {
    tasks::CryptoListTask<Sub> task;
    CryptTaskController controller(parent, &task);
    if (!controller.Initialize(files)) return false;
    controller.Run(verifyOnly);
    if (task.GetSubTaskCount() > 0) {
        const tasks::VerifyResultTree tree = task.GetResultTree();
        if (!tree.nodes.empty()) {
            SignInfoForm dialog(parent, &tree);
            dialog.exec();
        } else if (verifyOnly) {
            utils::ShowNoSignedFilesMessage(parent);
        }
    }
    if (outFiles != nullptr) *outFiles = task.GetOutFiles();
    return true;
}

bool Signs(Operation operation) {
    return operation == Operation::Sign || operation == Operation::SignAndEncrypt ||
           operation == Operation::SignArcAndEncrypt;
}

bool Encrypts(Operation operation) {
    return operation == Operation::Encrypt || operation == Operation::ArcAndEncrypt ||
           operation == Operation::SignAndEncrypt || operation == Operation::SignArcAndEncrypt;
}

Operation ArchivingForm(Operation operation) {
    switch (operation) {
    case Operation::Encrypt: return Operation::ArcAndEncrypt;
    case Operation::SignAndEncrypt: return Operation::SignArcAndEncrypt;
    default: return operation;
    }
}

}  // namespace

OkButton::OkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void OkButton::SlotCertListChanged(bool listEmpty, bool providerFound) { setDisabled(listEmpty || !providerFound); }

bool AskOpenSettings(const QString& text, QWidget* parent) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("OstrelForm", "Information"), text,
                    QMessageBox::NoButton, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    QPushButton* settingsButton = box.addButton(QObject::tr("Settings"), QMessageBox::AcceptRole);
    box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == settingsButton;
}

void ShowSettings(QWidget* parent) {
    SettingsForm dialog(parent);
    dialog.exec();
}

bool EnsureSenderCertSpecified(QWidget* parent) {
    if (settings::HasSenderCert()) return true;
    if (!AskOpenSettings(QObject::tr("You must specify a certificate for signing."), parent)) return false;
    ShowSettings(parent);
    return settings::HasSenderCert();
}

bool RequestReceiverCerts(QWidget* parent) {
    settings::SetCurrentReceiverCerts(settings::ReceiverCerts());
    if (!settings::ChangeEncCerts() && settings::HasCurrentReceiverCerts()) {
        settings::SetCurrentReceiverCerts(settings::ReceiverCerts());
        return true;
    }

    QDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::translate("OstrelForm", "Certificates of recipients"));
    dialog.setWindowFlags((dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    dialog.resize(500, 300);
    QVBoxLayout* layout = new QVBoxLayout(&dialog);
    CertManagerWidget* certs = new CertManagerWidget(&dialog);
    layout->addWidget(certs);
    QCheckBox* save = new QCheckBox(QObject::tr("Save the certificates in the settings"), &dialog);
    save->setChecked(false);
    layout->addWidget(save);
    QHBoxLayout* buttons = new QHBoxLayout;
    buttons->addStretch();
    OkButton* ok = new OkButton(QObject::tr("OK"), &dialog);
    QPushButton* cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(certs, &CertManagerWidget::SignalCertListChanged, ok, &OkButton::SlotCertListChanged);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Wide enough for the table's headers, dates and algorithms, where the screen allows, and
    // high enough at that width for the texts that wrap (the line of a store that cannot be
    // opened), so that nothing is drawn over the table.
    WidenForView(&dialog, certs->List(), certs->ListWidthForTexts());
    if (layout->hasHeightForWidth())
        dialog.resize(dialog.width(), qMax(dialog.height(), layout->totalHeightForWidth(dialog.width())));
    if (dialog.exec() != QDialog::Accepted) return false;

    // What the user asked to keep in one change of the settings: the options changed, and the
    // list when its box is ticked. A change that cannot be saved is told (nothing is told when
    // nothing was to be saved), and the operation goes on with the recipients chosen.
    settings::SettingsChange change;
    certs->SaveOptions();
    if (save->isChecked()) certs->SaveCertificates();
    SaveSettingsChange(&change, parent, dialog.windowTitle());
    settings::SetCurrentReceiverCerts(certs->GetCertificates());
    return true;
}

std::optional<Operation> PreCheckOperation(Operation operation, QWidget* parent) {
    // The settings file read once for all the checks (the dialogs' writes go into the reading).
    const settings::SettingsUse use;
    const bool sign = Signs(operation);
    const bool encrypt = Encrypts(operation);
    if (encrypt && !RequestReceiverCerts(parent)) return std::nullopt;
    if (sign && !EnsureSenderCertSpecified(parent)) return std::nullopt;
    if ((sign || encrypt) &&
        !utils::CheckCertsAndAskToContinue(sign ? settings::SenderCert() : utils::CertificatePtr(),
                                           encrypt ? settings::CurrentReceiverCerts() : utils::CertificateVector(),
                                           parent))
        return std::nullopt;
    return encrypt && settings::ArcFilesBeforeEncrypt() ? ArchivingForm(operation) : operation;
}

QString JoinFileNames(const QStringList& files) {
    QStringList names;
    for (const QString& file : files) names.append(utils::NameForDisplay(QFileInfo(file).fileName()));
    return names.join(QStringLiteral(", "));
}

bool RunOperation(Operation operation, QWidget* parent, const QStringList& files, QStringList* outFiles) {
    // The settings file read once for the whole run, whichever thread runs its steps.
    const settings::SettingsUse use;
    if (outFiles != nullptr) outFiles->clear();
    switch (operation) {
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
    case Operation::Verify: return RunCheck<tasks::CryptoUniversalSignVerify>(parent, files, true, outFiles);
    case Operation::Extract: return RunCheck<tasks::CryptoUniversalDataExtractor>(parent, files, false, outFiles);
    }
    return false;
}

}  // namespace ostrel
