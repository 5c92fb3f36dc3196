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
// target, the device and inode of its new file before and after it takes the place. The journal
// goes when the placing ends, after the kept files have gone or been given back.
//
// A start reads every journal that no running process holds (RestoreKeptFiles). It acts only on
// the folder that the journal names (the same device and inode) and only on kept files that it
// names, by their names relative to that folder, never following a link, and only on regular
// files of the user's own that are still the very file recorded:
// - the target holds the kept file itself (a second link): the kept name goes;
// - the target is missing: the kept file takes its name back (never over another file);
// - the target holds the new file recorded for it: the kept file goes;
// - the target holds anything else: the kept file stays where it is, and the log names both.
#pragma once

#include <QByteArray>
#include <QString>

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
    // links, the file itself moved there; the journal names it first. False, with why, when it
    // is no regular file, cannot be kept, or the journal cannot be written: nothing is kept then.
    // True, keeping nothing, where nothing has the name.
    bool Keep(const QString& name, KeepError* error);
    // Records that the regular file `source` is about to take the name `name` (moved there, or
    // copied into a new file that will).
    void Placing(const QString& name, const QString& source);
    // Records that `name` holds its new file now.
    void Placed(const QString& name);
    // The placing failed: the new files placed (Placed) go again, and every kept file takes its
    // name back. A name that holds something else than its new file now is left as it is, and
    // so is its kept file; the log names both.
    void TakeBack();
    // Every new file is in its place: the kept files go.
    void Drop();

    // The journal's path, empty while there is none.
    QString JournalPath() const;

private:
    struct Entry {
        QByteArray name;
        QByteArray kept;  // empty: no file was replaced
        dev_t keptDev = 0;
        ino_t keptIno = 0;
        bool placed = false;
        dev_t placedDev = 0;
        ino_t placedIno = 0;
    };
    bool OpenFolder(int* error);
    bool OpenJournal(int* error);
    bool Record(const QByteArray& line, bool sync, int* error);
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
// folder it names cannot be opened now (a medium not mounted): it stays for a later start. The
// count of kept files given back or removed. Called at every start (PrepareForTasks).
int RestoreKeptFiles();

// Test seam: true keeps files by moving them aside, as on a file system without hard links.
void SetKeepsMoveForTesting(bool move);

}  // namespace utils
}  // namespace ostrel
