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
    // Removes the rows of the indexes (each row once); the files are not touched.
    void RemoveRows(const QModelIndexList& indexes);
    // Drops the rows of files that no longer exist, with their flags in selection (which holds
    // at least one flag per row).
    void RemoveMissingFiles(RowSelection& selection);

private:
    // The type name of a listed file (GetShellTypeName), read from its content again only when
    // its size or date of change differ from the last reading: the view asks on every paint.
    QString TypeName(const QString& path, const QFileInfo& info) const;
    // Rebuilds m_rowOf after rows went, and forgets the types of the paths no longer listed.
    void IndexRows();

    struct KnownType {
        qint64 size = -1;
        QDateTime modified;
        QString name;
    };

    QStringList files;
    QHash<QString, int> m_rowOf;  // the row of each listed path: one look-up per path added
    mutable QHash<QString, KnownType> m_types;
};

// The file manager's small icon of a file, by its name (the file itself is not read): the
// desktop's icon theme and the shared MIME database.
QPixmap GetShellFileIcon(const QString& path);
// The type name of a file: the files the program works with (an encrypted file, an attached or
// a detached signature, a ZIP archive) by their first bytes, whatever their names, with the
// program's own names; any other file by its name through the shared MIME database.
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
