// The user's files that a placing of new files replaces, kept beside their places until every new
// file is in its place, and the journal in the work folder that names them, so that a start after
// a run that ended while placing (killed, out of power) gives each kept file back, or removes it
// where its new file took the place whole, and says so in the log.
//
// A placing (KeptFiles) makes its journal before it keeps its first file: ".placing-" and 16 hex
// digits in the work folder, made exclusively (0600) relative to the descriptor of the work
// folder's check, never through a link, and locked (flock) by the placing for as long as it
// lives. It holds the folder of the targets (its path, device and inode), then, before each file
// is kept, the target's name, the kept name and the file's device and inode, and, for a kept
// target, the device and inode of each new file before it takes the name (the file moved there,
// or the copy made beside the target on another file system). What is written is synced before
// anything is done that it names: a file's records go in one write, with one sync (the new file
// known when its file is kept, as the file moved there is; a copy made beside the target later
// is recorded, and synced, before it is renamed). The journal goes when the placing ends, after
// the kept files have gone or been given back.
//
// The unpacking of an archive keeps what its files replace in the same way, all or nothing, inside
// its staging folder (zip/zipreader.cpp, Staging: exchanged with the new file where the file
// system can, else a second link), without a journal: it unpacks into a temporary of the work
// folder, whose files are the program's own and go whole at the start after a run that ended
// unfinished. An exchange here would move a user's file into the work folder: the files kept here
// stay beside their places.
//
// A start reads every journal that no running process holds (RestoreKeptFiles). It acts only on
// the folder that the journal names (the same device and inode) and only on kept files that it
// names, by their names relative to that folder, never following a link, and only on regular
// files of the user's own that are still the very file recorded:
// - the target holds the kept file itself (a second link): the kept name goes;
// - the target is missing: the kept file takes its name back (never over another file);
// - the target holds a new file recorded for it: the kept file goes;
// - the target holds anything else: the kept file stays where it is, and the log names both.
// A kept name that holds another file than the one kept (an editor saved it by rename) is left
// as it is, and so is its target. A journal whose folder cannot be opened, or leads to another
// folder (a medium that is away, its mount point empty), stays for a later start.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

namespace ostrel {
namespace utils {

// Why a file could not be kept aside.
struct KeepError {
    int errnoValue = 0;
    // What has the name is no regular file (a folder, a link...); nothing is ever moved aside then.
    bool notRegular = false;
    // The journal in the work folder could not be made or written (errnoValue says why).
    bool inJournal = false;
};

// The files replaced by the placing of new files into one folder.
class KeptFiles {
public:
    // For new files that take names in folder.
    explicit KeptFiles(const QString& folder);
    // Gives every kept file back (as TakeBack) unless the placing ended with Drop or TakeBack,
    // then removes the journal.
    ~KeptFiles();
    KeptFiles(const KeptFiles&) = delete;
    KeptFiles& operator=(const KeptFiles&) = delete;

    // Keeps the regular file `name` of the folder beside it under a new hidden name,
    // ".ostrel-kept-" and 16 hex digits: a second link to it, or, where the file system has no
    // links, the file itself moved there; the journal names it first, synced, and with it the
    // new file that is to take the name (newFile, when given: as Placing records it, in the same
    // write and sync). False, with why, when it is no regular file, cannot be kept, or the journal
    // cannot be written: nothing is kept then. True, keeping nothing, where nothing has the name.
    bool Keep(const QString& name, KeepError* error, const struct stat* newFile = nullptr);
    // Records that the new file `file` is about to take the name `name` (the file moved there,
    // or the copy made beside it that is renamed there); for a kept target the journal names it
    // first, synced (nothing is written for a file Keep recorded already). False, with why
    // (inJournal), when the journal cannot be written: the new file must not take the name then.
    bool Placing(const QString& name, const struct stat& file, KeepError* error);
    // Records that `name` holds its new file now: one that Placing recorded for it, else
    // nothing (what holds the name then is someone else's).
    void Placed(const QString& name);
    // The placing failed: the new files placed (Placed) go again, and every kept file takes its
    // name back. A name that holds something else than its new file now is left as it is, and
    // so is its kept file; the log names both.
    void TakeBack();
    // Every new file is in its place: the kept files go.
    void Drop();

    // The journal's path, empty while there is none.
    QString JournalPath() const;

    // A file's device and inode.
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
    };

private:
    struct Entry {
        QByteArray name;
        QByteArray kept;  // empty: no file was replaced
        Identity keptId;
        QList<Identity> news;  // the new files recorded before they take the name
        bool placed = false;
        Identity placedId;
    };
    bool OpenFolder(int* error);
    bool OpenJournal(int* error);
    // Appends lines to the journal, synced when sync is true (and with them whatever was
    // written before); false with the errno value in *error.
    bool Record(const QByteArray& lines, bool sync, int* error);
    Entry* Find(const QByteArray& name);
    // The placing is over: the journal goes.
    void End();
    void CloseJournal();

    QString m_folder;
    int m_folderFd = -1;
    int m_workFd = -1;
    int m_journalFd = -1;
    QByteArray m_journalName;
    std::vector<Entry> m_entries;
    bool m_ended = false;
};

// Settles what the placings of runs that ended without their cleanup left: for each journal of
// the work folder that no running process holds, every kept file it names is given back or
// removed as above, and each of them is told in the log; the journal goes then, unless the
// folder it names cannot be opened now or its path leads to another folder (a medium not
// mounted): it stays for a later start. The count of kept files given back or removed. Called at
// every start (PrepareForTasks), before the sweep of temporaries.
int RestoreKeptFiles();

// Whether `name` is the name of a kept file (".ostrel-kept-" and 16 hex digits): the start's sweep
// of temporaries leaves such a file to RestoreKeptFiles, which settles it before the sweep.
bool IsKeptFileName(const QByteArray& name);

// Test seam: true keeps files by moving them aside, as on a file system without hard links.
void SetKeepsMoveForTesting(bool move);
// Test seam: called with the name as Placed begins, the new file having taken it.
using PlacedHook = void (*)(const char* name);
void SetPlacedHookForTesting(PlacedHook hook);

}  // namespace utils
}  // namespace ostrel
