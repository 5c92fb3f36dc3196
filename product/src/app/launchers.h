// The operations over a list of files, shared by the main window and command mode: the
// pre-checks (a signing certificate, the recipients, the settings dialog) and the runs
// themselves. Every function takes the window its dialogs belong to, null in command mode.
#pragma once
#include <QPushButton>
#include <QStringList>

#include <optional>

namespace ostrel {

namespace tasks {
class VerifyResultTree;
}

// The OK button of the recipients dialog: enabled only for a non-empty list that one provider
// can encrypt for.
class OkButton : public QPushButton {
    Q_OBJECT
public:
    OkButton(const QString& text, QWidget* parent);
public slots:
    void SlotCertListChanged(bool listEmpty, bool providerFound);
};

// True when a signing certificate is configured and found, possibly after the user has set one
// in the settings dialog.
bool EnsureSenderCertSpecified(QWidget* parent);
// Shows text with the buttons "Settings" and "Cancel"; true when the user chose "Settings".
bool AskOpenSettings(const QString& text, QWidget* parent);
// The settings dialog, modal.
void ShowSettings(QWidget* parent);
// True when the recipients of the coming encryption are set (the stored ones, or those the
// user chose in the recipients dialog). The dialog's OK saves what the user asked to keep (the
// options whose boxes changed, and the list when "Save the certificates in the settings" is
// ticked) and tells only a save of these that failed.
bool RequestReceiverCerts(QWidget* parent);
// The file names of the paths joined with ", ".
QString JoinFileNames(const QStringList& files);

enum class Operation { Sign, Encrypt, ArcAndEncrypt, SignAndEncrypt, SignArcAndEncrypt, Decrypt, Verify, Extract, Wipe };

// The pre-checks of an operation, the same for the main window and command mode, in the order
// the user meets them: for one that encrypts the recipients (RequestReceiverCerts), for one
// that signs the signing certificate (EnsureSenderCertSpecified), then for either the check of
// those certificates, whose problems the user may accept (utils::CheckCertsAndAskToContinue).
// Then an operation that encrypts becomes its archiving form when files are archived before
// encryption (read after the checks: the recipients dialog may change it). Other operations
// pass unchecked and unchanged. Nothing when a check failed or the user stopped.
std::optional<Operation> PreCheckOperation(Operation operation, QWidget* parent);

// Runs the operation over files under a progress dialog owned by parent: the task, the runner,
// and for Verify and Extract the check results (the result dialog, or for Verify the message
// that no signed file was found). outFiles, when given, receives the outputs of the successful
// steps. False when nothing ran (no file could be prepared).
bool RunOperation(Operation operation, QWidget* parent, const QStringList& files, QStringList* outFiles = nullptr);

}  // namespace ostrel
