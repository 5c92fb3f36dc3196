// The signature-check result dialog and its two detail dialogs over real verification results:
// the rows and their texts and pictures, the detail buttons, the details of a time stamp and of
// a certificate check, and report creation from the dialog.
#include "results_testkit.h"
#include "support/translations.h"
#include "support/workfolder.h"

#include "ui/certcheckingdetails.h"
#include "ui/itemviewstyler.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "core/ostrelutils_cert.h"
#include "report/signatureinfo.h"
#include "report/signaturereport.h"
#include "ui/signinfoform.h"
#include "ui/timestampdetails.h"

#include <ostrel/dialogkit.h>
#include <velloc/generalname.h>
#include <win32/errors.h>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QCursor>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>

using resultstest::Fixture;

namespace {

QString Tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

QString Form(const char* text)
{
    return Tr("ostrel::SignInfoForm", text);
}

QImage Picture(const QIcon& icon)
{
    return icon.isNull() ? QImage() : icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Picture(const char* name)
{
    return name == nullptr ? QImage() : Picture(QIcon(QStringLiteral(":/images/") + QLatin1String(name)));
}

QImage Label32(const QLabel* label)
{
    return label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage Picture32(const char* name)
{
    return QPixmap(QStringLiteral(":/images/") + QLatin1String(name)).toImage().convertToFormat(QImage::Format_ARGB32);
}

void Shot(QWidget* widget, const char* name)
{
    QVERIFY(ostreltest::SaveShot(widget, QLatin1String(name)));
}

// The whole screen with the tool tip that is shown, where $OSTREL_SHOT_DIR names a folder (a
// display with a window manager; the offscreen platform has no screen to grab). The tool tip is
// drawn from its own widget, at its place: the window manager's screen may not have it yet.
void ScreenShot(const char* name) {
    const QString dir = qEnvironmentVariable("OSTREL_SHOT_DIR");
    if (dir.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen")) return;
    QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QPainter painter(&screen);
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->inherits("QTipLabel")) painter.drawPixmap(window->pos(), window->grab());
    painter.end();
    QVERIFY(screen.save(dir + QLatin1Char('/') + QLatin1String(name)));
}

// Runs f on the next modal dialog, then closes it.
void OnNextDialog(std::function<void(QDialog*)> f)
{
    ostreltest::OnModalDialog([f](QDialog* dialog) {
        f(dialog);
        dialog->reject();
    });
}

}  // namespace

class SignInfoFormTest : public QObject {
    Q_OBJECT

private:
    const Fixture& f() const { return Fixture::Get(); }
    const ostrel::tasks::VerifyResultNode& Node(const char* name) const { return *f().tree.GetNode(f().CaseOf(name).id); }

    // The top-level row of a case (or the row below the parent case's row).
    QTreeWidgetItem* Row(QTreeWidget* tree, const char* name) const
    {
        const int id = f().CaseOf(name).id;
        const ostrel::tasks::VerifyResultNode& node = *f().tree.GetNode(id);
        if (node.parentId == 0) {
            const std::vector<int> roots = f().tree.GetRoots();
            const auto at = std::find(roots.begin(), roots.end(), id) - roots.begin();
            return tree->topLevelItem(static_cast<int>(at));
        }
        for (const auto& entry : f().Cases()) {
            if (entry.second.id != node.parentId)
                continue;
            QTreeWidgetItem* parent = Row(tree, entry.first.c_str());
            const std::vector<int> siblings = f().tree.GetChildren(node.parentId);
            const auto at = std::find(siblings.begin(), siblings.end(), id) - siblings.begin();
            const int signatureRows = static_cast<int>(f().tree.GetNode(node.parentId)->signatures.size());
            return parent->child(signatureRows + static_cast<int>(at));
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(ostreltest::InstallRussianTranslations(true));
        QVERIFY2(f().Ready(), f().Problem().c_str());
    }

    // Every node a row, every signature a row below it with its texts and pictures.
    void rowsShowEveryContainerAndSignature()
    {
        ostrel::SignInfoForm form(nullptr, &f().tree);
        form.show();
        QTreeWidget* tree = form.findChild<QTreeWidget*>("twSigns_");
        QVERIFY(tree != nullptr);
        QCOMPARE(form.windowTitle(), Form("Result of checking the signature"));
        QCOMPARE(form.windowTitle(), QString::fromUtf8("Результат проверки подписи"));
        QCOMPARE(form.findChild<QLabel*>("lbVerifySignResult_")->text(),
                 Form("The number of signature files: %1").arg(f().tree.GetSignFilesCount()));
        // The form's size, or wider where the columns' texts need it, within the screen.
        QCOMPARE(form.minimumSize(), QSize(676, 430));
        QCOMPARE(form.height(), 430);
        QVERIFY(form.width() >= 676);
        QVERIFY(form.width() <= ostrel::AvailableScreenWidth(&form));
        QVERIFY(!(form.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(form.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(!tree->header()->sectionsClickable());
        QCOMPARE(tree->topLevelItemCount(), static_cast<int>(f().tree.GetRoots().size()));
        QVERIFY(form.findChild<QPushButton*>("butCreateReport_")->isEnabled());
        QVERIFY(!form.findChild<QPushButton*>("butTimeStampDetails_")->isEnabled());
        QVERIFY(!form.findChild<QPushButton*>("butProperties_")->isEnabled());

        for (const auto& entry : f().Cases()) {
            const resultstest::Case& c = entry.second;
            const ostrel::tasks::VerifyResultNode& node = *f().tree.GetNode(c.id);
            QTreeWidgetItem* row = Row(tree, c.name.c_str());
            QVERIFY2(row != nullptr, c.name.c_str());
            QCOMPARE(row->type(), 0);
            QVERIFY(row->isExpanded());
            // The container's file names: the data file first.
            const QString data = QFileInfo(node.dataFile).fileName();
            const QString sign = QFileInfo(node.signFile).fileName();
            QCOMPARE(row->text(0), data.isEmpty() ? sign : sign.isEmpty() ? data : data + " + " + sign);
            if (node.status != ostrel::tasks::Succeeded) {
                QCOMPARE(row->text(2), Form("Error"));
                QCOMPARE(Picture(row->icon(2)), Picture("error_16.png"));
                QCOMPARE(row->childCount(), 0);
                continue;
            }
            if (node.kind != ostrel::tasks::SignFile)
                continue;
            QCOMPARE(row->childCount(), static_cast<int>(c.expected.size()));
            auto signature = node.signatures.begin();
            for (int i = 0; i < row->childCount(); ++i, ++signature) {
                const resultstest::Expected& x = c.expected[static_cast<size_t>(i)];
                QTreeWidgetItem* s = row->child(i);
                const QByteArray where = QByteArray::fromStdString(c.name) + " #" + QByteArray::number(i);
                QVERIFY2(s->type() == 1, where.constData());
                QCOMPARE(s->data(0, Qt::UserRole).toInt(), c.id);
                QCOMPARE(s->data(1, Qt::UserRole).toInt(), i);
                const auto certificate = ostrel::GetSignerCertificate(*signature);
                QCOMPARE(s->text(0), x.certificateDecodes ? ostrel::utils::GetCertSubjectName(certificate) : QString());
                QVERIFY2(x.certificateDecodes == !s->text(0).isEmpty(), where.constData());
                const ostrel::SigningTime time = ostrel::GetSigningTime(*signature);
                QCOMPARE(s->text(1), x.hasSigningTime ? ostrel::FileTimeToText(time.time) : Form("Not found"));
                const bool weak = signature->signatureStatus == Kestrum::SignStatusWeakAlgorithm;
                QVERIFY2(weak == (c.name == "weak"), where.constData());
                // A value that verified under a refused time stamp is not shown as a forged one.
                QCOMPARE(s->text(2), x.signatureValid   ? Form("Correct")
                                     : weak             ? Form("Weak algorithm")
                                     : x.timeStamp == 1 ? Form("Not accepted (time stamp)")
                                                        : Form("Not correct"));
                QCOMPARE(Picture(s->icon(2)), Picture(x.signatureValid ? "sig_valid_16.png" : "sig_not_valid_16.png"));
                QCOMPARE(s->text(3), !x.certificateDecodes ? Form("Error")
                                     : x.certificateValid  ? Form("Is valid")
                                                           : Form("Is not valid"));
                QCOMPARE(Picture(s->icon(3)), Picture(!x.certificateDecodes ? nullptr
                                                      : x.certificateValid  ? "sig_valid_16.png"
                                                                            : "sig_warning_16.png"));
                if (x.timeStamp < 0) {
                    QCOMPARE(s->text(4), Form("Absent"));
                    QVERIFY(s->icon(4).isNull());
                } else if (x.timeStamp == 2) {
                    // Never checked: neither a time nor a mark.
                    QCOMPARE(s->text(4), QString::fromUtf8("Не проверен"));
                    QVERIFY(s->icon(4).isNull());
                } else {
                    QCOMPARE(s->text(4), ostrel::FileTimeToText(signature->timeStampInfo.genTime));
                    QCOMPARE(Picture(s->icon(4)), Picture(x.timeStamp == 0 ? "sig_valid_16.png" : "sig_not_valid_16.png"));
                }
            }
        }
        // Containers found inside others are rows below them, with their own signature rows.
        QTreeWidgetItem* encrypted = Row(tree, "encrypted");
        QCOMPARE(encrypted->childCount(), 1);
        QCOMPARE(encrypted->child(0)->text(0), QString("secret.doc.sig"));
        QCOMPARE(encrypted->child(0)->childCount(), 1);
        QCOMPARE(Row(tree, "zip")->childCount(), 2);
        QCOMPARE(Row(tree, "memberpair")->text(0), QString("m2.txt + m2.txt.sig"));
        // Russian texts.
        QCOMPARE(Row(tree, "valid")->child(0)->text(2), QString::fromUtf8("Верна"));
        QCOMPARE(tree->headerItem()->text(0), QString::fromUtf8("Владелец подписи"));
        tree->setCurrentItem(Row(tree, "stamped")->child(0));
        Shot(&form, "signinfoform.png");
        // Names, dates, states and headers are whole: each column is as wide as its header's text
        // and its widest item, and keeps that when the dialog narrows.
        for (const QSize size : {form.size(), form.minimumSize()}) {
            form.resize(size);
            QCoreApplication::processEvents();
            for (int column = 0; column < tree->columnCount(); ++column) {
                const QByteArray where = "column " + QByteArray::number(column) + " at width " + QByteArray::number(size.width());
                QVERIFY2(tree->columnWidth(column) >= tree->header()->sectionSizeHint(column), where.constData());
                QVERIFY2(tree->columnWidth(column) >= static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column),
                         where.constData());
            }
        }
    }

    // A sign-file node with both signatures and children lists the signature rows first; an
    // empty succeeded node has no rows below it; a markup-like name stays text.
    void signatureRowsComeFirst()
    {
        ostrel::tasks::VerifyResultTree tree;
        ostrel::tasks::VerifyResultNode sign = Node("valid");
        sign.signFile = "/x/<b>bold<i>.sig";
        const int id = tree.AddNode(0, sign);
        ostrel::tasks::VerifyResultNode zip;
        zip.kind = ostrel::tasks::ZipFile;
        zip.status = ostrel::tasks::Succeeded;
        zip.dataFile = "/t/inner.zip";
        tree.AddNode(id, zip);
        ostrel::tasks::VerifyResultNode empty = sign;
        empty.signatures.clear();
        tree.AddNode(0, empty);
        ostrel::SignInfoForm form(nullptr, &tree);
        QTreeWidget* widget = form.findChild<QTreeWidget*>("twSigns_");
        QTreeWidgetItem* row = widget->topLevelItem(0);
        QCOMPARE(row->text(0), QString("<b>bold<i>.sig"));
        QCOMPARE(row->childCount(), 2);
        QCOMPARE(row->child(0)->type(), 1);
        QCOMPARE(row->child(1)->type(), 0);
        QCOMPARE(row->child(1)->text(0), QString("inner.zip"));
        QCOMPARE(widget->topLevelItem(1)->childCount(), 0);
        // It says that the file holds no signature.
        QCOMPARE(widget->topLevelItem(1)->text(2), QString::fromUtf8("Подписей нет"));
        QCOMPARE(Picture(widget->topLevelItem(1)->icon(2)), Picture("sig_warning_16.png"));
        QCOMPARE(row->text(2), QString());
        QCOMPARE(form.findChild<QLabel*>("lbVerifySignResult_")->text(), Form("The number of signature files: %1").arg(2));
    }

    // The detail buttons follow the selection and open the details of the selected signature.
    void detailButtonsFollowTheSelection()
    {
        ostrel::SignInfoForm form(nullptr, &f().tree);
        form.show();
        QTreeWidget* tree = form.findChild<QTreeWidget*>("twSigns_");
        QPushButton* stamp = form.findChild<QPushButton*>("butTimeStampDetails_");
        QPushButton* properties = form.findChild<QPushButton*>("butProperties_");
        const struct {
            QTreeWidgetItem* row;
            bool properties;
            bool stamp;
        } cases[] = {
            {Row(tree, "stamped"), false, false},            // a container row
            {Row(tree, "stamped")->child(0), true, true},    // a signature with a time stamp
            {Row(tree, "valid")->child(0), true, false},     // without one
            {Row(tree, "garbled")->child(0), false, false},  // a certificate that does not decode
            {Row(tree, "badstamp")->child(0), true, true},
        };
        for (const auto& c : cases) {
            tree->setCurrentItem(c.row);
            QCOMPARE(properties->isEnabled(), c.properties);
            QCOMPARE(stamp->isEnabled(), c.stamp);
        }
        tree->clearSelection();
        QVERIFY(!properties->isEnabled() && !stamp->isEnabled());

        // The time stamp of the library's signature (from the local time-stamp server).
        const Kestrum::SignCheckingResult& stamped = Node("library").signatures.front();
        tree->setCurrentItem(Row(tree, "library")->child(0));
        bool seen = false;
        OnNextDialog([&](QDialog* dialog) {
            seen = true;
            QCOMPARE(dialog->objectName(), QString("TimeStampDetails"));
            QCOMPARE(dialog->findChild<QLineEdit*>("lbTimeStamp_")->text(), ostrel::FileTimeToText(stamped.timeStampInfo.genTime));
            QCOMPARE(dialog->findChild<QLineEdit*>("lbCheckResult_")->text(), QString::fromUtf8("Успешно"));
            QVERIFY(!dialog->findChild<QLineEdit*>("lbTsaName_")->text().isEmpty());
            QVERIFY(dialog->findChild<QPushButton*>("butTSACert_")->isEnabled());
            QCOMPARE(Label32(dialog->findChild<QLabel*>("lbIcon_")), Picture32("sig_valid_32.png"));
            Shot(dialog, "timestampdetails.png");
        });
        QTest::mouseClick(stamp, Qt::LeftButton);
        QVERIFY(seen);

        // The certificate check of the revoked signer.
        tree->setCurrentItem(Row(tree, "revoked")->child(0));
        seen = false;
        OnNextDialog([&](QDialog* dialog) {
            seen = true;
            QCOMPARE(dialog->objectName(), QString("CertCheckingDetails"));
            QCOMPARE(dialog->findChild<QLabel*>("lbStatus_")->text(), QString::fromUtf8("Недействителен"));
            QCOMPARE(dialog->findChild<QTextEdit*>("editDetails_")->toPlainText(),
                     ostrel::utils::GetCertCheckResultText(&Node("revoked").signatures.front().certificateCheck));
            QVERIFY(dialog->findChild<QTextEdit*>("editDetails_")->toPlainText().contains(Tr("QObject", "CERT_TRUST_IS_REVOKED.")));
            QCOMPARE(Label32(dialog->findChild<QLabel*>("lbIcon_")), Picture32("sig_warning_32.png"));
            Shot(dialog, "certcheckingdetails.png");
        });
        QTest::mouseClick(properties, Qt::LeftButton);
        QVERIFY(seen);
    }

    // A token beside a signature that did not verify was never checked: the row, the details and
    // the report say so, and no time of 1601 (a time never set) appears anywhere.
    void uncheckedTimeStampsAreNotShownAsValid() {
        ostrel::SignInfoForm form(nullptr, &f().tree);
        form.show();
        QTreeWidget* tree = form.findChild<QTreeWidget*>("twSigns_");
        QPushButton* stamp = form.findChild<QPushButton*>("butTimeStampDetails_");
        for (const char* name : {"stampedpair", "stampedflip"}) {
            const Kestrum::SignCheckingResult& signature = Node(name).signatures.front();
            QCOMPARE(ostrel::GetTimeStampState(signature), ostrel::TimeStampState::NotChecked);
            QTreeWidgetItem* row = Row(tree, name)->child(0);
            QCOMPARE(row->text(2), QString::fromUtf8("Не верна"));
            QCOMPARE(row->text(4), QString::fromUtf8("Не проверен"));
            tree->setCurrentItem(row);
            QVERIFY(stamp->isEnabled());
            bool seen = false;
            OnNextDialog([&](QDialog* dialog) {
                seen = true;
                QCOMPARE(dialog->findChild<QLineEdit*>("lbTimeStamp_")->text(), QString());
                QCOMPARE(dialog->findChild<QLineEdit*>("lbCheckResult_")->text(), QString::fromUtf8("Не проверен"));
                QCOMPARE(Label32(dialog->findChild<QLabel*>("lbIcon_")), Picture32("sig_warning_32.png"));
                QVERIFY(!dialog->findChild<QPushButton*>("butTSACert_")->isEnabled());
                if (QByteArray(name) == "stampedpair") Shot(dialog, "timestampdetails-notchecked.png");
            });
            QTest::mouseClick(stamp, Qt::LeftButton);
            QVERIFY(seen);
        }
        // A token that was checked and did not even read: refused, without a time.
        ostrel::tasks::VerifyResultTree unread;
        ostrel::tasks::VerifyResultNode node = Node("badstamp");
        node.signatures.front().timeStampInfo.status = Kestrum::tsBadSignature;
        node.signatures.front().timeStampInfo.genTime = FILETIME{0, 0};
        unread.AddNode(0, node);
        ostrel::SignInfoForm unreadForm(nullptr, &unread);
        QTreeWidgetItem* row = unreadForm.findChild<QTreeWidget*>("twSigns_")->topLevelItem(0)->child(0);
        QCOMPARE(row->text(4), QString::fromUtf8("Не верен"));
        QCOMPARE(Picture(row->icon(4)), Picture("sig_not_valid_16.png"));
        ostrel::TimeStampDetails details(nullptr, &node.signatures.front().timeStampInfo);
        QCOMPARE(details.findChild<QLineEdit*>("lbTimeStamp_")->text(), QString());
        QCOMPARE(details.findChild<QLineEdit*>("lbCheckResult_")->text(),
                 QString::fromUtf8("Неверная подпись штампа времени"));
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            for (int column = 0; column < tree->columnCount(); ++column)
                QVERIFY2(!(*it)->text(column).contains("1601"), qPrintable((*it)->text(column)));
    }

    // A time stamp refused because the service's certificate is in no store: the reason where
    // the verdict is, the details' whole result text, and the service named by its
    // distinguished name rather than by the bytes of its element.
    void timeStampRefusalIsExplained() {
        ostrel::tasks::VerifyResultTree refused;
        ostrel::tasks::VerifyResultNode node = Node("stamped");
        Kestrum::SignCheckingResult& signature = node.signatures.front();
        QCOMPARE(ostrel::GetTimeStampState(signature), ostrel::TimeStampState::Valid);
        // What the library gives for a token whose service certificate it cannot find.
        signature.timeStampInfo.status = Kestrum::tsNoTsaCertificate;
        signature.signatureStatus = NTE_BAD_SIGNATURE;
        refused.AddNode(0, node);
        refused.AddNode(0, Node("tampered"));
        ostrel::SignInfoForm form(nullptr, &refused);
        form.show();
        QTreeWidget* tree = form.findChild<QTreeWidget*>("twSigns_");
        QTreeWidgetItem* row = tree->topLevelItem(0)->child(0);
        const QString reason = QString::fromUtf8("Сертификат службы штампов времени не найден");
        QCOMPARE(row->text(2), QString::fromUtf8("Не принята (штамп времени)"));
        QCOMPARE(Picture(row->icon(2)), Picture("sig_not_valid_16.png"));
        QCOMPARE(row->toolTip(2), QString::fromUtf8("Штамп времени подписи не принят. Причина: ") + reason);
        QCOMPARE(row->toolTip(4), row->toolTip(2));
        // A forged signature keeps its own verdict, without a time-stamp reason.
        QTreeWidgetItem* forged = tree->topLevelItem(1)->child(0);
        QCOMPARE(forged->text(2), QString::fromUtf8("Не верна"));
        QCOMPARE(forged->toolTip(2), QString());
        tree->setCurrentItem(row);
        QVERIFY(QTest::qWaitForWindowExposed(&form, ostreltest::kPatienceMs));
        QTest::qWait(200);
        // The tool tip as a person sees it, over the verdict.
        const QRect cell = tree->visualItemRect(row);
        const QPoint at(tree->header()->sectionViewportPosition(2) + 30, cell.center().y());
        QCursor::setPos(tree->viewport()->mapToGlobal(at));
        QCoreApplication::processEvents();
        QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree->viewport(), &help);
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), row->toolTip(2));
        ScreenShot("signinfoform-refusedstamp.png");
        QToolTip::hideText();

        bool seen = false;
        OnNextDialog([&](QDialog* dialog) {
            seen = true;
            QLineEdit* result = dialog->findChild<QLineEdit*>("lbCheckResult_");
            QCOMPARE(result->text(), reason);
            // Whole: the field is as wide as its text.
            QVERIFY2(result->fontMetrics().horizontalAdvance(result->text()) <= result->contentsRect().width() - 4,
                     qPrintable(QString::number(result->contentsRect().width())));
            QVERIFY(dialog->rect().contains(result->geometry()));
            QLineEdit* name = dialog->findChild<QLineEdit*>("lbTsaName_");
            QVERIFY2(!QRegularExpression(QStringLiteral("^[0-9A-F]{2}( |$)")).match(name->text()).hasMatch(),
                     qPrintable(name->text()));
            QVERIFY2(name->text().startsWith(QStringLiteral("CN=")) || name->text().contains(QStringLiteral(", CN=")),
                     qPrintable(name->text()));
            QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->contentsRect().width() - 4);
            Shot(dialog, "timestampdetails-refused.png");
        });
        QTest::mouseClick(form.findChild<QPushButton*>("butTimeStampDetails_"), Qt::LeftButton);
        QVERIFY(seen);
    }

    // Each cause for which the library refuses a time stamp has its own reason, and the row's
    // tool tips, the time-stamp details and the report all give it: never a bad signature where
    // the token's own signature is in order. The report's time-stamp line says what the cause
    // is: a token that is not correct, a token whose service's certificate is not accepted, a
    // token not checked (signed with MD5), each with the window's words for it.
    void eachRefusalCauseHasItsReason() {
        const char* const notCorrect = "НЕ ВЕРЕН";
        const char* const notAccepted = "НЕ ПРИНЯТ";
        const struct {
            int status;
            const char* reason;
            const char* line;  // the report's word for the time stamp
        } causes[] = {
            {Kestrum::tsNoTsaCertificate, "Сертификат службы штампов времени не найден", notAccepted},
            {Kestrum::tsTsaCertificateUntrusted,
             "Сертификат службы штампов времени не является доверенным (цепочка сертификатов)", notAccepted},
            {Kestrum::tsTsaCertificateNotValidAtTime,
             "Сертификат службы штампов времени недействителен на время штампа", notAccepted},
            {Kestrum::tsTsaCertificateOutOfPeriod,
             "Срок действия сертификата службы штампов времени или его ключа истек или не наступил", notAccepted},
            {Kestrum::tsTsaCertificateRevoked, "Сертификат службы штампов времени отозван", notAccepted},
            {Kestrum::tsNotTimeStampingCertificate,
             "Сертификат службы штампов времени не предназначен для штампов времени", notAccepted},
            {Kestrum::tsWeakAlgorithm, "Штамп времени подписан ненадежным алгоритмом и не проверялся", "НЕ ПРОВЕРЕН"},
            {Kestrum::tsBadSignature, "Неверная подпись штампа времени", notCorrect},
            {Kestrum::tsNotThisSign, "Штамп времени не соответствует этой подписи", notCorrect},
            {Kestrum::tsBadTime, "Недопустимое время штампа", notCorrect},
        };
        kestrumtest::TempDir dir("ostrel-refusals");
        for (const auto& cause : causes) {
            const QString reason = QString::fromUtf8(cause.reason);
            const QString refusal = QString::fromUtf8("Штамп времени подписи не принят. Причина: ") + reason;
            ostrel::tasks::VerifyResultTree refused;
            ostrel::tasks::VerifyResultNode node = Node("stamped");
            // What the library gives for a token it refuses: the cause, and the signature failed.
            node.signatures.front().timeStampInfo.status = cause.status;
            node.signatures.front().signatureStatus = NTE_BAD_SIGNATURE;
            refused.AddNode(0, node);

            ostrel::SignInfoForm form(nullptr, &refused);
            QTreeWidgetItem* row = form.findChild<QTreeWidget*>("twSigns_")->topLevelItem(0)->child(0);
            QCOMPARE(row->text(2), QString::fromUtf8("Не принята (штамп времени)"));
            QCOMPARE(row->toolTip(2), refusal);
            QCOMPARE(row->toolTip(4), refusal);

            ostrel::TimeStampDetails details(nullptr, &node.signatures.front().timeStampInfo);
            QCOMPARE(details.findChild<QLineEdit*>("lbCheckResult_")->text(), reason);
            if (cause.status == Kestrum::tsTsaCertificateUntrusted) {
                details.show();
                QVERIFY(QTest::qWaitForWindowExposed(&details));
                Shot(&details, "timestampdetails-untrusted.png");
            }

            const QString xml = QString::fromStdString(dir.File("refused.xml"));
            QFile file(xml);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(ostrel::BuildReportXml(refused).toUtf8());
            file.close();
            QString html;
            QString error;
            QVERIFY2(ostrel::TransformReportXml(
                         xml, ostrel::utils::ReadFileToString(QStringLiteral(":/translations/report_to_html_ru.xsl")),
                         &html, &error),
                     qPrintable(error));
            const QString verdict = QString::fromUtf8("<b>ЭП: </b>НЕ ПРИНЯТА (штамп времени). ") + refusal + "</p>";
            QVERIFY2(html.contains(verdict), qPrintable(html));
            const QString line = QString::fromUtf8("<b>Штамп времени: </b>") +
                                 ostrel::FileTimeToText(node.signatures.front().timeStampInfo.genTime) + " - " +
                                 QString::fromUtf8(cause.line) + " (" + reason + ")</p>";
            QVERIFY2(html.contains(line), qPrintable(html));
            QVERIFY2(!html.contains(QString::fromUtf8("НЕ ВЕРНА")), qPrintable(html));
            // The page, for a person to look at in a browser.
            const QString shots = qEnvironmentVariable("OSTREL_SHOT_DIR");
            if (cause.status == Kestrum::tsTsaCertificateUntrusted && !shots.isEmpty()) {
                QFile page(shots + QStringLiteral("/report-untrusted.html"));
                QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
                page.write(html.toUtf8());
            }
        }
    }

    // The service's name of a token as a distinguished name: the directory name the library
    // shows as the bytes of its element, in Cyrillic too; other texts stay as they are.
    void timeStampAuthorityNames() {
        // The Name written by hand: C=RU, O=Test, CN=Служба штампов (UTF8String), in that order.
        const auto tlv = [](char tag, const QByteArray& value) {
            return QByteArray(1, tag) + QByteArray(1, static_cast<char>(value.size())) + value;
        };
        const auto rdn = [&](char lastArc, char stringTag, const QByteArray& value) {
            return tlv(0x31, tlv(0x30, tlv(0x06, QByteArray("\x55\x04", 2) + QByteArray(1, lastArc)) +
                                           tlv(stringTag, value)));
        };
        const QByteArray der = tlv(0x30, rdn(0x06, 0x13, "RU") + rdn(0x0A, 0x0C, "Test") +
                                             rdn(0x03, 0x0C, QString::fromUtf8("Служба штампов").toUtf8()));
        const Velloc::GeneralName name = Velloc::GeneralName::CreateDirectoryName(
            IdentObj(reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size())));
        Kestrum::SignedDataTimeStampInfo info;
        info.tsaName = Velloc::GeneralName::DerDecode(name.DerEncode()).ToString();
        QVERIFY(QString::fromStdWString(info.tsaName).startsWith(QStringLiteral("A4 ")));
        const QString text = ostrel::TimeStampAuthorityName(info);
        for (const char* part : {"CN=Служба штампов", "O=Test", "C=RU"})
            QVERIFY2(text.contains(QString::fromUtf8(part)), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("A4 ")), qPrintable(text));
        // A name of another kind, and text that only looks like bytes, stay as they are.
        info.tsaName = Velloc::GeneralName::CreateDnsName(L"tsa.example").ToString();
        QCOMPARE(ostrel::TimeStampAuthorityName(info), QStringLiteral("tsa.example"));
        for (const wchar_t* odd : {L"A4 02 05 00", L"A4 03 30 01", L"30 00", L"A4 0G"}) {
            info.tsaName = odd;
            QCOMPARE(ostrel::TimeStampAuthorityName(info), QString::fromWCharArray(odd));
        }
    }

    // The texts of the time-stamp details, whatever the token holds.
    void timeStampDetails()
    {
        const Kestrum::SignCheckingResult& good = Node("library").signatures.front();
        const Kestrum::SignCheckingResult& bad = Node("badstamp").signatures.front();
        const struct {
            int status;
            const char* text;
        } statuses[] = {{0, "Success"},
                        {1, "The signature of the time stamp is not correct"},
                        {2, "The time stamp does not match this signature"},
                        {3, "The time of the time stamp is impossible"},
                        {4, "Nonce verification failed"},
                        {8, "Policy verification failed"},
                        {16, "TSA server certificate not found"},
                        {5, nullptr},
                        {-1, nullptr}};
        for (const auto& s : statuses)
            QCOMPARE(ostrel::TimeStampDetails::GetStatusText(s.status),
                     s.text != nullptr ? Tr("ostrel::TimeStampDetails", s.text) : QString());

        {
            ostrel::TimeStampDetails details(nullptr, &bad.timeStampInfo);
            QCOMPARE(bad.timeStampInfo.status, 2);
            QCOMPARE(details.findChild<QLineEdit*>("lbCheckResult_")->text(),
                     QString::fromUtf8("Штамп времени не соответствует этой подписи"));
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("sig_not_valid_32.png"));
            QCOMPARE(details.findChild<QLineEdit*>("lbPolicyId_")->text(), QString::fromStdString(bad.timeStampInfo.policy));
            // A hash algorithm the system's table lists is shown by its name.
            QCOMPARE(details.findChild<QLineEdit*>("lbHashAlg_")->text(), QString("GOST R 34.11-94"));
            QVERIFY(details.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
            QVERIFY(!(details.windowFlags() & Qt::WindowContextHelpButtonHint));
        }
        {
            // No TSA name in the token: the name of its certificate; an unknown algorithm by
            // its identifier; a status outside the table: an empty text and the invalid picture.
            Kestrum::SignedDataTimeStampInfo info = good.timeStampInfo;
            info.tsaName.clear();
            info.hashAlgorithm = "1.2.3.4.5";
            info.status = 77;
            ostrel::TimeStampDetails details(nullptr, &info);
            QCOMPARE(details.findChild<QLineEdit*>("lbTsaName_")->text(),
                     ostrel::utils::GetCertSubjectName(details.GetTsaCertificate()));
            QVERIFY(!details.findChild<QLineEdit*>("lbTsaName_")->text().isEmpty());
            QCOMPARE(details.findChild<QLineEdit*>("lbHashAlg_")->text(), QString("1.2.3.4.5"));
            QCOMPARE(details.findChild<QLineEdit*>("lbCheckResult_")->text(), QString());
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("sig_not_valid_32.png"));
            // Text from the token is shown as it is, never as markup (line edits hold plain text).
            info.tsaName = L"<b>TSA</b> & co";
            ostrel::TimeStampDetails markup(nullptr, &info);
            QCOMPARE(markup.findChild<QLineEdit*>("lbTsaName_")->text(), QString("<b>TSA</b> & co"));
        }
        {
            // A token without the authority's certificate leaves its button disabled.
            Kestrum::SignedDataTimeStampInfo info = good.timeStampInfo;
            info.tsaCertificate.clear();
            info.tsaName.clear();
            ostrel::TimeStampDetails details(nullptr, &info);
            QVERIFY(!details.findChild<QPushButton*>("butTSACert_")->isEnabled());
            QCOMPARE(details.findChild<QLineEdit*>("lbTsaName_")->text(), QString());
            QVERIFY(!details.GetTsaCertificate());
        }
        {
            // Enter closes the details (OK is the default button): it never opens the service's
            // certificate, whichever field has the focus.
            ostrel::TimeStampDetails details(nullptr, &good.timeStampInfo);
            QPushButton* certificate = details.findChild<QPushButton*>("butTSACert_");
            QPushButton* ok = details.findChild<QPushButton*>("butOk_");
            QVERIFY(certificate->isEnabled());
            QVERIFY(ok->isDefault());
            QSignalSpy opened(certificate, &QPushButton::clicked);
            for (QWidget* focus : std::initializer_list<QWidget*>{nullptr, details.findChild<QLineEdit*>("lbTsaName_"),
                                                                  certificate}) {
                details.show();
                QVERIFY(QTest::qWaitForWindowActive(&details, ostreltest::kPatienceMs));
                if (focus != nullptr) focus->setFocus();
                if (focus == nullptr) Shot(&details, "timestampdetails-default.png");
                if (focus == certificate) Shot(&details, "timestampdetails-certfocus.png");
                // Should a window open over the details all the same, it is closed again at once.
                QTimer::singleShot(0, &details, [&details] {
                    QWidget* over = QApplication::activeModalWidget();
                    if (over != nullptr && over != &details) over->close();
                });
                QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget()
                                                                       : static_cast<QWidget*>(&details),
                                Qt::Key_Return);
                QCOMPARE(opened.count(), 0);
                QVERIFY(!details.isVisible());
                QCOMPARE(details.result(), static_cast<int>(QDialog::Accepted));
            }
        }
        {
            ostrel::TimeStampDetails details(nullptr, nullptr);
            QCOMPARE(details.findChild<QLineEdit*>("lbTimeStamp_")->text(), QString());
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("val_sig_32.png"));
            QVERIFY(!details.findChild<QPushButton*>("butTSACert_")->isEnabled());
            QCOMPARE(details.windowTitle(), QString::fromUtf8("Сведения о штампе времени"));
        }
    }

    // The texts of the certificate-check details and the certificate's own dialog.
    void certificateCheckDetails()
    {
        const boost::shared_ptr<Kestrum::Certificate> signer = ostrel::GetSignerCertificate(Node("valid").signatures.front());
        {
            const Kestrum::CheckCertificate::Result ok = {0, 0};
            ostrel::CertCheckingDetails details(nullptr, signer, &ok);
            QCOMPARE(details.findChild<QLabel*>("lbStatus_")->text(), QString::fromUtf8("Действителен"));
            QCOMPARE(details.findChild<QTextEdit*>("editDetails_")->toPlainText(), ostrel::utils::GetCertCheckResultText(&ok));
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("sig_valid_32.png"));
            QVERIFY(details.findChild<QPushButton*>("butDisplayCert_")->isEnabled());
            bool seen = false;
            OnNextDialog([&](QDialog*) { seen = true; });
            QTest::mouseClick(details.findChild<QPushButton*>("butDisplayCert_"), Qt::LeftButton);
            QVERIFY(seen);
        }
        {
            // A chain error: the names of the failed trust conditions, in table order.
            const Kestrum::CheckCertificate::Result chain = {8, 0x10001};
            ostrel::CertCheckingDetails details(nullptr, signer, &chain);
            const QString text = details.findChild<QTextEdit*>("editDetails_")->toPlainText();
            QCOMPARE(text, ostrel::utils::GetCertCheckResultText(&chain));
            const int first = text.indexOf(Tr("QObject", "CERT_TRUST_IS_NOT_TIME_VALID."));
            QVERIFY(first >= 0 && first < text.indexOf(Tr("QObject", "CERT_TRUST_IS_PARTIAL_CHAIN.")));
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("sig_warning_32.png"));
        }
        {
            const boost::shared_ptr<Kestrum::Certificate> none;
            ostrel::CertCheckingDetails details(nullptr, none, nullptr);
            QCOMPARE(details.findChild<QLabel*>("lbStatus_")->text(), QString("Status"));
            QCOMPARE(Label32(details.findChild<QLabel*>("lbIcon_")), Picture32("val_sig_32.png"));
            QVERIFY(!details.findChild<QPushButton*>("butDisplayCert_")->isEnabled());
            QVERIFY(!details.findChild<QTextEdit*>("editDetails_")->acceptRichText());
            QCOMPARE(details.windowTitle(), QString::fromUtf8("Сведения о проверке сертификата"));
        }
    }

    // "Create report..." writes the report; a failure says why and leaves the dialog as it was.
    void createReportFromTheDialog()
    {
        const std::string work = ostreltest::TestWorkFolder();
        const std::string bin = ostreltest::TestDataHome() + "/bin";
        const std::string opened = ostreltest::TestDataHome() + "/opened.log";
        // A recording stand-in for the desktop's opener, first on PATH: no browser is started.
        const std::string script = "#!/bin/sh\necho \"$1\" >> " + kestrumtest::Quote(opened) + "\n";
        QVERIFY(kestrumtest::Shell("mkdir -p " + kestrumtest::Quote(bin)) == 0);
        QVERIFY(kestrumtest::WriteFile(bin + "/xdg-open", kestrumtest::Bytes(script.begin(), script.end())));
        QVERIFY(kestrumtest::Shell("chmod 755 " + kestrumtest::Quote(bin + "/xdg-open")) == 0);
        qputenv("PATH", QByteArray::fromStdString(bin) + ":" + qgetenv("PATH"));

        ostrel::SignInfoForm form(nullptr, &f().tree);
        form.show();
        QTreeWidget* tree = form.findChild<QTreeWidget*>("twSigns_");
        QTreeWidgetItem* selected = Row(tree, "two")->child(1);
        tree->setCurrentItem(selected);
        QPushButton* create = form.findChild<QPushButton*>("butCreateReport_");

        QTest::mouseClick(create, Qt::LeftButton);
        QCOMPARE(form.LastReportError(), QString());
        QDir reports(QString::fromStdString(work) + "/reports");
        QCOMPARE(reports.entryList(QDir::Files).size(), 1);
        for (int i = 0; i < 100 && kestrumtest::ReadText(opened).empty(); ++i)
            QTest::qWait(50);
        QCOMPARE(QString::fromStdString(kestrumtest::ReadText(opened)).trimmed(), reports.absoluteFilePath(reports.entryList(QDir::Files).first()));

        // The desktop has no program for the page (xdg-open ends with 3), or the one it has fails
        // (any other status): the report is there, and a message says where.
        for (const int status : {3, 4}) {
            const std::string failing = "#!/bin/sh\nexit " + std::to_string(status) + "\n";
            QVERIFY(kestrumtest::WriteFile(bin + "/xdg-open", kestrumtest::Bytes(failing.begin(), failing.end())));
            const QStringList before = reports.entryList(QDir::Files);
            QString message;
            OnNextDialog([&](QDialog* dialog) {
                QMessageBox* box = qobject_cast<QMessageBox*>(dialog);
                QVERIFY(box != nullptr);
                message = box->text();
                QCOMPARE(box->icon(), QMessageBox::Warning);
                QCOMPARE(box->windowTitle(), QString::fromUtf8("Отчет о проверке подписи"));
                QCOMPARE(box->textFormat(), Qt::PlainText);
                if (status == 3) Shot(box, "reportnotshown.png");
            });
            QTest::mouseClick(create, Qt::LeftButton);
            QCOMPARE(form.LastReportError(), QString());
            QTRY_VERIFY_WITH_TIMEOUT(!message.isEmpty(), ostreltest::kPatienceMs);
            QStringList added = reports.entryList(QDir::Files);
            for (const QString& name : before) added.removeAll(name);
            QCOMPARE(added.size(), 1);
            const QString page = reports.absoluteFilePath(added.first());
            QVERIFY2(message.startsWith(QString::fromUtf8("Отчет ") + page + QString::fromUtf8(" записан, но ")),
                     qPrintable(message));
            QVERIFY2(message.contains(QString::fromUtf8("xdg-open завершилась с кодом %1").arg(status)), qPrintable(message));
            QVERIFY2(message.contains(QString::fromUtf8("нет программы для его просмотра")) == (status == 3),
                     qPrintable(message));
            QVERIFY(form.isVisible());
        }

        // The work folder cannot hold a temporary folder: the message names the reason.
        QVERIFY(kestrumtest::Shell("mv " + kestrumtest::Quote(work) + " " + kestrumtest::Quote(work + ".aside") + " && : > " +
                                   kestrumtest::Quote(work)) == 0);
        QString text;
        OnNextDialog([&](QDialog* dialog) {
            QMessageBox* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box != nullptr);
            text = box->text();
            QCOMPARE(box->windowTitle(), QString::fromUtf8("Ошибка"));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->textFormat(), Qt::PlainText);
            Shot(box, "reportfailure.png");
        });
        QTest::mouseClick(create, Qt::LeftButton);
        QVERIFY(kestrumtest::Shell("rm -f " + kestrumtest::Quote(work) + " && mv " + kestrumtest::Quote(work + ".aside") + " " +
                                   kestrumtest::Quote(work)) == 0);
        QVERIFY2(text.startsWith(QString::fromUtf8("Ошибка создания отчета.")), qPrintable(text));
        QVERIFY2(text.contains(QString::fromStdString(work)), qPrintable(text));
        QVERIFY(form.isVisible());
        QCOMPARE(tree->currentItem(), selected);
        QVERIFY(create->isEnabled());
    }
};

QTEST_MAIN(SignInfoFormTest)
#include "signinfoform_qtest.moc"
