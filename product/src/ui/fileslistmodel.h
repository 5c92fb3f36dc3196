// The main window's file list: one row per file (name, folder, size, type, date of change),
// read from the file system whenever the view asks; missing files are drawn in light grey.
#pragma once
#include "ui/itemviewstyler.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QModelIndexList>
#include <QPixmap>
#include <QStringList>
#include <vector>

namespace ostrel {

// What the file list shows of a file's type: its name and its small icon.
struct ShellFileType {
    QString name;
    QPixmap icon;
};

// One flag per model row (model order); true marks a selected row.
typedef std::vector<bool> RowSelection;

class FilesListModel : public QAbstractTableModel {
public:
    explicit FilesListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The absolute paths, in the order they were added.
    const QStringList& GetFiles() const { return files; }
    // row must be valid.
    QString GetFilePath(int row) const { return files.at(row); }
    // Each path made absolute and appended unless listed already (exact comparison); one model
    // reset for all appended paths, none when nothing was appended.
    void AddFile(const QString& path);
    void AddFiles(const QStringList& paths);
    // Asks the view to fetch the listed rows of these paths again; the list does not change.
    void UpdateFiles(const QStringList& paths);
    // Asks the view to fetch every row again (the files may have changed on disk); the list
    // does not change.
    void UpdateAllFiles();
    // Removes the rows of the indexes (each row once); the files are not touched.
    void RemoveRows(const QModelIndexList& indexes);
    // Drops the rows of files that no longer exist, with their flags in selection (which holds
    // at least one flag per row).
    void RemoveMissingFiles(RowSelection& selection);

private:
    // The type of a listed file (GetShellFileType), its name and its icon from one reading, read
    // again only when its size or date of change differ from the last reading: the view asks
    // for both on every paint.
    ShellFileType TypeOf(const QString& path, const QFileInfo& info) const;
    // Rebuilds m_rowOf after rows went, and forgets the types of the paths no longer listed.
    void IndexRows();

    struct KnownType {
        qint64 size = -1;
        QDateTime modified;
        ShellFileType type;
    };

    QStringList files;
    QHash<QString, int> m_rowOf;  // the row of each listed path: one look-up per path added
    mutable QHash<QString, KnownType> m_types;
};

// The type of a file as the desktop shows it, from the first bytes of a regular file alone
// (the path opened once without waiting, and read only when that descriptor is a regular file
// outside /proc and /sys; a link typed by what it leads to): our encrypted files, attached and
// detached signatures by their content whatever their names, with the names the file-manager
// extension registers them under and our pictures of those types; a ZIP archive by its content
// with the desktop's name and icon of ZIP archives; any other file, and anything that is no
// regular file, by its name (the shared MIME database and the icon theme).
ShellFileType GetShellFileType(const QString& path);
// Its small icon and its type name alone.
QPixmap GetShellFileIcon(const QString& path);
QString GetShellTypeName(const QString& path);

// A file's size as text (the whole 64-bit size; an empty value shows as 0 would).
class FileSizeDelegate : public NoFocusStyledDelegate {
public:
    explicit FileSizeDelegate(QObject* parent = nullptr) : NoFocusStyledDelegate(parent) {}
    QString displayText(const QVariant& value, const QLocale& locale) const override;
};

// A date and time in the system's short format; an empty value shows as an empty text.
class FileLastModifiedDelegate : public NoFocusStyledDelegate {
public:
    explicit FileLastModifiedDelegate(QObject* parent = nullptr) : NoFocusStyledDelegate(parent) {}
    QString displayText(const QVariant& value, const QLocale& locale) const override;
};

}  // namespace ostrel
