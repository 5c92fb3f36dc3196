/*
 * Keeps the recipient list for encryption in a table backed by a ReceiverCertificateListModel. The
 * constructor loads the saved recipients and option flags and schedules the first list-changed
 * signal. Every change of the list ends in EmitCertListChanged, which rewrites the provider line
 * and icon, refits the columns and emits SignalCertListChanged. Saved recipients that could not be
 * read stay in m_unread and are written back by SaveCertificates.
 */
#include "ui/certmanagerwidget.h"

#include "ui/fileslistmodel.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "ui_certmanagerwidget.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include <algorithm>

namespace {
const char* const kInfoIcon = ":/images/info_32.png";
const char* const kWarningIcon = ":/images/warning_32.png";
}  // namespace

CertManagerWidget::CertManagerWidget(QWidget* parent)
    : QGroupBox(parent), m_ui(new Ui::CertManagerWidget), m_model(this) {
    m_ui->setupUi(this);
    // The provider's name comes from the system: shown as it is, never as rich text.
    m_ui->lbDesc_->setTextFormat(Qt::PlainText);
    // Room for the longest text, the warning, at the label's narrowest.
    const QRect warning = m_ui->lbDesc_->fontMetrics().boundingRect(QRect(0, 0, m_ui->lbDesc_->minimumWidth(), 0),
                                                                    Qt::TextWordWrap, NoProviderText());
    m_ui->lbDesc_->setMinimumHeight(qMax(m_ui->lbDesc_->minimumHeight(), warning.height()));
    // The loaded values are kept so that SaveOptions writes only what the user changed.
    m_changeEncCerts = ostrel::settings::ChangeEncCerts();
    m_arcFiles = ostrel::settings::ArcFilesBeforeEncrypt();
    m_ui->cbChangeEncCerts_->setCheckState(m_changeEncCerts ? Qt::Checked : Qt::Unchecked);
    m_ui->cbArcFiles_->setCheckState(m_arcFiles ? Qt::Checked : Qt::Unchecked);

    QHeaderView* header = m_ui->lwReceiverCerts_->horizontalHeader();
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft);
    m_ui->lwReceiverCerts_->setTextElideMode(Qt::ElideRight);

    m_styler.Attach(m_ui->lwReceiverCerts_, {24, 24, 24, 14, 14}, this);
    // The delegate prints a valid date and leaves anything else, such as the empty string of a
    // missing file, blank.
    m_ui->lwReceiverCerts_->setItemDelegateForColumn(2, new ostrel::FileLastModifiedDelegate(this));

    m_ui->lwReceiverCerts_->setModel(&m_model);
    // StoreText below reads m_storeError and m_unread, so both are set before it runs.
    const ostrel::settings::SavedCerts saved = ostrel::settings::ReadSavedReceiverCerts();
    m_model.SetCertificates(saved.certs);
    m_unread = saved.unread;
    m_storeError = saved.storeError;
    // The store line is hidden when the reason is empty; otherwise it is shown and its logged form
    // goes to the warning log.
    const ostrel::Reason store = ostrel::Reason::Of([this] { return StoreText(); });
    m_ui->lbStore_->setText(store.shown);
    m_ui->lbStore_->setHidden(store.IsEmpty());
    if (!store.IsEmpty()) OSTREL_LOG(ostrel::logging::warning) << qAsConst(store.logged);
    // Nothing is cut: headers, names, dates and algorithm names (the window widens within the
    // screen, and the list scrolls sideways beyond it).
    m_styler.KeepTextsWhole({true, true, true, true, true});
    // The form's size suits the Windows dialog font: a larger desktop font gets the room its
    // texts need, so that nothing is drawn over the list.
    setMinimumSize(minimumSize().expandedTo(layout()->totalMinimumSize()));
    // Connected after setModel, because setting a model gives the view a new selection model.
    connect(m_ui->lwReceiverCerts_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CertManagerWidget::UpdateButtonsStatus);
    UpdateButtonsStatus();
    // The owner connects to the signal after this constructor returns.
    QTimer::singleShot(1, this, &CertManagerWidget::EmitCertListChanged);
}

CertManagerWidget::~CertManagerWidget() = default;

QString CertManagerWidget::NoProviderText() const
{
    return tr("Could not find a suitable CSP for encryption, the recipient list can contain only "
              "certificates for which encryption is possible on a single cryptographic");
}

QString CertManagerWidget::StoreText() const
{
    // No store error means no text, even with unread recipients. Example: an error with three
    // unread recipients gives the store problem followed by the note naming 3.
    if (m_storeError == 0) return QString();
    QString text = ostrel::utils::StoreProblemText(QStringLiteral("AddressBook"), m_storeError);
    if (!m_unread.empty())
        text += QLatin1Char(' ') + tr("The saved recipients (%1) are not shown and stay in the settings as they are.")
                                       .arg(m_unread.size());
    return text;
}

const ostrel::utils::CertificateVector& CertManagerWidget::GetCertificates() const { return m_model.Certificates(); }

void CertManagerWidget::SaveCertificates() { ostrel::settings::SetReceiverCerts(m_unread, m_model.Certificates()); }

void CertManagerWidget::SaveOptions()
{
    const bool changeEncCerts = m_ui->cbChangeEncCerts_->checkState() == Qt::Checked;
    const bool arcFiles = m_ui->cbArcFiles_->checkState() == Qt::Checked;
    // Example: a box loaded as checked and still checked writes nothing; unchecked,
    // SetChangeEncCerts(false) is called.
    if (changeEncCerts != m_changeEncCerts) ostrel::settings::SetChangeEncCerts(changeEncCerts);
    if (arcFiles != m_arcFiles) ostrel::settings::SetArcFilesBeforeEncrypt(arcFiles);
}

int CertManagerWidget::SelectedRowCount() const
{
    return m_ui->lwReceiverCerts_->selectionModel()->selectedRows(0).size();
}

QTableView* CertManagerWidget::List() const { return m_ui->lwReceiverCerts_; }

int CertManagerWidget::ListWidthForTexts() const { return m_styler.CompactWidth(); }

void CertManagerWidget::ShrinkListBy(int pixels)
{
    QTableView* list = m_ui->lwReceiverCerts_;
    // Floor: header height plus four default rows plus both frame edges. Example: header 20, rows
    // 22 and frame 1 give 20+88+2=110, so shrinking a minimum of 300 by 500 stops at 110. A
    // negative pixels shrinks nothing.
    const int floor = list->horizontalHeader()->sizeHint().height() + 4 * list->verticalHeader()->defaultSectionSize() +
                      2 * list->frameWidth();
    list->setMinimumHeight(qMax(floor, list->minimumHeight() - qMax(0, pixels)));
    // Invalidated so that totalMinimumSize reflects the table's new minimum; the minimum height
    // restarts from zero so it can fall, while the width is kept.
    layout()->invalidate();
    setMinimumSize(QSize(minimumWidth(), 0).expandedTo(layout()->totalMinimumSize()));
}

// Refresh and the context menu are left unhandled (false); add and remove run the button handlers
// and report them handled.
bool CertManagerWidget::OnRefresh()
{
    return false;
}

bool CertManagerWidget::OnAdd()
{
    on_butAddReceiverCert__clicked();
    return true;
}

bool CertManagerWidget::OnRemove()
{
    on_butDelReceiverCert__clicked();
    return true;
}

bool CertManagerWidget::OnContextMenu(QContextMenuEvent*)
{
    return false;
}

void CertManagerWidget::on_butAddReceiverCert__clicked()
{
    QString problem;
    const ostrel::utils::CertificateVector chosen =
        ostrel::utils::ExecSelectCertDialogEx(this, QStringLiteral("AddressBook"), true, &problem);
    // The dialog may report a problem and still return certificates: the warning is shown and the
    // chosen ones are added anyway.
    if (!problem.isEmpty()) QMessageBox::warning(this, window()->windowTitle(), problem);
    for (const ostrel::utils::CertificatePtr& cert : chosen) {
        if (!cert || cert->GetContext() == nullptr) continue;
        m_model.AddCertificate(cert);
        // A saved recipient that could not be read and is chosen now is shown like the others.
        m_unread.erase(std::remove(m_unread.begin(), m_unread.end(), ostrel::settings::CertIndentFromCert(cert)),
                       m_unread.end());
    }
    // The store line is rewritten because the count of unread recipients may have dropped.
    if (!chosen.empty()) {
        if (m_storeError != 0) m_ui->lbStore_->setText(StoreText());
        EmitCertListChanged();
    }
}

void CertManagerWidget::on_butDelReceiverCert__clicked()
{
    const int count = SelectedRowCount();
    // Nothing is removed without a selection and a Yes; the buttons are refreshed either way.
    if (count > 0 &&
        QMessageBox::question(this, tr("Removing"), ostrel::utils::GetRemoveElementsQuestion(count),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        m_model.RemoveCertificates(m_ui->lwReceiverCerts_->selectionModel()->selectedRows(0));
        EmitCertListChanged();
    }
    UpdateButtonsStatus();
}

void CertManagerWidget::on_butDetailsReceiverCert__clicked()
{
    const QModelIndexList rows = m_ui->lwReceiverCerts_->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // Details are shown for the first selected row only.
    const ostrel::utils::CertificatePtr cert = m_model.CertificateAt(rows.front().row());
    if (cert)
        ostrel::utils::ShowCertDetails(this, cert);
}

void CertManagerWidget::UpdateButtonsStatus()
{
    const bool selected = SelectedRowCount() > 0;
    m_ui->butDelReceiverCert_->setEnabled(selected);
    m_ui->butDetailsReceiverCert_->setEnabled(selected);
}

void CertManagerWidget::EmitCertListChanged()
{
    const bool empty = m_model.Certificates().empty();
    // An empty list counts as found, so it gets the info icon with the prompt text.
    bool found = true;
    if (empty) {
        m_ui->lbDesc_->setText(tr("Set the certificates of recipients list"));
    } else {
        std::string provider;
        // On success, provider holds the local 8-bit name of the one provider serving every
        // recipient; on failure, the warning text and icon are shown.
        found = m_model.FindCommonProvider(provider);
        if (found)
            m_ui->lbDesc_->setText(
                tr("For encryption to be used \"%1\"").arg(QString::fromLocal8Bit(provider.c_str())));
        else
            m_ui->lbDesc_->setText(NoProviderText());
    }
    m_ui->lbIcon_->setPixmap(QPixmap(QString::fromLatin1(found ? kInfoIcon : kWarningIcon)));
    // The rows (and the algorithm of the provider found) may need wider columns now.
    m_styler.Refit();
    // The label and icon are already updated when receivers run.
    emit SignalCertListChanged(empty, found);
}
