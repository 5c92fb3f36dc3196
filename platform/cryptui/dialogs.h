// The two certificate dialogs of the layer. Object names (for tests and style sheets):
// selection: "certList", "prompt", "viewButton", "buttons"; view: "tabs" with the pages
// "generalPage", "detailsPage" and "pathPage", "fieldList", "fieldValue", "pathTree",
// "pathStatus", "pathViewButton".
#pragma once

#include <win32/certstore.h>
#include <win32/cryptui.h>

#include <QDialog>
#include <QVector>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QTreeWidget;

namespace ostrelcryptui {

class Chain;

class SelectCertificateDialog : public QDialog {
public:
    // certs: the contexts listed, referenced by the dialog until it ends.
    SelectCertificateDialog(QWidget* parent, const QString& title, const QString& prompt,
                            const QVector<PCCERT_CONTEXT>& certs, bool multiple);
    ~SelectCertificateDialog() override;

    // The chosen certificates (the dialog's references), in list order.
    QVector<PCCERT_CONTEXT> selected() const;

private:
    void viewCurrent();
    void updateButtons();

    QTreeWidget* list_;
    QVector<PCCERT_CONTEXT> certs_;
};

class ViewCertificateDialog : public QDialog {
public:
    ViewCertificateDialog(QWidget* parent, PCCERT_CONTEXT cert, const QString& title, DWORD flags,
                          const QVector<HCERTSTORE>& extraStores, int startPage);
    ~ViewCertificateDialog() override;

private:
    QWidget* makeGeneralPage();
    QWidget* makeDetailsPage();
    QWidget* makePathPage();

    PCCERT_CONTEXT cert_;
    DWORD flags_;
    QVector<HCERTSTORE> extraStores_;
    std::unique_ptr<Chain> chain_;
};

}  // namespace ostrelcryptui
