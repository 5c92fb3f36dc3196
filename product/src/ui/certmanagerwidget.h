// The group box where the user builds the list of recipients for encryption: the recipient
// table, adding from the "AddressBook" store, removing after a question, viewing a certificate,
// the provider that will encrypt (or a warning that no single one can) and the two encryption
// options. It starts from the saved recipients; when the store cannot be opened, a line under
// the caption says so (the store and the system's reason, and how many saved recipients are not
// shown), and the log records it. Those recipients stay as saved (one the user adds again is
// shown like the others from then on). The owner stores the list (SaveCertificates) and the
// options (SaveOptions) on its OK; GetCertificates gives the recipients shown.
#pragma once

#include "ui/itemviewstyler.h"
#include "ui/receivercertlistmodel.h"
#include "core/ostrelcertindent.h"

#include <QGroupBox>
#include <QTableView>

#include <memory>

namespace Ui {
class CertManagerWidget;
}

class CertManagerWidget : public QGroupBox, public ostrel::IEventSink {
    Q_OBJECT

public:
    explicit CertManagerWidget(QWidget* parent = nullptr);
    ~CertManagerWidget() override;

    const ostrel::utils::CertificateVector& GetCertificates() const;
    // Writes keyReceiverCerts: the saved recipients that could not be read (the store could not
    // be opened) as they were, then the recipients shown.
    void SaveCertificates();
    // Writes keyChangeEncCerts, then keyArcFilesBeforeEncrypt, from the check boxes: each only
    // when its box differs from the saved value the widget started from.
    void SaveOptions();
    int SelectedRowCount() const;
    // The recipient table, and the width at which it shows its headers, dates and algorithm
    // names whole.
    QTableView* List() const;
    int ListWidthForTexts() const;
    // Lets the table be up to pixels lower than its usual minimum (never lower than four rows),
    // for a window short of room; the widget's minimum follows.
    void ShrinkListBy(int pixels);

    bool OnRefresh() override;
    bool OnAdd() override;
    bool OnRemove() override;
    bool OnContextMenu(QContextMenuEvent* event) override;

signals:
    // listEmpty: no recipient; providerFound: one provider serves all recipients (also true
    // for an empty list). Emitted after every change and once shortly after construction.
    void SignalCertListChanged(bool listEmpty, bool providerFound);

private slots:
    void on_butAddReceiverCert__clicked();
    void on_butDelReceiverCert__clicked();
    void on_butDetailsReceiverCert__clicked();
    void UpdateButtonsStatus();
    void EmitCertListChanged();

private:
    QString NoProviderText() const;
    // Why the "AddressBook" store could not be opened, and how many saved recipients it holds
    // back; empty when it was read.
    QString StoreText() const;

    std::unique_ptr<Ui::CertManagerWidget> m_ui;
    ostrel::ReceiverCertificateListModel m_model;
    // The saved recipients that could not be read, kept as they are.
    ostrel::settings::CertIndentList m_unread;
    DWORD m_storeError = 0;  // why "AddressBook" could not be opened; 0 when it was read
    // The saved options the check boxes started from.
    bool m_changeEncCerts = true;
    bool m_arcFiles = false;
    ostrel::ItemViewStyler<QTableView> m_styler;
};
