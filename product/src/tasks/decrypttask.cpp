#include "tasks/decrypttask.h"

#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "tasks/taskfiles.h"

#include <kestrum/encryption.h>
#include <kestrum/folderfile.h>
#include <kestrum/result.h>

#include <QCoreApplication>
#include <QFile>

#include <win32/cryptapi.h>

namespace ostrel {
namespace tasks {

QString CryptoDecrypter::GetName() const {
    return QCoreApplication::translate("QObject", "Decryption");
}

bool CryptoDecrypter::InitializeImpl(const QString& input, const QString& output, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoDecrypter::InitializeImpl", logging::ParamsToString(input, output));
    inFile = input;
    if (IsUnreadableInput(input)) {
        // The step fails with a row naming it, as signing and encryption do.
        outFile = output.isEmpty() ? utils::GenerateDecryptedFileName(input) : output;
        return true;
    }
    if (input.isEmpty() || !QFile::exists(input) || !utils::IsEncryptedFile(input)) {
        OSTREL_LOG(logging::warning) << "ERROR: invalid input data";
        return false;
    }
    outFile = output.isEmpty() ? utils::GenerateDecryptedFileName(input) : output;
    return AskReplaceOutput(service, outFile);
}

StepOutput CryptoDecrypter::Output() const {
    return m_decrypted ? StepOutput::DecryptedFrom(inFile, *m_decrypted) : StepOutput(ShownOutput());
}

TaskResult CryptoDecrypter::ExecSubTaskImpl() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoDecrypter::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << "Is exists: " << QFile::exists(inFile);

    if (IsUnreadableInput(inFile)) return UnreadableInputResult(inFile, ShownOutput());
    const StepOutput output = Output();
    Kestrum::Result result;
    if (m_folder != nullptr) {
        // A file of a temporary folder: the library makes it there whole, by its name relative
        // to the folder's descriptor.
        const QByteArray name = m_folder->NameOf(outFile);
        if (name.isEmpty()) return TaskResult(inFile, QString(), GetTaskErrorText(errWrongPathOfProgram), QString());
        const Kestrum::FolderFile target{m_folder->Folder(), utils::qs2ws(QString::fromLocal8Bit(name)),
                                         utils::qs2ws(outFile)};
        if (!Kestrum::FileDecrypt(utils::qs2ws(inFile), target, nullptr, &result)) {
            OSTREL_LOG(logging::error) << "Kestrum::FileDecrypt failed";
            return output.LibraryFailure(inFile, outFile, result);
        }
        outFiles.append(outFile);
        return TaskResult(inFile, outFile);
    }
    // Decrypted into a private file of the work folder, named relative to the folder the work
    // folder's check opened, and put in place only when whole.
    const utils::TempOutput temporary;
    if (!temporary.IsValid()) return output.NotMade(inFile, temporary.Problem());
    if (!Kestrum::FileDecrypt(utils::qs2ws(inFile), LibraryOutput(temporary), nullptr, &result)) {
        OSTREL_LOG(logging::error) << "Kestrum::FileDecrypt failed";
        return output.LibraryFailure(inFile, temporary.Path(), result);
    }
    utils::MoveError placeError;
    if (!PlaceOutput(temporary, outFile, &placeError))
        return output.PlacementFailure(inFile, temporary.Path(), outFile, placeError, errReplacingFile);
    outFiles.append(outFile);
    return TaskResult(inFile, outFile);
}

}  // namespace tasks
}  // namespace ostrel
