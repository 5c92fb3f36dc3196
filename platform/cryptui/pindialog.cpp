// The windows the core library shows through its hooks: the provider's PIN window and
// MessageBoxW. Each runs on the GUI thread; a call from another thread is carried there and
// waits for the answer. A process without a GUI application shows nothing, and the core keeps
// its silent behaviour, except that a program without any Qt application (the file-manager
// host) gets one for the length of a message box when it has a display.
#include "pindialog.h"

#include <win32/cryptui.h>
#include <win32/resources.h>
#include <win32/windowhooks.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace ostrelcryptui {

namespace {

QWidget* OwnerOf(HWND window) {
    if (window == nullptr) return nullptr;
    return QWidget::find(static_cast<WId>(reinterpret_cast<uintptr_t>(window)));
}

// A display a person looks at: an X or Wayland display, and no Qt platform that draws nowhere
// (a box there would wait for an answer nobody can give).
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr &&
        (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0))
        return false;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

bool OnMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// The image files of the window icon of an application made here (CryptUISetOwnApplicationIcon).
QStringList& OwnApplicationIconFiles() {
    static QStringList files;
    return files;
}

// Runs window() on the GUI thread of the process's QApplication and returns its answer; 0 when
// there is no GUI application. With allowOwnApplication, a process without any Qt application
// that has a display gets one for the call (on its main thread only).
template <class Window>
int OnGuiThread(Window window, bool allowOwnApplication) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        if (!allowOwnApplication || !HasDisplay() || !OnMainThread()) return 0;
        static int argc = 1;
        static char name[] = "ostrel";
        static char* argv[] = {name, nullptr};
        QApplication own(argc, argv);
        QIcon icon;
        for (const QString& file : OwnApplicationIconFiles()) {
            const QPixmap picture(file);
            if (!picture.isNull()) icon.addPixmap(picture);
        }
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
        return window();
    }
    if (qobject_cast<QApplication*>(app) == nullptr) return 0;
    if (QThread::currentThread() == app->thread()) return window();
    int answer = 0;
    if (!QMetaObject::invokeMethod(app, window, Qt::BlockingQueuedConnection, &answer)) return 0;
    return answer;
}

QString Wide(LPCWSTR text) { return text != nullptr ? QString::fromWCharArray(text) : QString(); }

// Takes an answered window off the screen before the caller's work on its answer starts (the
// key's unlocking, a file's signing, all of it on this thread): hidden, the window system told
// and answered, the windows it uncovered repainted, and that painting sent out. Only the window
// system's events are let through here, no input: nothing the user does runs in the middle of
// the work.
void TakeOffScreen(QDialog& dialog) {
    dialog.hide();
    QGuiApplication::sync();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QGuiApplication::sync();
}

int AskPin(PCPLATFORM_PIN_REQUEST request, char* pin, DWORD cbPin) {
    if (request == nullptr || request->cbSize != sizeof(PLATFORM_PIN_REQUEST) || pin == nullptr || cbPin == 0)
        return PLATFORM_PROMPT_UNAVAILABLE;
    const QString container = Wide(request->container);
    const QString subject = Wide(request->subject);
    const bool wrong = request->wrongPin != FALSE;
    return OnGuiThread(
        [&]() -> int {
            // Over the window the user is working in (a progress dialog, the main window).
            QWidget* owner = QApplication::activeModalWidget();
            if (owner == nullptr) owner = QApplication::activeWindow();
            PinDialog dialog(owner, container, subject, wrong);
            int answer = PLATFORM_PROMPT_CANCELLED;
            while (dialog.exec() == QDialog::Accepted) {
                if (dialog.takePin(pin, cbPin)) {
                    answer = PLATFORM_PROMPT_OK;
                    break;
                }
            }
            // The work on the answer (a key unlocked, a file signed) may take seconds: the window
            // is gone before it starts.
            TakeOffScreen(dialog);
            return answer;
        },
        false);
}

struct Buttons {
    QMessageBox::StandardButtons set;
    QMessageBox::StandardButton escape;
};

Buttons ButtonsOf(UINT type) {
    switch (type & 0x0Fu) {
    case MB_OKCANCEL: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_ABORTRETRYIGNORE:
        return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort};
    case MB_YESNOCANCEL: return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_YESNO: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    case MB_RETRYCANCEL: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::Ok};
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & 0xF0u) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int IdOf(int button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

int ShowMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    const QString body = Wide(text);
    const QString title = caption != nullptr ? Wide(caption) : QString::fromUtf8("Ошибка");
    return OnGuiThread(
        [&]() -> int {
            const Buttons buttons = ButtonsOf(type);
            QMessageBox box(IconOf(type), title, body, buttons.set, OwnerOf(owner));
            box.setObjectName(QStringLiteral("platformMessageBox"));
            const struct {
                QMessageBox::StandardButton button;
                const char* text;
            } names[] = {{QMessageBox::Ok, "OK"},
                         {QMessageBox::Cancel, "Отмена"},
                         {QMessageBox::Yes, "Да"},
                         {QMessageBox::No, "Нет"},
                         {QMessageBox::Abort, "Прервать"},
                         {QMessageBox::Retry, "Повторить"},
                         {QMessageBox::Ignore, "Пропустить"}};
            for (const auto& name : names)
                if (QAbstractButton* b = box.button(name.button)) b->setText(QString::fromUtf8(name.text));
            box.setEscapeButton(buttons.escape);
            if ((type & 0x0F00u) == MB_DEFBUTTON2) {
                const QList<QAbstractButton*> list = box.buttons();
                if (list.size() > 1) box.setDefaultButton(qobject_cast<QPushButton*>(list.at(1)));
            }
            if ((type & (MB_SYSTEMMODAL | MB_TOPMOST | MB_SETFOREGROUND)) != 0)
                box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.exec();
            QAbstractButton* clicked = box.clickedButton();
            return IdOf(clicked != nullptr ? box.standardButton(clicked) : buttons.escape);
        },
        true);
}

}  // namespace

PinDialog::PinDialog(QWidget* parent, const QString& container, const QString& subject, bool wrongPin)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Ввод PIN-кода"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    QLabel* icon = new QLabel;
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);

    QLabel* intro = new QLabel(QString::fromUtf8("Закрытый ключ защищён PIN-кодом. Введите PIN-код контейнера."));
    intro->setWordWrap(true);

    // The names as they are, never read as markup.
    QLabel* containerName = new QLabel(container);
    containerName->setObjectName(QStringLiteral("containerName"));
    containerName->setTextFormat(Qt::PlainText);
    containerName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    containerName->setWordWrap(true);
    QString lines = subject;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QLabel* subjectName = new QLabel(lines, this);
    subjectName->setObjectName(QStringLiteral("subjectName"));
    subjectName->setTextFormat(Qt::PlainText);
    subjectName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    subjectName->setWordWrap(true);

    edit_ = new QLineEdit;
    edit_->setObjectName(QStringLiteral("pinEdit"));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(PLATFORM_MAX_PIN_BYTES);
    edit_->setContextMenuPolicy(Qt::NoContextMenu);

    QFormLayout* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(QString::fromUtf8("Контейнер:"), containerName);
    if (!subject.isEmpty())
        form->addRow(QString::fromUtf8("Сертификат:"), subjectName);
    else
        subjectName->hide();
    form->addRow(QString::fromUtf8("PIN-код:"), edit_);

    QLabel* wrong = new QLabel(QString::fromUtf8("Неверный PIN-код. Повторите ввод."));
    wrong->setObjectName(QStringLiteral("wrongPin"));
    wrong->setStyleSheet(QStringLiteral("color: #b00000;"));
    wrong->setWordWrap(true);
    wrong->setVisible(wrongPin);
    tooLong_ = new QLabel(QString::fromUtf8("PIN-код слишком длинный."));
    tooLong_->setStyleSheet(QStringLiteral("color: #b00000;"));
    tooLong_->hide();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons_->setObjectName(QStringLiteral("buttons"));
    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8("Отмена"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(edit_, &QLineEdit::textChanged, this, [this] { updateButtons(); });

    QVBoxLayout* text = new QVBoxLayout;
    text->addWidget(intro);
    text->addLayout(form);
    text->addWidget(wrong);
    text->addWidget(tooLong_);
    QHBoxLayout* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(text, 1);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch(1);
    layout->addWidget(buttons_);

    // A window of fixed size, wide enough for a long subject line.
    intro->setMinimumWidth(400);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    edit_->setFocus();
    updateButtons();
}

void PinDialog::updateButtons() { buttons_->button(QDialogButtonBox::Ok)->setEnabled(!edit_->text().isEmpty()); }

bool PinDialog::takePin(char* out, size_t size) {
    QString text = edit_->text();
    edit_->clear();
    QByteArray bytes = text.toUtf8();
    text.fill(QChar(u'\0'));
    const bool fits = static_cast<size_t>(bytes.size()) < size &&
                      static_cast<size_t>(bytes.size()) <= PLATFORM_MAX_PIN_BYTES;
    if (fits) {
        std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
        out[bytes.size()] = '\0';
    }
    bytes.fill('\0');
    tooLong_->setVisible(!fits);
    return fits;
}

}  // namespace ostrelcryptui

extern "C" BOOL CryptUISetOwnApplicationIcon(const char* const* files, DWORD count) {
    if (files == nullptr && count != 0) return FALSE;
    QStringList& own = ostrelcryptui::OwnApplicationIconFiles();
    own.clear();
    for (DWORD i = 0; i < count; ++i)
        if (files[i] != nullptr) own.append(QString::fromLocal8Bit(files[i]));
    return TRUE;
}

extern "C" BOOL CryptUIInstallWindowHooks(void) {
    const PLATFORM_WINDOW_HOOKS hooks{sizeof(PLATFORM_WINDOW_HOOKS), ostrelcryptui::AskPin,
                                      ostrelcryptui::ShowMessageBox};
    return PlatformSetWindowHooks(&hooks);
}
