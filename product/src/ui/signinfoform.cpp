/*
 * Builds the signature-check result dialog from a VerifyResultTree. The constructor walks the
 * tree's roots through FillTree, which adds one row per node and, under each successfully checked
 * signature file, one row per signature that FillSignatureRow fills. Signature rows keep their
 * node id and their position in the node's signature list as Qt::UserRole data, and the
 * GetSelected* helpers read those back to find the selected signature, its signer certificate, its
 * certificate check result and its time stamp. On each selection change the two detail buttons are
 * enabled from those helpers, and the buttons open CertCheckingDetails or TimeStampDetails
 * modally. The report button calls CreateReport and, when it fails, shows the reason CreateReport
 * recorded.
 */
#include "ui/signinfoform.h"

#include "ui/certcheckingdetails.h"
#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"
#include "report/signaturereport.h"
#include "ui/timestampdetails.h"
#include "ui_signinfoform.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>

#include <iterator>

namespace ostrel {

namespace {

// These are the item types given to each QTreeWidgetItem; GetSelectedNode uses the type to tell
// signature rows from container rows.
const int ContainerRow = 0;
const int SignatureRow = 1;

// On signature rows, ColOwner and ColDate also carry the node id and the signature index as
// Qt::UserRole data, beside their display texts.
enum Column { ColOwner = 0, ColDate = 1, ColSignature = 2, ColCertificate = 3, ColTimeStamp = 4 };

// Resolves a resource image by file name; for example, "error_16.png" becomes
// ":/images/error_16.png".
QIcon Icon(const char* name)
{
    return QIcon(QStringLiteral(":/images/") + QLatin1String(name));
}

}  // namespace

SignInfoForm::SignInfoForm(QWidget* parent, const tasks::VerifyResultTree* tree)
    : QDialog(parent), m_ui(new Ui::SignInfoForm), m_tree(tree) {
    m_ui->setupUi(this);
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Result of checking the signature"));
    // A null tree gives a count of 0 and no rows.
    m_ui->lbVerifySignResult_->setText(
        tr("The number of signature files: %1").arg(m_tree != nullptr ? m_tree->GetSignFilesCount() : 0));
    m_ui->twSigns_->header()->setSectionsClickable(false);
    // There is one value for each of the five Column entries, in the order of that enum.
    m_styler.Attach(m_ui->twSigns_, {28, 18, 18, 18, 18}, nullptr);
    // The rows are filled before the widths are fixed below, so the texts are in place when those
    // widths are applied.
    if (m_tree != nullptr) FillTree(m_tree->GetRoots(), nullptr);
    // Names, dates, states and headers are never cut: the dialog opens wide enough for the
    // columns to hold them (where the screen allows; the list scrolls sideways beyond it), and
    // they never get narrower.
    m_styler.KeepTextsWhole({true, true, true, true, true});
    WidenForView(this, m_ui->twSigns_, m_styler.CompactWidth());
    m_ui->butCreateReport_->setEnabled(true);
}

SignInfoForm::~SignInfoForm() = default;

// Only file names are shown, never folders. Data "a.txt" with sign "a.txt.sig" gives "a.txt +
// a.txt.sig"; a node with only a sign file gives "a.txt.sig"; otherwise the data name is used,
// which is empty when both are empty.
QString SignInfoForm::GetContainerDisplayName(const tasks::VerifyResultNode& node)
{
    const QString data = QFileInfo(node.dataFile).fileName();
    const QString sign = QFileInfo(node.signFile).fileName();
    if (!node.dataFile.isEmpty() && !node.signFile.isEmpty())
        return data + QStringLiteral(" + ") + sign;
    if (!node.signFile.isEmpty())
        return sign;
    return data;
}

// Adds a row for each id that the tree resolves; ids without a node are skipped. A null parent
// puts the row at the top level. A node that did not succeed shows "Error", and its children are
// not added.
void SignInfoForm::FillTree(const std::vector<int>& ids, QTreeWidgetItem* parent)
{
    for (int id : ids) {
        const tasks::VerifyResultNode* node = m_tree->GetNode(id);
        if (node == nullptr)
            continue;
        QTreeWidgetItem* row = parent == nullptr ? new QTreeWidgetItem(m_ui->twSigns_, ContainerRow)
                                                 : new QTreeWidgetItem(parent, ContainerRow);
        row->setText(ColOwner, GetContainerDisplayName(*node));
        if (node->status != tasks::Succeeded) {
            row->setText(ColSignature, tr("Error"));
            row->setIcon(ColSignature, Icon("error_16.png"));
        } else {
            if (node->kind == tasks::SignFile && node->signatures.empty()) {
                // A signed-data file without signers (a certificate bundle, say).
                row->setText(ColSignature, tr("No signatures"));
                row->setIcon(ColSignature, Icon("sig_warning_16.png"));
                row->setToolTip(ColSignature, tr("The file holds no signature."));
            } else if (node->kind == tasks::SignFile) {
                // The index counts signatures in list order; GetSelectedSignature steps the same
                // list by this index, so the two orders must match.
                int index = 0;
                for (const Kestrum::SignCheckingResult& signature : node->signatures) {
                    QTreeWidgetItem* signatureRow = new QTreeWidgetItem(row, SignatureRow);
                    // UserRole data sits beside the display text that FillSignatureRow later
                    // writes into these columns, so it is not overwritten.
                    signatureRow->setData(ColOwner, Qt::UserRole, id);
                    signatureRow->setData(ColDate, Qt::UserRole, index++);
                    FillSignatureRow(signatureRow, signature);
                }
            }
            // The child containers are added after this node's signature rows, so they appear
            // below them.
            FillTree(m_tree->GetChildren(id), row);
        }
        row->setExpanded(true);
    }
}

void SignInfoForm::FillSignatureRow(QTreeWidgetItem* row, const Kestrum::SignCheckingResult& signature)
{
    // Without a signer certificate, the owner column stays empty and the certificate column shows
    // "Error".
    const boost::shared_ptr<Kestrum::Certificate> certificate = GetSignerCertificate(signature);
    if (certificate)
        row->setText(ColOwner, utils::GetCertSubjectName(certificate));

    const SigningTime signingTime = GetSigningTime(signature);
    switch (signingTime.state) {
    case SigningTime::Present: row->setText(ColDate, FileTimeToText(signingTime.time)); break;
    case SigningTime::Absent: row->setText(ColDate, tr("Not found")); break;
    case SigningTime::Unreadable: row->setText(ColDate, tr("Error")); break;
    }

    switch (GetSignatureVerdict(signature)) {
    case SignatureVerdict::Correct:
        row->setText(ColSignature, tr("Correct"));
        row->setIcon(ColSignature, Icon("sig_valid_16.png"));
        break;
    case SignatureVerdict::WeakAlgorithm:
        // Not checked: made with an algorithm whose signatures can be forged.
        row->setText(ColSignature, tr("Weak algorithm"));
        row->setIcon(ColSignature, Icon("sig_not_valid_16.png"));
        break;
    case SignatureVerdict::TimeStampRefused:
        // The value verified; the time stamp that had to vouch for it did not: not the verdict
        // of a forged signature, and the reason is at hand.
        row->setText(ColSignature, tr("Not accepted (time stamp)"));
        row->setIcon(ColSignature, Icon("sig_not_valid_16.png"));
        row->setToolTip(ColSignature, TimeStampRefusalText(signature));
        break;
    case SignatureVerdict::NotCorrect:
        row->setText(ColSignature, tr("Not correct"));
        row->setIcon(ColSignature, Icon("sig_not_valid_16.png"));
        break;
    }

    if (!certificate) {
        row->setText(ColCertificate, tr("Error"));
    } else if (signature.certificateCheck.code == 0) {
        row->setText(ColCertificate, tr("Is valid"));
        row->setIcon(ColCertificate, Icon("sig_valid_16.png"));
    } else {
        row->setText(ColCertificate, tr("Is not valid"));
        row->setIcon(ColCertificate, Icon("sig_warning_16.png"));
    }

    // The time text is computed once and is used by both the Valid and Invalid cases.
    const QString stampTime = FileTimeToText(signature.timeStampInfo.genTime);
    switch (GetTimeStampState(signature)) {
    case TimeStampState::Absent: row->setText(ColTimeStamp, tr("Absent")); break;
    case TimeStampState::NotChecked:
        // Neither a mark nor a time: nothing of the token was looked at.
        row->setText(ColTimeStamp, tr("Not checked", "time stamp"));
        break;
    case TimeStampState::Valid:
        row->setText(ColTimeStamp, stampTime);
        row->setIcon(ColTimeStamp, Icon("sig_valid_16.png"));
        break;
    case TimeStampState::Invalid:
        // A token that did not even read has no time to show.
        row->setText(ColTimeStamp, stampTime.isEmpty() ? tr("Not correct", "time stamp") : stampTime);
        row->setIcon(ColTimeStamp, Icon("sig_not_valid_16.png"));
        row->setToolTip(ColTimeStamp, TimeStampRefusalText(signature));
        break;
    }
}

// Only the first selected item is looked at; when it is a container row, the result is null.
const tasks::VerifyResultNode* SignInfoForm::GetSelectedNode(int* signatureIndex) const
{
    const QList<QTreeWidgetItem*> selected = m_ui->twSigns_->selectedItems();
    if (selected.isEmpty() || selected.first()->type() != SignatureRow)
        return nullptr;
    const QTreeWidgetItem* row = selected.first();
    if (signatureIndex != nullptr)
        *signatureIndex = row->data(ColDate, Qt::UserRole).toInt();
    return m_tree->GetNode(row->data(ColOwner, Qt::UserRole).toInt());
}

const Kestrum::SignCheckingResult* SignInfoForm::GetSelectedSignature() const
{
    int index = -1;
    const tasks::VerifyResultNode* node = GetSelectedNode(&index);
    // The bounds check also covers an index stored for a node whose signature list no longer has
    // that many entries.
    if (node == nullptr || index < 0 || static_cast<size_t>(index) >= node->signatures.size())
        return nullptr;
    // std::next walks index steps from the start, so it works whether or not the container allows
    // random access.
    return &*std::next(node->signatures.begin(), index);
}

boost::shared_ptr<Kestrum::Certificate> SignInfoForm::GetSelectedCertificate() const
{
    const Kestrum::SignCheckingResult* signature = GetSelectedSignature();
    return signature != nullptr ? GetSignerCertificate(*signature) : boost::shared_ptr<Kestrum::Certificate>();
}

const Kestrum::CheckCertificate::Result* SignInfoForm::GetSelectedCertCheckResult() const
{
    const Kestrum::SignCheckingResult* signature = GetSelectedSignature();
    return signature != nullptr ? &signature->certificateCheck : nullptr;
}

const Kestrum::SignedDataTimeStampInfo* SignInfoForm::GetSelectedTimeStamp() const
{
    const Kestrum::SignCheckingResult* signature = GetSelectedSignature();
    // A time stamp is offered only when its token bytes are non-empty; otherwise timeStampInfo is
    // not handed out.
    return signature != nullptr && !signature->timeStampToken.empty() ? &signature->timeStampInfo : nullptr;
}

void SignInfoForm::on_twSigns__itemSelectionChanged()
{
    // Properties needs both a certificate and a check result, and Time stamp needs a token;
    // selecting a container row disables both buttons.
    m_ui->butProperties_->setEnabled(GetSelectedCertificate() && GetSelectedCertCheckResult() != nullptr);
    m_ui->butTimeStampDetails_->setEnabled(GetSelectedTimeStamp() != nullptr);
}

void SignInfoForm::on_butProperties__clicked()
{
    const boost::shared_ptr<Kestrum::Certificate> certificate = GetSelectedCertificate();
    const Kestrum::CheckCertificate::Result* result = GetSelectedCertCheckResult();
    if (!certificate || result == nullptr)
        return;
    CertCheckingDetails details(this, certificate, result);
    details.exec();
}

void SignInfoForm::on_butTimeStampDetails__clicked()
{
    const Kestrum::SignedDataTimeStampInfo* timeStamp = GetSelectedTimeStamp();
    if (timeStamp == nullptr)
        return;
    const Kestrum::SignCheckingResult* signature = GetSelectedSignature();
    // A NotChecked state passes false, so the details dialog shows "Not checked" instead of a time
    // or a verdict.
    TimeStampDetails details(this, timeStamp,
                             signature != nullptr && GetTimeStampState(*signature) != TimeStampState::NotChecked);
    details.exec();
}

void SignInfoForm::on_butCreateReport__clicked()
{
    if (CreateReport())
        return;
    // Plain text: the reason names paths, which must not be read as markup.
    QString text = tr("Failure to create a report.");
    // The reason follows a blank line only when CreateReport recorded one; a null tree leaves only
    // the general text.
    if (!m_reportError.isEmpty()) text += QStringLiteral("\n\n") + m_reportError;
    QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool SignInfoForm::CreateReport()
{
    // The field is cleared first so that a reason from an earlier attempt is never shown again.
    m_reportError.clear();
    if (m_tree == nullptr) return false;
    // The opener says only later whether the page could be shown; the report is written by then,
    // so the message says where it is.
    return CreateSignatureReport(*m_tree, nullptr, &m_reportError, this, [this](const QString& text) {
        QMessageBox box(QMessageBox::Warning, tr("Signature check report"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
}

}  // namespace ostrel
