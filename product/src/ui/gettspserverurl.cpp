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

std::pair<bool, Kestrum::Result> TestTspServerConnection(const std::wstring& url, const std::wstring& proxy)
{
    Kestrum::tspserverinfo server;
    server.url = url;
    server.proxy = proxy;
    server.requestCert = true;
    Kestrum::Result result;
    const bool ok = Kestrum::TestTspServer(server, nullptr, &result);
    return std::make_pair(ok, result);
}

GetTspServerUrl::GetTspServerUrl(TspServerSettings* record, QWidget* parent)
    : QDialog(parent),
      ui_(new Ui::GetTSPServerUrl),
      record_(record),
      watcher_(new QFutureWatcher<std::pair<bool, Kestrum::Result>>(this))
{
    ui_->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The form's fixed size suits the Windows dialog font; a larger desktop font gets the room
    // it needs.
    setFixedSize(QSize(360, 179).expandedTo(minimumSizeHint()));

    ui_->leTSPUrl_->setText(record_->url);
    ui_->butCheck_->setEnabled(!record_->url.isEmpty());
    if (record_->useSystemProxy) {
        ui_->gbUseProxy_->setChecked(true);
        ui_->leProxyAddress_->setEnabled(false);
        ui_->cbUseDefProxy_->setChecked(true);
    } else {
        const bool named = record_->useProxy && !record_->proxyUrl.isEmpty();
        ui_->gbUseProxy_->setChecked(named);
        ui_->leProxyAddress_->setEnabled(named);
        ui_->cbUseDefProxy_->setChecked(false);
    }
    ui_->leProxyAddress_->setText(record_->proxyUrl);

    connect(ui_->leTSPUrl_, &QLineEdit::textChanged, this, &GetTspServerUrl::SlotTspUrlChanged);
    connect(watcher_, &QFutureWatcherBase::finished, this, &GetTspServerUrl::SlotTestFinished);
}

GetTspServerUrl::~GetTspServerUrl()
{
    // The watcher only drops its connection to a running test: the test owns copies of its
    // arguments and ends on its pool thread.
    watcher_->disconnect(this);
}

void GetTspServerUrl::on_butOk__clicked()
{
    record_->url = ui_->leTSPUrl_->text();
    record_->proxyUrl = ui_->leProxyAddress_->text();
    const bool group = ui_->gbUseProxy_->isChecked();
    const bool system = ui_->cbUseDefProxy_->isChecked();
    record_->useProxy = group && (system || !record_->proxyUrl.isEmpty());
    record_->useSystemProxy = group && system;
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
    ui_->leProxyAddress_->setEnabled(ui_->gbUseProxy_->isChecked() && !ui_->cbUseDefProxy_->isChecked());
}

void GetTspServerUrl::on_butCheck__clicked()
{
    ui_->butCheck_->setEnabled(false);
    const std::wstring url = utils::qs2ws(ui_->leTSPUrl_->text());
    std::wstring proxy;
    if (ui_->gbUseProxy_->isChecked())
        proxy = ui_->cbUseDefProxy_->isChecked() ? Kestrum::IEProxy : utils::qs2ws(ui_->leProxyAddress_->text());
    watcher_->setFuture(QtConcurrent::run(&TestTspServerConnection, url, proxy));
}

void GetTspServerUrl::SlotTspUrlChanged(const QString& text)
{
    ui_->butCheck_->setEnabled(!text.isEmpty());
}

void GetTspServerUrl::SlotTestFinished()
{
    const std::pair<bool, Kestrum::Result> outcome = watcher_->result();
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
    // Enabled again, unless the address was emptied meanwhile.
    ui_->butCheck_->setEnabled(!ui_->leTSPUrl_->text().isEmpty());
}

}  // namespace ostrel
