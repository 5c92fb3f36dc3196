// The windows the core library shows through the dialog library, driven offscreen: the
// provider's PIN window (wrong PIN, right PIN, Cancel, a question from a worker thread, the
// certificate's subject) and MessageBoxW. With $OSTREL_SHOT_DIR set, the windows are saved there.
#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/cryptui.h>
#include <win32/errors.h>
#include <win32/resources.h>
#include <win32/windowhooks.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <ostrel/dialogkit.h>
#include <ostrel/testkit.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using ostreltest::OnModalDialog;

std::string ToolPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/ostrel-certtool";
}

// What one PIN window showed and was answered with.
struct Seen {
    QString title, container, subject, pin;
    bool wrongShown = false, subjectShown = false, masked = false, okEnabledWhenEmpty = true;
    bool onGuiThread = false;
};

// Answers the next PIN window: types pin and presses OK, or presses Cancel when pin is null;
// then runs next (which may wait for the next window).
void AnswerPinWindow(const char* pin, Seen* seen, const QString& shot = QString(),
                     std::function<void()> next = nullptr) {
    OnModalDialog([=](QDialog* dialog) {
        seen->title = dialog->windowTitle();
        seen->container = dialog->findChild<QLabel*>(QStringLiteral("containerName"))->text();
        QLabel* subject = dialog->findChild<QLabel*>(QStringLiteral("subjectName"));
        seen->subject = subject->text();
        seen->subjectShown = subject->isVisible();
        seen->wrongShown = dialog->findChild<QLabel*>(QStringLiteral("wrongPin"))->isVisible();
        seen->onGuiThread = QThread::currentThread() == qApp->thread();
        QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("pinEdit"));
        seen->masked = edit->echoMode() == QLineEdit::Password;
        QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
        seen->okEnabledWhenEmpty = buttons->button(QDialogButtonBox::Ok)->isEnabled();
        if (pin == nullptr) {
            if (!shot.isEmpty()) ostreltest::SaveShot(dialog, shot);
            buttons->button(QDialogButtonBox::Cancel)->click();
            if (next) next();
            return;
        }
        QTest::keyClicks(edit, QString::fromUtf8(pin));
        seen->pin = edit->text();
        if (!shot.isEmpty()) ostreltest::SaveShot(dialog, shot);
        buttons->button(QDialogButtonBox::Ok)->click();
        if (next) next();
    });
}

// Opens the container by name (not silently) and asks for its signature key: 0 or the error.
DWORD UseKey(const char* container) {
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, container, nullptr, 75, 0)) return GetLastError();
    HCRYPTKEY key = 0;
    const DWORD result = CryptGetUserKey(prov, AT_KEYEXCHANGE, &key) ? 0 : GetLastError();
    if (key != 0) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    return result;
}

}  // namespace

class PinWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ostreltest::TempDir> root_;

    void MakeContainer(const std::string& name, const std::string& subject = std::string(),
                       const std::string& pin = "1234") {
        const std::string tool = ostreltest::Quote(ToolPath());
        std::string out;
        QCOMPARE(ostreltest::Shell("PIN=" + ostreltest::Quote(pin) + " " + tool + " create-key " +
                                       ostreltest::Quote(name) + " --pin env:PIN",
                                   &out),
                 0);
        if (!subject.empty())
            QCOMPARE(ostreltest::Shell("PIN=1234 " + tool + " make-cert " + ostreltest::Quote(name) + " --subject " +
                                           ostreltest::Quote(subject) + " --pin env:PIN",
                                       &out),
                     0);
    }

private slots:
    void initTestCase() {
        // Containers of the tests need not resist guessing: a quick key derivation.
        setenv("OSTREL_TEST_PIN_ITERATIONS", "1000", 1);
        // Linking the dialog library registers nothing (a linker may drop a library of which no
        // symbol is used, so a registration at load would hold in some builds only); the program
        // installs the windows.
        QVERIFY(PlatformGetWindowHooks().pinPrompt == nullptr);
        QVERIFY(PlatformGetWindowHooks().messageBox == nullptr);
        QVERIFY(CryptUIInstallWindowHooks());
        QVERIFY(PlatformGetWindowHooks().pinPrompt != nullptr);
        QVERIFY(PlatformGetWindowHooks().messageBox != nullptr);
    }

    void init() {
        root_.reset(new ostreltest::TempDir("ostrel-pinwindow"));
        setenv("OSTREL_CRYPT_ROOT", root_->Path().c_str(), 1);
        PlatformForgetPins();
    }

    void cleanup() {
        PlatformForgetPins();
        unsetenv("OSTREL_CRYPT_ROOT");
        root_.reset();
    }

    void aWrongPinSaysSoAndAsksAgain() {
        MakeContainer("ключи-отдела");
        Seen first, second;
        AnswerPinWindow("0000", &first, QStringLiteral("pin-first.png"),
                        [&] { AnswerPinWindow("1234", &second, QStringLiteral("pin-wrong.png")); });
        QCOMPARE(UseKey("ключи-отдела"), 0u);
        QCOMPARE(first.title, QString::fromUtf8("Ввод PIN-кода"));
        QCOMPARE(first.container, QString::fromUtf8("ключи-отдела"));
        QVERIFY(!first.subjectShown);
        QVERIFY(!first.wrongShown);
        QVERIFY(first.masked);
        QVERIFY(!first.okEnabledWhenEmpty);
        QCOMPARE(first.pin, QStringLiteral("0000"));
        QVERIFY(second.wrongShown);
        // Kept for the container: no window the next time.
        QCOMPARE(UseKey("ключи-отдела"), 0u);
    }

    void cancelFailsAsACancelledPinEntry() {
        MakeContainer("cancelled");
        Seen seen;
        AnswerPinWindow(nullptr, &seen);
        QCOMPARE(UseKey("cancelled"), static_cast<DWORD>(SCARD_W_CANCELLED_BY_USER));
        QCOMPARE(seen.container, QStringLiteral("cancelled"));
        // Nothing kept: asked again.
        Seen again;
        AnswerPinWindow("1234", &again);
        QCOMPARE(UseKey("cancelled"), 0u);
        QCOMPARE(again.container, QStringLiteral("cancelled"));
    }

    // The longest PIN the window takes, in bytes of UTF-8 (a character of two bytes counts two),
    // unlocks at the first OK; one byte more is refused in the window itself, which stays.
    void aPinOfTheLargestSizeIsTakenInOneWindow_data() {
        QTest::addColumn<QString>("pin");
        QTest::newRow("255 ASCII characters") << QString(PLATFORM_MAX_PIN_BYTES, QLatin1Char('5'));
        QTest::newRow("255 bytes in 128 characters")
            << QString((PLATFORM_MAX_PIN_BYTES - 1) / 2, QChar(0x0436)) + QLatin1Char('1');
    }
    void aPinOfTheLargestSizeIsTakenInOneWindow() {
        QFETCH(QString, pin);
        QCOMPARE(pin.toUtf8().size(), int(PLATFORM_MAX_PIN_BYTES));
        MakeContainer("longest", std::string(), pin.toStdString());
        // The window's answers: one byte too many first, then the PIN; any further question is
        // cancelled.
        const QString tooLong = QString(PLATFORM_MAX_PIN_BYTES / 2 + 1, QChar(0x0436));
        int windows = 0, answers = 0;
        bool tooLongShown = false, emptiedAfterTooLong = false;
        QTimer watch;
        QPointer<QDialog> last;
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible()) return;
            if (dialog != last) ++windows;
            last = dialog;
            QLineEdit* edit = dialog->findChild<QLineEdit*>(QStringLiteral("pinEdit"));
            QDialogButtonBox* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
            switch (answers++) {
            case 0: edit->setText(tooLong); break;
            case 1:
                for (QLabel* label : dialog->findChildren<QLabel*>())
                    if (label->text() == QString::fromUtf8("PIN-код слишком длинный.") && label->isVisible())
                        tooLongShown = true;
                emptiedAfterTooLong = edit->text().isEmpty();
                edit->setText(pin);  // as typed: the field's own length limit applies
                break;
            default: buttons->button(QDialogButtonBox::Cancel)->click(); return;
            }
            buttons->button(QDialogButtonBox::Ok)->click();
        });
        watch.start(20);
        QCOMPARE(UseKey("longest"), 0u);
        watch.stop();
        QVERIFY(tooLongShown);
        QVERIFY(emptiedAfterTooLong);
        QCOMPARE(answers, 2);
        QCOMPARE(windows, 1);
    }

    // The work on the answer (the key's unlocking here; then a file's signing, seconds long) runs
    // on the thread that showed the window, where nothing repaints until it ends: the window is off
    // the screen before it starts. When the window has been hidden, the event loop runs (the
    // window system's events: what the window covered is repainted) before the call that asked
    // returns, after OK as after Cancel.
    void theWindowIsGoneBeforeTheWorkStarts_data() {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void theWindowIsGoneBeforeTheWorkStarts() {
        QFETCH(bool, ok);
        MakeContainer("gone");
        // Set once the event loop runs after the window was hidden: whether it was hidden then.
        struct Watch : QObject {
            bool ran = false, hiddenThen = false;
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Hide) {
                    QPointer<QWidget> window = qobject_cast<QWidget*>(watched);
                    QMetaObject::invokeMethod(
                        this,
                        [this, window] {
                            ran = true;
                            hiddenThen = window == nullptr || !window->isVisible();
                        },
                        Qt::QueuedConnection);
                }
                return false;
            }
        } watch;
        Seen seen;
        OnModalDialog([&](QDialog* dialog) { dialog->installEventFilter(&watch); });
        AnswerPinWindow(ok ? "1234" : nullptr, &seen);
        const DWORD result = UseKey("gone");
        // The work has started (and ended): the loop had run with the window hidden.
        const bool ran = watch.ran, hiddenThen = watch.hiddenThen;
        QCOMPARE(result, ok ? 0u : static_cast<DWORD>(SCARD_W_CANCELLED_BY_USER));
        QVERIFY2(ran, "the event loop did not run between hiding the PIN window and the work on its answer");
        QVERIFY(hiddenThen);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
    }

    void aWorkersQuestionIsAskedOnTheGuiThread() {
        MakeContainer("worker");
        Seen seen;
        AnswerPinWindow("1234", &seen);
        std::atomic<bool> done{false};
        std::atomic<DWORD> result{1};
        std::thread worker([&] {
            result = UseKey("worker");
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, ostreltest::kPatienceMs));
        worker.join();
        QCOMPARE(result.load(), 0u);
        QVERIFY(seen.onGuiThread);
        QCOMPARE(seen.container, QStringLiteral("worker"));
    }

    void theCertificatesSubjectIsNamed() {
        MakeContainer("signer", "/CN=Иванов Иван Иванович/O=ООО \"Ромашка\"/L=Москва/C=RU");
        HCERTSTORE my = CertOpenSystemStoreW(0, L"My");
        QVERIFY(my != nullptr);
        PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr);
        QVERIFY(cert != nullptr);
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
        DWORD spec = 0;
        BOOL callerFrees = FALSE;
        QVERIFY(CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &callerFrees));
        Seen seen;
        AnswerPinWindow("1234", &seen, QStringLiteral("pin-certificate.png"));
        HCRYPTKEY key = 0;
        QVERIFY(CryptGetUserKey(prov, spec, &key));
        CryptDestroyKey(key);
        CryptReleaseContext(prov, 0);
        CertFreeCertificateContext(cert);
        CertCloseStore(my, 0);
        QVERIFY(seen.subjectShown);
        QVERIFY2(seen.subject.contains(QString::fromUtf8("CN=Иванов Иван Иванович")), qPrintable(seen.subject));
        QVERIFY2(seen.subject.contains(QString::fromUtf8("L=Москва")), qPrintable(seen.subject));
    }

    void messageBoxesAreModalWindowsWithTheirButtons() {
        struct Case {
            UINT type;
            QString press;  // the button's text; empty: close with Escape
            int answer;
            QMessageBox::Icon icon;
        };
        const QList<Case> cases = {
            {MB_OK | MB_ICONERROR, QStringLiteral("OK"), IDOK, QMessageBox::Critical},
            {MB_OK, QString(), IDOK, QMessageBox::NoIcon},
            {MB_YESNO | MB_ICONQUESTION, QString::fromUtf8("Нет"), IDNO, QMessageBox::Question},
            {MB_YESNOCANCEL | MB_ICONWARNING, QString(), IDCANCEL, QMessageBox::Warning},
            {MB_RETRYCANCEL | MB_ICONINFORMATION, QString::fromUtf8("Повторить"), IDRETRY, QMessageBox::Information},
            {MB_OKCANCEL, QString::fromUtf8("Отмена"), IDCANCEL, QMessageBox::NoIcon},
        };
        int n = 0;
        for (const Case& c : cases) {
            const bool captioned = n % 2 == 0;
            QString text, title;
            QStringList buttons;
            QMessageBox::Icon icon = QMessageBox::NoIcon;
            OnModalDialog([&, c](QDialog* dialog) {
                QMessageBox* box = qobject_cast<QMessageBox*>(dialog);
                QVERIFY(box != nullptr);
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                for (QAbstractButton* b : box->buttons()) buttons << b->text();
                ostreltest::SaveShot(box, QStringLiteral("messagebox-%1.png").arg(++n));
                if (c.press.isEmpty()) {
                    QTest::keyClick(box, Qt::Key_Escape);
                    return;
                }
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == c.press) b->click();
            });
            QCOMPARE(MessageBoxW(nullptr, L"Ошибка запуска файла: /tmp/a.sig", captioned ? L"Ostrel" : nullptr, c.type),
                     c.answer);
            QCOMPARE(text, QString::fromUtf8("Ошибка запуска файла: /tmp/a.sig"));
            QCOMPARE(title, captioned ? QStringLiteral("Ostrel") : QString::fromUtf8("Ошибка"));
            QCOMPARE(icon, c.icon);
            // Russian buttons (OK as the layer's other dialogs write it).
            for (const QString& b : buttons)
                QVERIFY2(b == QLatin1String("OK") || !b.contains(QRegularExpression("[A-Za-z]")), qPrintable(b));
        }

        // From a worker thread, and the 8-bit form.
        bool onGui = false;
        OnModalDialog([&](QDialog* dialog) {
            onGui = QThread::currentThread() == qApp->thread();
            qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::Yes)->click();
        });
        std::atomic<int> answer{0};
        std::thread worker([&] { answer = MessageBoxA(nullptr, "Заменить файл?", "Ostrel", MB_YESNO); });
        QVERIFY(QTest::qWaitFor([&] { return answer.load() != 0; }, ostreltest::kPatienceMs));
        worker.join();
        QCOMPARE(answer.load(), IDYES);
        QVERIFY(onGui);
    }
};

QTEST_MAIN(PinWindowTest)
#include "pinwindow_qtest.moc"
