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
    : QDialog(parent), ui_(new Ui::TimeStampDetails), info_(info)
{
    ui_->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    for (QLineEdit* edit : {ui_->lbTimeStamp_, ui_->lbCheckResult_, ui_->lbTsaName_, ui_->lbHashAlg_, ui_->lbPolicyId_})
        SetBaseColorFromWindow(edit);
    WidenForTitle(this);
    if (info_ == nullptr)
        return;
    if (!checked) {
        ui_->lbIcon_->setPixmap(QPixmap(QStringLiteral(":/images/sig_warning_32.png")));
        ui_->lbCheckResult_->setText(tr("Not checked"));
        ui_->lbCheckResult_->setToolTip(tr("A time stamp is checked only when the signature itself is correct."));
        return;
    }

    ui_->lbIcon_->setPixmap(QPixmap(info_->status == 0 ? QStringLiteral(":/images/sig_valid_32.png")
                                                       : QStringLiteral(":/images/sig_not_valid_32.png")));
    ui_->lbTimeStamp_->setText(FileTimeToText(info_->genTime));

    const boost::shared_ptr<Kestrum::Certificate> tsaCertificate = GetTsaCertificate();
    QString tsaName = utils::ws2qs(info_->tsaName);
    if (tsaName.isEmpty() && tsaCertificate)
        tsaName = utils::GetCertSubjectName(tsaCertificate);
    ui_->lbTsaName_->setText(tsaName);
    ui_->lbCheckResult_->setText(GetStatusText(info_->status));

    QString hashAlgorithm = QString::fromLatin1(info_->hashAlgorithm.c_str());
    if (!info_->hashAlgorithm.empty()) {
        PCCRYPT_OID_INFO oidInfo =
            CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, info_->hashAlgorithm.c_str(), CRYPT_HASH_ALG_OID_GROUP_ID);
        if (oidInfo != nullptr && oidInfo->pwszName != nullptr)
            hashAlgorithm = QString::fromWCharArray(oidInfo->pwszName);
    }
    ui_->lbHashAlg_->setText(hashAlgorithm);
    ui_->lbPolicyId_->setText(QString::fromLatin1(info_->policy.c_str()));
    ui_->butTSACert_->setEnabled(static_cast<bool>(tsaCertificate));
    // Long values show their beginning.
    for (QLineEdit* edit : {ui_->lbTimeStamp_, ui_->lbCheckResult_, ui_->lbTsaName_, ui_->lbHashAlg_, ui_->lbPolicyId_})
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
    if (info_ == nullptr || info_->tsaCertificate.empty())
        return boost::shared_ptr<Kestrum::Certificate>();
    return DecodeCertificate(info_->tsaCertificate.data(), info_->tsaCertificate.size());
}

void TimeStampDetails::on_butTSACert__clicked()
{
    const boost::shared_ptr<Kestrum::Certificate> certificate = GetTsaCertificate();
    if (certificate)
        utils::ShowCertDetails(this, certificate);
}

}  // namespace ostrel
