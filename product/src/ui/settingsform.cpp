#include "ui/settingsform.h"

#include "ui/certmanagerwidget.h"
#include "ui/itemviewstyler.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "ui_settingsform.h"

#include <win32/winhttp.h>

#include <QLayout>
#include <QMessageBox>
#include <QTableView>
#include <QSignalBlocker>

namespace ostrel {

bool SaveSettingsChange(settings::SettingsChange* change, QWidget* parent, const QString& title) {
    QString record;
    const QString problem = change->Save(&record);
    if (problem.isEmpty()) return true;
    OSTREL_LOG(logging::warning) << qAsConst(record);
    QMessageBox::warning(parent, title, problem);
    return false;
}

SettingsForm::SettingsForm(QWidget* parent) : QDialog(parent), m_ui(new Ui::SettingsForm) {
    // One reading of the settings file for the whole form, the recipient widget's included.
    const settings::SettingsUse use;
    const settings::SavedCerts sender = settings::ReadSavedSenderCert();
    if (!sender.certs.empty()) m_senderCert = sender.certs.front();
    m_senderUnread = !sender.unread.empty();
    if (sender.storeError != 0) {
        const Reason store = Reason::Of([this, &sender] {
            QString text = utils::StoreProblemText(QStringLiteral("My"), sender.storeError);
            if (m_senderUnread)
                text += QLatin1Char(' ') + tr("The saved certificate is not shown and stays in the settings until "
                                              "you set another.");
            return text;
        });
        m_senderStoreProblem = store.shown;
        OSTREL_LOG(logging::warning) << qAsConst(store.logged);
    }
    m_tsp.url = settings::TSPServerUrl();
    m_tsp.useProxy = settings::IsUsingProxyForTSPServer();
    m_tsp.proxyUrl = settings::TSPServerProxyUrl();
    m_tsp.useSystemProxy = settings::IsUsingDefaultProxyForTSPServer();

    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The certificate's names are shown as they are, never as rich text.
    m_ui->lbCertDesc_->setTextFormat(Qt::PlainText);
    m_ui->lbTSPServerUrl_->setTextFormat(Qt::RichText);

    const QSignalBlocker blocker(m_ui->cbInsertTimeStamp_);
    m_ui->cbAttachSign_->setChecked(settings::AttachSign());
    UpdateSenderCertDescription();
    UpdateTspLabel();
    m_ui->cbInsertTimeStamp_->setChecked(settings::IsInsertingTimeStamp() && !m_tsp.url.isEmpty());
    m_ui->cbBase64Encoding_->setChecked(settings::Base64Encoding());
    connect(m_ui->certManager_, &CertManagerWidget::SignalCertListChanged, this, &SettingsForm::SlotCertListChanged);

    // The form's fixed size suits the Windows dialog font; a larger desktop font gets the room it
    // needs for the texts shown: wide enough for the recipient table's headers, dates and
    // algorithms (within the screen), and no taller than the form where the table can give way.
    m_ui->certManager_->setMinimumSize(
        m_ui->certManager_->minimumSize().expandedTo(m_ui->certManager_->layout()->totalMinimumSize()));
    const int width = qMax(qMax(470, minimumSizeHint().width()),
                           WidthForView(this, m_ui->certManager_->List(), m_ui->certManager_->ListWidthForTexts()));
    // The layout's height for the width (room for wrapped texts), less what the table only
    // prefers beyond its minimum.
    const auto heightFor = [this](int w) {
        layout()->invalidate();
        const QTableView* list = m_ui->certManager_->List();
        const int preferredOnly = qMax(0, list->sizeHint().height() - list->minimumHeight());
        return qMax(minimumSizeHint().height(), layout()->totalHeightForWidth(w) - preferredOnly);
    };
    const int excess = heightFor(width) - 624;
    if (excess > 0) m_ui->certManager_->ShrinkListBy(excess);
    setFixedSize(width, qMax(624, heightFor(width)));
}

SettingsForm::~SettingsForm() = default;

bool SettingsForm::HasSenderCert() const { return m_senderCert && m_senderCert->GetContext() != nullptr; }

void SettingsForm::UpdateSenderCertDescription()
{
    if (HasSenderCert())
        m_ui->lbCertDesc_->setText(utils::GetCertSubjectName(m_senderCert) + tr(" , expires ") +
                                   utils::DateTimeToString(utils::GetCertExpireDateTime(m_senderCert)));
    else if (m_senderUnread)
        m_ui->lbCertDesc_->setText(m_senderStoreProblem);
    else if (!m_senderStoreProblem.isEmpty())
        m_ui->lbCertDesc_->setText(tr("Not specified") + QLatin1Char('\n') + m_senderStoreProblem);
    else
        m_ui->lbCertDesc_->setText(tr("Not specified"));
    UpdateSenderCertButtons();
}

void SettingsForm::UpdateSenderCertButtons()
{
    const bool set = HasSenderCert();
    m_ui->butDetailsSenderCert_->setEnabled(set);
    m_ui->butChangeSenderCert_->setText(set || m_senderUnread ? tr("Change...") : tr("Set..."));
}

void SettingsForm::UpdateTspLabel()
{
    // The address is the user's text: without its user information (a password never shows),
    // escaped, so that it shows as typed and cannot add markup; when the line wraps, it moves to
    // the next line whole (never broken after "http://").
    const QString name = m_tsp.url.isEmpty() ? tr("TSP Server")
                                             : utils::ws2qs(PlatformAddressWithoutUserInfo(utils::qs2ws(m_tsp.url)));
    m_ui->lbTSPServerUrl_->setText(
        tr("<html><body>Insert a time stamp in the signature using <a href=\"tsp.tsp\">%1</a></body></html>")
            .arg(QStringLiteral("<nobr>%1</nobr>").arg(name.toHtmlEscaped())));
}

void SettingsForm::SlotCertListChanged(bool, bool providerFound) { m_ui->butOk_->setEnabled(providerFound); }

void SettingsForm::on_cbInsertTimeStamp__stateChanged(int state)
{
    if (state == Qt::Checked && m_tsp.url.isEmpty()) on_lbTSPServerUrl__linkActivated();
}

void SettingsForm::on_lbTSPServerUrl__linkActivated()
{
    const QSignalBlocker blocker(m_ui->cbInsertTimeStamp_);
    GetTspServerUrl dialog(&m_tsp, this);
    if (dialog.exec() == QDialog::Accepted)
        UpdateTspLabel();
    else if (m_tsp.url.isEmpty() && m_ui->cbInsertTimeStamp_->isChecked())
        m_ui->cbInsertTimeStamp_->setChecked(false);
}

void SettingsForm::on_butChangeSenderCert__clicked()
{
    QString problem;
    const utils::CertificateVector chosen = utils::ExecSelectCertDialogEx(this, QStringLiteral("My"), false, &problem);
    if (!problem.isEmpty()) QMessageBox::warning(this, windowTitle(), problem);
    if (chosen.size() != 1 || !chosen.front() || chosen.front()->GetContext() == nullptr)
        return;
    m_senderCert = chosen.front();
    m_senderUnread = false;
    UpdateSenderCertDescription();
}

void SettingsForm::on_butDetailsSenderCert__clicked()
{
    if (HasSenderCert()) utils::ShowCertDetails(this, m_senderCert);
}

void SettingsForm::on_butOk__clicked()
{
    // Every setting in one change of the file: all of them are saved or none, and a change that
    // cannot be saved (a settings file or a work folder that cannot be used, a failed write) is
    // told, and the dialog closes as cancelled.
    settings::SettingsChange change;
    settings::SetIsInsertingTimeStamp(m_ui->cbInsertTimeStamp_->isChecked());
    settings::SetBase64Encoding(m_ui->cbBase64Encoding_->isChecked());
    settings::SetTSPServerUrl(m_tsp.url);
    settings::SetTSPServerProxyUrl(m_tsp.proxyUrl);
    settings::SetIsUsingProxyForTSPServer(m_tsp.useProxy);
    settings::SetIsUsingDefaultProxyForTSPServer(m_tsp.useSystemProxy);
    settings::SetAttachSign(m_ui->cbAttachSign_->isChecked());
    // A signing certificate that could not be read stays as saved until the user sets another.
    if (!m_senderUnread) settings::SetSenderCert(HasSenderCert() ? m_senderCert : utils::CertificatePtr());
    m_ui->certManager_->SaveCertificates();
    m_ui->certManager_->SaveOptions();
    if (!SaveSettingsChange(&change, this, windowTitle())) {
        reject();
        return;
    }
    accept();
}

}  // namespace ostrel
