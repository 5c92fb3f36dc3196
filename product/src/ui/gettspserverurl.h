// The dialog that edits the address of the RFC 3161 time-stamp server and the way it is reached
// (directly, through the system's proxy settings or through a named proxy), with a connection
// test that sends a real time-stamp request while the dialog stays responsive. The test runs on
// Qt's global thread pool; closing the dialog (OK, Cancel, Escape, its close control) stops it,
// and its result is then never shown.
#pragma once

#include <kestrum/result.h>

#include <QDialog>
#include <QFutureWatcher>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace Ui {
class GetTSPServerUrl;
}

// The time-stamp server settings while a dialog edits them.
struct TspServerSettings {
    QString url;                  // keyTSPServerUrl
    bool useProxy = false;        // keyIsUsingProxyForTSPServer
    bool useSystemProxy = false;  // keyIsUsingDefaultProxyForTSPServer
    QString proxyUrl;             // keyTSPServerProxyUrl
};

namespace ostrel {

// The connection test: asks the server for a time stamp (with the certificate-request flag) and
// returns whether it was granted, with the error record of a failure. proxy: empty for none,
// Kestrum::IEProxy for the system settings, else the proxy's address. Runs on any thread. stop,
// when given, is read while the exchange waits (at least every 50 ms): once it is set, the
// exchange ends as cancelled.
std::pair<bool, Kestrum::Result> TestTspServerConnection(const std::wstring& url, const std::wstring& proxy,
                                                         std::atomic<bool>* stop = nullptr);

class GetTspServerUrl : public QDialog {
    Q_OBJECT

public:
    // record must outlive the dialog; it changes only when the user presses OK.
    GetTspServerUrl(TspServerSettings* record, QWidget* parent);
    // A test still running is stopped and waited for (it ends at its next look at the stop).
    ~GetTspServerUrl() override;

    // Closing stops a running test; its result is dropped.
    void done(int result) override;

private slots:
    void on_butOk__clicked();
    void on_cbUseDefProxy__clicked(bool checked);
    void on_gbUseProxy__clicked(bool checked);
    void on_butCheck__clicked();
    void SlotTspUrlChanged(const QString& text);
    void SlotTestFinished();

private:
    void UpdateProxyAddressState();
    // Stops the running test, if any.
    void StopTest();
    // The test's outcome in a message box over the dialog.
    void ShowTestResult(const std::pair<bool, Kestrum::Result>& outcome);

    std::unique_ptr<Ui::GetTSPServerUrl> m_ui;
    TspServerSettings* m_record;
    QFutureWatcher<std::pair<bool, Kestrum::Result>>* m_watcher;
    // The stop of the latest test, shared with the pool thread that runs it.
    std::shared_ptr<std::atomic<bool>> m_testStop;
};

}  // namespace ostrel
