/*
 * Shows the outcome of a certificate check. The constructor sets the icon, the status and the
 * result text from result. The button opens the certificate's details when a certificate was
 * given.
 */
#include "ui/certcheckingdetails.h"

#include "ui/itemviewstyler.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "ui_certcheckingdetails.h"

#include <QPixmap>

namespace ostrel {

CertCheckingDetails::CertCheckingDetails(QWidget* parent, const boost::shared_ptr<Kestrum::Certificate>& certificate,
                                         const Kestrum::CheckCertificate::Result* result)
    : QDialog(parent), m_ui(new Ui::CertCheckingDetails), m_certificate(certificate), m_result(result) {
    m_ui->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    SetBaseColorFromWindow(m_ui->editDetails_);
    // With an empty certificate the button stays disabled, and the slot checks again before
    // showing anything.
    m_ui->butDisplayCert_->setEnabled(static_cast<bool>(m_certificate));
    WidenForTitle(this);
    // With no result, the icon, status and details keep what the form itself holds.
    if (m_result == nullptr) return;
    // Only code 0 counts as valid; any other code gets the warning icon and the not-valid status.
    const bool valid = m_result->code == 0;
    m_ui->lbIcon_->setPixmap(
        QPixmap(valid ? QStringLiteral(":/images/sig_valid_32.png") : QStringLiteral(":/images/sig_warning_32.png")));
    m_ui->lbStatus_->setText(valid ? tr("Is valid") : tr("Is not valid"));
    // Plain text: the check result names come from certificates and must not be read as markup.
    m_ui->editDetails_->setPlainText(utils::GetCertCheckResultText(m_result));
}

CertCheckingDetails::~CertCheckingDetails() = default;

void CertCheckingDetails::on_butDisplayCert__clicked()
{
    if (m_certificate) utils::ShowCertDetails(this, m_certificate);
}

}  // namespace ostrel
