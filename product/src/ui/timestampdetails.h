// The details of one signature's RFC 3161 time stamp: whether it verified, its time, the
// time-stamping authority, the policy and the hash algorithm, and the authority's certificate.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/signresult.h>

#include <boost/shared_ptr.hpp>

#include <QDialog>

#include <memory>

namespace Ui {
class TimeStampDetails;
}

namespace ostrel {

class TimeStampDetails : public QDialog {
    Q_OBJECT

public:
    // info may be null: the fields then stay empty. It must outlive the dialog. A token that was
    // not checked (checked false: its signature did not verify) is shown as such, without a time
    // or a mark of success.
    TimeStampDetails(QWidget* parent, const Kestrum::SignedDataTimeStampInfo* info, bool checked = true);
    ~TimeStampDetails() override;

    // The text of a time-stamp status; empty for a status without one.
    static QString GetStatusText(int status);
    // The authority's certificate carried in the token; null when there is none or it does not
    // decode.
    boost::shared_ptr<Kestrum::Certificate> GetTsaCertificate() const;

private slots:
    void on_butTSACert__clicked();

private:
    void FitTexts();

    std::unique_ptr<Ui::TimeStampDetails> m_ui;
    const Kestrum::SignedDataTimeStampInfo* m_info;
};

}  // namespace ostrel
