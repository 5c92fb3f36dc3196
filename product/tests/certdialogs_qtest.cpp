// The certificate utilities that talk to the user: the validity question before an operation,
// the system dialogs that choose certificates from "My" and "AddressBook" and the one that shows
// a certificate over its parent window. With $OSTREL_SHOT_DIR set, the question is saved there.
#include "core/ostrelutils_cert.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "../../kestrum/tests/support/pki.h"

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <ostrel/dialogkit.h>
#include <QTreeWidget>

#include <functional>

namespace {

using ostrel::utils::CertificatePtr;
using ostrel::utils::CertificateVector;

// Turns UTF-8 source literals into QString, so the Russian expected texts can be compared with the
// translated texts the utilities produce.
QString Ru(const char* text) { return QString::fromUtf8(text); }

// Builds a shared certificate from the DER bytes that the test PKI holds under the given name. It
// relies on the PKI being ready, which initTestCase checks before any case uses it.
CertificatePtr Cert(const std::string& name) {
    return boost::make_shared<Kestrum::Certificate>(
        Kestrum::Certificate::CreateCertFromByteArray(kestrumtest::Pki::Get().Der(name)));
}

using ostreltest::OnModalDialog;

// A failing QVERIFY in a helper returns only from the helper, so a failed shot is recorded while
// the calling case goes on.
void Shot(QWidget* w, const QString& name) { QVERIFY(ostreltest::SaveShot(w, name)); }

// Chooses the named certificates in the selection dialog and presses OK (none: Cancel).
void Choose(const QStringList& subjects) {
    // The handler is registered before the blocking selection call that opens the dialog, so each
    // Choose below pairs with the one Exec call that follows it.
    OnModalDialog([subjects](QDialog* dialog) {
        // The list and the button box are found by object name; if either name changes in the
        // dialog, the lookup gives null and the QVERIFY fails.
        QTreeWidget* list = dialog->findChild<QTreeWidget*>(QStringLiteral("certList"));
        QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
        QVERIFY(list != nullptr && buttons != nullptr);
        if (subjects.isEmpty()) {
            buttons->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        // Drops any preselected rows, so that the result holds only the subjects named here.
        list->clearSelection();
        for (const QString& subject : subjects) {
            // Matches the whole subject text in the first column, and only the first matching row
            // is selected.
            const QList<QTreeWidgetItem*> found = list->findItems(subject, Qt::MatchExactly, 0);
            QVERIFY(!found.isEmpty());
            found.front()->setSelected(true);
        }
        buttons->button(QDialogButtonBox::Ok)->click();
    });
}

// Sorted so that the comparison does not depend on the order the dialog returns. QStringList::sort
// compares case-sensitively by code unit, so "Test RSA Recipient" comes before "Test Recipient":
// 'S' (0x53) is below 'e' (0x65).
QStringList Subjects(const CertificateVector& certs) {
    QStringList out;
    for (const CertificatePtr& c : certs) out << ostrel::utils::GetCertSubjectName(c);
    out.sort();
    return out;
}

}  // namespace

class CertDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(ostreltest::InstallRussianTranslations(true));
        // An overwrite flag of 0 keeps a KESTRUM_TEST_PKI that the environment already sets;
        // otherwise the variable points at the test-pki folder relative to the program directory.
        setenv("KESTRUM_TEST_PKI", (kestrumtest::ProgramDir() + "/../kestrum/test-pki").c_str(), 0);
        const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
        // Every later case reads its certificates from this PKI, so an unready PKI fails here with
        // the PKI's own problem text.
        QVERIFY2(pki.Ready(), pki.Problem().c_str());
    }

    void noProblemsNoQuestion() {
        // A question would be answered (and noticed) by the guard, which ends with the test.
        bool asked = false;
        // Polls every 20 ms for an active modal widget. Closing that widget lets a blocked check
        // call return, and the flag records that a question was shown.
        QTimer guard;
        connect(&guard, &QTimer::timeout, [&asked] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                asked = true;
                modal->close();
            }
        });
        guard.start(20);
        // First no signer and no recipients, then a signer and a recipient without problems;
        // neither call may ask.
        QVERIFY(ostrel::utils::CheckCertsAndAskToContinue(CertificatePtr(), CertificateVector(), nullptr));
        QVERIFY(ostrel::utils::CheckCertsAndAskToContinue(Cert("signer"), {Cert("recipient")}, nullptr));
        // Lets the guard fire several times before the flag is read.
        QTest::qWait(100);
        QVERIFY(!asked);
    }

    void problemsAreListedAndTheAnswerCounts() {
        const QString expected =
            Ru("При проверке сертификатов сделаны следующие замечания:\n\n"
               "- сертификат шифрования 'Test Wrong Usage' недействителен ( Недопустимое использование сертификата. ).\n"
               "\nПродолжить?");
        // The same question is answered once with Yes and once with No. Yes must make the call
        // return true, and No must make it return false.
        for (QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
            QString text, title;
            // answer is captured by value because it changes between iterations; text and title
            // are captured by reference so they can be read after the call.
            OnModalDialog([&, answer](QDialog* dialog) {
                QMessageBox* box = qobject_cast<QMessageBox*>(dialog);
                QVERIFY(box != nullptr);
                text = box->text();
                title = box->windowTitle();
                QVERIFY(box->button(QMessageBox::Yes) != nullptr && box->button(QMessageBox::No) != nullptr);
                box->button(answer)->click();
            });
            const bool goOn =
                ostrel::utils::CheckCertsAndAskToContinue(CertificatePtr(), {Cert("recipient"), Cert("wrongusage")}, nullptr);
            QCOMPARE(goOn, answer == QMessageBox::Yes);
            QCOMPARE(title, Ru("Запрос на продолжение"));
            QCOMPARE(text, expected);
        }
        // Signing and encryption comments together, one line each, the last one ending the list.
        QString text;
        OnModalDialog([&text](QDialog* dialog) {
            text = qobject_cast<QMessageBox*>(dialog)->text();
            Shot(dialog, QStringLiteral("question.png"));
            qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::No)->click();
        });
        // An expired signer and a wrong-usage recipient give two lines: the signing remark first,
        // ending with ';', then the encryption remark. Answering No makes the call return false.
        QVERIFY(!ostrel::utils::CheckCertsAndAskToContinue(Cert("expired"), {Cert("wrongusage")}, nullptr));
        QVERIFY2(text.contains(Ru("- сертификат подписи 'Test Expired' недействителен ( Срок действия сертификата или "
                                  "закрытого ключа истек или еще не наступил. );\n- сертификат шифрования")),
                 qPrintable(text));
    }

    void selectionOverMyAndAddressBook() {
        // Choose with no subjects presses Cancel, and a cancelled selection returns an empty
        // vector.
        Choose({QStringLiteral("Test Signer")});
        QCOMPARE(Subjects(ostrel::utils::ExecSelectCertDialogEx(nullptr, QStringLiteral("My"), false)),
                 QStringList({QStringLiteral("Test Signer")}));
        Choose({});
        QVERIFY(ostrel::utils::ExecSelectCertDialogEx(nullptr, QStringLiteral("My"), false).empty());

        // Two rows are selected in the address book, and both come back.
        Choose({QStringLiteral("Test Recipient"), QStringLiteral("Test RSA Recipient")});
        QCOMPARE(Subjects(ostrel::utils::ExecSelectCertDialogEx(nullptr, QStringLiteral("AddressBook"), true)),
                 QStringList({QStringLiteral("Test RSA Recipient"), QStringLiteral("Test Recipient")}));
        Choose({});
        QVERIFY(ostrel::utils::ExecSelectCertDialogEx(nullptr, QStringLiteral("AddressBook"), true).empty());
    }

    void dialogsOpenOverTheirParent() {
        // The parent must be shown and exposed, within kPatienceMs, before it can own a modal
        // dialog.
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, ostreltest::kPatienceMs));
        QWidget* owner = nullptr;
        OnModalDialog([&owner](QDialog* dialog) {
            owner = dialog->parentWidget();
            // Rejecting the dialog lets the blocking Exec call return.
            dialog->reject();
        });
        ostrel::utils::ExecSelectCertDialogEx(&window, QStringLiteral("My"), false);
        QCOMPARE(owner, &window);

        owner = nullptr;
        OnModalDialog([&owner](QDialog* dialog) {
            owner = dialog->parentWidget();
            dialog->accept();
        });
        // The details view is checked the same way; accept closes it.
        ostrel::utils::ShowCertDetails(&window, Cert("signer"));
        QCOMPARE(owner, &window);
    }
};

// QTEST_MAIN creates the QApplication that the dialogs need and runs the private slots in
// declaration order.
QTEST_MAIN(CertDialogsTest)
#include "certdialogs_qtest.moc"
