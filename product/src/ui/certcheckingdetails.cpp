#include "ui/certcheckingdetails.h"

#include "ui/itemviewstyler.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "ui_certcheckingdetails.h"

#include <QPixmap>

namespace ostrel {

CertCheckingDetails::CertCheckingDetails(QWidget* parent, const boost::shared_ptr<Kestrum::Certificate>& certificate,
                                         const Kestrum::CheckCertificate::Result* result)
    : QDialog(parent), ui_(new Ui::CertCheckingDetails), certificate_(certificate), result_(result)
{
    ui_->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    SetBaseColorFromWindow(ui_->editDetails_);
    ui_->butDisplayCert_->setEnabled(static_cast<bool>(certificate_));
    WidenForTitle(this);
    if (result_ == nullptr)
        return;
    const bool valid = result_->code == 0;
    ui_->lbIcon_->setPixmap(QPixmap(valid ? QStringLiteral(":/images/sig_valid_32.png")
                                          : QStringLiteral(":/images/sig_warning_32.png")));
    ui_->lbStatus_->setText(valid ? tr("Is valid") : tr("Is not valid"));
    // Plain text: the check result names come from certificates and must not be read as markup.
    ui_->editDetails_->setPlainText(utils::GetCertCheckResultText(result_));
}

CertCheckingDetails::~CertCheckingDetails() = default;

void CertCheckingDetails::on_butDisplayCert__clicked()
{
    if (certificate_)
        utils::ShowCertDetails(this, certificate_);
}

}  // namespace ostrel
