// The signature-check result dialog: every container a verification run examined as a tree
// row, and under each signature file one row per signature with its signer, signing time and
// the states of the signature, the signer's certificate and the time stamp. From a signature
// row the certificate-check and time-stamp details open; "Create report..." writes the HTML
// report.
//
// Rows of type 1 are signature rows: column 0 holds the node id and column 1 the signature's
// index in the node's list (both under Qt::UserRole).
#pragma once

#include "ui/itemviewstyler.h"
#include "report/verifyresulttree.h"

#include <kestrum/certificate.h>
#include <kestrum/checkcertificate.h>
#include <kestrum/signresult.h>

#include <boost/shared_ptr.hpp>

#include <QDialog>
#include <QTreeWidget>

#include <memory>
#include <vector>

namespace Ui {
class SignInfoForm;
}

namespace ostrel {

class SignInfoForm : public QDialog {
    Q_OBJECT

public:
    // The tree must outlive the dialog and stay unchanged while it is open.
    SignInfoForm(QWidget* parent, const tasks::VerifyResultTree* tree);
    ~SignInfoForm() override;

    // The report of the tree: written into the reports folder and handed to the desktop's
    // opener. False when it cannot be written, with the reason in LastReportError(); when the
    // opener then cannot show it, a message says so and where the report was saved.
    bool CreateReport();
    const QString& LastReportError() const { return m_reportError; }

private slots:
    void on_twSigns__itemSelectionChanged();
    void on_butProperties__clicked();
    void on_butTimeStampDetails__clicked();
    void on_butCreateReport__clicked();

private:
    void FillTree(const std::vector<int>& ids, QTreeWidgetItem* parent);
    void FillSignatureRow(QTreeWidgetItem* row, const Kestrum::SignCheckingResult& signature);
    static QString GetContainerDisplayName(const tasks::VerifyResultNode& node);
    // The node of the selected signature row (its index in signatureIndex when not null);
    // null unless a signature row is selected.
    const tasks::VerifyResultNode* GetSelectedNode(int* signatureIndex) const;
    const Kestrum::SignCheckingResult* GetSelectedSignature() const;
    boost::shared_ptr<Kestrum::Certificate> GetSelectedCertificate() const;
    const Kestrum::CheckCertificate::Result* GetSelectedCertCheckResult() const;
    const Kestrum::SignedDataTimeStampInfo* GetSelectedTimeStamp() const;

    std::unique_ptr<Ui::SignInfoForm> m_ui;
    const tasks::VerifyResultTree* m_tree;
    ItemViewStyler<QTreeWidget> m_styler;
    QString m_reportError;
};

}  // namespace ostrel
