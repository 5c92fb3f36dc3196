#include "ui/certmanagerwidget.h"

#include "ui/fileslistmodel.h"
#include "core/ostrelcertindent.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "ui_certmanagerwidget.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

namespace {
const char* const kInfoIcon = ":/images/info_32.png";
const char* const kWarningIcon = ":/images/warning_32.png";
}  // namespace

CertManagerWidget::CertManagerWidget(QWidget* parent)
    : QGroupBox(parent), ui_(new Ui::CertManagerWidget), model_(this)
{
    ui_->setupUi(this);
    // The provider's name comes from the system: shown as it is, never as rich text.
    ui_->lbDesc_->setTextFormat(Qt::PlainText);
    // Room for the longest text, the warning, at the label's narrowest.
    const QRect warning = ui_->lbDesc_->fontMetrics().boundingRect(
        QRect(0, 0, ui_->lbDesc_->minimumWidth(), 0), Qt::TextWordWrap, NoProviderText());
    ui_->lbDesc_->setMinimumHeight(qMax(ui_->lbDesc_->minimumHeight(), warning.height()));
    ui_->cbChangeEncCerts_->setCheckState(ostrel::settings::ChangeEncCerts() ? Qt::Checked : Qt::Unchecked);
    ui_->cbArcFiles_->setCheckState(ostrel::settings::ArcFilesBeforeEncrypt() ? Qt::Checked : Qt::Unchecked);

    QHeaderView* header = ui_->lwReceiverCerts_->horizontalHeader();
    header->setSectionsClickable(false);
    header->setDefaultAlignment(Qt::AlignLeft);
    ui_->lwReceiverCerts_->setTextElideMode(Qt::ElideRight);

    styler_.Attach(ui_->lwReceiverCerts_, {24, 24, 24, 14, 14}, this);
    ui_->lwReceiverCerts_->setItemDelegateForColumn(2, new ostrel::FileLastModifiedDelegate(this));

    ui_->lwReceiverCerts_->setModel(&model_);
    model_.SetCertificates(ostrel::settings::ReceiverCerts());
    // Nothing is cut: headers, names, dates and algorithm names (the window widens within the
    // screen, and the list scrolls sideways beyond it).
    styler_.KeepTextsWhole({true, true, true, true, true});
    // The form's size suits the Windows dialog font: a larger desktop font gets the room its
    // texts need, so that nothing is drawn over the list.
    setMinimumSize(minimumSize().expandedTo(layout()->totalMinimumSize()));
    connect(ui_->lwReceiverCerts_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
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

const ostrel::utils::CertificateVector& CertManagerWidget::GetCertificates() const
{
    return model_.Certificates();
}

void CertManagerWidget::SaveOptions()
{
    ostrel::settings::SetChangeEncCerts(ui_->cbChangeEncCerts_->checkState() == Qt::Checked);
    ostrel::settings::SetArcFilesBeforeEncrypt(ui_->cbArcFiles_->checkState() == Qt::Checked);
}

int CertManagerWidget::SelectedRowCount() const
{
    return ui_->lwReceiverCerts_->selectionModel()->selectedRows(0).size();
}

QTableView* CertManagerWidget::List() const
{
    return ui_->lwReceiverCerts_;
}

int CertManagerWidget::ListWidthForTexts() const
{
    return styler_.CompactWidth();
}

void CertManagerWidget::ShrinkListBy(int pixels)
{
    QTableView* list = ui_->lwReceiverCerts_;
    const int floor = list->horizontalHeader()->sizeHint().height() + 4 * list->verticalHeader()->defaultSectionSize() +
                      2 * list->frameWidth();
    list->setMinimumHeight(qMax(floor, list->minimumHeight() - qMax(0, pixels)));
    layout()->invalidate();
    setMinimumSize(QSize(minimumWidth(), 0).expandedTo(layout()->totalMinimumSize()));
}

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
    const ostrel::utils::CertificateVector chosen =
        ostrel::utils::ExecSelectCertDialogEx(this, QStringLiteral("AddressBook"), true);
    for (const ostrel::utils::CertificatePtr& cert : chosen)
        if (cert && cert->GetContext() != nullptr)
            model_.AddCertificate(cert);
    if (!chosen.empty())
        EmitCertListChanged();
}

void CertManagerWidget::on_butDelReceiverCert__clicked()
{
    const int count = SelectedRowCount();
    if (count > 0 &&
        QMessageBox::question(this, tr("Removing"), ostrel::utils::GetRemoveElementsQuestion(count),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes) {
        model_.RemoveCertificates(ui_->lwReceiverCerts_->selectionModel()->selectedRows(0));
        EmitCertListChanged();
    }
    UpdateButtonsStatus();
}

void CertManagerWidget::on_butDetailsReceiverCert__clicked()
{
    const QModelIndexList rows = ui_->lwReceiverCerts_->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    const ostrel::utils::CertificatePtr cert = model_.CertificateAt(rows.front().row());
    if (cert)
        ostrel::utils::ShowCertDetails(this, cert);
}

void CertManagerWidget::UpdateButtonsStatus()
{
    const bool selected = SelectedRowCount() > 0;
    ui_->butDelReceiverCert_->setEnabled(selected);
    ui_->butDetailsReceiverCert_->setEnabled(selected);
}

void CertManagerWidget::EmitCertListChanged()
{
    const bool empty = model_.Certificates().empty();
    bool found = true;
    if (empty) {
        ui_->lbDesc_->setText(tr("Set the certificates of recipients list"));
    } else {
        std::string provider;
        found = model_.FindCommonProvider(provider);
        if (found)
            ui_->lbDesc_->setText(tr("For encryption to be used \"%1\"").arg(QString::fromLocal8Bit(provider.c_str())));
        else
            ui_->lbDesc_->setText(NoProviderText());
    }
    ui_->lbIcon_->setPixmap(QPixmap(QString::fromLatin1(found ? kInfoIcon : kWarningIcon)));
    // The rows (and the algorithm of the provider found) may need wider columns now.
    styler_.Refit();
    emit SignalCertListChanged(empty, found);
}
