// The work folder's temporaries: the files and folders a step makes and works in before its
// output is put in place, the marks that keep a running process's temporaries from the sweep, the
// records of copies onto other file systems while they are written, and the sweep at the start of
// what ended runs left; and the removal of files and folder trees, which gives up the mark of a
// temporary it removes. Beside core/keptfiles.h (the files a placing replaces), below the
// utilities of core/ostrelutils.h, whose copies across file systems keep their records here.
//
// The work folder and everything in it belong to the user: folders are made 0700 and files 0600,
// and temporary names are created exclusively.
#pragma once

#include "core/ostrelerrors.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace ostrel {
namespace utils {

// ---- Temporary files and folders ----
//
// Each name carries a fresh random UUID (lower-case, without braces). The file or folder is
// created exclusively (never an existing one, never through a link), private to the user, and
// its name returned; the empty text when it cannot be created. In the work folder, or a folder in
// it, the work folder is checked again first and the name made through the descriptor that
// check opened: a work folder that cannot be used now gets none.

// A new empty file "<work folder>/<uuid>.tmp".
QString MakeTempFilePath();
// A new empty file "<folder>/<uuid>.tmp" (no separator added when folder ends with one).
QString MakeTempFilePathIn(const QString& folder);
// A new folder "<work folder>/<uuid>/" (with the trailing "/"); when none can be made, why in
// *reason (translated: the work folder that cannot be used now, or the system's reason; may be
// null).
QString MakeTempFolderPath(QString* reason = nullptr);

// Removes its file when it goes out of scope.
class TempFileRemover {
public:
    // A new temporary file of MakeTempFilePath.
    TempFileRemover();
    explicit TempFileRemover(const QString& path);
    TempFileRemover(const TempFileRemover&) = delete;
    TempFileRemover& operator=(const TempFileRemover&) = delete;
    virtual ~TempFileRemover();

    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

// A new temporary folder "<work folder>/<uuid>/", made and marked in use as MakeTempFolderPath's,
// removed with everything in it when the object goes out of scope. It is held by its descriptor,
// opened relative to the descriptor of the work folder that the work folder's check opened when
// the folder was made, and reached only through it: nothing done to the work folder's path
// afterwards (the folder renamed, another folder or a link put in its place) leads a file made,
// read or removed in it anywhere else. When it goes, what is in it is removed through that
// descriptor, wherever the folder is by then (renamed or moved away by another process), and the
// folder itself from the folder it was made in, under its name there (one moved away stays where
// it was put, empty).
// Its path ends with "/" (empty when the folder could not be created); it names the folder and
// its files in records and messages and is never opened by it.
class TempDirWrapper {
public:
    TempDirWrapper();
    // A folder whose path is fixed now (a new "<uuid>" of the work folder; empty without a work
    // folder) and that is made only by Make, when it is used: many of them held at once (one
    // for each file of a long list, say) hold no folder and no descriptor until then.
    struct Later {};
    explicit TempDirWrapper(Later);
    TempDirWrapper(const TempDirWrapper&) = delete;
    TempDirWrapper& operator=(const TempDirWrapper&) = delete;
    virtual ~TempDirWrapper();

    // Makes the folder of a TempDirWrapper(Later) at its path, as the other constructor makes
    // one; true at once when it is made already. False with why, translated and in the log's
    // English (the work folder's check, or that the folder cannot be made).
    bool Make(Reason* reason);
    // Removes the folder with everything in it now, as the destructor does; the object then holds
    // no folder.
    void Discard();

    const QString& Path() const { return m_path; }
    // The folder's descriptor (O_PATH), the object's own; -1 when none was made.
    int Folder() const { return m_folder; }
    // The name of path in the folder (8-bit, the local code page) when path is one of its files
    // (Path() and one name); empty otherwise.
    QByteArray NameOf(const QString& path) const;
    // The path to open a file of the folder by: "/proc/self/fd/<descriptor>/<name>" for one of its
    // files, which leads into this very folder whatever is done to the work folder; any other
    // path as it is.
    QString Reach(const QString& path) const;
    // A new empty file "<uuid>.tmp" of the folder, made exclusively through its descriptor; its
    // path, or the empty text when it cannot be made.
    QString MakeFile() const;
    // Whether the work folder's check holds now and leads to the folder this one was made in;
    // otherwise false with why, translated and in the log's English (the check's reason, or that
    // the work folder was replaced by another folder).
    bool Unchanged(Reason* reason) const;
    // Why the folder could not be made, translated and in the log's English (the work folder that
    // cannot be used now, or the system's reason); empty when it was.
    const Reason& Problem() const { return m_problem; }

private:
    // Makes the folder "<wanted>", or a new "<uuid>" when wanted is empty, and holds it; false
    // with the work folder's check's reason, if that is what failed.
    bool MakeNamed(const QString& wanted, Reason* reason);

    int m_work = -1;
    int m_folder = -1;
    QByteArray m_name;
    QString m_path;
    Reason m_problem;
    QString m_later;  // the name a TempDirWrapper(Later) makes
};

// A temporary of the work folder that an output is made in (the crypto library writes it, given
// its folder's descriptor and its name) before the output is put in place (tasks::PlaceOutput).
// It is reached only by its name relative to the descriptor of the work folder that the work
// folder's check opened when the object was made: nothing done to the folder's path afterwards
// (the folder renamed, a link put in its place) leads a write, a rename or a removal of it
// anywhere else. The object reserves a fresh name "<uuid>.tmp", marked in use as
// MakeTempFilePath's, and makes no file: only its writer gives the name a file, once that file
// is whole. Whatever file has the name when the object goes is removed.
class TempOutput {
public:
    TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    ~TempOutput();

    // Whether a name is reserved: false when the work folder cannot be used now (Problem).
    bool IsValid() const { return m_folder >= 0; }
    // The work folder's descriptor (O_PATH), the object's own; -1 when not valid.
    int Folder() const { return m_folder; }
    // The name in it (8-bit, the local code page).
    const QByteArray& Name() const { return m_name; }
    // Its path, to name it in records and messages; it is never opened by it.
    const QString& Path() const { return m_path; }
    // Why no name could be reserved, translated and in the log's English (the work folder at
    // fault and why).
    const Reason& Problem() const { return m_problem; }

    // Whether the temporary is a finished file that may be put in place: the work folder's check
    // holds now and leads to the folder the temporary was made in, and its name there leads to a
    // regular file of the user's own with no other name. Otherwise false with why, translated and
    // in the log's English.
    bool Whole(Reason* reason) const;

private:
    int m_folder = -1;
    QByteArray m_name;
    QString m_path;
    Reason m_problem;
};

// Removes what runs that ended without their cleanup (killed, or out of power) left in the work
// folder: "<uuid>.tmp" files and "<uuid>" folders that no running process holds marked, and
// ".dec-*" and ".ostrel-*" files of the libraries that no running process holds locked, never a
// kept file (".ostrel-kept-*", core/keptfiles.h); and, for each record of a copy onto another
// file system that no running process holds, the new file it names beside the copy's target
// (when it is still the very file recorded: the user's own regular ".ostrel-XXXXXX" of the
// recorded device and inode, not locked, never a link; or, where the run ended after naming it
// and before recording its device and inode, such a file that is empty and has no other name),
// told in the log, and the record. Nothing else is touched. The count of files removed, records
// included.
int RemoveStaleTemporaries();

// ---- Removal ----
//
// A path in the work folder is reached by its name relative to its folder, opened through the
// work folder's check (OpenFolderOf): a work folder that cannot be used now is not used. What is
// removed gives up its mark, when it was a temporary.

// True when path is empty, names no file or the file was removed; false with an error record.
bool RemoveFile(const QString& path);
// Removes a folder tree, hidden entries included, through descriptors: links in it are removed,
// never followed, and a path that is itself a link removes nothing. Reports nothing.
void RemoveDirRecursive(const QString& path);

// ---- Records of pending copies ----
//
// A copy onto another file system is written into a new file beside its target, outside the
// work folder, where no start-up would look. A record in the work folder names it before it is
// made, for as long as it is written: a file ".pending-copy-XXXXXX", locked (flock) by its writer
// for as long as it lives, holding the new file's absolute path (percent-encoded) and a line
// end, then, once the file is made, its device and inode and a line end. A start-up removes the
// file that a record nobody holds names, when it is still that very file (a regular file of the
// replacing file's name pattern, the user's own, of the recorded device and inode, and not
// locked; without its device and inode, such a file that is empty and has no other name), says
// so in the log, and then removes the record.
//
// ReplaceMovingFile's copy onto another file system (core/ostrelutils.h) keeps one while it writes.

// The prefix of a copy's new file beside its target: the base library's replacing file makes
// "<prefix>XXXXXX".
inline constexpr char kCopyPrefix[] = ".ostrel-";

// The record of one copy, made when the copy names its new file; the record goes with the object.
class PendingCopyRecord {
public:
    PendingCopyRecord() = default;
    PendingCopyRecord(const PendingCopyRecord&) = delete;
    PendingCopyRecord& operator=(const PendingCopyRecord&) = delete;
    ~PendingCopyRecord();

    // Records the name of the new file that the replacing file is about to make (as it names
    // it), in place of a name it drew before. A record that cannot be made only leaves a killed
    // copy's file to the user.
    void Name(const std::string& name);
    // The file named is made, open as file: its device and inode follow.
    void Made(int file);

private:
    // Makes the record, locked.
    bool Open();

    int m_folder = -1;
    int m_fd = -1;
    QByteArray m_name;
    bool m_named = false;
};

}  // namespace utils
}  // namespace ostrel
