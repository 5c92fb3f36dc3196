#include "tasks/extracttask.h"

#include "core/keptfiles.h"
#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "tasks/taskfiles.h"
#include "tasks/unzipfailure.h"
#include "zip/zipreader.h"

#include <ostrel/shellcontract.h>

#include <kestrum/attach.h>
#include <kestrum/result.h>
#include <win32/errors.h>
#include <zurkit/file.h>
#include <tarnic/filetype.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace tasks {

namespace {

// A name in folder that no file there has yet: name, else "name.2", "name.3"... before the last
// suffix (".data").
QString FreeNameIn(const utils::TempDirWrapper& folder, const QString& name, const QString& suffix) {
    QString candidate = folder.Path() + name + suffix;
    for (int n = 2; QFileInfo::exists(folder.Reach(candidate)); ++n)
        candidate = folder.Path() + name + QLatin1Char('.') + QString::number(n) + suffix;
    return candidate;
}

// Whether a name leads to anything, a link that leads nowhere too.
bool Exists(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The failure of an extraction that placed nothing, saying so.
TaskResult NothingPlaced(TaskResult result) {
    result.errorDescription = QCoreApplication::translate("QObject", "%1. Nothing was extracted: no extracted file "
                                                                     "was kept, and the files it replaced are as "
                                                                     "they were")
                                  .arg(result.errorDescription);
    return result;
}

// Why the extracted file could not take the place `target` (the new file at `source`): a cause
// that keeps a file from being written there as the failure to write it, anything else naming
// the file with the system's reason, or with what happened where another file took the place of
// its new file while it was written.
TaskResult NotPlaced(const QString& input, const QString& source, const QString& target,
                     const utils::MoveError& error) {
    const DWORD code = error.errnoValue > 0 ? PlatformWin32ErrorFromErrno(error.errnoValue) : 0;
    if (!error.atSource && !error.swapped && error.errnoValue != EPERM && IsWriteFailureCause(code))
        return StepOutput(target).WriteFailure(input, target, code);
    if (error.swapped)
        return TaskResult(input, target,
                          QCoreApplication::translate("QObject",
                                                      "The extracted file \"%1\" could not be put in its place: "
                                                      "another file was put in the place of its new file while it "
                                                      "was written")
                              .arg(target),
                          QString());
    if (error.atSource)
        OSTREL_LOG(logging::error) << "The work file \"" << source << "\" of \"" << target << "\" could not be read";
    return TaskResult(input, target,
                      QCoreApplication::translate("QObject", "The extracted file \"%1\" could not be put in its place")
                          .arg(target),
                      code != 0 ? GetSystemErrorText(code, nullptr) : QString());
}

// The failure of an extraction from input whose temporary folder was used while the work folder
// was replaced by another (reason: why): nothing was extracted.
TaskResult WorkFolderReplaced(const QString& input, const Reason& reason) {
    OSTREL_LOG(logging::error) << "Nothing is extracted from \"" << input << "\": " << reason.logged;
    return TaskResult(input, QString(),
                      QCoreApplication::translate("QObject", "Nothing was extracted from \"%1\". %2")
                          .arg(utils::NameForDisplay(input), reason.shown),
                      QString());
}

// The result of an extraction from input that used the temporary folder `folder`; should it have
// failed while the work folder was replaced, the step fails saying so, whatever failed on the way.
// (A success has placed its files only after the folder was found unchanged.)
TaskResult UnlessReplaced(const TaskResult& result, const utils::TempDirWrapper& folder, const QString& input) {
    Reason reason;
    if (result.success || folder.Unchanged(&reason)) return result;
    return WorkFolderReplaced(input, reason);
}

// Whether two files hold the same bytes, read a block at a time.
bool SameBytes(const QString& one, const QString& other) {
    QFile a(one), b(other);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size()) return false;
    const qint64 block = 1 << 16;
    while (!a.atEnd()) {
        const QByteArray left = a.read(block);
        if (left.isEmpty() || left != b.read(block)) return false;
    }
    return true;
}

}  // namespace

QString CryptoUniversalDataExtractor::GetName() const {
    return QCoreApplication::translate("QObject", "File extraction");
}

QString CryptoUniversalDataExtractor::DataFileOf(const QString& signFile) {
    const QString data = utils::GetDataFileNameOfSignFile(signFile);
    return data.isEmpty() ? signFile + QStringLiteral(".data") : data;
}

bool CryptoUniversalDataExtractor::InitializeImpl(const QString& input, const QString& output, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::InitializeImpl",
                    logging::ParamsToString(input, output));
    inFile = input;
    this->service = service;
    if (input.isEmpty() || !QFile::exists(input)) {
        OSTREL_LOG(logging::warning) << "ERROR: invalid input data";
        return false;
    }
    if (IsUnreadableInput(input)) return true;  // the step fails with a row naming it
    if (!utils::IsZipFile(input)) {
        const int kind = utils::KindOf(input);
        if (kind == tarnic::CmsSignedAttached) {
            outFile = DataFileOf(input);
            // A data file that cannot be replaced is not asked about: the step says why.
            if (!TargetRefusal(outFile) && !AskReplaceOutput(service, outFile)) return false;
        } else if (kind != tarnic::CmsEnveloped) {
            OSTREL_LOG(logging::warning) << "ERROR: Invalid file name";
            return false;
        }
    }
    return verifier.Initialize(QVariant(input), QVariant(QString()), service);
}

TaskResult CryptoUniversalDataExtractor::ExecSubTaskImpl() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << "Is exists: " << QFile::exists(inFile);
    filesToMove.clear();
    if (IsUnreadableInput(inFile)) return UnreadableInputResult(inFile, QString());
    TaskResult result(inFile, QString());
    if (utils::IsZipFile(inFile)) {
        result = ProcessZippedFile();
    } else {
        switch (utils::KindOf(inFile)) {
        case tarnic::CmsEnveloped: result = ProcessEncryptedFile(); break;
        case tarnic::CmsSignedAttached: result = ProcessAttachedSignFile(); break;
        default:
            OSTREL_LOG(logging::error) << "Unsupported file format";
            return TaskResult(inFile, QString(), GetTaskErrorText(errUnsupportedFileFormat), QString());
        }
    }
    if (!result.success) {
        result.inputFile = inFile;
        result.outputFile.clear();
        return result;
    }
    const QString placed = JoinFilePaths(outFiles);
    TaskResult verification = verifier.ExecSubTask();
    verification.inputFile = inFile;
    verification.outputFile = placed;
    return verification;
}

TaskResult CryptoUniversalDataExtractor::ProcessAttachedSignFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessAttachedSignFile", std::string());
    const std::optional<TaskResult> refusal = TargetRefusal(outFile);
    if (refusal) return *refusal;
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile)
                                   << "\": " << folder.Problem().logged;
        return TaskResult(inFile, outFile, NoTempFolderText(folder.Problem().shown), QString());
    }
    const TaskResult detached = ProcessAttachedSignFile(inFile, folder);
    Reason reason;
    if (!folder.Unchanged(&reason)) return WorkFolderReplaced(inFile, reason);
    if (!detached.success) {
        OSTREL_LOG(logging::error) << "ProcessAttachedSignFile failed";
        return detached;
    }
    if (filesToMove.size() != 1) {
        OSTREL_LOG(logging::error) << "Wrong path of program execution";
        return TaskResult(inFile, outFile, GetTaskErrorText(errWrongPathOfProgram), QString());
    }
    utils::MoveError placeError;
    if (!PlaceOutput(folder, filesToMove.first(), outFile, &placeError))
        return NotPlaced(inFile, filesToMove.first(), outFile, placeError);
    outFiles.append(outFile);
    return TaskResult(inFile, outFile);
}

TaskResult CryptoUniversalDataExtractor::ProcessAttachedSignFile(const QString& signFile,
                                                                 const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessAttachedSignFile",
                    logging::ParamsToString(signFile, folder.Path()));
    const QString sigPath = folder.MakeFile();
    if (sigPath.isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary file in \"" << folder.Path() << "\"";
        return TaskResult(signFile, QString(), NoTempFolderText(), QString());
    }
    // The data name of a signature without the signature extension is its own name with ".data",
    // unless another extracted file already has that name.
    const QString data = utils::GetDataFileNameOfSignFile(signFile);
    const QString content = data.isEmpty() ? FreeNameIn(folder, QFileInfo(signFile).fileName(), QStringLiteral(".data"))
                                           : folder.Path() + QFileInfo(data).fileName();
    // An archive's file of that name (the signed file beside its signature) stays as it is: the
    // data are written beside it and must be the same bytes, or the two cannot both be extracted.
    const bool taken = QFileInfo::exists(folder.Reach(content));
    const QString written = taken ? FreeNameIn(folder, QFileInfo(content).fileName(), QStringLiteral(".data"))
                                  : content;
    // The library reads a signature of the folder and writes both outputs by their names relative
    // to the folder's descriptor.
    const QByteArray dataName = folder.NameOf(written);
    const QByteArray signatureName = folder.NameOf(sigPath);
    if (dataName.isEmpty()) {
        OSTREL_LOG(logging::error) << "No file of the temporary folder \"" << folder.Path()
                                   << "\" can hold the data of \"" << signFile << "\"";
        return StepOutput(TargetOf(content)).NotMade(signFile, Reason::Of([] { return NoTempFolderText(); }));
    }
    const Kestrum::FolderFile dataOutput{folder.Folder(), utils::qs2ws(QFile::decodeName(dataName)),
                                         utils::qs2ws(written)};
    const Kestrum::FolderFile signatureOutput{folder.Folder(), utils::qs2ws(QFile::decodeName(signatureName)),
                                              utils::qs2ws(sigPath)};
    const QString input = folder.Reach(signFile);
    Kestrum::Result error;
    const bool detached = Kestrum::DetachSignatureFile(utils::qs2ws(input), dataOutput, signatureOutput, &error);
    if (!detached) {
        OSTREL_LOG(logging::error) << "Kestrum::DetachSignatureFile failed";
        // A write that failed is told for the file the data would have become.
        return StepOutput(TargetOf(content)).LibraryFailure(signFile, written, NamingFileAs(error, input, signFile));
    }
    if (taken) {
        const bool same = SameBytes(folder.Reach(written), folder.Reach(content));
        ::unlinkat(folder.Folder(), dataName.constData(), 0);
        if (!same) {
            OSTREL_LOG(logging::error) << "The data of \"" << signFile << "\" differ from the file \"" << content
                                       << "\" beside it";
            return TaskResult(signFile, QString(),
                              QCoreApplication::translate("QObject",
                                                          "The data signed in \"%1\" differ from the archive's file "
                                                          "\"%2\": both would be extracted to the one file")
                                  .arg(utils::NameForDisplay(QFileInfo(signFile).fileName()),
                                       utils::NameForDisplay(QFileInfo(content).fileName())),
                              QString());
        }
    }
    if (!filesToMove.contains(content)) filesToMove.append(content);
    return TaskResult(signFile, QString());
}

TaskResult CryptoUniversalDataExtractor::ProcessUnconditionedFile(const QString& file,
                                                                  const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessUnconditionedFile",
                    logging::ParamsToString(file, folder.Path()));
    if (utils::KindOf(folder.Reach(file)) == tarnic::CmsSignedAttached) return ProcessAttachedSignFile(file, folder);
    if (!filesToMove.contains(file)) filesToMove.append(file);
    return TaskResult(file, file);
}

TaskResult CryptoUniversalDataExtractor::ProcessMixedFilesList(const QStringList& files,
                                                               const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessMixedFilesList",
                    logging::ParamsToString(files) + ", " + logging::ParamsToString(folder.Path()));
    for (const QString& path : files) {
        const TaskResult result = ProcessUnconditionedFile(path, folder);
        if (!result.success) return result;
    }
    return TaskResult(QString(), QString());
}

TaskResult CryptoUniversalDataExtractor::ProcessZippedFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessZippedFile", std::string());
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile)
                                   << "\": " << folder.Problem().logged;
        return TaskResult(inFile, QString(), NoTempFolderText(folder.Problem().shown), QString());
    }
    return UnlessReplaced(ProcessZippedFile(inFile, folder), folder, inFile);
}

TaskResult CryptoUniversalDataExtractor::ProcessZippedFile(const QString& zipFile,
                                                           const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessZippedFile",
                    logging::ParamsToString(zipFile, folder.Path()));
    QStringList files;
    UnzipFailure failure;
    if (!UnzipIntoTemporaryFolder(zipFile, folder, files, &failure)) {
        // The archive is the input, or was decrypted from it; its entries go beside the input.
        return UnzipFailureResult(zipFile, inFile, failure, folder.Path(), QFileInfo(inFile).path());
    }
    const TaskResult members = ProcessMixedFilesList(files, folder);
    if (!members.success) return members;
    return MoveReplacingFiles(folder);
}

TaskResult CryptoUniversalDataExtractor::ProcessEncryptedFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessEncryptedFile", std::string());
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile)
                                   << "\": " << folder.Problem().logged;
        return TaskResult(inFile, QString(), NoTempFolderText(folder.Problem().shown), QString());
    }
    const auto extract = [&]() -> TaskResult {
        const QString decrypted = utils::GenerateDecryptedFileName(folder.Path(), inFile);
        // Decrypted data that are an archive by their name are unpacked, never put beside the
        // input: a failure to write them names them as the archive decrypted from the input. Any
        // other data become the file beside the input.
        const bool archive = decrypted.endsWith(QLatin1String(contract::kZipExtension));
        const TaskResult decryption = archive ? DecryptToFile(inFile, folder, decrypted, service,
                                                              StepOutput::Decrypted::Archive)
                                              : DecryptToFile(inFile, folder, decrypted, service, TargetOf(decrypted));
        if (!decryption.success) return decryption;
        if (utils::IsZipFile(folder.Reach(decrypted))) return ProcessZippedFile(decrypted, folder);
        const TaskResult content = ProcessUnconditionedFile(decrypted, folder);
        if (!content.success) return content;
        return MoveReplacingFiles(folder);
    };
    return UnlessReplaced(extract(), folder, inFile);
}

QString CryptoUniversalDataExtractor::TargetOf(const QString& path) const {
    return EnsureTrailingSlash(QFileInfo(inFile).path()) + QFileInfo(path).fileName();
}

TaskResult CryptoUniversalDataExtractor::MoveReplacingFiles(const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::MoveReplacingFiles", std::string());
    QStringList targets;
    for (const QString& path : qAsConst(filesToMove)) targets << TargetOf(path);
    // Every target is looked at before anything is asked or placed: one that cannot take its
    // file places nothing. Then the question per existing file; a file the user keeps is not
    // written. The places may change while a question is open: after the last answer every
    // target is looked at again, and a file that appeared where nothing was asked is asked about.
    std::vector<bool> write(static_cast<size_t>(targets.size()), true);
    std::vector<bool> asked(write.size(), false);
    for (bool askedNow = true; askedNow;) {
        askedNow = false;
        for (int i = 0; i < targets.size(); ++i) {
            if (!write[static_cast<size_t>(i)]) continue;
            const std::optional<TaskResult> refusal = TargetRefusal(targets[i]);
            if (refusal) return *refusal;
        }
        for (int i = 0; i < targets.size(); ++i) {
            const size_t at = static_cast<size_t>(i);
            if (!write[at] || asked[at] || !Exists(targets[i])) continue;
            // An earlier question of this round may have been open while this place changed.
            const std::optional<TaskResult> refusal = TargetRefusal(targets[i]);
            if (refusal) return *refusal;
            asked[at] = askedNow = true;
            write[at] = QueryReplaceFile(targets[i]);
        }
    }
    // The files were made and read through the temporary folder's descriptor: what is placed is
    // what was extracted, but a work folder replaced meanwhile fails the step, as it fails every
    // step that used the folder.
    Reason reason;
    if (!folder.Unchanged(&reason)) return WorkFolderReplaced(inFile, reason);
    // All or nothing: a file that is replaced is kept beside it under a hidden name, named in a
    // journal of the work folder, until every file is in place; should one not be placed, the
    // files placed are taken away again and the replaced ones given back.
    utils::KeptFiles kept(QFileInfo(inFile).path());
    QStringList placed;
    for (int i = 0; i < targets.size(); ++i) {
        if (!write[static_cast<size_t>(i)]) continue;
        const QString& source = filesToMove.at(i);
        const QString& target = targets.at(i);
        const QString name = QFileInfo(target).fileName();
        // The file that is to take the name, when it is moved there, is named in the journal
        // together with the file it replaces: one write and one sync for both.
        struct stat moving;
        const QByteArray sourceName = folder.NameOf(source);
        const bool known = !sourceName.isEmpty() &&
                           ::fstatat(folder.Folder(), sourceName.constData(), &moving, AT_SYMLINK_NOFOLLOW) == 0;
        utils::KeepError keepError;
        if (Exists(target) && !kept.Keep(name, &keepError, known ? &moving : nullptr)) {
            const QString journal = kept.JournalPath();
            kept.TakeBack();
            OSTREL_LOG(logging::error) << "The file \"" << target << "\" could not be kept while it is replaced";
            return NotKept(target, keepError, journal);
        }
        // The new file is named in the journal before it takes the name, whether it is moved
        // there or copied beside it first.
        utils::KeepError journalError;
        const auto recorded = [&kept, &name, &journalError](const struct stat& file) {
            return kept.Placing(name, file, &journalError);
        };
        utils::MoveError placeError;
        if (!PlaceOutput(folder, source, target, &placeError, recorded)) {
            const QString journal = kept.JournalPath();
            kept.TakeBack();
            if (journalError.inJournal) return NotKept(target, journalError, journal);
            return NothingPlaced(NotPlaced(inFile, source, target, placeError));
        }
        kept.Placed(name);
        placed << target;
    }
    kept.Drop();
    outFiles << placed;
    return TaskResult(QString(), QString());
}

TaskResult CryptoUniversalDataExtractor::NotKept(const QString& target, const utils::KeepError& error,
                                                 const QString& journal) const {
    // Something else than a regular file took the place since it was looked at: it stays there.
    if (error.notRegular) {
        const std::optional<TaskResult> refusal = TargetRefusal(target);
        if (refusal) return *refusal;
    }
    const DWORD code = error.errnoValue > 0 ? PlatformWin32ErrorFromErrno(error.errnoValue) : 0;
    // The journal lies in the work folder: a write that failed there names it.
    if (error.inJournal && IsWriteFailureCause(code))
        return NothingPlaced(StepOutput(target).WriteFailure(
            inFile, journal.isEmpty() ? utils::WorkFolderPath() + QStringLiteral("/.placing") : journal, code));
    if (!error.inJournal && error.errnoValue != EPERM && IsWriteFailureCause(code))
        return NothingPlaced(StepOutput(target).WriteFailure(inFile, target, code));
    return NothingPlaced(TaskResult(inFile, target,
                                    QCoreApplication::translate("QObject",
                                                                "The file \"%1\" could not be replaced: it could not "
                                                                "be kept aside until every extracted file is in its "
                                                                "place")
                                        .arg(target),
                                    code != 0 ? GetSystemErrorText(code, nullptr) : QString()));
}

std::optional<TaskResult> CryptoUniversalDataExtractor::TargetRefusal(const QString& target) const {
    const QByteArray name = QFile::encodeName(target);
    const QString folder = QFileInfo(target).path();
    const auto refused = [this, &target](const char* text) {
        OSTREL_LOG(logging::error) << "Nothing is extracted from \"" << inFile
                                   << "\": " << QString::fromLatin1(text).arg(target);
        return TaskResult(inFile, QString(),
                          QCoreApplication::translate("QObject", text).arg(utils::NameForDisplay(target)), QString());
    };
    struct stat existing;
    const bool exists = ::lstat(name.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return refused(QT_TRANSLATE_NOOP("QObject", "The folder \"%1\" is in the place of an extracted file: "
                                                    "nothing was extracted"));
    if (exists && !S_ISREG(existing.st_mode))
        return refused(QT_TRANSLATE_NOOP("QObject", "\"%1\" is no regular file and cannot be replaced by an "
                                                    "extracted file: nothing was extracted"));
    if (exists && ZUR::IsSameFile(name.constData(), QFile::encodeName(inFile).constData()))
        return refused(QT_TRANSLATE_NOOP("QObject", "An extracted file would replace the input \"%1\": nothing "
                                                    "was extracted"));
    // A file is made, replaced or removed in a folder that its user may write in and search, and
    // in a sticky folder only by the owner of the file or of the folder.
    struct stat parent;
    const QByteArray folderName = QFile::encodeName(folder);
    int error = ::stat(folderName.constData(), &parent) != 0 ? errno
                : ::access(folderName.constData(), W_OK | X_OK) != 0 ? errno
                                                                      : 0;
    const uid_t self = ::geteuid();
    if (error == 0 && exists && (parent.st_mode & S_ISVTX) && self != 0 && existing.st_uid != self &&
        parent.st_uid != self)
        error = EPERM;
    if (error == 0) return std::nullopt;
    OSTREL_LOG(logging::error) << "Nothing is extracted from \"" << inFile << "\": \"" << target
                               << "\" cannot be written";
    TaskResult result = StepOutput(target).WriteFailure(inFile, target, PlatformWin32ErrorFromErrno(error));
    return NothingPlaced(result);
}

bool CryptoUniversalDataExtractor::QueryReplaceFile(const QString& path) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::QueryReplaceFile", logging::ParamsToString(path));
    return QueryServiceReplaceFile(service, path);
}

}  // namespace tasks
}  // namespace ostrel
