// The program's small shared utilities: removal and replacement of files, file-kind predicates,
// output names, string conversions, the size, date and plural texts of the interface. The work
// folder's functions live in core/workfolder.h, included here so that the callers of both see them
// under this header; the work folder's temporaries (and the removal of files, which gives up a
// temporary's mark) in core/temporaries.h, the questions and file dialogs in core/questions.h.
//
// The work folder and everything in it belong to the user: folders are made 0700 and files 0600.
#pragma once

#include "core/workfolder.h"

#include <win32/types.h>

#include <tarnic/filetype.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class CZURString;
struct stat;

namespace ostrel {
namespace utils {

// What every start does before its first task: a write past the file size limit becomes an
// ordinary write failure with its cleanup rather than the end of the process (SIGXFSZ is
// ignored); the files that placings of ended runs kept beside their targets are given back or
// removed (RestoreKeptFiles, core/keptfiles.h); then RemoveStaleTemporaries (core/temporaries.h).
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
// (RemoveStaleTemporaries, core/temporaries.h). Only a regular file is copied. A failure tells its cause in error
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
// Writes text as UTF-8 (created or truncated); false when it cannot be written.
bool WriteStringToFile(const QString& path, const QString& text);
// The whole file as UTF-8 text; empty when it cannot be read.
QString ReadFileToString(const QString& path);

// ---- Counts and sizes ----

// One of exactly three forms (one, few, many) by the Russian rule: 1, 21, 101 take the first;
// 2-4, 22-24 the second; 0, 5-20, 11-14 of every hundred and negative counts the third. The
// empty text when forms does not hold three texts.
QString GetPluralForm(int count, const QStringList& forms);
// GetPluralForm with its "%1" replaced by count.
QString FormatCountText(int count, const QStringList& forms);
// "Remove N elements?" in the plural form of the count.
QString GetRemoveElementsQuestion(int count);
// "1,9 KB": the size cut (never rounded) to its unit by powers of 1000; below 1000, the bytes
// with the word in the plural form of their count ("15 bytes", in Russian "15 байт", "2 байта").
// The main window's size column and the file dialog both write sizes so.
QString FileSizeToString(qint64 size);
// The product version of the file (path in the local 8-bit code page) into parts; false and
// parts untouched when it has none.
bool GetFileProductVersion(const char* path, WORD parts[4]);

}  // namespace utils
}  // namespace ostrel
