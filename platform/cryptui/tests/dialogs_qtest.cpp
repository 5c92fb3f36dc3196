// The certificate dialogs, driven offscreen: selection from "My" (one) and "AddressBook"
// (several), cancelling, sorting, and the three pages of the view with the chain's trust status.
// With $OSTREL_SHOT_DIR set, every dialog and page is saved there as a PNG.
#include <pki.h>

#include <win32/certstore.h>
#include <win32/cryptui.h>
#include <win32/errors.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <ostrel/dialogkit.h>
#include <QTreeWidget>

#include <functional>

namespace {

using ostreltest::OnModalDialog;

// QVERIFY inside a helper returns only from this helper, so a failed save marks the test failed
// while the caller goes on to press its buttons and close the dialog.
void Shot(QWidget* w, const QString& name) { QVERIFY(ostreltest::SaveShot(w, name)); }

// The dialog over one display store.
CRYPTUI_SELECTCERTIFICATE_STRUCTW Selection(HCERTSTORE* store) {
    // Zero-initialising leaves every field not set below (flags, selected store, title) null or
    // zero. dwSize is set to the structure's own size, as badArgumentsAreRefused also does.
    CRYPTUI_SELECTCERTIFICATE_STRUCTW sel = {};
    sel.dwSize = sizeof sel;
    sel.cDisplayStores = 1;
    // Points at the caller's handle variable itself, so that variable must stay alive until the
    // selection call returns. Each test passes the address of a local opened in the same scope.
    sel.rghDisplayStores = store;
    return sel;
}

QString Subject(PCCERT_CONTEXT cert) {
    // The buffer is zeroed, so if nothing is written the result is an empty string. Names longer
    // than 255 characters are cut to fit the 256-character buffer.
    wchar_t text[256] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 256);
    return QString::fromWCharArray(text);
}

QTreeWidgetItem* ItemNamed(QTreeWidget* tree, const QString& text) {
    // MatchRecursive also searches child rows, which pathTree needs because the leaf certificate
    // sits under its issuer. When several rows match exactly in column 0, the first one found is
    // returned.
    const QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive, 0);
    return found.isEmpty() ? nullptr : found.front();
}

void Press(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    QDialogButtonBox* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    // If the box or button is missing, the check returns from Press before the click, so a null
    // button is never dereferenced.
    QVERIFY(box != nullptr && box->button(which) != nullptr);
    box->button(which)->click();
}

// Passing the previous context to CertEnumCertificatesInStore frees it. A matching context is
// returned without being freed, so the caller must release it, as View and
// multipleSelectionFillsTheStore do. On no match the loop ends with every context released.
PCCERT_CONTEXT FindBySubject(HCERTSTORE store, const QString& subject) {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c))
        if (Subject(c) == subject) return c;
    return nullptr;
}

// Opens the view of a certificate of "My" and runs check on the dialog.
void View(const QString& subject, DWORD flags, std::function<void(QDialog*)> check) {
    HCERTSTORE my = CertOpenSystemStoreW(0, L"My");
    QVERIFY(my != nullptr);
    PCCERT_CONTEXT cert = FindBySubject(my, subject);
    QVERIFY(cert != nullptr);
    CRYPTUI_VIEWCERTIFICATE_STRUCTA info = {};
    info.dwSize = sizeof info;
    info.dwFlags = flags;
    info.pCertContext = cert;
    // The flag proves the dialog was really shown. Without it, a view call that returned without a
    // modal window would pass while check never ran.
    bool ran = false;
    // The handler must be registered before the call, because CryptUIDlgViewCertificateA blocks in
    // the dialog's modal loop. Accepting the dialog is what lets that call return.
    OnModalDialog([&](QDialog* dialog) {
        check(dialog);
        ran = true;
        dialog->accept();
    });
    // It starts as TRUE so that the later FALSE shows the call wrote the value rather than leaving
    // it untouched.
    BOOL changed = TRUE;
    QVERIFY(CryptUIDlgViewCertificateA(&info, &changed));
    QVERIFY(ran);
    QCOMPARE(changed, FALSE);
    CertFreeCertificateContext(cert);
    CertCloseStore(my, 0);
}

QString Status(QDialog* dialog, const QString& subject) {
    QTreeWidget* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("pathTree"));
    QTreeWidgetItem* item = tree != nullptr ? ItemNamed(tree, subject) : nullptr;
    // The marker string makes a missing tree or element fail the QCOMPARE with readable text
    // instead of crashing.
    if (item == nullptr) return QStringLiteral("<no element>");
    // Making the element current is what fills pathStatus with that element's trust text. Nothing
    // here checks pathStatus for null.
    tree->setCurrentItem(item);
    return dialog->findChild<QPlainTextEdit*>(QStringLiteral("pathStatus"))->toPlainText();
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const kestrumtest::Pki& pki = kestrumtest::Pki::Get();
        // If initTestCase fails, QTest runs none of the test functions, so a missing PKI is
        // reported once with its problem text.
        QVERIFY2(pki.Ready(), pki.Problem().c_str());
    }

    void singleSelectionReturnsTheChosenCertificate() {
        HCERTSTORE my = CertOpenSystemStoreW(0, L"My");
        QVERIFY(my != nullptr);
        CRYPTUI_SELECTCERTIFICATE_STRUCTW sel = Selection(&my);
        OnModalDialog([](QDialog* dialog) {
            QTreeWidget* list = dialog->findChild<QTreeWidget*>(QStringLiteral("certList"));
            QVERIFY(list != nullptr);
            // Column 0 is the subject, 1 the issuer, 2 the expiry header checked here, and 3 the
            // friendly name (see multipleSelectionFillsTheStore).
            QCOMPARE(list->columnCount(), 4);
            QCOMPARE(list->headerItem()->text(2), QString::fromUtf8("Действителен по"));
            QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
            QTreeWidgetItem* signer = ItemNamed(list, QStringLiteral("Test Signer"));
            QVERIFY(signer != nullptr);
            QCOMPARE(signer->text(1), QStringLiteral("Kestrum Test GOST CA"));
            // In single selection the current item is the selected row, and that row is the
            // certificate OK returns.
            list->setCurrentItem(signer);
            Shot(dialog, QStringLiteral("select_single.png"));
            Press(dialog, QDialogButtonBox::Ok);
        });
        // The returned context belongs to the caller and is freed below.
        PCCERT_CONTEXT chosen = CryptUIDlgSelectCertificateW(&sel);
        QVERIFY(chosen != nullptr);
        QCOMPARE(Subject(chosen), QStringLiteral("Test Signer"));
        CertFreeCertificateContext(chosen);

        // The same structure is reused. Cancelling returns null and leaves ERROR_CANCELLED as the
        // last error.
        OnModalDialog([](QDialog* dialog) { Press(dialog, QDialogButtonBox::Cancel); });
        QVERIFY(CryptUIDlgSelectCertificateW(&sel) == nullptr);
        QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
        CertCloseStore(my, 0);
    }

    void listSortsByEveryColumn() {
        HCERTSTORE my = CertOpenSystemStoreW(0, L"My");
        CRYPTUI_SELECTCERTIFICATE_STRUCTW sel = Selection(&my);
        OnModalDialog([](QDialog* dialog) {
            QTreeWidget* list = dialog->findChild<QTreeWidget*>(QStringLiteral("certList"));
            // At least ten rows make the first and last positions after sorting meaningful.
            QVERIFY(list->topLevelItemCount() >= 10);
            list->sortByColumn(2, Qt::AscendingOrder);
            // By date, not by the text: the expired certificate first, the one not yet valid last.
            QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Test Expired"));
            QCOMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->text(0), QStringLiteral("Test Not Yet Valid"));
            list->sortByColumn(0, Qt::DescendingOrder);
            // Each neighbouring pair must be non-increasing in locale order. Starting at 1 makes
            // lists of zero or one row pass trivially.
            for (int i = 1; i < list->topLevelItemCount(); ++i)
                QVERIFY(list->topLevelItem(i - 1)->text(0).localeAwareCompare(list->topLevelItem(i)->text(0)) >= 0);
            Press(dialog, QDialogButtonBox::Cancel);
        });
        QVERIFY(CryptUIDlgSelectCertificateW(&sel) == nullptr);
        CertCloseStore(my, 0);
    }

    void multipleSelectionFillsTheStore() {
        HCERTSTORE book = CertOpenSystemStoreW(0, L"AddressBook");
        QVERIFY(book != nullptr);
        // A friendly name shows in its column.
        PCCERT_CONTEXT two = FindBySubject(book, QStringLiteral("Test Recipient Two"));
        QVERIFY(two != nullptr);
        // sizeof counts the terminating wide null, so the blob carries the terminator with the
        // name.
        const wchar_t friendly[] = L"Второй получатель";
        CRYPT_DATA_BLOB blob = {sizeof friendly, reinterpret_cast<BYTE*>(const_cast<wchar_t*>(friendly))};
        // INHIBIT_PERSIST sets the property on the context without saving it to the store, so
        // later runs do not see it.
        QVERIFY(CertSetCertificateContextProperty(two, CERT_FRIENDLY_NAME_PROP_ID, CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG,
                                                  &blob));
        // A fresh memory store starts empty, so whatever it holds afterwards came from the dialog.
        HCERTSTORE chosen = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        CRYPTUI_SELECTCERTIFICATE_STRUCTW sel = Selection(&book);
        // In multiselect mode the choices go into hSelectedCertStore. The call returns null with
        // last error 0 on OK, unlike the ERROR_CANCELLED left by Cancel.
        sel.dwFlags = CRYPTUI_SELECTCERT_MULTISELECT;
        sel.hSelectedCertStore = chosen;
        OnModalDialog([](QDialog* dialog) {
            QTreeWidget* list = dialog->findChild<QTreeWidget*>(QStringLiteral("certList"));
            QCOMPARE(list->topLevelItemCount(), 3);
            QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
            QCOMPARE(ItemNamed(list, QStringLiteral("Test Recipient Two"))->text(3),
                     QString::fromUtf8("Второй получатель"));
            // Clearing first keeps any row the dialog preselected out of the result, so exactly
            // two rows are chosen.
            list->clearSelection();
            ItemNamed(list, QStringLiteral("Test Recipient"))->setSelected(true);
            ItemNamed(list, QStringLiteral("Test Recipient Two"))->setSelected(true);
            Shot(dialog, QStringLiteral("select_multiple.png"));
            Press(dialog, QDialogButtonBox::Ok);
        });
        QVERIFY(CryptUIDlgSelectCertificateW(&sel) == nullptr);
        QCOMPARE(GetLastError(), 0u);
        QStringList names;
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(chosen, nullptr); c != nullptr;
             c = CertEnumCertificatesInStore(chosen, c))
            names << Subject(c);
        // Sorting removes any dependence on the store's enumeration order.
        names.sort();
        QCOMPARE(names, QStringList({QStringLiteral("Test Recipient"), QStringLiteral("Test Recipient Two")}));

        // Cancelling adds nothing.
        HCERTSTORE none = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        sel.hSelectedCertStore = none;
        OnModalDialog([](QDialog* dialog) {
            // Selecting every row before Cancel shows that Cancel discards a selection rather than
            // an empty one.
            dialog->findChild<QTreeWidget*>(QStringLiteral("certList"))->selectAll();
            Press(dialog, QDialogButtonBox::Cancel);
        });
        QVERIFY(CryptUIDlgSelectCertificateW(&sel) == nullptr);
        QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
        QVERIFY(CertEnumCertificatesInStore(none, nullptr) == nullptr);

        // Released only after both dialogs, since its friendly name had to show in the first.
        CertFreeCertificateContext(two);
        CertCloseStore(none, 0);
        CertCloseStore(chosen, 0);
        CertCloseStore(book, 0);
    }

    void viewShowsGeneralDetailsAndPath() {
        View(QStringLiteral("Test Signer"), CRYPTUI_ENABLE_REVOCATION_CHECKING, [](QDialog* dialog) {
            QTabWidget* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabs"));
            // Three tabs, whose order matches the screenshot names below: general, details, path.
            QCOMPARE(tabs->count(), 3);
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("issuedTo"))->text(), QStringLiteral("Test Signer"));
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("issuedBy"))->text(),
                     QStringLiteral("Kestrum Test GOST CA"));
            QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("privateKey")) != nullptr);
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("generalStatus"))->text(),
                     QString::fromUtf8("Этот сертификат действителен."));

            QTreeWidget* fields = dialog->findChild<QTreeWidget*>(QStringLiteral("fieldList"));
            // Column 1 holds the short value. Making a row current fills fieldValue with its full
            // text.
            QCOMPARE(ItemNamed(fields, QString::fromUtf8("Серийный номер"))->text(1), QStringLiteral("01 02"));
            QCOMPARE(ItemNamed(fields, QString::fromUtf8("Алгоритм подписи"))->text(1),
                     QStringLiteral("GOST R 34.11-94/34.10-2001"));
            QTreeWidgetItem* usage = ItemNamed(fields, QString::fromUtf8("Использование ключа"));
            QVERIFY(usage != nullptr);
            QCOMPARE(usage->text(1), QString::fromUtf8("Цифровая подпись, Неотрекаемость (c0)"));
            QVERIFY(ItemNamed(fields, QString::fromUtf8("Идентификатор ключа субъекта")) != nullptr);
            fields->setCurrentItem(usage);
            const QString full = dialog->findChild<QPlainTextEdit*>(QStringLiteral("fieldValue"))->toPlainText();
            QVERIFY2(full.contains(QString::fromUtf8("Критическое расширение")), qPrintable(full));
            QVERIFY2(full.contains(QStringLiteral("03 02 06 C0")), qPrintable(full));  // the raw value
            // The subject row is left current, so the details screenshot shows that field
            // selected.
            fields->setCurrentItem(ItemNamed(fields, QString::fromUtf8("Субъект")));

            QTreeWidget* path = dialog->findChild<QTreeWidget*>(QStringLiteral("pathTree"));
            // One root, the CA, with the signer as its child, which is why ItemNamed searches
            // recursively.
            QCOMPARE(path->topLevelItemCount(), 1);
            QCOMPARE(path->topLevelItem(0)->text(0), QStringLiteral("Kestrum Test GOST CA"));
            QCOMPARE(path->topLevelItem(0)->child(0)->text(0), QStringLiteral("Test Signer"));
            QCOMPARE(Status(dialog, QStringLiteral("Test Signer")), QString::fromUtf8("Этот сертификат действителен."));

            const char* names[] = {"view_general.png", "view_details.png", "view_path.png"};
            // names has three entries. The count check at the top keeps the index within that
            // array.
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setCurrentIndex(i);
                Shot(dialog, QLatin1String(names[i]));
            }
        });
    }

    void viewShowsTheTrustStatusOfEachElement() {
        // With revocation checking on, the revoked leaf fails on both the general page and its
        // path element, while its issuer still shows as valid.
        View(QStringLiteral("Test Revoked"), CRYPTUI_ENABLE_REVOCATION_CHECKING, [](QDialog* dialog) {
            QTabWidget* tabs = dialog->findChild<QTabWidget*>(QStringLiteral("tabs"));
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("generalStatus"))->text(),
                     QString::fromUtf8("Сертификат отозван его издателем."));
            QCOMPARE(Status(dialog, QStringLiteral("Kestrum Test GOST CA")),
                     QString::fromUtf8("Этот сертификат действителен."));
            QCOMPARE(Status(dialog, QStringLiteral("Test Revoked")), QString::fromUtf8("Сертификат отозван его издателем."));
            tabs->setCurrentIndex(0);
            Shot(dialog, QStringLiteral("view_revoked_general.png"));
            tabs->setCurrentIndex(2);
            Shot(dialog, QStringLiteral("view_revoked_path.png"));
        });
        // Without revocation checking the same certificate shows no trouble.
        View(QStringLiteral("Test Revoked"), 0, [](QDialog* dialog) {
            QCOMPARE(Status(dialog, QStringLiteral("Test Revoked")), QString::fromUtf8("Этот сертификат действителен."));
        });
        // Expiry is reported per element whether or not revocation checking is enabled.
        View(QStringLiteral("Test Expired"), CRYPTUI_ENABLE_REVOCATION_CHECKING, [](QDialog* dialog) {
            QCOMPARE(Status(dialog, QStringLiteral("Test Expired")),
                     QString::fromUtf8("Срок действия сертификата истек или еще не наступил."));
        });
    }

    void badArgumentsAreRefused() {
        // A null structure, a selection with no display store and a view with no certificate each
        // fail and leave E_INVALIDARG as the last error.
        QVERIFY(CryptUIDlgSelectCertificateW(nullptr) == nullptr);
        QCOMPARE(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
        CRYPTUI_SELECTCERTIFICATE_STRUCTW sel = {};
        sel.dwSize = sizeof sel;
        QVERIFY(CryptUIDlgSelectCertificateW(&sel) == nullptr);  // no display store
        QCOMPARE(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
        CRYPTUI_VIEWCERTIFICATE_STRUCTA view = {};
        view.dwSize = sizeof view;
        QCOMPARE(CryptUIDlgViewCertificateA(&view, nullptr), FALSE);  // no certificate
        QCOMPARE(GetLastError(), static_cast<DWORD>(E_INVALIDARG));
    }
};

// QTEST_MAIN builds the application object and runs the private slots in order, initTestCase
// first. The moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(DialogsTest)
#include "dialogs_qtest.moc"
