// The settings dialog: the signing certificate, time stamps and their server, attached or
// detached signatures, Base64 output, and the stored recipients with their encryption options.
// It edits copies and writes every setting back, in one go, only on OK.
#pragma once

#include "ui/gettspserverurl.h"
#include "core/ostrelutils_cert.h"

#include <QDialog>

#include <memory>

namespace Ui {
class SettingsForm;
}

namespace ostrel {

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
    TspServerSettings m_tsp;
};

}  // namespace ostrel
