#include "ui/gettspserverurl.h"

#include "core/ostrelerrors.h"
#include "core/ostrelutils.h"
#include "ui_gettspserverurl.h"

#include <kestrum/logging.h>
#include <kestrum/tspclient.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QtConcurrent/QtConcurrentRun>

namespace ostrel {

std::pair<bool, Kestrum::Result> TestTspServerConnection(const std::wstring& url, const std::wstring& proxy,
                                                         std::atomic<bool>* stop) {
    Kestrum::tspserverinfo server;
    server.url = url;
    server.proxy = proxy;
    server.requestCert = true;
    if (stop != nullptr) {
        server.keepWaiting = [](void* context) { return !static_cast<std::atomic<bool>*>(context)->load(); };
        server.waitContext = stop;
    }
    Kestrum::Result result;
    const bool ok = Kestrum::TestTspServer(server, nullptr, &result);
    return std::make_pair(ok, result);
}

GetTspServerUrl::GetTspServerUrl(TspServerSettings* record, QWidget* parent)
    : QDialog(parent),
      m_ui(new Ui::GetTSPServerUrl),
      m_record(record),
      m_watcher(new QFutureWatcher<std::pair<bool, Kestrum::Result>>(this)) {
    m_ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The form's fixed size suits the Windows dialog font; a larger desktop font gets the room
    // it needs.
    setFixedSize(QSize(360, 179).expandedTo(minimumSizeHint()));

    m_ui->leTSPUrl_->setText(m_record->url);
    m_ui->butCheck_->setEnabled(!m_record->url.isEmpty());
    if (m_record->useSystemProxy) {
        m_ui->gbUseProxy_->setChecked(true);
        m_ui->leProxyAddress_->setEnabled(false);
        m_ui->cbUseDefProxy_->setChecked(true);
    } else {
        const bool named = m_record->useProxy && !m_record->proxyUrl.isEmpty();
        m_ui->gbUseProxy_->setChecked(named);
        m_ui->leProxyAddress_->setEnabled(named);
        m_ui->cbUseDefProxy_->setChecked(false);
    }
    m_ui->leProxyAddress_->setText(m_record->proxyUrl);

    connect(m_ui->leTSPUrl_, &QLineEdit::textChanged, this, &GetTspServerUrl::SlotTspUrlChanged);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &GetTspServerUrl::SlotTestFinished);
}

GetTspServerUrl::~GetTspServerUrl()
{
    // Nothing of a running test outlives the dialog: stopped, it ends at its next look at the
    // stop, and its result goes nowhere.
    StopTest();
    m_watcher->disconnect(this);
    m_watcher->waitForFinished();
}

void GetTspServerUrl::done(int result) {
    StopTest();
    QDialog::done(result);
}

void GetTspServerUrl::StopTest() {
    if (m_testStop) *m_testStop = true;
}

void GetTspServerUrl::on_butOk__clicked()
{
    m_record->url = m_ui->leTSPUrl_->text();
    m_record->proxyUrl = m_ui->leProxyAddress_->text();
    const bool group = m_ui->gbUseProxy_->isChecked();
    const bool system = m_ui->cbUseDefProxy_->isChecked();
    m_record->useProxy = group && (system || !m_record->proxyUrl.isEmpty());
    m_record->useSystemProxy = group && system;
    accept();
}

void GetTspServerUrl::on_cbUseDefProxy__clicked(bool)
{
    UpdateProxyAddressState();
}

void GetTspServerUrl::on_gbUseProxy__clicked(bool)
{
    UpdateProxyAddressState();
}

void GetTspServerUrl::UpdateProxyAddressState()
{
    // Unchecking the group disables its contents; the address field follows the check box too.
    m_ui->leProxyAddress_->setEnabled(m_ui->gbUseProxy_->isChecked() && !m_ui->cbUseDefProxy_->isChecked());
}

void GetTspServerUrl::on_butCheck__clicked()
{
    // One test at a time: Check stays unusable until it has ended.
    if (m_watcher->isRunning()) return;
    m_ui->butCheck_->setEnabled(false);
    const std::wstring url = utils::qs2ws(m_ui->leTSPUrl_->text());
    std::wstring proxy;
    if (m_ui->gbUseProxy_->isChecked())
        proxy = m_ui->cbUseDefProxy_->isChecked() ? Kestrum::IEProxy : utils::qs2ws(m_ui->leProxyAddress_->text());
    m_testStop = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> stop = m_testStop;
    m_watcher->setFuture(
        QtConcurrent::run([url, proxy, stop] { return TestTspServerConnection(url, proxy, stop.get()); }));
}

void GetTspServerUrl::SlotTspUrlChanged(const QString& text) {
    m_ui->butCheck_->setEnabled(!text.isEmpty() && !m_watcher->isRunning());
}

void GetTspServerUrl::SlotTestFinished()
{
    // A test stopped by the closing of the dialog has no result to show.
    if (!*m_testStop) ShowTestResult(m_watcher->result());
    // Enabled again, unless the address was emptied meanwhile.
    m_ui->butCheck_->setEnabled(!m_ui->leTSPUrl_->text().isEmpty());
}

void GetTspServerUrl::ShowTestResult(const std::pair<bool, Kestrum::Result>& outcome) {
    if (outcome.first) {
        QMessageBox::information(this, tr("Information"), tr("Connection to the server has successfully tested."),
                                 QMessageBox::Ok);
    } else {
        QString text = tr("Error connecting to server.");
        const QString description = GetResultErrorText(outcome.second);
        if (!description.isEmpty())
            text += QLatin1Char('\n') + QCoreApplication::translate("QObject", "Error description:") +
                    QLatin1Char(' ') + description;
        const QString systemText = GetResultSystemErrorText(outcome.second);
        if (!systemText.isEmpty())
            text += QLatin1Char('\n') + QCoreApplication::translate("QObject", "Last OS error:") +
                    QLatin1Char(' ') + systemText;
        else if (outcome.second.lastError != 0)
            text += QLatin1Char('\n') + QCoreApplication::translate("QObject", "Last OS error:") +
                    QLatin1Char(' ') + QString::number(outcome.second.lastError);
        // The texts come from the server's answer and the system: never read them as rich text.
        QMessageBox box(QMessageBox::Critical, tr("Error"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

}  // namespace ostrel
