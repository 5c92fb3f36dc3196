#include "core/keptfiles.h"

#include "core/ostrellogging.h"
#include "core/workfolder.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace utils {

namespace {

const char kKeptPrefix[] = ".ostrel-kept-";
const char kJournalPrefix[] = ".placing-";
const int kMaxNameAttempts = 100;
// A journal holds a few lines per replaced file; one larger than this is not read.
const qint64 kMostJournalBytes = 256 * 1024 * 1024;

std::atomic<bool> g_keepsMove{false};
std::atomic<PlacedHook> g_placedHook{nullptr};

using Identity = KeptFiles::Identity;

bool Is(const struct stat& info, const Identity& id) { return info.st_dev == id.dev && info.st_ino == id.ino; }

bool Same(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

QByteArray RandomHex() {
    return QByteArray::number(static_cast<qulonglong>(QRandomGenerator::system()->generate64()), 16)
        .rightJustified(16, '0');
}

const QRegularExpression& JournalNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.placing-[0-9a-f]{16}$"));
    return pattern;
}

const QRegularExpression& KeptNamePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\.ostrel-kept-[0-9a-f]{16}$"));
    return pattern;
}

QByteArray Number(qulonglong value) { return QByteArray::number(value); }

// The journal's line that names the new file `file` of the place `name` (encoded).
QByteArray NewFileLine(const QByteArray& name, const Identity& file) {
    return "new " + name.toPercentEncoding() + ' ' + Number(file.dev) + ' ' + Number(file.ino) + '\n';
}

QString Shown(const QByteArray& folder, const QByteArray& name) {
    return QFile::decodeName(folder.endsWith('/') ? folder + name : folder + '/' + name);
}

// What became of a kept file.
enum class Settled {
    Nothing,    // it is gone already (given back or removed before, or never made)
    SecondName, // its name held the kept file itself: the second name went
    GivenBack,  // it took its name back
    Removed,    // its new file is whole in its place: it went
    Left,       // it stays where it is (why says why)
};

// Settles the kept file `kept` (of the recorded identity) of the name `name` in the folder open
// as folder: see keptfiles.h. With takeBackNew the new file (one of `news`) in its place is
// replaced by the kept file again (a placing that failed); without it the kept file goes (a start
// after a placing that ended unfinished). ownOnly: only a file of the user's own is acted on.
Settled SettleKept(int folder, const QByteArray& name, const QByteArray& kept, const Identity& keptId,
                   const QList<Identity>& news, bool takeBackNew, bool ownOnly, const char** why) {
    *why = "";
    struct stat keptInfo;
    if (::fstatat(folder, kept.constData(), &keptInfo, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Settled::Nothing;
        *why = "it cannot be looked at";
        return Settled::Left;
    }
    if (!S_ISREG(keptInfo.st_mode) || !Is(keptInfo, keptId)) {
        *why = "it is no longer the file kept";
        return Settled::Left;
    }
    if (ownOnly && keptInfo.st_uid != ::geteuid()) {
        *why = "it is not the user's own";
        return Settled::Left;
    }
    struct stat target;
    if (::fstatat(folder, name.constData(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            *why = "its name cannot be looked at";
            return Settled::Left;
        }
        if (::renameat2(folder, kept.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
            return Settled::GivenBack;
        *why = "it cannot take its name back";
        return Settled::Left;
    }
    if (Same(target, keptInfo)) {
        if (::unlinkat(folder, kept.constData(), 0) == 0) return Settled::SecondName;
        *why = "its second name cannot be removed";
        return Settled::Left;
    }
    bool isNew = false;
    for (const Identity& id : news) isNew = isNew || Is(target, id);
    if (!S_ISREG(target.st_mode) || !isNew) {
        *why = "its name holds another file now";
        return Settled::Left;
    }
    if (takeBackNew) {
        if (::renameat(folder, kept.constData(), folder, name.constData()) == 0) return Settled::GivenBack;
        *why = "it cannot take its name back";
        return Settled::Left;
    }
    if (::unlinkat(folder, kept.constData(), 0) == 0) return Settled::Removed;
    *why = "it cannot be removed";
    return Settled::Left;
}

}  // namespace

// ---- A placing ----------------------------------------------------------------------------------

KeptFiles::KeptFiles(const QString& folder) : m_folder(QDir(folder).absolutePath()) {}

KeptFiles::~KeptFiles() {
    if (!m_ended) TakeBack();
    if (m_folderFd >= 0) ::close(m_folderFd);
}

QString KeptFiles::JournalPath() const {
    return m_journalFd < 0 ? QString() : WorkFolderPath() + QLatin1Char('/') + QFile::decodeName(m_journalName);
}

bool KeptFiles::OpenFolder(int* error) {
    if (m_folderFd >= 0) return true;
    m_folderFd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) *error = errno;
    return m_folderFd >= 0;
}

bool KeptFiles::OpenJournal(int* error) {
    if (m_journalFd >= 0) return true;
    struct stat folder;
    if (::fstat(m_folderFd, &folder) != 0) {
        *error = errno;
        return false;
    }
    errno = 0;
    const int work = OpenWorkFolder();
    if (work < 0) {
        *error = errno != 0 ? errno : EACCES;
        return false;
    }
    for (int attempt = 0; attempt < kMaxNameAttempts && m_journalFd < 0; ++attempt) {
        const QByteArray name = kJournalPrefix + RandomHex();
        const int fd = ::openat(work, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND,
                                0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            *error = errno;
            break;
        }
        // A start that met the journal before it was locked took it for a dead one and removed
        // it: it is made again under another name.
        struct stat opened, named;
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &opened) != 0) {
            *error = errno;
            ::unlinkat(work, name.constData(), 0);
            ::close(fd);
            break;
        }
        if (::fstatat(work, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !Same(opened, named)) {
            ::close(fd);
            continue;
        }
        m_journalFd = fd;
        m_journalName = name;
    }
    if (m_journalFd < 0) {
        ::close(work);
        if (*error == 0) *error = EEXIST;
        return false;
    }
    m_workFd = work;
    const QByteArray line = "folder " + Number(folder.st_dev) + ' ' + Number(folder.st_ino) + ' ' +
                            QFile::encodeName(m_folder).toPercentEncoding() + '\n';
    // Synced with the first file's records, before anything is done that they name.
    if (Record(line, false, error)) return true;
    CloseJournal();
    return false;
}

bool KeptFiles::Record(const QByteArray& lines, bool sync, int* error) {
    if (WriteAll(m_journalFd, lines.constData(), static_cast<size_t>(lines.size())) &&
        (!sync || ::fdatasync(m_journalFd) == 0))
        return true;
    *error = errno;
    return false;
}

KeptFiles::Entry* KeptFiles::Find(const QByteArray& name) {
    for (Entry& entry : m_entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

bool KeptFiles::Keep(const QString& name, KeepError* error, const struct stat* newFile) {
    *error = KeepError();
    const QByteArray local = QFile::encodeName(name);
    if (!OpenFolder(&error->errnoValue)) return false;
    struct stat file;
    if (::fstatat(m_folderFd, local.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone meanwhile: there is nothing to keep.
        if (errno == ENOENT) return true;
        error->errnoValue = errno;
        return false;
    }
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // Only a regular file is ever kept: a folder or a link in the way stays where it is.
        if (!S_ISREG(file.st_mode)) {
            error->notRegular = true;
            error->errnoValue = S_ISDIR(file.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        if (!OpenJournal(&error->errnoValue)) {
            error->inJournal = true;
            return false;
        }
        const QByteArray kept = kKeptPrefix + RandomHex();
        // The file kept and the new file that takes its place, in one write and one sync.
        QByteArray lines = "kept " + local.toPercentEncoding() + ' ' + kept.toPercentEncoding() + ' ' +
                           Number(file.st_dev) + ' ' + Number(file.st_ino) + '\n';
        if (newFile != nullptr) lines += NewFileLine(local, Identity{newFile->st_dev, newFile->st_ino});
        if (!Record(lines, true, &error->errnoValue)) {
            error->inJournal = true;
            return false;
        }
        bool made = false;
        bool moved = false;
        if (!g_keepsMove.load()) {
            made = ::linkat(m_folderFd, local.constData(), m_folderFd, kept.constData(), 0) == 0;
            if (!made && errno == EEXIST) continue;
        }
        // Where the file system has no links for it, the file itself is moved aside.
        if (!made) {
            const int result = ::renameat2(m_folderFd, local.constData(), m_folderFd, kept.constData(), RENAME_NOREPLACE);
            made = moved = result == 0;
            if (!made && errno == EEXIST) continue;
            if (!made) {
                error->errnoValue = errno;
                return false;
            }
        }
        struct stat keptInfo;
        if (::fstatat(m_folderFd, kept.constData(), &keptInfo, AT_SYMLINK_NOFOLLOW) == 0 && Same(keptInfo, file)) {
            Entry entry;
            entry.name = local;
            entry.kept = kept;
            entry.keptId = Identity{file.st_dev, file.st_ino};
            if (newFile != nullptr) entry.news.append(Identity{newFile->st_dev, newFile->st_ino});
            m_entries.push_back(entry);
            return true;
        }
        // The name was given to something else meanwhile: that goes back, and is looked at again.
        if (moved) {
            if (::renameat2(m_folderFd, kept.constData(), m_folderFd, local.constData(), RENAME_NOREPLACE) != 0)
                OSTREL_LOG(logging::error) << "\"" << Shown(QFile::encodeName(m_folder), kept)
                                           << "\", put in the place of \"" << name
                                           << "\" while it was kept, could not be given its name back";
        } else {
            ::unlinkat(m_folderFd, kept.constData(), 0);
        }
        if (::fstatat(m_folderFd, local.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
            error->errnoValue = errno;
            return false;
        }
    }
    error->errnoValue = EEXIST;
    return false;
}

bool KeptFiles::Placing(const QString& name, const struct stat& file, KeepError* error) {
    *error = KeepError();
    const QByteArray local = QFile::encodeName(name);
    Entry* entry = Find(local);
    if (entry == nullptr) {
        m_entries.push_back(Entry());
        entry = &m_entries.back();
        entry->name = local;
    }
    const Identity id{file.st_dev, file.st_ino};
    // Recorded already, with the file it replaces (Keep).
    for (const Identity& known : entry->news)
        if (known.dev == id.dev && known.ino == id.ino) return true;
    // Synced before the name is taken: a start after a run that ended at any moment from now on
    // knows the file in the place as the new one.
    if (!entry->kept.isEmpty() && !Record(NewFileLine(local, id), true, &error->errnoValue)) {
        error->inJournal = true;
        return false;
    }
    entry->news.append(id);
    return true;
}

void KeptFiles::Placed(const QString& name) {
    const QByteArray local = QFile::encodeName(name);
    if (const PlacedHook hook = g_placedHook.load()) hook(local.constData());
    int ignored = 0;
    struct stat info;
    Entry* entry = Find(local);
    if (entry == nullptr || !OpenFolder(&ignored) ||
        ::fstatat(m_folderFd, local.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    for (const Identity& id : entry->news) {
        if (!Is(info, id)) continue;
        entry->placed = true;
        entry->placedId = id;
        return;
    }
}

void KeptFiles::TakeBack() {
    const QByteArray folder = QFile::encodeName(m_folder);
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend() && m_folderFd >= 0; ++entry) {
        if (entry->kept.isEmpty()) {
            struct stat info;
            if (entry->placed && ::fstatat(m_folderFd, entry->name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(info.st_mode) && Is(info, entry->placedId))
                ::unlinkat(m_folderFd, entry->name.constData(), 0);
            continue;
        }
        const char* why = "";
        if (SettleKept(m_folderFd, entry->name, entry->kept, entry->keptId, entry->news, true, false, &why) ==
            Settled::Left)
            // The replaced file stays under its hidden name rather than be lost.
            OSTREL_LOG(logging::error) << "The file \"" << Shown(folder, entry->name)
                                       << "\" could not be given back from \"" << Shown(folder, entry->kept)
                                       << "\": " << why;
    }
    End();
}

void KeptFiles::Drop() {
    for (const Entry& entry : m_entries) {
        struct stat info;
        if (!entry.kept.isEmpty() && ::fstatat(m_folderFd, entry.kept.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            Is(info, entry.keptId))
            ::unlinkat(m_folderFd, entry.kept.constData(), 0);
    }
    End();
}

void KeptFiles::End() {
    m_ended = true;
    CloseJournal();
    m_entries.clear();
}

void KeptFiles::CloseJournal() {
    if (m_journalFd >= 0) {
        ::unlinkat(m_workFd, m_journalName.constData(), 0);
        ::close(m_journalFd);
        m_journalFd = -1;
    }
    if (m_workFd >= 0) ::close(m_workFd);
    m_workFd = -1;
    m_journalName.clear();
}

// ---- A start after a placing that ended unfinished ----------------------------------------------

namespace {

// The whole file open as fd, or nothing when it is larger than a journal can be.
bool ReadWhole(int fd, QByteArray* text) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size > kMostJournalBytes) return false;
    text->resize(static_cast<int>(info.st_size));
    qint64 size = 0;
    while (size < text->size()) {
        const ssize_t got = ::read(fd, text->data() + size, static_cast<size_t>(text->size() - size));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += got;
    }
    text->truncate(static_cast<int>(size));
    return true;
}

bool ToNumber(const QByteArray& text, qulonglong* value) {
    bool ok = false;
    *value = text.toULongLong(&ok);
    return ok;
}

struct KeptRecord {
    QByteArray name;
    QByteArray kept;
    Identity id;
};

struct Journal {
    bool hasFolder = false;
    QByteArray folder;
    Identity folderId;
    QList<KeptRecord> kept;
    QHash<QByteArray, QList<Identity>> news;
};

// The journal's lines; a line that is not whole (the last one of a run killed while writing
// it) or not of the form written is passed over.
Journal Parse(const QByteArray& text) {
    Journal journal;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        qulonglong dev = 0, ino = 0;
        if (fields.size() == 4 && fields[0] == "folder" && !journal.hasFolder && ToNumber(fields[1], &dev) &&
            ToNumber(fields[2], &ino)) {
            journal.hasFolder = true;
            journal.folderId = Identity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
            journal.folder = QByteArray::fromPercentEncoding(fields[3]);
        } else if (fields.size() == 5 && fields[0] == "kept" && ToNumber(fields[3], &dev) && ToNumber(fields[4], &ino)) {
            const QByteArray name = QByteArray::fromPercentEncoding(fields[1]);
            const QByteArray kept = QByteArray::fromPercentEncoding(fields[2]);
            // Names in the folder, nothing else.
            if (name.isEmpty() || name.contains('/') || name == "." || name == ".." ||
                !KeptNamePattern().match(QString::fromLatin1(kept)).hasMatch())
                continue;
            journal.kept.append(KeptRecord{name, kept, Identity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)}});
        } else if (fields.size() == 4 && fields[0] == "new" && ToNumber(fields[2], &dev) && ToNumber(fields[3], &ino)) {
            journal.news[QByteArray::fromPercentEncoding(fields[1])].append(
                Identity{static_cast<dev_t>(dev), static_cast<ino_t>(ino)});
        }
    }
    return journal;
}

// Settles the kept files of one journal; false when its folder cannot be opened now or is
// another folder, so that the journal stays for a later start. Adds the kept files given back or
// removed to count.
bool Settle(const Journal& journal, int* count) {
    if (!journal.hasFolder || journal.kept.isEmpty()) return true;
    const QString folderShown = QFile::decodeName(journal.folder);
    const int folder = ::open(journal.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        for (const KeptRecord& record : journal.kept)
            OSTREL_LOG(logging::warning) << "A run that ended while placing new files may have left \""
                                         << Shown(journal.folder, record.kept) << "\", the file that \""
                                         << Shown(journal.folder, record.name)
                                         << "\" held; its folder cannot be opened now (" << logging::ErrnoText(error)
                                         << "): it is looked at again at the next start";
        return false;
    }
    // Its path may lead to another folder while the medium that holds it is away (its mount
    // point is there, empty): nothing is done there, and the journal waits for the medium.
    struct stat info;
    if (::fstat(folder, &info) != 0 || !Is(info, journal.folderId)) {
        for (const KeptRecord& record : journal.kept)
            OSTREL_LOG(logging::warning) << "Left \"" << Shown(journal.folder, record.kept)
                                         << "\" as it is, if it is there: it may hold the file that \""
                                         << Shown(journal.folder, record.name)
                                         << "\" held before a run that ended while placing, but \"" << folderShown
                                         << "\" is another folder now: it is looked at again at the next start";
        ::close(folder);
        return false;
    }
    for (const KeptRecord& record : journal.kept) {
        const char* why = "";
        const QString name = Shown(journal.folder, record.name);
        const QString kept = Shown(journal.folder, record.kept);
        switch (SettleKept(folder, record.name, record.kept, record.id, journal.news.value(record.name), false, true,
                           &why)) {
        case Settled::Nothing: break;
        case Settled::SecondName:
            ++*count;
            OSTREL_LOG(logging::info) << "\"" << name << "\" was in its place: removed its second name \"" << kept
                                      << "\", left by a run that ended while placing a new file there";
            break;
        case Settled::GivenBack:
            ++*count;
            OSTREL_LOG(logging::info) << "Given back \"" << name << "\": a run that ended while placing a new file "
                                      << "there had kept it as \"" << kept << "\"";
            break;
        case Settled::Removed:
            ++*count;
            OSTREL_LOG(logging::info) << "Removed \"" << kept << "\", the file that \"" << name
                                      << "\" held before a run that ended while placing: its new file is whole in "
                                      << "its place";
            break;
        case Settled::Left:
            OSTREL_LOG(logging::warning) << "Left \"" << kept << "\" as it is: it holds the file that \"" << name
                                         << "\" held before a run that ended while placing, but " << why;
            break;
        }
    }
    ::close(folder);
    return true;
}

}  // namespace

int RestoreKeptFiles() {
    const int work = OpenWorkFolder();
    if (work < 0) return 0;
    int count = 0;
    for (const QByteArray& name : EntryNames(work)) {
        if (!JournalNamePattern().match(QString::fromLatin1(name)).hasMatch()) continue;
        EntryState state;
        const int fd = OpenOwnFile(work, name, O_RDONLY, 0, &state);
        if (fd < 0) continue;
        // A journal its placing still holds is left alone; the name must still be the file locked.
        struct stat opened, named;
        QByteArray text;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::fstatat(work, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && Same(opened, named)) {
            const bool read = ReadWhole(fd, &text);
            if (!read)
                OSTREL_LOG(logging::warning) << "The journal \"" << Shown(QFile::encodeName(WorkFolderPath()), name)
                                             << "\" of a placing that ended unfinished is too large to be read: it is left as it is";
            if (read && Settle(Parse(text), &count)) ::unlinkat(work, name.constData(), 0);
        }
        ::close(fd);
    }
    ::close(work);
    return count;
}

bool IsKeptFileName(const QByteArray& name) { return KeptNamePattern().match(QString::fromLatin1(name)).hasMatch(); }

void SetKeepsMoveForTesting(bool move) { g_keepsMove.store(move); }

void SetPlacedHookForTesting(PlacedHook hook) { g_placedHook.store(hook); }

}  // namespace utils
}  // namespace ostrel
