// The main window: the user's working list of files, the operations on the selected ones, and
// the list kept between runs in the user's registry store.
#pragma once
#include "ui/fileslistmodel.h"
#include "ui/itemviewstyler.h"
#include "app/launchers.h"
#include "core/localnames.h"

#include <QByteArray>
#include <QMainWindow>
#include <QStringList>

#include <optional>

class QAction;
class QItemSelectionModel;
class QMenu;
class QSortFilterProxyModel;
class QTableView;

namespace ostrel {

// The four 16-bit parts of a provider's version: major, minor, build, revision.
struct CspVersion {
    unsigned parts[4];
};
// True when version is below minimum, compared numerically part after part.
bool IsCspVersionTooOld(const CspVersion& version, const CspVersion& minimum);
// The installed "Orvix CSP"'s version as the platform reports it (PP_VERSION: major in the high
// byte, minor in the low byte); false when the provider cannot be opened.
bool GetOrvixCspVersion(CspVersion& version);
// The minimum version for an installation of that version; false when none applies.
bool GetMinimumCspVersion(const CspVersion& version, CspVersion& minimum);

// The folder the add-files dialog starts in, kept per key in the registry store.
QString ReadDialogFolder(const QString& key);
void WriteDialogFolder(const QString& key, const QString& folder);

class OstrelForm : public QMainWindow, public IEventSink {
    Q_OBJECT
public:
    // startFile: the one argument of a normal start, as the command line holds it (the locale's
    // 8-bit form), which then makes the whole list; none: the list kept from the last run.
    explicit OstrelForm(QWidget* parent = nullptr, const std::optional<QByteArray>& startFile = std::nullopt);
    ~OstrelForm() override;

    bool OnRefresh() override { return false; }
    bool OnAdd() override { return false; }
    bool OnRemove() override { return false; }
    bool OnContextMenu(QContextMenuEvent* event) override;

    // The paths of the selected rows, in the order the selection model reports them.
    QStringList GetSelectedFiles() const;
    FilesListModel* Model() const { return model; }
    QTableView* View() const { return m_view; }

public slots:
    // A path handed over by a second start, as its command line held it (the locale's 8-bit
    // form); empty: nothing to add.
    void AddNewFile(const QByteArray& path);
    void ShowAbout();
    void AddFilesToList();
    void UpdateActionsAndStatusBar();
    void RemoveSelectedFiles();
    void ShowSettingsImpl();
    void CheckOrvixCSPVersion();
    void SignFiles();
    void EncFiles();
    void SignEncFiles();
    void DecryptFiles();
    void VerifySignFiles();
    void ExtractAndCheckSign();
    void RefreshFilesList();
    void OpenFileFolder();
    void WipeFiles();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SetupForm();
    QAction* MakeAction(const char* text, const char* toolTip, const char* icon);
    void LoadInputFiles(const std::optional<QByteArray>& startFile);
    void AddFiles(const QStringList& paths);
    void AddFiles(const utils::LocalPathSorter& sorted);
    void TellNamesNotValid(const QList<utils::RefusedName>& names);
    void ShowNamesNotValid();
    QModelIndexList GetSelectedSourceIndexes() const;
    RowSelection SaveSelection(QItemSelectionModel* selection) const;
    void RestoreSelection(QItemSelectionModel* selection, const RowSelection& rows);
    void UpdateStatusBar();
    void Launch(Operation operation, const QStringList& files);
    void OfferToAddOutputFiles(const QStringList& outputs);
    QStringList CollectNewOutputFiles(const QStringList& outputs, QStringList& listed) const;
    bool AskAddFiles(const QStringList& files);

    QTableView* m_view = nullptr;
    QAction* actionAddFilesToList = nullptr;
    QAction* actionRemoveFilesFromList = nullptr;
    QAction* actionSign = nullptr;
    QAction* actionEncrypt = nullptr;
    QAction* actionSignAndEncrypt = nullptr;
    QAction* actionDecrypt = nullptr;
    QAction* actionCheckSignature = nullptr;
    QAction* actionExtractAndCheckSignature = nullptr;
    QAction* actionWipe = nullptr;
    QAction* actionSettings = nullptr;
    QAction* actionRefreshFilesList = nullptr;
    QAction* actionExit = nullptr;
    QAction* actionAbout = nullptr;
    QAction* actionOpenFileDir = nullptr;
    // Names refused since the last message about them, told once the event loop runs again.
    QList<utils::RefusedName> m_namesNotValid;

    FilesListModel* model;
    QSortFilterProxyModel* proxy;
    ItemViewStyler<QTableView> styler;
};

}  // namespace ostrel
