#include "tasks/signencrypttask.h"

#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "core/workfolder.h"
#include "tasks/taskfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace tasks {

namespace {

// A member's result as this task's: its texts kept, the paths this task's own.
TaskResult AsOwnResult(TaskResult result, const QString& input, const QString& output)
{
    result.inputFile = input;
    result.outputFile = output;
    return result;
}

// A copy of the regular file at path in a new file of the temporary folder, made and written
// through the folder's descriptor: its path there, or the empty text when it cannot be made.
QString CopyInto(const utils::TempDirWrapper& folder, const QString& path)
{
    const QString copy = folder.MakeFile();
    const QByteArray name = folder.NameOf(copy);
    if (name.isEmpty()) return QString();
    const int source = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    const int target = ::openat(folder.Folder(), name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info;
    bool copied = source >= 0 && target >= 0 && ::fstat(source, &info) == 0 && S_ISREG(info.st_mode);
    std::vector<char> block(65536);
    while (copied) {
        const ssize_t got = ::read(source, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        copied = utils::WriteAll(target, block.data(), static_cast<size_t>(got));
    }
    if (source >= 0) ::close(source);
    if (target >= 0) ::close(target);
    return copied ? copy : QString();
}

}  // namespace

// ---- CryptoSignAndEncrypt ----

QString CryptoSignAndEncrypt::GetName() const
{
    return QCoreApplication::translate("QObject", "Signing and encryption");
}

bool CryptoSignAndEncrypt::InitializeImpl(const QString& input, const QString& output, QObject* service)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSignAndEncrypt::InitializeImpl",
                    logging::ParamsToString(input, output, static_cast<const void*>(service)));
    inFile = input;
    if (inFile.isEmpty() || !QFile::exists(inFile)) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid input data";
        return false;
    }
    if (!settings::AttachSign()) {
        // The signature beside the file, the file itself encrypted.
        return m_signer.Initialize(QVariant(inFile), QVariant(QString()), service) &&
               m_encrypter.Initialize(QVariant(inFile), QVariant(QString()), service);
    }
    outFile = utils::AddEncExtension(utils::AddSigExtension(inFile));
    OSTREL_LOG(logging::debug) << "outEncFileName " << qAsConst(outFile);
    // The intermediate signature gets a name that does not exist yet, in a folder of its own,
    // made when the step runs.
    m_intermediateFolder = std::make_shared<utils::TempDirWrapper>(utils::TempDirWrapper::Later{});
    if (m_intermediateFolder->Path().isEmpty()) return false;
    m_intermediate = m_intermediateFolder->Path() + GetFileName(utils::AddSigExtension(inFile));
    // The intermediate signature stands for the encrypted file; it is made there and read for
    // its encryption through the folder's descriptor alone.
    m_signer.NameOutputAs(outFile);
    m_signer.SignInto(m_intermediateFolder.get());
    m_encrypter.ReadInputFrom(m_intermediateFolder.get());
    return m_signer.Initialize(QVariant(inFile), QVariant(m_intermediate), service) &&
           m_encrypter.Initialize(QVariant(m_intermediate), QVariant(outFile), service);
}

TaskResult CryptoSignAndEncrypt::ExecSubTaskImpl()
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSignAndEncrypt::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << "Is exists: " << (QFile::exists(inFile) ? 1 : 0);
    // The intermediate signature's folder is made when the step begins and goes, with the
    // signature, when it ends, whatever its outcome: a list of many files holds one at a time.
    if (!m_intermediate.isEmpty()) {
        Reason why;
        if (!m_intermediateFolder->Make(&why)) return StepOutput(outFile).NotMade(inFile, why);
    }
    const auto discardIntermediate = qScopeGuard([this] {
        if (!m_intermediate.isEmpty()) m_intermediateFolder->Discard();
    });

    // A detached signature is written straight to its place; should the encryption fail, the
    // signature that was there before comes back (or the new one goes). Until then a copy of it
    // is kept in a temporary folder, reached through the folder's descriptor alone.
    const QString signature = m_intermediate.isEmpty() ? utils::AddSigExtension(inFile) : QString();
    const bool hadSignature = !signature.isEmpty() && QFile::exists(signature);
    std::optional<utils::TempDirWrapper> backupFolder;
    QString backup;
    if (hadSignature) {
        backupFolder.emplace();
        backup = CopyInto(*backupFolder, signature);
        if (backup.isEmpty()) {
            OSTREL_LOG(logging::error) << "Failed copy file from: " << qAsConst(signature)
                                       << " to the temporary folder: " << backupFolder->Path();
            return TaskResult(inFile, outFile, GetTaskErrorText(errCopyingFile), QString());
        }
    }

    const TaskResult signed_ = m_signer.ExecSubTask();
    if (!signed_.success) return AsOwnResult(signed_, inFile, outFile);
    const TaskResult encrypted = m_encrypter.ExecSubTask();
    if (!encrypted.success) {
        if (!signature.isEmpty()) {
            const bool restored = hadSignature ? PlaceOutput(*backupFolder, backup, signature)
                                               : utils::RemoveFile(signature);
            if (!restored) OSTREL_LOG(logging::error) << "Failed to restore the signature file: " << qAsConst(signature);
        }
        return AsOwnResult(encrypted, inFile, outFile);
    }
    if (!signature.isEmpty()) outFiles.append(m_signer.GetOutFiles());
    outFiles.append(m_encrypter.GetOutFiles());
    return TaskResult(inFile, JoinFilePaths(outFiles));
}

// ---- CryptoSignArcAndEncrypt ----

bool CryptoSignArcAndEncrypt::Initialize(const QVariant& input, const QVariant& output, QObject* service)
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSignArcAndEncrypt::Initialize",
                    logging::ParamsToString(input) + ", " + logging::ParamsToString(output));
    if (input.userType() != QMetaType::QStringList) return false;
    this->service = service;
    const QStringList selected = input.toStringList();
    if (selected.isEmpty()) return false;
    if (!PrepareOutput(selected,
                       utils::AddSigExtension(selected.value(0)) + QLatin1String(".zip") + settings::EncExtension(),
                       "ostrel::tasks::CryptoSignArcAndEncrypt",
                       QT_TRANSLATE_NOOP("ostrel::tasks::CryptoSignArcAndEncrypt",
                                         "Specify the file to save the results of an operation signature, "
                                         "archiving and encryption")))
        return false;

    const bool detached = !settings::AttachSign();
    for (const QString& file : selected) {
        // Each signature is made in the task's folder through its descriptor.
        const QString signature = m_folder->Path() + utils::AddSigExtension(GetFileName(file));
        CryptoSigner signer;
        signer.SignInto(m_folder.get());
        if (!signer.Initialize(QVariant(file), QVariant(signature), service)) continue;
        m_signers.append(signer);
        m_signerInputs.append(file);
        m_toArchive.append(signature);
        if (detached) m_toArchive.append(file);
    }
    m_shownInputs = JoinFilePaths(m_signerInputs);
    // Every file is checked before the first is signed: a job whose archive cannot be made signs
    // nothing (nor asks for a PIN) and shows why in its archiving step.
    if (!CheckBeforeSteps(m_signerInputs, m_toArchive)) m_signers.clear();
    return InitializeArchiving(m_toArchive);
}

int CryptoSignArcAndEncrypt::GetSubTaskCount() const { return m_signers.size() + 2; }

QString CryptoSignArcAndEncrypt::GetName() const
{
    return QCoreApplication::translate("QObject", "Forming encrypted archive of signed files");
}

QString CryptoSignArcAndEncrypt::GetSubTaskName() const
{
    if (currentSubTask < m_signers.size()) return m_signers.at(currentSubTask).GetSubTaskName();
    if (currentSubTask == m_signers.size()) return m_archiver.GetSubTaskName();
    return EncryptionTitle();
}

int CryptoSignArcAndEncrypt::GetFilesCount() const { return m_signerInputs.size(); }

TaskResult CryptoSignArcAndEncrypt::ExecSubTaskImpl()
{
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoSignArcAndEncrypt::ExecSubTaskImpl", std::string());
    const int n = m_signers.size();
    if (currentSubTask < n) {
        CryptoSigner& signer = m_signers[currentSubTask];
        // The signature stands for the encrypted archive.
        signer.NameOutputAs(m_archivePath);
        const TaskResult result = signer.ExecSubTask();
        if (!result.success) m_unsigned.append(m_signerInputs.at(currentSubTask));
        return AsOwnResult(result, m_signerInputs.at(currentSubTask), m_archivePath);
    }
    if (currentSubTask == n) {
        // A signature that was not made is not archived, nor are the others: the archive would
        // not be what the user asked for.
        if (!m_unsigned.isEmpty()) {
            QStringList names;
            for (const QString& file : qAsConst(m_unsigned))
                names << QLatin1Char('"') + utils::NameForDisplay(GetFileName(file)) + QLatin1Char('"');
            RefuseArchiving(QCoreApplication::translate("ostrel::tasks::CryptoSignArcAndEncrypt", "signing %1 failed")
                                .arg(names.join(QStringLiteral(", "))));
        }
        return RunArchiving();
    }
    return RunEncryption();
}

TaskResult CryptoSignArcAndEncrypt::NotRunSubTaskImpl() {
    if (currentSubTask < m_signers.size()) return NotRunResult(m_signerInputs.at(currentSubTask), m_archivePath);
    return ArchiveEncryptTask::NotRunSubTaskImpl();
}

}  // namespace tasks
}  // namespace ostrel
