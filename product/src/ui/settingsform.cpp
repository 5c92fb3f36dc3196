#include "ui/settingsform.h"

#include "ui/certmanagerwidget.h"
#include "ui/itemviewstyler.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "ui_settingsform.h"

#include <QLayout>
#include <QTableView>
#include <QSignalBlocker>

namespace ostrel {

SettingsForm::SettingsForm(QWidget* parent)
    : QDialog(parent), ui_(new Ui::SettingsForm), senderCert_(settings::SenderCert())
{
    tsp_.url = settings::TSPServerUrl();
    tsp_.useProxy = settings::IsUsingProxyForTSPServer();
    tsp_.proxyUrl = settings::TSPServerProxyUrl();
    tsp_.useSystemProxy = settings::IsUsingDefaultProxyForTSPServer();

    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The certificate's names are shown as they are, never as rich text.
    ui_->lbCertDesc_->setTextFormat(Qt::PlainText);
    ui_->lbTSPServerUrl_->setTextFormat(Qt::RichText);

    const QSignalBlocker blocker(ui_->cbInsertTimeStamp_);
    ui_->cbAttachSign_->setChecked(settings::AttachSign());
    UpdateSenderCertDescription();
    UpdateTspLabel();
    ui_->cbInsertTimeStamp_->setChecked(settings::IsInsertingTimeStamp() && !tsp_.url.isEmpty());
    ui_->cbBase64Encoding_->setChecked(settings::Base64Encoding());
    connect(ui_->certManager_, &CertManagerWidget::SignalCertListChanged, this, &SettingsForm::SlotCertListChanged);

    // The form's fixed size suits the Windows dialog font; a larger desktop font gets the room it
    // needs for the texts shown: wide enough for the recipient table's headers, dates and
    // algorithms (within the screen), and no taller than the form where the table can give way.
    ui_->certManager_->setMinimumSize(
        ui_->certManager_->minimumSize().expandedTo(ui_->certManager_->layout()->totalMinimumSize()));
    const int width = qMax(qMax(470, minimumSizeHint().width()),
                           WidthForView(this, ui_->certManager_->List(), ui_->certManager_->ListWidthForTexts()));
    // The layout's height for the width (room for wrapped texts), less what the table only
    // prefers beyond its minimum.
    const auto heightFor = [this](int w) {
        layout()->invalidate();
        const QTableView* list = ui_->certManager_->List();
        const int preferredOnly = qMax(0, list->sizeHint().height() - list->minimumHeight());
        return qMax(minimumSizeHint().height(), layout()->totalHeightForWidth(w) - preferredOnly);
    };
    const int excess = heightFor(width) - 624;
    if (excess > 0)
        ui_->certManager_->ShrinkListBy(excess);
    setFixedSize(width, qMax(624, heightFor(width)));
}

SettingsForm::~SettingsForm() = default;

bool SettingsForm::HasSenderCert() const
{
    return senderCert_ && senderCert_->GetContext() != nullptr;
}

void SettingsForm::UpdateSenderCertDescription()
{
    if (HasSenderCert())
        ui_->lbCertDesc_->setText(utils::GetCertSubjectName(senderCert_) + tr(" , expires ") +
                                  utils::DateTimeToString(utils::GetCertExpireDateTime(senderCert_)));
    else
        ui_->lbCertDesc_->setText(tr("Not specified"));
    UpdateSenderCertButtons();
}

void SettingsForm::UpdateSenderCertButtons()
{
    const bool set = HasSenderCert();
    ui_->butDetailsSenderCert_->setEnabled(set);
    ui_->butChangeSenderCert_->setText(set ? tr("Change...") : tr("Set..."));
}

void SettingsForm::UpdateTspLabel()
{
    // The address is the user's text: escaped, so that it shows as typed and cannot add markup;
    // when the line wraps, it moves to the next line whole (never broken after "http://").
    const QString name = tsp_.url.isEmpty() ? tr("TSP Server") : tsp_.url;
    ui_->lbTSPServerUrl_->setText(
        tr("<html><body>Insert a time stamp in the signature using <a href=\"tsp.tsp\">%1</a></body></html>")
            .arg(QStringLiteral("<nobr>%1</nobr>").arg(name.toHtmlEscaped())));
}

void SettingsForm::SlotCertListChanged(bool, bool providerFound)
{
    ui_->butOk_->setEnabled(providerFound);
}

void SettingsForm::on_cbInsertTimeStamp__stateChanged(int state)
{
    if (state == Qt::Checked && tsp_.url.isEmpty())
        on_lbTSPServerUrl__linkActivated();
}

void SettingsForm::on_lbTSPServerUrl__linkActivated()
{
    const QSignalBlocker blocker(ui_->cbInsertTimeStamp_);
    GetTspServerUrl dialog(&tsp_, this);
    if (dialog.exec() == QDialog::Accepted)
        UpdateTspLabel();
    else if (tsp_.url.isEmpty() && ui_->cbInsertTimeStamp_->isChecked())
        ui_->cbInsertTimeStamp_->setChecked(false);
}

void SettingsForm::on_butChangeSenderCert__clicked()
{
    const utils::CertificateVector chosen = utils::ExecSelectCertDialogEx(this, QStringLiteral("My"), false);
    if (chosen.size() != 1 || !chosen.front() || chosen.front()->GetContext() == nullptr)
        return;
    senderCert_ = chosen.front();
    UpdateSenderCertDescription();
}

void SettingsForm::on_butDetailsSenderCert__clicked()
{
    if (HasSenderCert())
        utils::ShowCertDetails(this, senderCert_);
}

void SettingsForm::on_butOk__clicked()
{
    settings::SetIsInsertingTimeStamp(ui_->cbInsertTimeStamp_->isChecked());
    settings::SetBase64Encoding(ui_->cbBase64Encoding_->isChecked());
    settings::SetTSPServerUrl(tsp_.url);
    settings::SetTSPServerProxyUrl(tsp_.proxyUrl);
    settings::SetIsUsingProxyForTSPServer(tsp_.useProxy);
    settings::SetIsUsingDefaultProxyForTSPServer(tsp_.useSystemProxy);
    settings::SetAttachSign(ui_->cbAttachSign_->isChecked());
    settings::SetSenderCert(HasSenderCert() ? senderCert_ : utils::CertificatePtr());
    settings::SetReceiverCerts(ui_->certManager_->GetCertificates());
    ui_->certManager_->SaveOptions();
    accept();
}

}  // namespace ostrel
