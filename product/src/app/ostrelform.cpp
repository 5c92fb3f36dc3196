/*
 * Shows the main window: a list of files that the user picks operations for, with the list
 * persisted between runs. The FilesListModel sits behind a QSortFilterProxyModel that the table
 * shows, so every selection is mapped from view rows to model rows, and the selection is saved and
 * restored by model row around each change to the list. Each action runs PreCheckOperation where
 * it has pre-checks, then RunOperation, and the outputs may then be added to the list. Names that
 * cannot be listed are gathered and told in one queued message. A second after construction the
 * provider's version is checked.
 */
#include "app/ostrelform.h"

#include "ui/aboutform.h"
#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"

#include <tarnic/filetype.h>
#include <win32/cryptapi.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QTextCodec>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <set>

#include <sys/stat.h>

namespace ostrel {
namespace {

// Key under settings::keyFileDialogDirs for the folder the add-files dialog opens in;
// AddFilesToList reads it and stores the folder of the first file chosen.
const QString kFileToEncrypt = QStringLiteral("keyFileToEncrypt");

// Translates in the "OstrelForm" context, the context the launchers' dialog titles also use, so
// all these texts come from one catalogue context.
QString Tr(const char* text) { return QCoreApplication::translate("OstrelForm", text); }

// The column shares of name, folder, size, type and date.
const std::vector<int>& ColumnPercents() {
    // One share per column in the model's order (name, folder, size, type, date), summing to 100;
    // styler.Attach spreads the view's width by them.
    static const std::vector<int> percents{20, 40, 10, 18, 12};
    return percents;
}

// Where the README's section on certificates is, for the installed and for the built program.
QString CertificatesHelpUrl() {
    // Built from the executable's folder: cleanPath folds the "/..", so a program in <prefix>/bin
    // gives <prefix>/share/doc/ostrel/README.md.
    QUrl url = QUrl::fromLocalFile(QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                                   QStringLiteral("/../share/doc/ostrel/README.md")));
    url.setFragment(QStringLiteral("certificates-on-linux"));
    // Fully encoded so that the link can go into the href attribute of the warning's rich text.
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

bool IsCspVersionTooOld(const CspVersion& version, const CspVersion& minimum) {
    for (int i = 0; i < 4; ++i)
        if (version.parts[i] != minimum.parts[i]) return version.parts[i] < minimum.parts[i];
    return false;
}

bool GetOrvixCspVersion(CspVersion& version) {
    HCRYPTPROV provider = 0;
    // A verify-only context opens the provider without any key container; a provider that does not
    // open yields false, and the check is then skipped.
    if (!CryptAcquireContextA(&provider, nullptr, CRYPT_GOST_PROV_NAME_A, PROV_GOST_2001, CRYPT_VERIFYCONTEXT))
        return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    // Succeeds only when the parameter is read and exactly a DWORD's worth of bytes came back.
    const bool ok = CryptGetProvParam(provider, PP_VERSION, reinterpret_cast<BYTE*>(&value), &size, 0) &&
                    size == sizeof value;
    // Released before the result is looked at, so the context goes on both paths.
    CryptReleaseContext(provider, 0);
    if (!ok) return false;
    // Only the two low bytes are used, byte 1 as the major and byte 0 as the minor part, and the
    // other two parts stay zero; for example, a value of 0x0302 becomes 3.2.0.0.
    version = CspVersion{{(value >> 8) & 0xFFu, value & 0xFFu, 0, 0}};
    return true;
}

bool GetMinimumCspVersion(const CspVersion& version, CspVersion& minimum) {
    // The two minimums belong to the provider's 3.x releases (the 64-bit and the 32-bit
    // program); other releases of the provider have no known minimum.
    if (version.parts[0] != 3) return false;
    // Chosen by pointer size: an 8-byte pointer (64-bit program) gives 3.2.10.11525, any other
    // gives 3.2.9.11025.
    minimum = sizeof(void*) == 8 ? CspVersion{{3, 2, 10, 11525}} : CspVersion{{3, 2, 9, 11025}};
    return true;
}

// Falls back to the home folder when nothing is stored under the key yet.
QString ReadDialogFolder(const QString& key) {
    QSettings store;
    store.beginGroup(settings::keyFileDialogDirs);
    return store.value(key, QDir::homePath()).toString();
}

void WriteDialogFolder(const QString& key, const QString& folder) {
    QSettings store;
    store.beginGroup(settings::keyFileDialogDirs);
    store.setValue(key, folder);
}

OstrelForm::OstrelForm(QWidget* parent, const std::optional<QByteArray>& startFile)
    : QMainWindow(parent, Qt::WindowFlags()), model(new FilesListModel(this)), proxy(new QSortFilterProxyModel(this)) {
    // SetupForm creates every action and m_view, so it must run before the connections and the
    // setModel below.
    SetupForm();
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowFlags(windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    connect(actionAddFilesToList, &QAction::triggered, this, &OstrelForm::AddFilesToList);
    connect(actionRemoveFilesFromList, &QAction::triggered, this, &OstrelForm::RemoveSelectedFiles);
    connect(actionRefreshFilesList, &QAction::triggered, this, &OstrelForm::RefreshFilesList);
    connect(actionSettings, &QAction::triggered, this, &OstrelForm::ShowSettingsImpl);
    connect(actionExit, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(actionOpenFileDir, &QAction::triggered, this, &OstrelForm::OpenFileFolder);
    connect(actionSign, &QAction::triggered, this, &OstrelForm::SignFiles);
    connect(actionEncrypt, &QAction::triggered, this, &OstrelForm::EncFiles);
    connect(actionSignAndEncrypt, &QAction::triggered, this, &OstrelForm::SignEncFiles);
    connect(actionDecrypt, &QAction::triggered, this, &OstrelForm::DecryptFiles);
    connect(actionCheckSignature, &QAction::triggered, this, &OstrelForm::VerifySignFiles);
    connect(actionExtractAndCheckSignature, &QAction::triggered, this, &OstrelForm::ExtractAndCheckSign);
    connect(actionWipe, &QAction::triggered, this, &OstrelForm::WipeFiles);
    connect(actionAbout, &QAction::triggered, this, &OstrelForm::ShowAbout);

    // The view shows the proxy, whose sorting reorders rows, so view rows and model rows differ
    // from here on.
    proxy->setSourceModel(model);
    m_view->setModel(proxy);
    proxy->setDynamicSortFilter(true);
    styler.Attach(m_view, ColumnPercents(), this);
    // Columns 2 and 4 are size and date, in the order of ColumnPercents.
    m_view->setItemDelegateForColumn(2, new FileSizeDelegate(this));
    m_view->setItemDelegateForColumn(4, new FileLastModifiedDelegate(this));
    // The name, the size, the type and the date are never cut (nor any header): the path takes
    // what is left.
    styler.KeepTextsWhole({true, false, true, true, true});
    // After rows are added or the model is reset, the columns are fitted again to the shares and
    // the kept texts.
    connect(proxy, &QAbstractItemModel::rowsInserted, this, [this] { styler.Refit(); });
    connect(proxy, &QAbstractItemModel::modelReset, this, [this] { styler.Refit(); });
    m_view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OstrelForm::UpdateActionsAndStatusBar);
    // Starts sorted by name, ascending.
    m_view->sortByColumn(0, Qt::AscendingOrder);

    // Loaded before the actions are updated, so that their enabled state matches the list at the
    // first show.
    LoadInputFiles(startFile);
    UpdateActionsAndStatusBar();
    setAcceptDrops(true);
    // Delayed one second so the window is up before a warning can come over it; the timer is tied
    // to this window, so it does not fire once the window is gone.
    QTimer::singleShot(1000, this, &OstrelForm::CheckOrvixCSPVersion);
}

// The whole list is stored so that the next start without a file argument shows it again
// (LoadInputFiles).
OstrelForm::~OstrelForm() {
    QSettings store;
    store.setValue(settings::keyInputFiles, model->GetFiles());
}

// The icon shows in the toolbar only, never in menus; a null icon leaves the action without one.
QAction* OstrelForm::MakeAction(const char* text, const char* toolTip, const char* icon) {
    QAction* action = new QAction(Tr(text), this);
    action->setToolTip(Tr(toolTip));
    if (icon != nullptr) action->setIcon(QIcon(QString::fromLatin1(icon)));
    // Menus show the texts alone even though toolbar actions share the same QAction.
    action->setIconVisibleInMenu(false);
    return action;
}

void OstrelForm::SetupForm() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("OstrelForm"));
    resize(800, 600);
    setWindowTitle(QStringLiteral("Orvix Ostrel"));
    setWindowIcon(QIcon(QStringLiteral(":/images/appicon_16.png")));

    actionAddFilesToList = MakeAction("Add files to the list...", "Add files to the list", ":/images/add_file_32.png");
    actionAddFilesToList->setShortcut(QKeySequence(Qt::Key_Insert));
    actionRemoveFilesFromList =
        MakeAction("Remove files from the list...", "Remove files from the list", ":/images/del_file_32.png");
    actionRemoveFilesFromList->setShortcut(QKeySequence(Qt::Key_Delete));
    actionSign = MakeAction("Sign...", "Sign", ":/images/sign_32.png");
    actionEncrypt = MakeAction("Encrypt...", "Encrypt", ":/images/enc_32.png");
    actionSignAndEncrypt = MakeAction("Sign and encrypt...", "Sign and encrypt", ":/images/enc_sig_32.png");
    actionDecrypt = MakeAction("Decrypt...", "Decrypt", ":/images/dec_32.png");
    actionCheckSignature = MakeAction("Check the signature...", "Check the signature", ":/images/val_sig_32.png");
    actionExtractAndCheckSignature =
        MakeAction("Extract and check signature...", "Extract and check signature", ":/images/eject_32.png");
    actionWipe = MakeAction("Wipe...", "Wipe", ":/images/wipe_32.png");
    actionSettings = MakeAction("Settings...", "Settings", ":/images/settings_32.png");
    actionRefreshFilesList = MakeAction("Refresh files list", "Refresh files list", nullptr);
    actionRefreshFilesList->setShortcut(QKeySequence(Qt::Key_F5));
    actionExit = MakeAction("Exit", "Exit", nullptr);
    actionAbout = MakeAction("About...", "About program", nullptr);
    actionOpenFileDir = MakeAction("Open file folder...", "Open file folder", nullptr);

    QWidget* centralwidget = new QWidget(this);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    QVBoxLayout* verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new QTableView(centralwidget);
    m_view->setObjectName(QStringLiteral("lvEncFileList_"));
    QFont font = m_view->font();
    font.setFamily(QStringLiteral("MS Shell Dlg 2"));
    m_view->setFont(font);
    m_view->setFocusPolicy(Qt::WheelFocus);
    m_view->setAlternatingRowColors(false);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setShowGrid(false);
    m_view->setSortingEnabled(true);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setSortIndicatorShown(true);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->setVisible(false);
    m_view->verticalHeader()->setDefaultSectionSize(20);
    verticalLayout->addWidget(m_view);
    setCentralWidget(centralwidget);

    QStatusBar* statusbar = new QStatusBar(this);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    setStatusBar(statusbar);

    QToolBar* toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setWindowTitle(QStringLiteral("toolBar"));
    toolBar->setMovable(true);
    toolBar->setIconSize(QSize(32, 32));
    addToolBar(Qt::TopToolBarArea, toolBar);

    QMenuBar* bar = new QMenuBar(this);
    bar->setObjectName(QStringLiteral("menuBar"));
    bar->setGeometry(QRect(0, 0, 800, 21));
    setMenuBar(bar);
    QMenu* menuFile = bar->addMenu(Tr("&File"));
    menuFile->setObjectName(QStringLiteral("menuFile"));
    QMenu* menuActions = bar->addMenu(Tr("&Actions"));
    menuActions->setObjectName(QStringLiteral("menuActions"));
    QMenu* menuHelp = bar->addMenu(Tr("&Help"));
    menuHelp->setObjectName(QStringLiteral("menuHelp"));

    menuFile->addActions({actionAddFilesToList, actionRemoveFilesFromList, actionRefreshFilesList});
    menuFile->addSeparator();
    menuFile->addAction(actionSettings);
    menuFile->addSeparator();
    menuFile->addAction(actionExit);
    menuActions->addAction(actionOpenFileDir);
    menuActions->addSeparator();
    menuActions->addActions({actionSign, actionEncrypt, actionSignAndEncrypt});
    menuActions->addSeparator();
    menuActions->addActions({actionDecrypt, actionCheckSignature, actionExtractAndCheckSignature});
    menuActions->addSeparator();
    menuActions->addAction(actionWipe);
    menuHelp->addAction(actionAbout);
    toolBar->addActions({actionAddFilesToList, actionRemoveFilesFromList});
    toolBar->addSeparator();
    toolBar->addActions({actionSign, actionEncrypt, actionSignAndEncrypt});
    toolBar->addSeparator();
    toolBar->addActions({actionDecrypt, actionCheckSignature, actionExtractAndCheckSignature});
    toolBar->addSeparator();
    toolBar->addAction(actionWipe);
    toolBar->addSeparator();
    toolBar->addAction(actionSettings);
}

// With a start file the stored list is not read at all, even when that file is empty or missing;
// stat takes the name's bytes, so a name not valid in the locale is still checked as the file it
// names.
void OstrelForm::LoadInputFiles(const std::optional<QByteArray>& startFile) {
    utils::LocalPathSorter sorter(utils::LocalPathSorter::Form::Absolute);
    if (startFile) {
        // A file that does not exist leaves the list empty; the store is not read.
        struct stat info {};
        if (!startFile->isEmpty() && ::stat(startFile->constData(), &info) == 0) sorter.Add(*startFile);
    } else {
        QSettings store;
        for (const QString& path : store.value(settings::keyInputFiles, QStringList()).toStringList())
            if (!path.isEmpty()) sorter.Add(path);
    }
    // Reachable paths go into the model; refused ones are told by TellNamesNotValid.
    model->AddFiles(sorter.Reachable());
    TellNamesNotValid(sorter.Refused());
}

// Reached through the messageReceived signal when a second start hands over its argument; an empty
// message (a start without a file) adds nothing.
void OstrelForm::AddNewFile(const QByteArray& path) {
    if (path.isEmpty()) return;
    utils::LocalPathSorter sorter(utils::LocalPathSorter::Form::Absolute);
    sorter.Add(path);
    AddFiles(sorter);
}

void OstrelForm::ShowAbout() {
    AboutForm dialog(this);
    dialog.exec();
}

void OstrelForm::AddFilesToList() {
    // %1 and %2 take the signature and encryption extensions from the settings.
    const QString filter = Tr("All files (*);;Signature files (*%1);;Encrypted files (*%2)")
                               .arg(settings::SigExtension())
                               .arg(settings::EncExtension());
    const QString folder = ReadDialogFolder(kFileToEncrypt);
    const QStringList files = utils::AskOpenFileNames(this, Tr("Adding files"), folder, filter);
    // A cancelled dialog gives no files and leaves the stored folder unchanged.
    if (files.isEmpty()) return;
    WriteDialogFolder(kFileToEncrypt, QFileInfo(files.first()).absolutePath());
    // The dialog gives texts: a name that is not whole reached it as its likeness.
    utils::LocalPathSorter sorter(utils::LocalPathSorter::Form::Absolute);
    for (const QString& file : files) sorter.Add(file);
    AddFiles(sorter);
}

QModelIndexList OstrelForm::GetSelectedSourceIndexes() const {
    QModelIndexList result;
    // selectedRows(0) gives one index per fully selected view row, each mapped to its model row.
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows(0)) result.append(proxy->mapToSource(index));
    return result;
}

QStringList OstrelForm::GetSelectedFiles() const {
    QStringList files;
    for (const QModelIndex& index : GetSelectedSourceIndexes()) files.append(model->GetFilePath(index.row()));
    return files;
}

// Indexed by model row, because the proxy's order changes when rows are added and sorted again.
// Example: if view row 0 shows model row 3 and is selected, rows[3] is true.
RowSelection OstrelForm::SaveSelection(QItemSelectionModel* selection) const {
    RowSelection rows(static_cast<std::size_t>(model->rowCount()), false);
    for (int row = 0; row < model->rowCount(); ++row) {
        const int sourceRow = proxy->mapToSource(proxy->index(row, 0)).row();
        // A view row that maps to no model row gives -1 and is skipped.
        if (sourceRow >= 0) rows[static_cast<std::size_t>(sourceRow)] = selection->isRowSelected(row, QModelIndex());
    }
    return rows;
}

void OstrelForm::RestoreSelection(QItemSelectionModel* selection, const RowSelection& rows) {
    // Entries past the model's current row count are skipped, so a list saved before rows were
    // removed cannot index past the end.
    for (std::size_t row = 0; row < rows.size() && static_cast<int>(row) < model->rowCount(); ++row)
        if (rows[row])
            selection->select(proxy->mapFromSource(model->index(static_cast<int>(row), 0)),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The model change and the resort that follows would drop or shift the selection, so it is saved
// by model row before and restored after.
void OstrelForm::AddFiles(const QStringList& paths) {
    const RowSelection rows = SaveSelection(m_view->selectionModel());
    model->AddFiles(paths);
    RestoreSelection(m_view->selectionModel(), rows);
    UpdateActionsAndStatusBar();
}

void OstrelForm::AddFiles(const utils::LocalPathSorter& sorted) {
    AddFiles(sorted.Reachable());
    TellNamesNotValid(sorted.Refused());
}

// Each call logs its count; the message is only scheduled when nothing is pending, so the several
// calls of one drop or start-up end in one message.
void OstrelForm::TellNamesNotValid(const QList<utils::RefusedName>& names) {
    if (names.isEmpty()) return;
    OSTREL_LOG(logging::warning) << "ERROR: Files not listed, names not valid in the locale's character set ("
                                 << QTextCodec::codecForLocale()->name().constData()
                                 << ") or no files of this machine: " << names.size();
    // Told once the input that brought them is over (a drop, the window's construction), all
    // of them in one message.
    if (m_namesNotValid.isEmpty())
        QMetaObject::invokeMethod(this, &OstrelForm::ShowNamesNotValid, Qt::QueuedConnection);
    m_namesNotValid += names;
}

void OstrelForm::ShowNamesNotValid() {
    // A window shown but not yet on the screen (at the start) gets its place first, so that the
    // message comes over it.
    if (isVisible() && windowHandle() != nullptr && !windowHandle()->isExposed()) {
        // Retries every 50 ms until the window is exposed; a hidden window shows the message at
        // once.
        QTimer::singleShot(50, this, &OstrelForm::ShowNamesNotValid);
        return;
    }
    QList<utils::RefusedName> names;
    // Duplicates from several inputs are removed, keeping the order of first appearance.
    for (const utils::RefusedName& name : qAsConst(m_namesNotValid))
        if (!names.contains(name)) names.append(name);
    // Cleared before the dialog opens, so names refused while it is open start a new batch and a
    // new message.
    m_namesNotValid.clear();
    utils::ShowNamesNotValid(this, Tr("Adding files"), names,
                             Tr("The names of these files are not valid in the system's character set (%1): the "
                                "program cannot open them and has not added them to the list. Rename them and add "
                                "them again."),
                             Tr("The names of these files read exactly like the names of files beside them that are "
                                "not valid in the system's character set (%1): which file was meant cannot be told, "
                                "and the program has added neither to the list. Rename the files whose names are not "
                                "valid and add them again."));
}

void OstrelForm::UpdateActionsAndStatusBar() {
    QStringList files = GetSelectedFiles();
    // Remove depends only on the selection, so rows of missing files can still be taken off the
    // list.
    actionRemoveFilesFromList->setEnabled(!files.isEmpty());
    // Walks backwards so that removeAt does not skip the entry after each one removed; the other
    // actions look only at files that still exist.
    for (int i = files.size() - 1; i >= 0; --i)
        if (!QFile::exists(files.at(i))) files.removeAt(i);
    const bool any = !files.isEmpty();
    const bool plain = any && utils::CheckFilesExistAndNotEmpty(files);
    const bool encrypted = any && utils::CheckFilesEncrypted(files);
    const bool extractable = any && utils::CheckFilesExtractable(files);
    for (QAction* action : {actionSign, actionEncrypt, actionSignAndEncrypt, actionCheckSignature, actionWipe})
        action->setEnabled(plain);
    actionDecrypt->setEnabled(encrypted);
    actionExtractAndCheckSignature->setEnabled(extractable);
    actionOpenFileDir->setEnabled(any);
    UpdateStatusBar();
    m_view->update();
}

void OstrelForm::UpdateStatusBar() {
    // The total counts the proxy's rows, which m_view->model() returns.
    statusBar()->showMessage(
        Tr("Selected files: %1. Total files: %2.").arg(GetSelectedFiles().size()).arg(m_view->model()->rowCount()), 0);
}

void OstrelForm::RemoveSelectedFiles() {
    const int count = GetSelectedFiles().size();
    if (count == 0) return;
    // The question's text carries the count; anything but Yes leaves the list unchanged.
    if (QMessageBox::question(this, Tr("Removing"), utils::GetRemoveElementsQuestion(count),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    model->RemoveRows(GetSelectedSourceIndexes());
    UpdateActionsAndStatusBar();
}

void OstrelForm::ShowSettingsImpl() {
    // The actions are computed again once the settings dialog closes.
    ShowSettings(this);
    UpdateActionsAndStatusBar();
}

void OstrelForm::CheckOrvixCSPVersion() {
    CspVersion version{};
    CspVersion minimum{};
    // Silent when the provider does not open, its version cannot be read, or its release has no
    // known minimum.
    if (!GetOrvixCspVersion(version) || !GetMinimumCspVersion(version, minimum)) return;
    if (!IsCspVersionTooOld(version, minimum)) return;
    OSTREL_LOG(logging::warning) << "Orvix CSP version " << version.parts[0] << "." << version.parts[1] << "."
                                 << version.parts[2] << "." << version.parts[3] << " is older than required";
    // The translated texts are escaped because the box shows rich text, and TextBrowserInteraction
    // makes the help link clickable.
    QMessageBox box(QMessageBox::Warning, Tr("Warning"),
                    QStringLiteral("<p>%1</p><p><a href=\"%2\">%3</a></p>")
                        .arg(Tr("Wrong Orvix CSP version").toHtmlEscaped(), CertificatesHelpUrl(),
                             Tr("Setting up the provider and certificates").toHtmlEscaped()),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextBrowserInteraction);
    QPushButton* continueButton = box.addButton(Tr("Continue"), QMessageBox::YesRole);
    QPushButton* exitButton = box.addButton(
        QCoreApplication::translate("OstrelForm", "Exit", "button of the provider-version warning"), QMessageBox::NoRole);
    box.setDefaultButton(continueButton);
    box.exec();
    // The quit is delayed half a second, after the box has closed, instead of quitting from inside
    // this slot.
    if (box.clickedButton() == exitButton) QTimer::singleShot(500, qApp, &QCoreApplication::quit);
}

void OstrelForm::RefreshFilesList() {
    // The selection is saved by model row before missing files go, and restored on the rows left.
    RowSelection rows = SaveSelection(m_view->selectionModel());
    model->RemoveMissingFiles(rows);
    RestoreSelection(m_view->selectionModel(), rows);
    // The rows left are drawn anew: a file's size, type or date may have changed.
    model->UpdateAllFiles();
}

void OstrelForm::OpenFileFolder() {
    std::set<QString> folders;
    // A set, so that several selected files of one folder open it only once.
    for (const QString& file : GetSelectedFiles()) folders.insert(QFileInfo(file).path());
    for (const QString& folder : folders) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool OstrelForm::OnContextMenu(QContextMenuEvent* event) {
    QMenu menu(this);
    // Without a selection the menu offers only adding and refreshing; with one it offers every
    // action as the Actions menu does.
    if (GetSelectedFiles().isEmpty()) {
        menu.addActions({actionAddFilesToList, actionRefreshFilesList});
    } else {
        menu.addActions({actionAddFilesToList, actionRemoveFilesFromList, actionRefreshFilesList});
        menu.addSeparator();
        menu.addAction(actionOpenFileDir);
        menu.addSeparator();
        menu.addActions({actionSign, actionEncrypt, actionSignAndEncrypt});
        menu.addSeparator();
        menu.addActions({actionDecrypt, actionCheckSignature, actionExtractAndCheckSignature});
        menu.addSeparator();
        menu.addAction(actionWipe);
    }
    menu.exec(event->globalPos());
    return true;
}

// Every drag is accepted; dropEvent alone looks at what was dropped.
void OstrelForm::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void OstrelForm::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void OstrelForm::dragLeaveEvent(QDragLeaveEvent* event) { event->accept(); }

void OstrelForm::dropEvent(QDropEvent* event) {
    // A drop that carries no URLs is ignored and left unaccepted.
    if (!event->mimeData()->hasUrls()) return;
    // A URL holds a file's name as bytes; a URL that is no file of this machine is refused and
    // told, as a name that is not valid is.
    utils::LocalPathSorter sorter(utils::LocalPathSorter::Form::Absolute);
    for (const QUrl& url : event->mimeData()->urls()) sorter.Add(url);
    AddFiles(sorter);
    event->acceptProposedAction();
}

// ---- Operations ----

void OstrelForm::SignFiles() {
    // A signing operation stays Sign after the checks; the actions are updated before the run
    // because the checks may have shown the settings dialog.
    const std::optional<Operation> operation = PreCheckOperation(Operation::Sign, this);
    if (!operation) return;
    UpdateActionsAndStatusBar();
    Launch(*operation, GetSelectedFiles());
}

void OstrelForm::EncFiles() {
    // May come back as ArcAndEncrypt when files are archived before encryption.
    const std::optional<Operation> operation = PreCheckOperation(Operation::Encrypt, this);
    if (!operation) return;
    UpdateActionsAndStatusBar();
    Launch(*operation, GetSelectedFiles());
}

void OstrelForm::SignEncFiles() {
    const std::optional<Operation> operation = PreCheckOperation(Operation::SignAndEncrypt, this);
    if (operation) Launch(*operation, GetSelectedFiles());
}

// Decryption, extraction and wiping run without pre-checks.
void OstrelForm::DecryptFiles() { Launch(Operation::Decrypt, GetSelectedFiles()); }

// Runs on the files GetFilesToVerify derives from the selection, outside Launch, so no output is
// offered for the list.
void OstrelForm::VerifySignFiles() { RunOperation(Operation::Verify, this, utils::GetFilesToVerify(GetSelectedFiles())); }

void OstrelForm::ExtractAndCheckSign() { Launch(Operation::Extract, GetSelectedFiles()); }

void OstrelForm::WipeFiles() {
    Launch(Operation::Wipe, GetSelectedFiles());
    // Refreshing drops the wiped files that no longer exist from the list.
    RefreshFilesList();
    UpdateActionsAndStatusBar();
}

void OstrelForm::Launch(Operation operation, const QStringList& files) {
    QStringList outputs;
    // Outputs are offered only when something ran.
    if (RunOperation(operation, this, files, &outputs)) OfferToAddOutputFiles(outputs);
}

void OstrelForm::OfferToAddOutputFiles(const QStringList& outputs) {
    QStringList listed;
    // Outputs already in the list are gathered into listed, apart from the new ones.
    const QStringList fresh = CollectNewOutputFiles(outputs, listed);
    // New files are asked about and, on Yes, added with the selection kept; when no new file came,
    // the rows of the listed outputs are drawn anew.
    if (!fresh.isEmpty()) {
        if (!AskAddFiles(fresh)) return;
        const RowSelection rows = SaveSelection(m_view->selectionModel());
        model->AddFiles(fresh);
        RestoreSelection(m_view->selectionModel(), rows);
    } else if (!listed.isEmpty()) {
        model->UpdateFiles(listed);
    }
}

QStringList OstrelForm::CollectNewOutputFiles(const QStringList& outputs, QStringList& listed) const {
    QStringList result;
    for (const QString& path : outputs) {
        // Compared by absolute path with the model's files.
        if (model->GetFiles().contains(QFileInfo(path).absoluteFilePath())) {
            listed.append(path);
            continue;
        }
        // A zip output always counts as new.
        if (utils::IsZipFile(path)) {
            result.append(path);
            continue;
        }
        const int kind = tarnic::GetFileTypeByContent(QDir::toNativeSeparators(path).toLocal8Bit().constData());
        // Other outputs count only when tarnic::GetFileTypeByContent gives a kind from 1 to 3; any
        // other kind is not offered.
        if (kind >= 1 && kind <= 3) result.append(path);
    }
    return result;
}

bool OstrelForm::AskAddFiles(const QStringList& files) {
    // The question names the files by their display names, joined with ", ".
    return utils::AskPlainQuestion(this, QObject::tr("Query to add files"),
                                   QObject::tr("Add the following files to the main list: %1?").arg(JoinFileNames(files)),
                                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace ostrel
