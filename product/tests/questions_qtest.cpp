// The standard questions about files, in Russian: the replace and wipe questions with their
// answers, the file dialogs' refusal of a name not valid in the locale's character set, and the
// message that no signed file was found.
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "core/temporaries.h"
#include "ui/fileslistmodel.h"
#include "support/translations.h"

#include <ostrel/dialogkit.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Answers the next message box with button, after checking and photographing it.
void AnswerNextBox(QMessageBox::StandardButton button, const QString& shot,
                   std::function<void(QMessageBox*)> check) {
    QTimer::singleShot(0, [=] {
        QMessageBox* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            QFAIL("no message box");
            return;
        }
        check(box);
        QVERIFY(ostreltest::SaveShot(box, shot));
        box->button(button)->click();
    });
}

}  // namespace

class QuestionsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(ostreltest::InstallRussianTranslations(true)); }

    void replaceQuestion() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.sig"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AnswerNextBox(QMessageBox::No, QStringLiteral("replace-question.png"), [path](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QString::fromUtf8("Замена файла"));
            QCOMPARE(box->text(), QString::fromUtf8("Файл %1 уже существует. Заменить?").arg(path));
            QCOMPARE(box->button(QMessageBox::Yes)->text(), QString::fromUtf8("&Да"));
        });
        QVERIFY(!ostrel::utils::AskRemoveFile(path, nullptr));
        AnswerNextBox(QMessageBox::Yes, QStringLiteral("replace-question.png"), [](QMessageBox*) {});
        QVERIFY(ostrel::utils::AskRemoveFile(path, nullptr));
    }

    void wipeQuestion() {
        const QString path = QStringLiteral("/home/user/secret.txt");
        AnswerNextBox(QMessageBox::Yes, QStringLiteral("wipe-question.png"), [path](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QString::fromUtf8("Надежное удаление файла"));
            QVERIFY(box->text().contains(path));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        });
        QVERIFY(ostrel::utils::AskWipeFile(path, nullptr));
        AnswerNextBox(QMessageBox::No, QStringLiteral("wipe-question.png"), [](QMessageBox*) {});
        QVERIFY(!ostrel::utils::AskWipeFile(path, nullptr));
    }

    // Both questions name the file as every message of the program does: a backslash, a line
    // break and a right-to-left override escaped, so that the name reads as no other; a name
    // that holds U+FFFD of its own as it is.
    void questionsNameTheFileAsTheMessagesDo_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("escapes") << QString::fromUtf8("/home/user/a\\b\n\u202Etxt.exe")
                                 << QStringLiteral("/home/user/a\\\\b\\u000A\\u202Etxt.exe");
        QTest::newRow("U+FFFD") << QString::fromUtf8("/home/user/caf\uFFFD.txt")
                                << QString::fromUtf8("/home/user/caf\uFFFD.txt");
        // Shown as it is: read as markup, it would read "bold.txt".
        QTest::newRow("markup") << QStringLiteral("/home/user/<b>bold.txt")
                                << QStringLiteral("/home/user/<b>bold.txt");
    }
    void questionsNameTheFileAsTheMessagesDo() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        AnswerNextBox(QMessageBox::No, QStringLiteral("wipe-question-escaped.png"), [shown](QMessageBox* box) {
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->text(),
                     QString::fromUtf8("Вы действительно хотите надежно удалить файл %1? Восстановить его будет "
                                       "невозможно.")
                         .arg(shown));
        });
        QVERIFY(!ostrel::utils::AskWipeFile(path, nullptr));
        QTemporaryDir dir;
        const QString existing = dir.filePath(QFileInfo(path).fileName());
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString shownExisting = dir.path() + shown.mid(shown.lastIndexOf(QLatin1Char('/')));
        AnswerNextBox(QMessageBox::No, QStringLiteral("replace-question-escaped.png"), [=](QMessageBox* box) {
            QCOMPARE(box->textFormat(), Qt::PlainText);
            QCOMPARE(box->text(), QString::fromUtf8("Файл %1 уже существует. Заменить?").arg(shownExisting));
        });
        QVERIFY(!ostrel::utils::AskRemoveFile(existing, nullptr));
    }

    // The save dialog completes a name typed without an extension with the selected filter's
    // one, and leaves a name with an extension, or one under "All files", as it is.
    void saveDialogAppendsTheFilterExtension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("allFiles");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("no extension") << "dokumenty" << false << "dokumenty.enc";
        QTest::newRow("its extension") << "dokumenty.enc" << false << "dokumenty.enc";
        QTest::newRow("another extension") << "dokumenty.zip" << false << "dokumenty.zip";
        QTest::newRow("all files") << "dokumenty" << true << "dokumenty";
    }
    void saveDialogAppendsTheFilterExtension() {
        QFETCH(QString, typed);
        QFETCH(bool, allFiles);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        bool seen = false;
        ostreltest::OnModalDialog([&](QDialog* dialog) {
            seen = true;
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QComboBox* types = files != nullptr ? files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))
                                                : nullptr;
            QLineEdit* name = files != nullptr ? files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (types == nullptr || name == nullptr) {
                dialog->reject();
                return;
            }
            if (allFiles) {
                // As the user chooses it: the next entry of the list of types.
                types->setFocus();
                QTest::keyClick(types, Qt::Key_Down);
            }
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        const QString path = ostrel::utils::AskSaveFileName(
            nullptr, QStringLiteral("Сохранить"), dir.path() + QStringLiteral("/file.zip.enc"),
            QString::fromUtf8("Зашифрованные файлы (*.enc);;Все файлы (*)"), false);
        QVERIFY(seen);
        QCOMPARE(path, dir.path() + QLatin1Char('/') + chosen);
    }

    // A file dialog shows "caf\xE9.txt" (a name in Latin-1, not valid UTF-8) by its likeness
    // "caf\uFFFD.txt", the name of another file beside it: choosing that entry, to open or to
    // save, is refused with a message naming the name not valid, and gives no name. The likeness
    // alone is chosen as any name.
    void fileDialogsRefuseTheLikenessOfANameNotValid_data() {
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("named");  // whether the Latin-1 name is beside the likeness
        QTest::newRow("open") << false << true;
        QTest::newRow("save") << true << true;
        QTest::newRow("open, the likeness alone") << false << false;
        QTest::newRow("save, the likeness alone") << true << false;
    }
    void fileDialogsRefuseTheLikenessOfANameNotValid() {
        QFETCH(bool, save);
        QFETCH(bool, named);
        QTextCodec* const locale = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
        QTemporaryDir dir;
        const QByteArray latin1 = QFile::encodeName(dir.path()) + "/caf\xE9.txt";
        const QString likeness = dir.path() + QString::fromUtf8("/caf\uFFFD.txt");
        // Qt removes a folder by the text of its names: the name in Latin-1 goes by its bytes.
        struct Unlink {
            QByteArray path;
            ~Unlink() { ::unlink(path.constData()); }
        } unlink{latin1};
        if (named) {
            QFile raw;
            const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            QVERIFY(fd >= 0 && raw.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        }
        QFile other(likeness);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QStringList warnings;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            if (warnings.isEmpty()) QVERIFY(ostreltest::SaveShot(box, QStringLiteral("dialog-names-not-valid.png")));
            warnings << box->windowTitle() << box->text();
            box->accept();
        });
        watch.start(10);
        ostreltest::OnModalDialog([&](QDialog* dialog) {
            // The entry the dialog shows, as the user picks it.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(QFileInfo(likeness).fileName());
            dialog->accept();
        });
        const QString caption = QString::fromUtf8("Выбор файла");
        const QString chosen = save ? ostrel::utils::AskSaveFileName(nullptr, caption, dir.path(),
                                                                     QString::fromUtf8("Все файлы (*)"), false)
                                    : ostrel::utils::AskOpenFileName(nullptr, caption, dir.path(),
                                                                     QString::fromUtf8("Все файлы (*)"));
        QTextCodec::setCodecForLocale(locale);
        if (!named) {
            QCOMPARE(chosen, likeness);
            QVERIFY(warnings.isEmpty());
            return;
        }
        QCOMPARE(chosen, QString());
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings[0], caption);
        // Both named, each as it is: the one chosen as it reads, the one it reads like escaped.
        QCOMPARE(warnings[1], QString::fromUtf8("Имена этих файлов читаются точно так же, как имена файлов рядом с "
                                                "ними, недопустимые в кодировке системы (UTF-8): какой из файлов "
                                                "имелся в виду, не определить, и программа не открыла ни один из "
                                                "них. Переименуйте файлы с недопустимыми именами и повторите "
                                                "операцию.\n\n") +
                                  likeness + QString::fromUtf8(" (читается как ") + dir.path() +
                                  QStringLiteral("/caf\\xE9.txt)"));
    }

    // Qt's own file dialog writes sizes as the main window's size column writes them: below
    // 1000 the bytes, the word in the plural form of the count (Qt itself writes "байты" after
    // every count), from 1000 on in units cut to their tenth (Qt writes "KiB" from 1024 on).
    void fileDialogsTellSizesAsTheMainWindowDoes() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QMap<int, QString> sizes = {
            {0, "0 байт"},       {1, "1 байт"},       {2, "2 байта"},     {4, "4 байта"},
            {5, "5 байт"},       {11, "11 байт"},     {15, "15 байт"},    {21, "21 байт"},
            {22, "22 байта"},    {111, "111 байт"},   {999, "999 байт"},  {1000, "1,0 КБ"},
            {1023, "1,0 КБ"},    {2048, "2,0 КБ"},    {15000, "15 КБ"},
        };
        for (auto size = sizes.constBegin(); size != sizes.constEnd(); ++size) {
            QFile file(dir.filePath(QStringLiteral("size%1.bin").arg(size.key())));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(QByteArray(size.key(), 'x')), qint64(size.key()));
        }
        QMap<QString, QString> shown;  // file name -> the size column's text
        QTimer poll;
        ostreltest::OnModalDialog([&](QDialog* dialog) {
            const auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            if (view == nullptr) {
                dialog->reject();
                return;
            }
            // The file system model reads the folder on a thread of its own: its rows come later.
            connect(&poll, &QTimer::timeout, dialog, [&, dialog, view] {
                const QAbstractItemModel* model = view->model();
                const QModelIndex root = view->rootIndex();
                shown.clear();
                for (int row = 0; row < model->rowCount(root); ++row)
                    shown.insert(model->index(row, 0, root).data().toString(),
                                 model->index(row, 1, root).data().toString());
                if (shown.size() == sizes.size()) {
                    QVERIFY(ostreltest::SaveShot(dialog, QStringLiteral("file_dialog_sizes.png")));
                    dialog->reject();
                }
            });
            poll.start(10);
        });
        ostrel::utils::AskOpenFileName(nullptr, QString::fromUtf8("Выбор файла"), dir.path(),
                                       QString::fromUtf8("Все файлы (*)"));
        QCOMPARE(shown.size(), sizes.size());
        const ostrel::FileSizeDelegate mainWindow;
        for (auto size = sizes.constBegin(); size != sizes.constEnd(); ++size) {
            QCOMPARE(shown.value(QStringLiteral("size%1.bin").arg(size.key())), size.value());
            QCOMPARE(mainWindow.displayText(QVariant(qint64(size.key())), QLocale()), size.value());
        }
    }

    void noSignedFilesMessage() {
        AnswerNextBox(QMessageBox::Ok, QStringLiteral("no-signed-files.png"), [](QMessageBox* box) {
            QCOMPARE(box->windowTitle(), QString::fromUtf8("Результат проверки подписи"));
            QCOMPARE(box->text(), QString::fromUtf8("Не найдено ни одного подписанного файла"));
        });
        ostrel::utils::ShowNoSignedFilesMessage(nullptr);
    }
};

QTEST_MAIN(QuestionsTest)
#include "questions_qtest.moc"
