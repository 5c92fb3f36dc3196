/*
 * Shows one signature's time stamp in read-only line edits filled from a SignedDataTimeStampInfo.
 * The constructor turns the hash algorithm OID into a name through CryptoAPI's CryptFindOIDInfo.
 * It enables the certificate button only when the token's authority certificate decodes. FitTexts
 * then widens the fields and the dialog to fit their texts. GetTsaCertificate decodes the
 * certificate again on each call, so the button click decodes it anew.
 */
#include "ui/timestampdetails.h"

#include "ui/itemviewstyler.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"
#include "ui_timestampdetails.h"

#include <win32/cryptname.h>

#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace ostrel {

TimeStampDetails::TimeStampDetails(QWidget* parent, const Kestrum::SignedDataTimeStampInfo* info, bool checked)
    : QDialog(parent), m_ui(new Ui::TimeStampDetails), m_info(info) {
    m_ui->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
    for (QLineEdit* edit :
         {m_ui->lbTimeStamp_, m_ui->lbCheckResult_, m_ui->lbTsaName_, m_ui->lbHashAlg_, m_ui->lbPolicyId_})
        SetBaseColorFromWindow(edit);
    WidenForTitle(this);
    // With null info, the constructor returns before FitTexts, so every field stays empty at its
    // designed width.
    if (m_info == nullptr) return;
    // For an unchecked token only the warning icon and "Not checked" are set; time, authority,
    // hash and policy stay empty.
    if (!checked) {
        m_ui->lbIcon_->setPixmap(QPixmap(QStringLiteral(":/images/sig_warning_32.png")));
        m_ui->lbCheckResult_->setText(tr("Not checked"));
        m_ui->lbCheckResult_->setToolTip(tr("A time stamp is checked only when the signature itself is correct."));
        FitTexts();
        return;
    }

    // Only status 0 gets the valid icon; any other status gets the invalid icon, and the status
    // text comes from GetStatusText.
    m_ui->lbIcon_->setPixmap(QPixmap(m_info->status == 0 ? QStringLiteral(":/images/sig_valid_32.png")
                                                         : QStringLiteral(":/images/sig_not_valid_32.png")));
    m_ui->lbTimeStamp_->setText(FileTimeToText(m_info->genTime));

    const boost::shared_ptr<Kestrum::Certificate> tsaCertificate = GetTsaCertificate();
    m_ui->lbTsaName_->setText(TimeStampAuthorityName(*m_info));
    m_ui->lbCheckResult_->setText(GetStatusText(m_info->status));

    // The field starts with the dotted OID as stored; it is replaced only when the hash group has
    // an entry with a name for it, so an unknown OID stays dotted, and an empty one stays empty.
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
    FitTexts();
}

void TimeStampDetails::FitTexts() {
    // The fields are as wide as their texts, within the screen (the dialog grows with them); a
    // value longer than that shows its beginning and is whole in its tool tip.
    const int widest = std::max(300, AvailableScreenWidth(this) - 80);
    for (QLineEdit* edit :
         {m_ui->lbTimeStamp_, m_ui->lbCheckResult_, m_ui->lbTsaName_, m_ui->lbHashAlg_, m_ui->lbPolicyId_}) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        const QMargins margins = edit->textMargins();
        // The line edit's own inner margin is two pixels on each side.
        const QSize text(edit->fontMetrics().horizontalAdvance(edit->text()) + margins.left() + margins.right() + 4 + 2,
                         edit->fontMetrics().height());
        // The style adds its frame around the text size, giving the full width the line edit
        // needs.
        const int wanted = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, edit).width();
        // Minimums are only raised, never lowered, and are capped at widest.
        if (wanted > edit->minimumWidth()) edit->setMinimumWidth(std::min(wanted, widest));
        // The tool tip is set only when the text is wider than the cap and so cannot show whole.
        if (wanted > widest) edit->setToolTip(edit->text());
        // Cursor position 0 makes a clipped field show the beginning of its text.
        edit->setCursorPosition(0);
    }
    // The form's own minimum size keeps the layout from growing the dialog: it grows here.
    layout()->activate();
    const int needed = layout()->totalMinimumSize().width();
    if (needed > minimumWidth()) setMinimumWidth(needed);
    // The dialog only grows here, never shrinks.
    if (needed > width()) resize(needed, height());
}

TimeStampDetails::~TimeStampDetails() = default;

QString TimeStampDetails::GetStatusText(int status) { return TimeStampStatusText(status); }

boost::shared_ptr<Kestrum::Certificate> TimeStampDetails::GetTsaCertificate() const
{
    // Empty token bytes give a null result without attempting to decode.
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
