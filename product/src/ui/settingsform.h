// The settings dialog: the signing certificate, time stamps and their server, attached or
// detached signatures, Base64 output, and the stored recipients with their encryption options.
// It reads the settings once when it is made, edits copies and writes every setting back, in
// one change of the settings file, only on OK; settings that cannot be saved are told in a
// message box and in the log, and the dialog closes as cancelled. A certificate store that
// cannot be opened ("My" for the signing certificate, "AddressBook" for the recipients) is told
// in the dialog when it opens, naming the store and the system's reason, and in the log; what it
// holds back stays as saved: the signing certificate until the user sets another, the
// recipients beside those the user adds.
#pragma once

#include "ui/gettspserverurl.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils_cert.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SettingsForm;
}

namespace ostrel {

// Saves the change; when it cannot be saved, the reason goes to the log (in English) and into a
// warning box over parent with the title. True when it was saved.
bool SaveSettingsChange(settings::SettingsChange* change, QWidget* parent, const QString& title);

class SettingsForm : public QDialog {
    Q_OBJECT

public:
    explicit SettingsForm(QWidget* parent);
    ~SettingsForm() override;

private slots:
    void SlotCertListChanged(bool listEmpty, bool providerFound);
    void on_cbInsertTimeStamp__stateChanged(int state);
    void on_lbTSPServerUrl__linkActivated();
    void on_butChangeSenderCert__clicked();
    void on_butDetailsSenderCert__clicked();
    void on_butOk__clicked();

private:
    void UpdateSenderCertDescription();
    void UpdateSenderCertButtons();
    void UpdateTspLabel();
    bool HasSenderCert() const;

    std::unique_ptr<Ui::SettingsForm> m_ui;
    utils::CertificatePtr m_senderCert;
    // Why "My" cannot be opened (empty when it was read), and whether it holds back a saved
    // signing certificate, which is then kept until the user sets another.
    QString m_senderStoreProblem;
    bool m_senderUnread = false;
    TspServerSettings m_tsp;
};

}  // namespace ostrel
