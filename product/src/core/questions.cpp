#include "core/questions.h"

#include "core/ostrellogging.h"
#include "core/ostrelutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTextCodec>
#include <QTreeView>

#include <algorithm>

namespace ostrel {
namespace utils {

// ---- Questions ----

QMessageBox::StandardButton AskPlainQuestion(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton) {
    QMessageBox box(QMessageBox::Question, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

bool AskRemoveFile(const QString& path, QWidget* parent) {
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    const QMessageBox::StandardButton answer = AskPlainQuestion(
        parent, QCoreApplication::translate("QObject", "Replacing"),
        QCoreApplication::translate("QObject", "A file %1 already exists, replace?").arg(NameForDisplay(path)),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    OSTREL_LOG(logging::debug) << "User cancel replace file: " << path;
    return false;
}

bool AskWipeFile(const QString& path, QWidget* parent) {
    const QMessageBox::StandardButton answer = AskPlainQuestion(
        parent, QCoreApplication::translate("QObject", "Wipping file"),
        QCoreApplication::translate("QObject", "Do you really want to wipe the file %1? Recovery will not be possible.")
            .arg(NameForDisplay(path)),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        return true;
    OSTREL_LOG(logging::debug) << "User cancel wipe file: " << path;
    return false;
}

void ShowNoSignedFilesMessage(QWidget* parent) {
    QMessageBox::information(parent, QCoreApplication::translate("QObject", "Result of checking the signature"),
                             QCoreApplication::translate("QObject", "No one signed file found"), QMessageBox::Ok);
}

QRect AvailableScreen(const QWidget* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

int TitleWidth(const QWidget* window, const QString& title) {
    QFont bold = window->font();
    bold.setBold(true);
    // The frame's icon and its three buttons, with the gaps between them.
    return QFontMetrics(bold).horizontalAdvance(title) +
           4 * window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
}

namespace {

// The extension a name filter's first pattern gives ("Encrypted files (*.enc)" gives "enc");
// empty where the pattern takes any name ("*", "*.*").
QString FilterExtension(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\s*\\*\\.([^\\s()*?\\[\\]]+)[\\s)]"));
    return pattern.match(nameFilter).captured(1);
}

// Qt's own file dialog with the sizes of files written as the main window writes them
// (utils::FileSizeToString: "15 байт", "2 байта", "2,0 КБ"), where Qt writes a count of bytes with
// one word for every count (the locale's name of the unit) and larger sizes in the binary units'
// English symbols ("2,00 KiB") whatever the language.
class FileSizeProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files != nullptr && role == Qt::DisplayRole && index.column() == 1) {
            const QModelIndex source = mapToSource(index);
            if (!files->isDir(source)) return FileSizeToString(files->size(source));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

QStringList RunFileDialog(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                          QFileDialog::FileMode mode, QFileDialog::AcceptMode acceptMode,
                          QFileDialog::Options options) {
    QFileDialog dialog(parent, caption, path, filter);
    dialog.setFileMode(mode);
    // Qt's own dialog only (a platform's dialog takes no model): the dialog owns the proxy.
    dialog.setProxyModel(new FileSizeProxy(&dialog));
    dialog.setAcceptMode(acceptMode);
    dialog.setOptions(options);
    if (acceptMode == QFileDialog::AcceptSave) {
        // A name typed without an extension gets the selected filter's one (the dialog's own
        // question about an existing file then asks about that name).
        dialog.setDefaultSuffix(FilterExtension(dialog.selectedNameFilter()));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& selected) { dialog.setDefaultSuffix(FilterExtension(selected)); });
    }
    // Qt's own dialog opens small for Russian column texts and long captions.
    QSize size = dialog.size().expandedTo(QSize(860, 520));
    size.setWidth(std::max(size.width(), TitleWidth(&dialog, caption)));
    const QRect screen = AvailableScreen(&dialog);
    if (!screen.isEmpty()) size = size.boundedTo(screen.size() - QSize(16, 48));
    dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
    // Qt's own dialog: sizes, types and dates as wide as their texts, the name taking the rest.
    if (QTreeView* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted) return QStringList();
    return dialog.selectedFiles();
}

// The name chosen in a file dialog, or none when the program cannot reach it by its text: the
// dialog lists a name not valid in the locale's character set by its likeness, which names
// another file (or none); the user is told.
QString ReachableChoice(QWidget* parent, const QString& caption, const QString& chosen) {
    if (chosen.isEmpty()) return chosen;
    LocalPathSorter sorter;
    sorter.Add(chosen);
    if (sorter.Refused().isEmpty()) return chosen;
    ShowNamesNotValid(parent, caption, sorter.Refused());
    return QString();
}

}  // namespace

QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    return ReachableChoice(
        parent, caption,
        RunFileDialog(parent, caption, path, filter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen, {}).value(0));
}

QStringList AskOpenFileNames(QWidget* parent, const QString& caption, const QString& path, const QString& filter) {
    return RunFileDialog(parent, caption, path, filter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen, {});
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                        bool confirmOverwrite) {
    return ReachableChoice(parent, caption,
                           RunFileDialog(parent, caption, path, filter, QFileDialog::AnyFile, QFileDialog::AcceptSave,
                                         confirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite)
                               .value(0));
}

// ---- Names refused ----

void ShowNamesNotValid(QWidget* parent, const QString& title, const QList<RefusedName>& names, const QString& text,
                       const QString& alikeText) {
    constexpr int kShown = 10;
    QStringList notWhole, alike, elsewhere;
    for (const RefusedName& name : names.mid(0, kShown)) {
        switch (name.why) {
        case RefusedName::Why::NotWhole: notWhole.append(name.shown); break;
        case RefusedName::Why::ReadsAlike:
            alike.append(QCoreApplication::translate("QObject", "%1 (reads like %2)")
                             .arg(name.shown, name.alike.join(QLatin1String(", "))));
            break;
        case RefusedName::Why::NotThisMachine: elsewhere.append(name.shown); break;
        }
    }
    const QString charset = QString::fromLatin1(QTextCodec::codecForLocale()->name());
    QStringList parts;
    if (!notWhole.isEmpty()) {
        const QString said =
            !text.isEmpty() ? text
                            : QCoreApplication::translate("QObject",
                                                          "The names of these files are not valid in the system's "
                                                          "character set (%1): the program cannot open them. Rename "
                                                          "them and try again.");
        parts << said.arg(charset) << notWhole.join(QLatin1Char('\n'));
    }
    if (!alike.isEmpty()) {
        const QString said =
            !alikeText.isEmpty()
                ? alikeText
                : QCoreApplication::translate("QObject",
                                              "The names of these files read exactly like the names of files beside "
                                              "them that are not valid in the system's character set (%1): which file "
                                              "was meant cannot be told, and the program has not opened either. Rename "
                                              "the files whose names are not valid and try again.");
        parts << said.arg(charset) << alike.join(QLatin1Char('\n'));
    }
    if (!elsewhere.isEmpty()) {
        parts << QCoreApplication::translate("QObject",
                                             "These addresses name no file of this computer: the program opens "
                                             "only files of this computer. Copy the files here and try again.")
              << elsewhere.join(QLatin1Char('\n'));
    }
    if (names.size() > kShown)
        parts.last() += QLatin1Char('\n') + QCoreApplication::translate("QObject", "... (%1 in all)").arg(names.size());
    // The names as they are, never read as markup.
    QMessageBox box(QMessageBox::Warning, title, parts.join(QLatin1String("\n\n")), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace utils
}  // namespace ostrel
