#include "tasks/extracttask.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "tasks/taskfiles.h"
#include "tasks/unzipfailure.h"
#include "zip/zipreader.h"

#include <kestrum/attach.h>
#include <kestrum/result.h>
#include <win32/errors.h>
#include <zurkit/file.h>
#include <tarnic/filetype.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <optional>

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
            if (!AskReplaceOutput(service, outFile)) return false;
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
    Kestrum::Result error;
    if (!Kestrum::DetachSignatureFile(utils::qs2ws(signFile), utils::qs2ws(written), utils::qs2ws(sigPath), &error)) {
        OSTREL_LOG(logging::error) << "Kestrum::DetachSignatureFile failed";
        // A write that failed is told for the file the data would have become.
        return StepOutput(TargetOf(content)).LibraryFailure(signFile, written, error);
    }
    if (taken) {
        const bool same = SameBytes(written, content);
        QFile::remove(written);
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
        OSTREL_LOG(logging::error) << "Unzip file failed from \"" << zipFile << "\": " << failure.Text(zipFile);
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
    const TaskResult decryption = DecryptToFile(inFile, decrypted, service, TargetOf(decrypted));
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
    bool allMoved = true;
    // The first file that could not be put where it belongs, told with its cause.
    std::optional<TaskResult> firstFailure;
    for (const QString& path : qAsConst(filesToMove)) {
        const QString target = TargetOf(path);
        if (ZUR::IsSameFile(target.toLocal8Bit().constData(), inFile.toLocal8Bit().constData())) {
            // An extracted file named as the input never takes its place.
            OSTREL_LOG(logging::error) << "An extracted file would replace the input \"" << qAsConst(inFile) << "\"";
            allMoved = false;
            continue;
        }
        if (QFileInfo::exists(target) && !QueryReplaceFile(target)) continue;
        utils::MoveError placeError;
        if (PlaceOutput(path, target, &placeError)) {
            outFiles.append(target);
            continue;
        }
        allMoved = false;
        if (!firstFailure)
            firstFailure = StepOutput(target).PlacementFailure(inFile, path, target, placeError, errMovingGroupOfFiles);
    }
    if (allMoved) return TaskResult(QString(), QString());
    if (firstFailure) return *firstFailure;
    return TaskResult(QString(), QString(), GetTaskErrorText(errMovingGroupOfFiles), QString());
}

bool CryptoUniversalDataExtractor::QueryReplaceFile(const QString& path) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalDataExtractor::QueryReplaceFile", logging::ParamsToString(path));
    return QueryServiceReplaceFile(service, path);
}

}  // namespace tasks
}  // namespace ostrel
