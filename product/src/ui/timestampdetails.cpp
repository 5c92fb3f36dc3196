#include "ui/timestampdetails.h"

#include "ui/itemviewstyler.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"
#include "ui_timestampdetails.h"

#include <win32/cryptname.h>

#include <QLineEdit>
#include <QPixmap>

namespace ostrel {

TimeStampDetails::TimeStampDetails(QWidget* parent, const Kestrum::SignedDataTimeStampInfo* info, bool checked)
    : QDialog(parent), m_ui(new Ui::TimeStampDetails), m_info(info) {
    m_ui->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    for (QLineEdit* edit :
         {m_ui->lbTimeStamp_, m_ui->lbCheckResult_, m_ui->lbTsaName_, m_ui->lbHashAlg_, m_ui->lbPolicyId_})
        SetBaseColorFromWindow(edit);
    WidenForTitle(this);
    if (m_info == nullptr) return;
    if (!checked) {
        m_ui->lbIcon_->setPixmap(QPixmap(QStringLiteral(":/images/sig_warning_32.png")));
        m_ui->lbCheckResult_->setText(tr("Not checked"));
        m_ui->lbCheckResult_->setToolTip(tr("A time stamp is checked only when the signature itself is correct."));
        return;
    }

    m_ui->lbIcon_->setPixmap(QPixmap(m_info->status == 0 ? QStringLiteral(":/images/sig_valid_32.png")
                                                         : QStringLiteral(":/images/sig_not_valid_32.png")));
    m_ui->lbTimeStamp_->setText(FileTimeToText(m_info->genTime));

    const boost::shared_ptr<Kestrum::Certificate> tsaCertificate = GetTsaCertificate();
    QString tsaName = utils::ws2qs(m_info->tsaName);
    if (tsaName.isEmpty() && tsaCertificate)
        tsaName = utils::GetCertSubjectName(tsaCertificate);
    m_ui->lbTsaName_->setText(tsaName);
    m_ui->lbCheckResult_->setText(GetStatusText(m_info->status));

    QString hashAlgorithm = QString::fromLatin1(m_info->hashAlgorithm.c_str());
    if (!m_info->hashAlgorithm.empty()) {
        PCCRYPT_OID_INFO oidInfo = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, m_info->hashAlgorithm.c_str(),
                                                    CRYPT_HASH_ALG_OID_GROUP_ID);
        if (oidInfo != nullptr && oidInfo->pwszName != nullptr)
            hashAlgorithm = QString::fromWCharArray(oidInfo->pwszName);
    }
    m_ui->lbHashAlg_->setText(hashAlgorithm);
    m_ui->lbPolicyId_->setText(QString::fromLatin1(m_info->policy.c_str()));
    m_ui->butTSACert_->setEnabled(static_cast<bool>(tsaCertificate));
    // Long values show their beginning.
    for (QLineEdit* edit :
         {m_ui->lbTimeStamp_, m_ui->lbCheckResult_, m_ui->lbTsaName_, m_ui->lbHashAlg_, m_ui->lbPolicyId_})
        edit->setCursorPosition(0);
}

TimeStampDetails::~TimeStampDetails() = default;

QString TimeStampDetails::GetStatusText(int status)
{
    switch (status) {
    case Kestrum::tsOk: return tr("Success");
    case Kestrum::tsBadSignature: return tr("Invalid signature");
    case Kestrum::tsNotThisSign: return tr("Hash verification failed");
    case Kestrum::tsBadTime: return tr("The time of the time stamp is impossible");
    case 4: return tr("Nonce verification failed");
    case 8: return tr("Policy verification failed");
    case 16: return tr("TSA server certificate not found");
    default: return QString();
    }
}

boost::shared_ptr<Kestrum::Certificate> TimeStampDetails::GetTsaCertificate() const
{
    if (m_info == nullptr || m_info->tsaCertificate.empty()) return boost::shared_ptr<Kestrum::Certificate>();
    return DecodeCertificate(m_info->tsaCertificate.data(), m_info->tsaCertificate.size());
}

void TimeStampDetails::on_butTSACert__clicked()
{
    const boost::shared_ptr<Kestrum::Certificate> certificate = GetTsaCertificate();
    if (certificate)
        utils::ShowCertDetails(this, certificate);
}

}  // namespace ostrel
