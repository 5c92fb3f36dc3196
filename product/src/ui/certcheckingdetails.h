// The outcome of the check of a signer's certificate: valid or not, the text of the check
// result, and the certificate itself.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/checkcertificate.h>

#include <boost/shared_ptr.hpp>

#include <QDialog>

#include <memory>

namespace Ui {
class CertCheckingDetails;
}

namespace ostrel {

class CertCheckingDetails : public QDialog {
    Q_OBJECT

public:
    // certificate may be empty and result null; both must outlive the dialog.
    CertCheckingDetails(QWidget* parent, const boost::shared_ptr<Kestrum::Certificate>& certificate,
                        const Kestrum::CheckCertificate::Result* result);
    ~CertCheckingDetails() override;

private slots:
    void on_butDisplayCert__clicked();

private:
    std::unique_ptr<Ui::CertCheckingDetails> m_ui;
    const boost::shared_ptr<Kestrum::Certificate>& m_certificate;
    const Kestrum::CheckCertificate::Result* m_result;
};

}  // namespace ostrel
