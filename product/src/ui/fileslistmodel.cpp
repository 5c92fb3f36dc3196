#include "ui/fileslistmodel.h"

#include "core/ostrelutils.h"

#include <ostrel/shellcontract.h>
#include <tarnic/filetype.h>
#include <zurkit/file.h>

#include <QBrush>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

#include <iterator>
#include <vector>

namespace ostrel {
namespace {

const int kColumnCount = 5;

QString Absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// The names of our types are the contract's English texts (those the file-manager extension
// registers), translated in this context into the extension's Russian names.
QString TypeText(const char* source) { return QCoreApplication::translate("ostrel::FilesListModel", source); }

const int kIconSize = 16;

// The first bytes of a regular file outside the kernel's pseudo file systems, links followed,
// read through the one descriptor that is examined (ZUR::ReadFileHead); empty for anything else
// (a pipe or a device is never opened, a file of /proc or /sys never read).
QByteArray HeadOf(const QString& path) {
    QByteArray head(static_cast<int>(tarnic::kFileHeadSize), '\0');
    const long got = ZUR::ReadFileHead(QFile::encodeName(path).constData(), head.data(), tarnic::kFileHeadSize);
    head.resize(got > 0 ? static_cast<int>(got) : 0);
    return head;
}

// A ZIP archive by its signature: a local file header, or the end record of an empty archive.
bool StartsAsZip(const QByteArray& head) {
    return head.startsWith(QByteArray("PK\x03\x04", 4)) || head.startsWith(QByteArray("PK\x05\x06", 4));
}

// The kinds of files the program makes and reads, told by their content whatever their names.
enum class OwnKind { None, Encrypted, Signed, Detached, Zip };

// None for any other file, and for one whose head could not be read.
OwnKind OwnKindOf(const QByteArray& head) {
    const auto* bytes = reinterpret_cast<const BYTE*>(head.constData());
    switch (tarnic::GetFileTypeByHead(bytes, static_cast<DWORD>(head.size()))) {
    case tarnic::CmsEnveloped: return OwnKind::Encrypted;
    case tarnic::CmsSignedAttached: return OwnKind::Signed;
    case tarnic::CmsSignedDetached: return OwnKind::Detached;
    case tarnic::CmsUnknown: break;
    }
    return StartsAsZip(head) ? OwnKind::Zip : OwnKind::None;
}

// Our picture of one of our types (images/types: renders of the pictures the file-manager
// extension registers), by the name of the type's icon.
QPixmap OwnIcon(const char* name) {
    QIcon icon;
    for (int size : {16, 32})
        icon.addFile(QStringLiteral(":/images/types/%1-%2.png").arg(QLatin1String(name)).arg(size), QSize(size, size));
    return icon.pixmap(kIconSize, kIconSize);
}

// The desktop's icon of a type: its own icon in the icon theme, then its generic one, then Qt's
// icon of a file.
QPixmap ThemeIcon(const QMimeType& type) {
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon.pixmap(kIconSize, kIconSize);
}

}  // namespace

FilesListModel::FilesListModel(QObject* parent) : QAbstractTableModel(parent) {}

int FilesListModel::rowCount(const QModelIndex&) const { return files.size(); }

int FilesListModel::columnCount(const QModelIndex&) const { return kColumnCount; }

QVariant FilesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= files.size()) return QVariant();
    const QString& path = files.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        const QFileInfo info(path);
        switch (index.column()) {
        case 0: return info.fileName();
        case 1: return info.absolutePath();
        case 2: return info.exists() ? QVariant(info.size()) : QVariant(QString());
        case 3: return TypeOf(path, info).name;
        case 4: return info.exists() ? QVariant(info.lastModified()) : QVariant(QString());
        default: return QVariant();
        }
    }
    case Qt::DecorationRole: return index.column() == 0 ? QVariant(TypeOf(path, QFileInfo(path)).icon) : QVariant();
    case Qt::ForegroundRole:
        return QFile::exists(path) ? QVariant() : QVariant(QBrush(Qt::lightGray));
    default:
        return QVariant();
    }
}

QVariant FilesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        switch (section) {
        case 0: return QObject::tr("Name");
        case 1: return QObject::tr("Path");
        case 2: return QObject::tr("Size");
        case 3: return QObject::tr("Type");
        case 4: return QObject::tr("Date of change");
        default: return QObject::tr("Error");
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

void FilesListModel::AddFile(const QString& path) { AddFiles(QStringList{path}); }

void FilesListModel::AddFiles(const QStringList& paths) {
    bool resetting = false;
    for (const QString& path : paths) {
        const QString absolute = Absolute(path);
        if (m_rowOf.contains(absolute)) continue;
        if (!resetting) {
            beginResetModel();
            resetting = true;
        }
        m_rowOf.insert(absolute, files.size());
        files.append(absolute);
    }
    if (resetting) endResetModel();
}

ShellFileType FilesListModel::TypeOf(const QString& path, const QFileInfo& info) const {
    const qint64 size = info.exists() ? info.size() : -1;
    const QDateTime modified = info.lastModified();
    const auto known = m_types.constFind(path);
    if (known != m_types.constEnd() && known->size == size && known->modified == modified) return known->type;
    const ShellFileType type = GetShellFileType(path);
    m_types.insert(path, KnownType{size, modified, type});
    return type;
}

void FilesListModel::IndexRows() {
    m_rowOf.clear();
    m_rowOf.reserve(files.size());
    for (int row = 0; row < files.size(); ++row) m_rowOf.insert(files.at(row), row);
    for (auto known = m_types.begin(); known != m_types.end();)
        known = m_rowOf.contains(known.key()) ? std::next(known) : m_types.erase(known);
}

void FilesListModel::UpdateFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        const int row = m_rowOf.value(Absolute(path), -1);
        if (row >= 0) emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
    }
}

void FilesListModel::UpdateAllFiles() {
    if (!files.isEmpty()) emit dataChanged(index(0, 0), index(files.size() - 1, kColumnCount - 1));
}

void FilesListModel::RemoveRows(const QModelIndexList& indexes) {
    std::vector<bool> drop(static_cast<std::size_t>(files.size()), false);
    for (const QModelIndex& index : indexes)
        if (index.row() >= 0 && index.row() < files.size()) drop[static_cast<std::size_t>(index.row())] = true;
    beginResetModel();
    QStringList kept;
    kept.reserve(files.size());
    for (int row = 0; row < files.size(); ++row)
        if (!drop[static_cast<std::size_t>(row)]) kept.append(files.at(row));
    files.swap(kept);
    IndexRows();
    endResetModel();
}

void FilesListModel::RemoveMissingFiles(RowSelection& selection) {
    QStringList kept;
    RowSelection keptSelection;
    for (int row = 0; row < files.size(); ++row) {
        if (!QFileInfo::exists(files.at(row))) continue;
        kept.append(files.at(row));
        if (static_cast<std::size_t>(row) < selection.size())
            keptSelection.push_back(selection[static_cast<std::size_t>(row)]);
    }
    if (kept.size() == files.size()) return;
    // Flags beyond the rows stay as they were.
    for (std::size_t extra = static_cast<std::size_t>(files.size()); extra < selection.size(); ++extra)
        keptSelection.push_back(selection[extra]);
    beginResetModel();
    files.swap(kept);
    IndexRows();
    endResetModel();
    selection.swap(keptSelection);
}

ShellFileType GetShellFileType(const QString& path) {
    const QMimeDatabase mimes;
    switch (OwnKindOf(HeadOf(path))) {
    case OwnKind::Encrypted: return {TypeText(contract::kEncryptedTypeName), OwnIcon("ostrel-encrypted")};
    case OwnKind::Signed: return {TypeText(contract::kSignatureTypeName), OwnIcon("ostrel-signature-attached")};
    case OwnKind::Detached: return {TypeText(contract::kDetachedTypeName), OwnIcon("ostrel-signature-detached")};
    case OwnKind::Zip: {
        const QMimeType zip = mimes.mimeTypeForName(QStringLiteral("application/zip"));
        return {zip.comment(), ThemeIcon(zip)};
    }
    case OwnKind::None: break;
    }
    const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return {type.isValid() ? type.comment() : QString(), ThemeIcon(type)};
}

QPixmap GetShellFileIcon(const QString& path) { return GetShellFileType(path).icon; }

QString GetShellTypeName(const QString& path) { return GetShellFileType(path).name; }

QString FileSizeDelegate::displayText(const QVariant& value, const QLocale&) const {
    return utils::FileSizeToString(value.toLongLong());
}

QString FileLastModifiedDelegate::displayText(const QVariant& value, const QLocale&) const {
    const QDateTime dateTime = value.toDateTime();
    return dateTime.isValid() ? utils::DateTimeToString(dateTime) : QString();
}

}  // namespace ostrel
