// The program's small shared utilities: temporary files and folders, removal and replacement of
// files, file-kind predicates, output names, string conversions, the size, date and plural texts
// of the interface, and the standard questions about files. The work folder's functions live in
// core/workfolder.h, included here so that the callers of both see them under this header.
//
// The work folder and everything in it belong to the user: folders are made 0700 and files 0600,
// and temporary names are created exclusively.
#pragma once

#include "core/workfolder.h"

#include <win32/types.h>

#include <tarnic/filetype.h>

#include <QDateTime>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class CZURString;
struct stat;
class QWidget;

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
// read or removed in it anywhere else, and the folder is removed from the folder it was made in.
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

// What every start does before its first task: a write past the file size limit becomes an
// ordinary write failure with its cleanup rather than the end of the process (SIGXFSZ is
// ignored); the files that placings of ended runs kept beside their targets are given back or
// removed (RestoreKeptFiles, core/keptfiles.h); then RemoveStaleTemporaries.
void PrepareForTasks();

// ---- String conversions ----

std::wstring qs2ws(const QString& text);
QString ws2qs(const std::wstring& text);
// The base library's string, decoded from the local 8-bit code page.
QString zurs2qs(const CZURString& text);
// The date and time in the short format of the system locale.
QString DateTimeToString(const QDateTime& dateTime);

// ---- Output names ----

QString AddSigExtension(const QString& name);   // name + settings::SigExtension()
QString AddEncExtension(const QString& name);   // name + settings::EncExtension()
// The data file of a detached signature: name without the signature extension; empty when its
// file name does not end with it (case-sensitive) or is the extension alone.
QString GetDataFileNameOfSignFile(const QString& name);
// The output of decrypting path in place: path without the encrypted-file extension, or
// path + ".dec" (with a warning record) when its file name lacks that extension or is the
// extension alone.
QString GenerateDecryptedFileName(const QString& path);
// The same into folder (given with its trailing separator); empty for an empty path.
QString GenerateDecryptedFileName(const QString& folder, const QString& path);

// ---- File kinds ----

// The file's CMS kind by its content (tarnic's recognition).
tarnic::CmsFileType KindOf(const QString& path);
bool IsEncryptedFile(const QString& path);     // CMS kind 1
// A non-empty file whose name ends with ".zip" (case-sensitive); the content is not read.
bool IsZipFile(const QString& path);
// Whether the file is a signature file, attached or detached; never throws.
bool CheckFileAttachSign(const QString& path);
// True for an empty list; false at the first path that is not a non-empty file (of the kind).
bool CheckFilesExistAndNotEmpty(const QStringList& files);
bool CheckFilesEncrypted(const QStringList& files);
bool CheckFilesExtractable(const QStringList& files);
// The files a verification visits: of a data file and its detached signature (the same name
// with the signature extension) the one that comes first.
QStringList GetFilesToVerify(const QStringList& files);

// ---- Removal and replacement ----

// Every function here that takes a path in the work folder reaches it by its name relative to
// its folder, opened through the work folder's check (OpenFolderOf): a work folder that cannot
// be used now is not used.
//
// True when path is empty, names no file or the file was removed; false with an error record.
bool RemoveFile(const QString& path);
// Why a move or a copy failed: the errno value of its cause (EPERM for a name swapped meanwhile),
// and whether it was the source that failed (it could not be read) rather than the target's side;
// or, for a cause that is no system error, why in reason, translated and in the log's English (a
// work folder that cannot be used, a temporary that is not whole).
struct MoveError {
    int errnoValue = 0;
    bool atSource = false;
    Reason reason;
    // The new file beside the target was swapped for another while it was written (EPERM).
    bool swapped = false;
};
// Replaces to by a copy of from, with from's permissions. The copy is made beside to and renamed
// over it as ReplaceMovingFile's copy is, so a failure leaves to as it was. True at once when
// both names are equal.
bool RemoveAndCopyFile(const QString& from, const QString& to, MoveError* error = nullptr);
// Moves from over to, replacing it in one step; a failure leaves both as they were. Across file
// systems from is copied into a new file beside to, made exclusively and written only through
// its descriptor, which takes to's place with from's permissions, checked to be that file before
// and after the rename; a name swapped meanwhile fails the move and is left alone. A record in
// the work folder names the new file before it is made, and its device and inode once it is,
// for as long as it is written, so that a start after a killed run removes it
// (RemoveStaleTemporaries). Only a regular file is copied. A failure tells its cause in error
// (when given) and leaves it in errno.
bool ReplaceMovingFile(const QString& from, const QString& to, MoveError* error = nullptr);
// Told of the new file (its status) that is about to take the target's name: the file moved, or
// the copy made beside the target. False keeps it from taking the name: the move fails, with the
// errno that the call left.
using BeforeTaking = std::function<bool(const struct stat& newFile)>;
// ReplaceMovingFile of the file `name` of the folder open as folder (shown: its path, for the
// records); beforeTaking, when given, is told of each new file just before it takes the name.
bool ReplaceMovingFileAt(int folder, const QByteArray& name, const QString& shown, const QString& to,
                         MoveError* error = nullptr, const BeforeTaking& beforeTaking = nullptr);
// Test seam: true makes every move take the copy path of a move across file systems.
void SetMovesCopyForTesting(bool copy);
// Test seam: called with the name of a copy's new file (as the replacing file names it) just
// after it is made beside its target, before its device and inode are recorded or anything is
// written into it.
using CopyMadeHook = void (*)(const char* name);
void SetCopyMadeHookForTesting(CopyMadeHook hook);
// Removes a folder tree, hidden entries included, through descriptors: links in it are removed,
// never followed, and a path that is itself a link removes nothing. Reports nothing.
void RemoveDirRecursive(const QString& path);
// Writes text as UTF-8 (created or truncated); false when it cannot be written.
bool WriteStringToFile(const QString& path, const QString& text);
// The whole file as UTF-8 text; empty when it cannot be read.
QString ReadFileToString(const QString& path);

// ---- Questions (GUI thread only) ----

// A question of buttons (defaultButton the default, none when NoButton) whose text is shown as it
// is, never read as markup: a file named "<b>a</b>.txt" reads as that name. The button the user
// chose; Cancel when the box could not be shown.
QMessageBox::StandardButton AskPlainQuestion(QWidget* parent, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// True without asking when path is empty or names no file; otherwise asks whether to replace it.
// Both questions name the file as NameForDisplay shows it, as plain text (AskPlainQuestion).
bool AskRemoveFile(const QString& path, QWidget* parent);
// Asks whether to wipe the file (No is the default).
bool AskWipeFile(const QString& path, QWidget* parent);
// Says that no signed file was found.
void ShowNoSignedFilesMessage(QWidget* parent);
// The part of the window's screen that windows may take (without the desktop's panels); empty
// without a screen.
QRect AvailableScreen(const QWidget* window);
// The width a window needs for its title not to be cut by the window manager: the title in a
// bold font, with room for the frame's icon and buttons.
int TitleWidth(const QWidget* window, const QString& title);
// The file dialogs (the platform's own where it has them), opened at a size that shows their
// caption and columns whole, within the screen. path: a folder, or a file in it to propose;
// filter as QFileDialog takes it. Empty when the user cancels. A dialog shows a name not valid
// in the locale's character set by its likeness, the name of another file: AskOpenFileName and
// AskSaveFileName refuse such a choice with a message (core/localnames) and give the empty
// text; AskOpenFileNames leaves the names to its caller (the main window sorts them).
QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter);
QStringList AskOpenFileNames(QWidget* parent, const QString& caption, const QString& path, const QString& filter);
// confirmOverwrite: whether the dialog itself asks about an existing file. A name typed without
// an extension gets that of the selected filter's first pattern ("*.enc"), none with "*".
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                        bool confirmOverwrite);

// ---- Counts and sizes ----

// One of exactly three forms (one, few, many) by the Russian rule: 1, 21, 101 take the first;
// 2-4, 22-24 the second; 0, 5-20, 11-14 of every hundred and negative counts the third. The
// empty text when forms does not hold three texts.
QString GetPluralForm(int count, const QStringList& forms);
// GetPluralForm with its "%1" replaced by count.
QString FormatCountText(int count, const QStringList& forms);
// "Remove N elements?" in the plural form of the count.
QString GetRemoveElementsQuestion(int count);
// "1,9 KB": the size cut (never rounded) to its unit by powers of 1000.
QString FileSizeToString(qint64 size);
// The product version of the file (path in the local 8-bit code page) into parts; false and
// parts untouched when it has none.
bool GetFileProductVersion(const char* path, WORD parts[4]);

}  // namespace utils
}  // namespace ostrel
