// The standard questions about files, in Russian: the replace and wipe questions with their
// answers, and the message that no signed file was found.
#include "core/ostrelutils.h"
#include "support/translations.h"

#include <ostrel/dialogkit.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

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
