// The standard questions about files, in Russian: the replace and wipe questions with their
// answers, and the message that no signed file was found.
#include "core/ostrelutils.h"
#include "support/translations.h"

#include <ostrel/dialogkit.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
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
