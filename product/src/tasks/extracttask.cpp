#include "tasks/extracttask.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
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
#include <QRandomGenerator>

#include <optional>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace tasks {

namespace {

// A name in folder that no file there has yet: name, else "name.2", "name.3"... before the last
// suffix (".data").
QString FreeNameIn(const QString& folder, const QString& name, const QString& suffix) {
    QString candidate = folder + name + suffix;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = folder + name + QLatin1Char('.') + QString::number(n) + suffix;
    return candidate;
}

// Whether a name leads to anything, a link that leads nowhere too.
bool Exists(const QString& path) {
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Keeps the file `target` beside it under a new hidden name (a second link to it, or, where the
// file system has no links, the file itself moved there) while an extracted file takes its
// place; false with the system's error.
bool KeepBeside(const QString& target, QString& keptAs, int& error) {
    const QByteArray from = QFile::encodeName(target);
    const QString folder = EnsureTrailingSlash(QFileInfo(target).path());
    for (int attempt = 0; attempt < 100; ++attempt) {
        keptAs = folder + QStringLiteral(".ostrel-kept-%1").arg(QRandomGenerator::system()->generate64(), 16, 16,
                                                                   QLatin1Char('0'));
        const QByteArray to = QFile::encodeName(keptAs);
        if (::link(from.constData(), to.constData()) == 0) return true;
        if (errno == EEXIST) continue;
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) continue;
        break;
    }
    error = errno;
    keptAs.clear();
    return false;
}

// Takes the files placed at `targets` away again and gives each replaced file (kept[i], empty
// for a new file) its name back.
void TakeBack(const QStringList& targets, const QStringList& kept) {
    for (int i = 0; i < targets.size(); ++i) {
        const QByteArray target = QFile::encodeName(targets[i]);
        if (i >= kept.size() || kept[i].isEmpty()) {
            ::unlink(target.constData());
            continue;
        }
        const QByteArray keptAs = QFile::encodeName(kept[i]);
        if (::rename(keptAs.constData(), target.constData()) != 0) {
            // The replaced file stays under its hidden name rather than be lost.
            OSTREL_LOG(logging::error) << "The file \"" << targets.at(i) << "\" could not be given back from \""
                                       << kept.at(i) << "\"";
            continue;
        }
        ::unlink(keptAs.constData());  // still there when it was a second link of the very file
    }
}

// The failure of an extraction that placed nothing, saying so.
TaskResult NothingPlaced(TaskResult result) {
    result.errorDescription = QCoreApplication::translate("QObject", "%1. Nothing was extracted: no extracted file "
                                                                     "was kept, and the files it replaced are as "
                                                                     "they were")
                                  .arg(result.errorDescription);
    return result;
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
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile) << "\"";
        return TaskResult(inFile, outFile, NoTempFolderText(), QString());
    }
    const TaskResult detached = ProcessAttachedSignFile(inFile, folder.Path());
    if (!detached.success) {
        OSTREL_LOG(logging::error) << "ProcessAttachedSignFile failed";
        return detached;
    }
    if (filesToMove.size() != 1) {
        OSTREL_LOG(logging::error) << "Wrong path of program execution";
        return TaskResult(inFile, outFile, GetTaskErrorText(errWrongPathOfProgram), QString());
    }
    utils::MoveError placeError;
    if (!PlaceOutput(filesToMove.first(), outFile, &placeError))
        return StepOutput(outFile).PlacementFailure(inFile, filesToMove.first(), outFile, placeError, errMovingFile);
    outFiles.append(outFile);
    return TaskResult(inFile, outFile);
}

TaskResult CryptoUniversalDataExtractor::ProcessAttachedSignFile(const QString& signFile, const QString& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessAttachedSignFile",
                    logging::ParamsToString(signFile, folder));
    const QString sigPath = utils::MakeTempFilePathIn(folder);
    if (sigPath.isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary file in \"" << folder << "\"";
        return TaskResult(signFile, QString(), NoTempFolderText(), QString());
    }
    // The data name of a signature without the signature extension is its own name with ".data",
    // unless another extracted file already has that name.
    const QString data = utils::GetDataFileNameOfSignFile(signFile);
    const QString content = data.isEmpty()
                                ? FreeNameIn(folder, QFileInfo(signFile).fileName(), QStringLiteral(".data"))
                                : folder + QFileInfo(data).fileName();
    // An archive's file of that name (the signed file beside its signature) stays as it is: the
    // data are written beside it and must be the same bytes, or the two cannot both be extracted.
    const bool taken = QFileInfo::exists(content);
    const QString written = taken ? FreeNameIn(folder, QFileInfo(content).fileName(), QStringLiteral(".data"))
                                  : content;
    // The library writes both by their names in the temporary folder, opened through the work
    // folder's check.
    QByteArray dataName;
    QString reason;
    const int target = utils::OpenFolderOf(written, &dataName, &reason);
    const QByteArray signatureName = QFile::encodeName(QFileInfo(sigPath).fileName());
    if (target < 0 || QFileInfo(sigPath).path() != QFileInfo(written).path()) {
        if (target >= 0) ::close(target);
        OSTREL_LOG(logging::error) << "The temporary folder \"" << folder << "\" cannot be used";
        return StepOutput(TargetOf(content)).NotMade(signFile, reason.isEmpty() ? NoTempFolderText() : reason);
    }
    const Kestrum::FolderFile dataOutput{target, utils::qs2ws(QFile::decodeName(dataName)), utils::qs2ws(written)};
    const Kestrum::FolderFile signatureOutput{target, utils::qs2ws(QFile::decodeName(signatureName)),
                                              utils::qs2ws(sigPath)};
    Kestrum::Result error;
    const bool detached = Kestrum::DetachSignatureFile(utils::qs2ws(signFile), dataOutput, signatureOutput, &error);
    ::close(target);
    if (!detached) {
        OSTREL_LOG(logging::error) << "Kestrum::DetachSignatureFile failed";
        // A write that failed is told for the file the data would have become.
        return StepOutput(TargetOf(content)).LibraryFailure(signFile, written, error);
    }
    if (taken) {
        const bool same = SameBytes(written, content);
        utils::RemoveFile(written);
        if (!same) {
            OSTREL_LOG(logging::error) << "The data of \"" << signFile << "\" differ from the file \"" << content
                                       << "\" beside it";
            return TaskResult(signFile, QString(),
                              QCoreApplication::translate("QObject",
                                                          "The data signed in \"%1\" differ from the archive's file "
                                                          "\"%2\": both would be extracted to the one file")
                                  .arg(QFileInfo(signFile).fileName(), QFileInfo(content).fileName()),
                              QString());
        }
    }
    if (!filesToMove.contains(content)) filesToMove.append(content);
    return TaskResult(signFile, QString());
}

TaskResult CryptoUniversalDataExtractor::ProcessUnconditionedFile(const QString& file, const QString& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessUnconditionedFile",
                    logging::ParamsToString(file, folder));
    if (utils::KindOf(file) == tarnic::CmsSignedAttached) return ProcessAttachedSignFile(file, folder);
    if (!filesToMove.contains(file)) filesToMove.append(file);
    return TaskResult(file, file);
}

TaskResult CryptoUniversalDataExtractor::ProcessMixedFilesList(const QStringList& files, const QString& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessMixedFilesList",
                    logging::ParamsToString(files) + ", " + logging::ParamsToString(folder));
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
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile) << "\"";
        return TaskResult(inFile, QString(), NoTempFolderText(), QString());
    }
    return ProcessZippedFile(inFile, folder.Path());
}

TaskResult CryptoUniversalDataExtractor::ProcessZippedFile(const QString& zipFile, const QString& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessZippedFile",
                    logging::ParamsToString(zipFile, folder));
    QStringList files;
    UnzipFailure failure;
    if (!UnzipArchiveToFolder(zipFile, folder, files, &failure)) {
        // The archive is the input, or was decrypted from it; its entries go beside the input.
        return UnzipFailureResult(zipFile, inFile, failure, folder, QFileInfo(inFile).path());
    }
    const TaskResult members = ProcessMixedFilesList(files, folder);
    if (!members.success) return members;
    return MoveReplacingFiles();
}

TaskResult CryptoUniversalDataExtractor::ProcessEncryptedFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::ProcessEncryptedFile", std::string());
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile) << "\"";
        return TaskResult(inFile, QString(), NoTempFolderText(), QString());
    }
    const QString decrypted = utils::GenerateDecryptedFileName(folder.Path(), inFile);
    // Decrypted data that are an archive by their name are unpacked, never put beside the input:
    // a failure to write them names the input the user asked to extract.
    const bool archive = decrypted.endsWith(QLatin1String(contract::kZipExtension));
    const TaskResult decryption = DecryptToFile(inFile, decrypted, service, archive ? inFile : TargetOf(decrypted));
    if (!decryption.success) return decryption;
    if (utils::IsZipFile(decrypted)) return ProcessZippedFile(decrypted, folder.Path());
    const TaskResult content = ProcessUnconditionedFile(decrypted, folder.Path());
    if (!content.success) return content;
    return MoveReplacingFiles();
}

QString CryptoUniversalDataExtractor::TargetOf(const QString& path) const {
    return EnsureTrailingSlash(QFileInfo(inFile).path()) + QFileInfo(path).fileName();
}

TaskResult CryptoUniversalDataExtractor::MoveReplacingFiles() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::MoveReplacingFiles", std::string());
    // Every target is looked at before anything is asked or placed: one that cannot take its
    // file places nothing.
    for (const QString& path : qAsConst(filesToMove)) {
        const std::optional<TaskResult> refusal = TargetRefusal(TargetOf(path));
        if (refusal) return *refusal;
    }
    // The question per existing file; a file the user keeps is not written.
    QStringList sources, targets;
    for (const QString& path : qAsConst(filesToMove)) {
        const QString target = TargetOf(path);
        if (Exists(target) && !QueryReplaceFile(target)) continue;
        sources << path;
        targets << target;
    }
    // All or nothing: a file that is replaced stays beside it under a hidden name until every
    // file is in place; should one not be placed, the files placed are taken away again and the
    // replaced ones given back.
    QStringList kept;
    for (int i = 0; i < targets.size(); ++i) {
        QString keptAs;
        int keepError = 0;
        if (Exists(targets[i]) && !KeepBeside(targets[i], keptAs, keepError)) {
            TakeBack(targets.mid(0, i), kept);
            OSTREL_LOG(logging::error) << "The file \"" << qAsConst(targets)[i]
                                       << "\" could not be kept while it is replaced";
            return NothingPlaced(
                StepOutput(targets[i]).PlacementFailure(inFile, sources[i], targets[i], {keepError, false, QString()},
                                                        errMovingGroupOfFiles));
        }
        kept << keptAs;
        utils::MoveError placeError;
        if (PlaceOutput(sources[i], targets[i], &placeError)) continue;
        // The files placed go; the file that was not replaced keeps its name (no other is
        // removed in its place).
        TakeBack(targets.mid(0, i), kept);
        if (!keptAs.isEmpty()) TakeBack({targets[i]}, {keptAs});
        return NothingPlaced(
            StepOutput(targets[i]).PlacementFailure(inFile, sources[i], targets[i], placeError, errMovingGroupOfFiles));
    }
    for (const QString& keptAs : qAsConst(kept))
        if (!keptAs.isEmpty()) ::unlink(QFile::encodeName(keptAs).constData());
    outFiles << targets;
    return TaskResult(QString(), QString());
}

std::optional<TaskResult> CryptoUniversalDataExtractor::TargetRefusal(const QString& target) const {
    const QByteArray name = QFile::encodeName(target);
    const QString folder = QFileInfo(target).path();
    const auto refused = [this, &target](const char* text) {
        OSTREL_LOG(logging::error) << "Nothing is extracted from \"" << inFile << "\": " << text << " \"" << target
                                   << "\"";
        return TaskResult(inFile, QString(), QCoreApplication::translate("QObject", text).arg(target), QString());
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
