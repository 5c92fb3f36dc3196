#include "tasks/archivetask.h"

#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/questions.h"
#include "core/temporaries.h"
#include "tasks/taskfiles.h"
#include "tasks/verifytask.h"
#include "zip/zipcommon.h"
#include "zip/zipwriter.h"

#include <win32/errors.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSet>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace ostrel {
namespace tasks {

bool CheckExistance(const QStringList& paths)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CheckExistance", logging::ParamsToString(paths));
    for (const QString& path : paths)
        if (!QFileInfo::exists(path)) return false;
    return true;
}

namespace {

// Whether the files get entries of distinct names, compared as a reader of the archive gets them
// back. Names the zipper refuses are left to it: adding them fails with a text naming them.
bool DistinctEntryNames(const QStringList& files)
{
    QSet<QByteArray> names;
    for (const QString& file : files) {
        std::string name;
        if (!CZipper::EntryNameOf(file.toLocal8Bit().constData(), name)) continue;
        const QByteArray key = QByteArray::fromStdString(name);
        if (names.contains(key)) return false;
        names.insert(key);
    }
    return true;
}

// Why an archive of files cannot be made, as the archiving step reports it; nothing when it can.
// The files must exist and be regular files whose names hold no backslash; the entries (the
// paths the archive is made of, which may not exist yet) must have distinct names. The records
// name the archive as the user knows it (shown). The files of a temporary folder `folder` are
// looked at through its descriptor.
std::optional<TaskResult> Refusal(const QStringList& files, const QStringList& entries, const QString& archivePath,
                                  const QString& shown, const utils::TempDirWrapper* folder = nullptr) {
    const auto fail = [&archivePath](const QString& input, TaskErrorCode code, const QString& reason) {
        return TaskResult(input, archivePath, GetTaskErrorText(code), reason);
    };
    if (entries.isEmpty()) {
        OSTREL_LOG(logging::error) << "List of files is empty";
        return fail(QString(), errListOfFilesToZipIsEmpty, QString());
    }
    // More entries than any archive holds (what unpacking takes) are refused before anything is
    // written.
    if (static_cast<unsigned long>(entries.size()) > zip::kMaxEntries) {
        OSTREL_LOG(logging::error) << "Too many files to archive: " << entries.size();
        return fail(QString(), errAppendFileToZipArc,
                    zip::FaultText(zip::ZipFault::TooManyFiles, QString::number(zip::kMaxEntries)));
    }
    QStringList reached;
    for (const QString& file : files) reached << (folder != nullptr ? folder->Reach(file) : file);
    if (!CheckExistance(reached)) {
        OSTREL_LOG(logging::error) << "One or more files in list aren't exist";
        return fail(QString(), errOneOrMoreFilesInListArentExistToZip, QString());
    }
    if (!DistinctEntryNames(entries)) {
        OSTREL_LOG(logging::error) << "List of files to archive can not contain files with identical names";
        return fail(QString(), errListOfFilesToZipContainIdenticalNames, QString());
    }
    // Names with a backslash, pipes, devices, sockets, folders and the files of /proc and /sys are
    // refused before the archive is begun (the zipper checks each file again, the type on the
    // descriptor it reads).
    for (int i = 0; i < files.size(); ++i) {
        const QString& file = files.at(i);
        QString reason;
        if (GetFileName(file).contains(QLatin1Char('\\')))
            reason = zip::FaultText(zip::ZipFault::Backslash, utils::NameForDisplay(file));
        else if (IsUnreadableInput(reached.at(i)))
            reason = zip::FaultText(zip::ZipFault::NotRegular, utils::NameForDisplay(file));
        else
            continue;
        OSTREL_LOG(logging::error) << "Failed to add file \"" << file << "\" to zip archive \"" << shown << "\"";
        return fail(file, errAppendFileToZipArc, reason);
    }
    return std::nullopt;
}

}  // namespace

// ---- CryptoArchiver ----

bool CryptoArchiver::Initialize(const QVariant& input, const QVariant& output, QObject* service)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoArchiver::Initialize",
                    logging::ParamsToString(input) + ", " + logging::ParamsToString(output));
    if (input.userType() != QMetaType::QStringList || output.userType() != QMetaType::QString) return false;
    this->service = service;
    m_files = input.toStringList();
    m_archivePath = output.toString();
    return true;
}

int CryptoArchiver::GetSubTaskCount() const
{
    return 1;
}

QString CryptoArchiver::GetName() const
{
    return QCoreApplication::translate("QObject", "Archiving");
}

QString CryptoArchiver::GetSubTaskName() const
{
    return QCoreApplication::translate("QObject", "Archiving group of files");
}

int CryptoArchiver::GetFilesCount() const { return m_files.size(); }

TaskResult CryptoArchiver::ExecSubTaskImpl()
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoArchiver::ExecSubTaskImpl", std::string());
    const auto fail = [this](const QString& input, TaskErrorCode code, const QString& reason) {
        return TaskResult(input, m_archivePath, GetTaskErrorText(code), reason);
    };
    const QString shown = m_shownArchive.isEmpty() ? m_archivePath : m_shownArchive;
    const QString oneInput = m_files.size() == 1 ? m_files.first() : QString();
    Reason why;
    // A temporary folder is used only while the work folder is the one it was made in.
    if (m_folder != nullptr && !m_folder->Unchanged(&why)) return StepOutput(shown).NotMade(oneInput, why);
    if (const std::optional<TaskResult> refusal = Refusal(m_files, m_files, m_archivePath, shown, m_folder))
        return *refusal;

    // The zipper writes beside the archive's path and moves the archive there only when Close()
    // has finished it; leaving this scope any other way discards what was written. A temporary of
    // the work folder is written relative to the folder that the work folder's check opened, or
    // to its temporary folder's own descriptor.
    QByteArray name = m_folder != nullptr ? m_folder->NameOf(m_archivePath) : QByteArray();
    const int folder = m_folder == nullptr ? utils::OpenFolderOf(m_archivePath, &name, &why)
                       : name.isEmpty()    ? -1
                                           : ::fcntl(m_folder->Folder(), F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        const int cause = name.isEmpty() && m_folder != nullptr ? ENOENT : errno;
        OSTREL_LOG(logging::error) << "The folder of the archive of \"" << shown << "\" cannot be used";
        if (why.IsEmpty())
            why = Reason::Of([cause] { return GetSystemErrorText(PlatformWin32ErrorFromErrno(cause), nullptr); });
        return StepOutput(shown).NotMade(oneInput, why);
    }
    CZipper zipper;
    zipper.Open(folder, name.constData(), m_archivePath.toLocal8Bit().constData());
    ::close(folder);
    // An archive that cannot be written (no space, a file size limit) is told as the output the
    // step could not write, with the system's reason.
    const auto zipFailure = [&](const QString& input) {
        const DWORD error = zipper.WriteErrno() > 0 ? PlatformWin32ErrorFromErrno(zipper.WriteErrno()) : 0;
        if (IsWriteFailureCause(error))
            return StepOutput(shown).WriteFailure(input, m_archivePath, error);
        return fail(input, errAppendFileToZipArc, zipper.ErrorText());
    };
    for (const QString& file : m_files) {
        // A name as given counts from the current folder, as for every other task (the zipper
        // would take a relative name from the archive's folder).
        const QString source = m_folder != nullptr ? m_folder->Reach(file) : file;
        if (!zipper.AddFile(utils::AbsoluteLocalPath(source.toLocal8Bit()).constData(), true)) {
            OSTREL_LOG(logging::error) << "Failed to add file \"" << file << "\" to zip archive \"" << shown << "\"";
            return zipFailure(file);
        }
    }
    if (!zipper.Close()) {
        OSTREL_LOG(logging::error) << "Failed to finish zip archive \"" << shown << "\"";
        return zipFailure(QString());
    }
    if (m_folder != nullptr && !m_folder->Unchanged(&why)) return StepOutput(shown).NotMade(oneInput, why);
    return TaskResult(oneInput, m_archivePath);
}

// ---- Names ----

QString ZipNameOfArchive(const QString& archivePath)
{
    const QFileInfo info(archivePath);
    QString name = info.fileName();
    if (!info.suffix().isEmpty() && QLatin1Char('.') + info.suffix() == settings::EncExtension())
        name = info.completeBaseName();
    if (QFileInfo(name).suffix() != QLatin1String("zip")) name += QLatin1String(".zip");
    return name;
}

QString EncryptedArchivePath(const QString& chosenPath) {
    return chosenPath.left(chosenPath.lastIndexOf(QLatin1Char('/')) + 1) + ZipNameOfArchive(chosenPath) +
           settings::EncExtension();
}

namespace {

// The output of several files, chosen by the user; empty when the user cancels.
QString AskArchivePath(QObject* service, const QStringList& files, const char* context, const char* caption)
{
    const QString proposed =
        QFileInfo(files.first()).absolutePath() + QLatin1String("/file.zip") + settings::EncExtension();
    const QString filter = QCoreApplication::translate("ostrel::tasks::ArchiveEncryptTask",
                                                       "Encrypted files (*%1);;All files (*)")
                               .arg(settings::EncExtension());
    // The dialog asks nothing about an existing file: the encrypter's own question does.
    return utils::AskSaveFileName(ServiceWindow(service), QCoreApplication::translate(context, caption), proposed,
                                  filter, false);
}

}  // namespace

// ---- ArchiveEncryptTask ----

ArchiveEncryptTask::ArchiveEncryptTask() = default;

ArchiveEncryptTask::~ArchiveEncryptTask()
{
    OSTREL_FUNC_LOG("ostrel::tasks::ArchiveEncryptTask::~ArchiveEncryptTask", std::string());
}

bool ArchiveEncryptTask::PrepareOutput(const QStringList& selected, const QString& oneFileOutput,
                                       const char* context, const char* caption)
{
    const QString chosen = selected.size() == 1 ? oneFileOutput : AskArchivePath(service, selected, context, caption);
    if (chosen.isEmpty()) return false;
    m_chosenPath = EncryptedArchivePath(chosen);
    m_titleFile = selected.size() == 1 ? selected.first() : m_chosenPath;
    m_folder = std::make_unique<utils::TempDirWrapper>();
    if (m_folder->Path().isEmpty()) {
        // Nothing runs: the user is told why before the run would begin.
        OSTREL_LOG(logging::error) << "No temporary folder for the archive of \"" << qAsConst(m_chosenPath)
                                   << "\": " << m_folder->Problem().logged;
        QMessageBox::warning(ServiceWindow(service), GetName(),
                             QCoreApplication::translate("ostrel::tasks::ArchiveEncryptTask",
                                                         "The files were not archived: %1")
                                 .arg(NoTempFolderText(m_folder->Problem().shown)));
        return false;
    }
    m_zipPath = m_folder->Path() + ZipNameOfArchive(m_chosenPath);
    return true;
}

bool ArchiveEncryptTask::InitializeArchiving(const QStringList& files) {
    if (!m_archiver.Initialize(QVariant(files), QVariant(m_zipPath), service)) return false;
    // The archive stands for the encrypted archive; both are reached through the folder's
    // descriptor.
    m_archiver.NameOutputAs(m_chosenPath);
    m_archiver.WriteInto(m_folder.get());
    m_encrypter.ReadInputFrom(m_folder.get());
    // Asks whether an existing output may be replaced (the save dialog did not).
    if (!m_encrypter.Initialize(QVariant(m_zipPath), QVariant(m_chosenPath), service)) return false;
    m_archivePath = m_chosenPath;
    return true;
}

bool ArchiveEncryptTask::CheckBeforeSteps(const QStringList& files, const QStringList& entries) {
    m_refusal = Refusal(files, entries, m_zipPath, m_archivePath.isEmpty() ? m_chosenPath : m_archivePath);
    return !m_refusal;
}

void ArchiveEncryptTask::RefuseArchiving(const QString& reason)
{
    OSTREL_LOG(logging::error) << "Nothing is archived into \"" << qAsConst(m_archivePath) << "\" of "
                               << qAsConst(m_shownInputs);
    m_refusal = TaskResult(QString(), m_zipPath,
                           QCoreApplication::translate("ostrel::tasks::ArchiveEncryptTask",
                                                       "The files were not archived: %1")
                               .arg(reason),
                           QString());
    m_archiveReason = reason;
}

TaskResult ArchiveEncryptTask::RunArchiving() {
    TaskResult result = m_refusal ? *m_refusal : m_archiver.ExecSubTask();
    m_archived = result.success;
    if (!m_archived) {
        RemoveArchive();
        m_archiveFailure = result;
    }
    result.inputFile = m_shownInputs;
    result.outputFile = m_archivePath;
    return result;
}

void ArchiveEncryptTask::RemoveArchive() const {
    const QByteArray name = m_folder ? m_folder->NameOf(m_zipPath) : QByteArray();
    if (!name.isEmpty()) ::unlinkat(m_folder->Folder(), name.constData(), 0);
}

QString ArchiveEncryptTask::EncryptionTitle() const { return StepTitle(m_encrypter.GetName(), m_titleFile); }

TaskResult ArchiveEncryptTask::NotRunSubTaskImpl() { return NotRunResult(m_shownInputs, m_archivePath); }

TaskResult ArchiveEncryptTask::RunEncryption()
{
    // Whatever the archiving step left, an archive it did not finish is never encrypted: the step
    // says why there is nothing to encrypt.
    if (!m_archived) {
        RemoveArchive();
        OSTREL_LOG(logging::error) << "The archive was not made, nothing to encrypt into: " << qAsConst(m_archivePath);
        const QString reason = !m_archiveReason.isEmpty() ? m_archiveReason : m_archiveFailure.errorDescription;
        const QString text = reason.isEmpty()
                                   ? QCoreApplication::translate("ostrel::tasks::ArchiveEncryptTask",
                                                                 "The archive was not made")
                                   : QCoreApplication::translate("ostrel::tasks::ArchiveEncryptTask",
                                                                 "The archive was not made: %1")
                                         .arg(reason);
        return TaskResult(m_shownInputs, m_archivePath, text, m_archiveFailure.lastOsError);
    }
    TaskResult result = m_encrypter.ExecSubTask();
    if (result.success) outFiles.append(m_archivePath);
    result.inputFile = m_shownInputs;
    result.outputFile = m_archivePath;
    return result;
}

// ---- CryptoArcAndEncrypt ----

bool CryptoArcAndEncrypt::Initialize(const QVariant& input, const QVariant& output, QObject* service)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoArcAndEncrypt::Initialize",
                    logging::ParamsToString(input) + ", " + logging::ParamsToString(output));
    if (input.userType() != QMetaType::QStringList) return false;
    this->service = service;
    m_selected = input.toStringList();
    if (m_selected.isEmpty()) return false;
    m_shownInputs = JoinFilePaths(m_selected);
    if (!PrepareOutput(m_selected, m_selected.value(0) + QLatin1String(".zip") + settings::EncExtension(),
                       "ostrel::tasks::CryptoArcAndEncrypt",
                       QT_TRANSLATE_NOOP("ostrel::tasks::CryptoArcAndEncrypt",
                                         "Specify the file to save the results of archiving and encryption "
                                         "operation")))
        return false;
    return InitializeArchiving(m_selected);
}

int CryptoArcAndEncrypt::GetSubTaskCount() const
{
    return 2;
}

QString CryptoArcAndEncrypt::GetName() const
{
    return QCoreApplication::translate("QObject", "Forming encrypted archive of files");
}

QString CryptoArcAndEncrypt::GetSubTaskName() const
{
    switch (currentSubTask) {
    case 0: return m_archiver.GetSubTaskName();
    case 1: return EncryptionTitle();
    default:
        return QString();
    }
}

int CryptoArcAndEncrypt::GetFilesCount() const { return m_archiver.GetFilesCount(); }

TaskResult CryptoArcAndEncrypt::ExecSubTaskImpl()
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoArcAndEncrypt::ExecSubTaskImpl", std::string());
    return currentSubTask == 0 ? RunArchiving() : RunEncryption();
}

}  // namespace tasks
}  // namespace ostrel
