// The message of a work folder that cannot be used, in Russian: the work folder, then the folder
// in the way and why; shown in a message box with the program's name.
#include "app/workfoldercheck.h"
#include "core/ostrelerrors.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include <ostrel/dialogkit.h>

#include <win32/errors.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QtTest>

#include <errno.h>

namespace {

// Decodes each literal as UTF-8, so the Russian texts below compare as text with what the code
// under test returns.
QString Ru(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// QTest runs the private slots in the order they are declared: initTestCase first, then each test,
// once for each row of its _data slot.
class WorkFolderCheckTest : public QObject {
    Q_OBJECT

private slots:
    // Every expected text in this class is the Russian translation, so the translations must be
    // installed before any test runs; if they were not, every comparison would fail.
    void initTestCase() { QVERIFY(ostreltest::InstallRussianTranslations(true)); }

    // Each row gives a problem kind, the path it concerns, an errno value, group and user names,
    // and the expected text that follows the common heading.
    void theMessageNamesTheFolderAndWhy_data() {
        using ostrel::contract::WorkFolderProblem;
        // The problem is kept as an int and cast back in the test, so the column needs no metatype
        // registered for the enum.
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("why");
        // These are the three paths the rows use: the data home itself, for problems on the way to
        // the work folder, and the two folders below it, for the folder above the work folder and
        // the work folder itself.
        const QString company = QString::fromStdString(ostreltest::TestDataHome()) + "/Dalvoren";
        const QString product = company + "/Orvix Ostrel";
        const QString data = QString::fromStdString(ostreltest::TestDataHome());
        // Group and user stay empty in the rows whose text names neither. Only the group-writable
        // rows fill the group, and only the access-list and foreign-entry rows fill the user.
        QTest::newRow("link")
            << int(WorkFolderProblem::Link) << company << 0 << QString() << QString()
            << Ru("«") + company +
                   Ru("» — символическая ссылка: свои файлы программа хранит только в собственной "
                      "папке, а не там, куда ведет ссылка. Уберите ссылку или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("not a folder") << int(WorkFolderProblem::NotFolder) << product << 0 << QString() << QString()
                                      << Ru("«") + product +
                                             Ru("» — не папка. Уберите его или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("not ours") << int(WorkFolderProblem::NotOurs) << product << 0 << QString() << QString()
                                  << Ru("Папка «") + product +
                                         Ru("» принадлежит другому пользователю. Укажите в XDG_DATA_HOME свою папку.");
        // The row carries errno EACCES, but the expected text ends with the system text for
        // ERROR_ACCESS_DENIED, so the message code maps the errno to it. Here that text is kept as
        // returned, while the CannotCheck row below trims it.
        QTest::newRow("cannot be made") << int(WorkFolderProblem::CannotMake) << company << int(EACCES) << QString()
                                        << QString()
                                        << Ru("Папку «") + company + Ru("» не удалось создать: ") +
                                               ostrel::GetSystemErrorText(ERROR_ACCESS_DENIED, nullptr);
        QTest::newRow("another user's on the way")
            << int(WorkFolderProblem::OtherOwner) << data << 0 << QString() << QString()
            << Ru("«") + data +
                   Ru("» на пути к ней принадлежит другому пользователю: он может подменить рабочую папку. Укажите в "
                      "XDG_DATA_HOME свою папку.");
        // The group name is quoted in the text exactly as the row gives it; no lookup of the group
        // is involved.
        QTest::newRow("a group of others may write on the way")
            << int(WorkFolderProblem::GroupWritable) << data << 0 << QStringLiteral("staff") << QString()
            << Ru("В папку «") + data +
                   Ru("» на пути к ней могут писать участники группы «staff», а не только вы: они могут подменить "
                      "рабочую папку. Отнимите у них право записи (chmod g-w) или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("every user may write on the way")
            << int(WorkFolderProblem::OthersWritable) << data << 0 << QString() << QString()
            << Ru("В папку «") + data +
                   Ru("» на пути к ней может писать любой пользователь, а бита sticky (как у /tmp) у нее нет: любой "
                      "может подменить рабочую папку. Отнимите у других право записи (chmod o-w) или укажите в "
                      "XDG_DATA_HOME свою папку.");
        QTest::newRow("another user may write on the way by the access control list")
            << int(WorkFolderProblem::UserWritable) << data << 0 << QString() << QStringLiteral("nobody")
            << Ru("Список доступа папки «") + data +
                   Ru("» на пути к ней разрешает писать в нее пользователю «nobody»: он может подменить рабочую "
                      "папку. Уберите его из списка (setfacl -x u:nobody) или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("a group of others may write in the work folder")
            << int(WorkFolderProblem::OwnGroupWritable) << product << 0 << QStringLiteral("staff") << QString()
            << Ru("В папку «") + product +
                   Ru("» могут писать участники группы «staff», а не только вы: они могли положить туда свои файлы. "
                      "Права доступа к уже существующей папке программа не меняет: отнимите у других право записи "
                      "(chmod go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("every user may write in the company folder")
            << int(WorkFolderProblem::OwnOthersWritable) << company << 0 << QString() << QString()
            << Ru("В папку «") + company +
                   Ru("» может писать любой пользователь: кто угодно мог положить туда свои файлы. Права доступа к "
                      "уже существующей папке программа не меняет: отнимите у других право записи (chmod go-w, "
                      "setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
        QTest::newRow("another user may write in the work folder by the access control list")
            << int(WorkFolderProblem::OwnUserWritable) << product << 0 << QString() << QStringLiteral("nobody")
            << Ru("Список доступа папки «") + product +
                   Ru("» разрешает писать в нее пользователю «nobody»: он мог положить туда свои файлы. Права "
                      "доступа к уже существующей папке программа не меняет: отнимите у других право записи (chmod "
                      "go-w, setfacl -b) или укажите в XDG_DATA_HOME свою папку.");
        // For ForeignEntry the folder column holds the full path of the foreign entry, and the
        // text quotes that whole path rather than a folder.
        QTest::newRow("an entry of another user")
            << int(WorkFolderProblem::ForeignEntry) << product + "/ostrel.ini" << 0 << QString()
            << QStringLiteral("nobody")
            << Ru("«") + product +
                   Ru("/ostrel.ini» принадлежит пользователю «nobody»: в рабочей папке и в папке над ней могут "
                      "лежать только ваши файлы и папки. Удалите чужое или укажите в XDG_DATA_HOME свою папку.");
        // The system error text is trimmed here, unlike in the CannotMake row, so any trailing
        // whitespace it carries does not reach this message.
        QTest::newRow("the permissions cannot be read")
            << int(WorkFolderProblem::CannotCheck) << data << int(EACCES) << QString() << QString()
            << Ru("Не удалось прочитать права доступа к папке «") + data + Ru("»: ") +
                   ostrel::GetSystemErrorText(ERROR_ACCESS_DENIED, nullptr).trimmed();
        // Without /proc no folder can be checked: the message says so, naming no folder.
        QTest::newRow("no /proc") << int(WorkFolderProblem::NoProc) << QStringLiteral("/") << int(ENOENT) << QString()
                                  << QString()
                                  << Ru("Рабочую папку нельзя проверить без /proc, а она здесь не смонтирована или "
                                        "недоступна для чтения. Смонтируйте ее (mount -t proc proc /proc) и повторите "
                                        "попытку.");
        // A name that holds a slot's mark is shown as it is.
        QTest::newRow("a folder named with a slot's mark")
            << int(WorkFolderProblem::GroupWritable) << data + "/%2 %1" << 0 << QStringLiteral("staff") << QString()
            << Ru("В папку «") + data +
                   Ru("/%2 %1» на пути к ней могут писать участники группы «staff», а не только вы: они могут "
                      "подменить рабочую папку. Отнимите у них право записи (chmod g-w) или укажите в XDG_DATA_HOME "
                      "свою папку.");
    }
    // Builds the state from the row and compares the full message: a heading naming the test work
    // folder, a blank line, then the row's explanation.
    void theMessageNamesTheFolderAndWhy() {
        QFETCH(int, problem);
        QFETCH(QString, folder);
        QFETCH(int, error);
        QFETCH(QString, group);
        QFETCH(QString, user);
        QFETCH(QString, why);
        // The aggregate initialiser follows WorkFolderState's field order: problem, folder, error,
        // group, user.
        const ostrel::contract::WorkFolderState state{static_cast<ostrel::contract::WorkFolderProblem>(problem),
                                                      folder.toStdString(), error, group.toStdString(),
                                                      user.toStdString()};
        // The heading names the test work folder, not the row's folder, so the row's path appears
        // only in the explanation that follows.
        QCOMPARE(ostrel::WorkFolderProblemText(state),
                 Ru("Программа не может работать без своей рабочей папки «") +
                     QString::fromStdString(ostreltest::TestWorkFolder()) + Ru("».\n\n") + why);
    }

    // A default-constructed state stands for a usable folder, which gets no text. Unknown with
    // empty fields gets a single sentence with no heading, since no work folder could be named.
    void aUsableFolderHasNoMessage() {
        QVERIFY(ostrel::WorkFolderProblemText(ostrel::contract::WorkFolderState()).isEmpty());
        QCOMPARE(ostrel::WorkFolderProblemText(
                     {ostrel::contract::WorkFolderProblem::Unknown, std::string(), 0, std::string(), std::string()}),
                 Ru("Не удалось определить папку данных пользователя."));
    }

    // Checks that the text reaches a modal box unchanged, with the program's name as title and the
    // critical icon.
    void theMessageBoxCarriesTheProgramsNameAndTheText() {
        const QString text = ostrel::WorkFolderProblemText({ostrel::contract::WorkFolderProblem::Link,
                                                            ostreltest::TestDataHome() + "/Dalvoren", 0, std::string(),
                                                            std::string()});
        QString title, shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The handler is installed before the report, so it is in place when the modal box
        // appears. It records the box's title, text and icon, saves a picture, and clicks Ok so
        // that the report can return.
        ostreltest::OnModalDialog([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            // Any dialog that is not a message box is ignored.
            if (box == nullptr) return;
            title = box->windowTitle();
            shown = box->text();
            icon = box->icon();
            QVERIFY(ostreltest::SaveShot(box, "workfolder_link.png"));
            box->button(QMessageBox::Ok)->click();
        });
        ostrel::ReportWorkFolderProblem(text, true);
        // The title is the program's name whatever the message says.
        QCOMPARE(title, QStringLiteral("Orvix Ostrel"));
        QCOMPARE(shown, text);
        QCOMPARE(icon, QMessageBox::Critical);
    }
};

// QTEST_MAIN supplies main with an application object; the message box test needs that object
// before it can show a widget.
QTEST_MAIN(WorkFolderCheckTest)
#include "workfoldercheck_qtest.moc"
