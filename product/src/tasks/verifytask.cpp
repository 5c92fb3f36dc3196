/*
 * Checks the signatures of one input and of whatever it holds, adding each checked file to
 * resultTree as a node under its parent. InitializeImpl finds the file that goes with the input:
 * the data of a detached signature, or a signature beside other input. When neither exists, it
 * asks the service for one. ExecSubTaskImpl then sends the input by kind. Archives are unpacked
 * into a temporary folder and their entries checked. Encrypted files are decrypted into one and
 * the result checked again. Signatures are checked by the crypto library against the current
 * user's AddressBook store. A check that used a temporary folder keeps its result only while that
 * folder has not been replaced.
 */
#include "tasks/verifytask.h"

#include "tasks/decrypttask.h"
#include "tasks/taskfiles.h"
#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "core/temporaries.h"
#include "tasks/unzipfailure.h"
#include "zip/zipreader.h"

#include <kestrum/result.h>
#include <kestrum/smartwrapper.h>
#include <kestrum/verify.h>
#include <tarnic/filetype.h>
#include <win32/certstore.h>
#include <win32/errors.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <list>

namespace ostrel {
namespace tasks {

namespace {

// The translation context of this file's own texts; changing it loses their translations.
const char kContext[] = "ostrel::tasks::CryptoUniversalSignVerify";

// The current user's "AddressBook" store, closed when the check ends; null when it cannot be
// opened (the check goes on without it).
struct AddressBook : Kestrum::CertStoreWrapper {
    AddressBook()
        : Kestrum::CertStoreWrapper(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_SYSTEM_STORE_CURRENT_USER, L"AddressBook")) {
        // A null handle is only logged; the library call still gets it, so a check runs without
        // the store.
        if (handle == nullptr)
            OSTREL_LOG(logging::warning)
                << "Certificate system store \"AddressBook\" opening failed, CertOpenStore finished with error: "
                << static_cast<unsigned long>(GetLastError());
    }
};

// A failed check whose error record holds no code: the library gave no reason, but the
// signature is not confirmed, so the step fails.
TaskResult Unconfirmed(const QString& input) {
    // The error description is the fixed text, with no system reason and no output, since the
    // library gave no code to explain.
    return TaskResult(input, QString(),
                      QCoreApplication::translate(kContext, "The signature could not be verified."), QString());
}

// The result of a check of input that used the temporary folder `folder`, unless the work folder
// was replaced meanwhile: then the step fails saying so, and no signature file of its tree keeps a
// verdict (each is failed, as one that could not be checked), so that the result window and the
// report say what the row says.
TaskResult UnlessReplaced(const TaskResult& result, const utils::TempDirWrapper& folder, const QString& input,
                          VerifyResultTree& tree) {
    Reason reason;
    // On an unchanged folder the result passes through untouched; otherwise Unchanged fills reason
    // with a logged and a shown text.
    if (folder.Unchanged(&reason)) return result;
    for (auto& entry : tree.nodes) {
        // Only signature nodes lose their verdict; archive and encrypted-file nodes keep the
        // status they had.
        if (entry.second.kind != SignFile) continue;
        entry.second.status = Failed;
        // Signer details are dropped too, so nothing read from the replaced folder is shown.
        entry.second.signatures.clear();
    }
    OSTREL_LOG(logging::error) << "The check of \"" << input << "\" is not trusted: " << qAsConst(reason.logged);
    // The row names the input escaped for display and adds the shown reason; the logged reason
    // goes only to the log.
    return TaskResult(input, QString(),
                      QCoreApplication::translate(kContext, "The signatures of \"%1\" were not checked. %2")
                          .arg(utils::NameForDisplay(input), reason.shown),
                      QString());
}

}  // namespace

QString NoTempFolderText(const QString& reason) {
    const QString text = QCoreApplication::translate("QObject", "A temporary folder cannot be created in the work folder.");
    // An empty reason gives the sentence alone; otherwise the reason follows after one space.
    return reason.isEmpty() ? text : text + QLatin1Char(' ') + reason;
}

namespace {

// Runs the decrypter for a single step: set the temporary folder, initialise with input and
// output, then one ExecSubTask. A failed initialisation becomes errDecrInitialization's text with
// no output named.
TaskResult Decrypt(CryptoDecrypter& decrypter, const QString& input, const utils::TempDirWrapper& folder,
                   const QString& output, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::DecryptToFile", logging::ParamsToString(input, output));
    decrypter.DecryptInto(&folder);
    if (!decrypter.Initialize(QVariant(input), QVariant(output), service))
        return TaskResult(input, QString(), GetTaskErrorText(errDecrInitialization), QString());
    return decrypter.ExecSubTask();
}

}  // namespace

// This overload and the next differ only in how the decrypted output is named in texts: by a given
// display name here, by the kind of decrypted content there.
TaskResult DecryptToFile(const QString& input, const utils::TempDirWrapper& folder, const QString& output,
                         QObject* service, const QString& shownOutput) {
    CryptoDecrypter decrypter;
    decrypter.NameOutputAs(shownOutput);
    return Decrypt(decrypter, input, folder, output, service);
}

TaskResult DecryptToFile(const QString& input, const utils::TempDirWrapper& folder, const QString& output,
                         QObject* service, StepOutput::Decrypted what) {
    CryptoDecrypter decrypter;
    decrypter.NameOutputAsDecrypted(what);
    return Decrypt(decrypter, input, folder, output, service);
}

QString CryptoUniversalSignVerify::GetName() const {
    return QCoreApplication::translate("QObject", "Checking the signature");
}

bool CryptoUniversalSignVerify::InitializeImpl(const QString& input, const QString& output, QObject* service) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::InitializeImpl", logging::ParamsToString(input, output));
    // Input and service are stored before any test, so the service is set for the queries below
    // and for later decryption.
    inFile = input;
    this->service = service;
    if (input.isEmpty() || !QFile::exists(input)) return false;
    // No signature is asked for: the step fails with a row naming it, as decryption's does.
    if (IsUnreadableInput(input)) return true;
    switch (utils::KindOf(input)) {
    // Enveloped and attached-signature files carry all they need; nothing is paired.
    case tarnic::CmsEnveloped:
    case tarnic::CmsSignedAttached:
        return true;
    case tarnic::CmsSignedDetached: {
        // A detached signature needs its data: first the name derived from the signature, then the
        // user's answer; an empty answer fails initialisation.
        const QString candidate = utils::GetDataFileNameOfSignFile(input);
        if (!candidate.isEmpty() && QFileInfo::exists(candidate)) {
            pairedDataFile = candidate;
            return true;
        }
        const QString answer = QueryOriginalSignedFile(input);
        if (answer.isEmpty()) return false;
        pairedDataFile = answer;
        return true;
    }
    default: {
        // Any other input is data: a signature named by AddSigExtension beside it is paired;
        // failing that, an archive is still checked through its entries, and anything else asks
        // the user.
        const QString candidate = utils::AddSigExtension(input);
        if (QFileInfo::exists(candidate)) {
            pairedSignFile = candidate;
            return true;
        }
        if (utils::IsZipFile(input)) {
            // Cleared so ProcessZippedFile does not check a signature left from an earlier
            // pairing.
            pairedSignFile.clear();
            return true;
        }
        const QString answer = QueryDetachedSignFile(input);
        if (answer.isEmpty()) return false;
        pairedSignFile = answer;
        return true;
    }
    }
}

QString CryptoUniversalSignVerify::QueryOriginalSignedFile(const QString& signFile) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::QueryOriginalSignedFile",
                    logging::ParamsToString(signFile));
    // Asks the service through the named slot; an empty answer is taken as no file chosen.
    return QueryServicePath(service, "SlotQuerySignedFilePath", signFile);
}

QString CryptoUniversalSignVerify::QueryDetachedSignFile(const QString& dataFile) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::QueryDetachedSignFile",
                    logging::ParamsToString(dataFile));
    return QueryServicePath(service, "SlotQueryDetachSignFilePath", dataFile);
}

TaskResult CryptoUniversalSignVerify::ExecSubTaskImpl() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ExecSubTaskImpl", std::string());
    OSTREL_LOG(logging::debug) << "In file: " << qAsConst(inFile) << "Is exists: " << QFile::exists(inFile);
    if (IsUnreadableInput(inFile)) return UnreadableInputResult(inFile, QString());
    TaskResult result(inFile, QString());
    // Archives are tested before the kind, so an archive always goes to ProcessZippedFile whatever
    // KindOf would say.
    if (utils::IsZipFile(inFile)) {
        result = ProcessZippedFile();
    } else {
        switch (utils::KindOf(inFile)) {
        case tarnic::CmsEnveloped: result = ProcessEncryptedFile(); break;
        case tarnic::CmsSignedAttached: result = ProcessAttachedSignFile(inFile, 0); break;
        case tarnic::CmsSignedDetached: result = ProcessDetachedSignFile(pairedDataFile, inFile, 0); break;
        default: result = ProcessUnconditionedFile(); break;
        }
    }
    // Each branch is reported against the step's input with no output, whatever file the inner
    // check named, such as a joined data and signature pair or a decrypted file.
    result.inputFile = inFile;
    result.outputFile.clear();
    return result;
}

TaskResult CryptoUniversalSignVerify::ProcessAttachedSignFile(const QString& signFile, int parentId,
                                                              const utils::TempDirWrapper* folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessAttachedSignFile",
                    logging::ParamsToString(signFile, parentId));
    // The store is opened for each single check and closed when it returns.
    const AddressBook store;
    std::list<Kestrum::SignCheckingResult> results;
    Kestrum::Result error;
    // Inside a temporary folder the file is read through the folder; the node keeps the name as
    // given.
    const QString reached = folder != nullptr ? folder->Reach(signFile) : signFile;
    const bool ok = Kestrum::VerifyAttachSignFile(utils::qs2ws(reached), store.handle, results, nullptr, &error);
    VerifyResultNode node;
    node.signFile = signFile;
    node.kind = SignFile;
    node.status = ok ? Succeeded : Failed;
    // Signer details are kept only for a confirmed signature; a failed node has none.
    if (ok) node.signatures = std::move(results);
    // The node is added before returning, so a failed check also appears in the tree under
    // parentId.
    resultTree.AddNode(parentId, std::move(node));
    if (ok) return TaskResult(signFile, QString());
    OSTREL_LOG(logging::error) << "Kestrum::VerifyAttachSignFile failed";
    // Code 0 means the library gave no reason; otherwise its error is passed through NamingFileAs
    // with the path read and the name to show.
    return error.code == 0 ? Unconfirmed(signFile)
                           : TaskResult(signFile, QString(), NamingFileAs(error, reached, signFile));
}

TaskResult CryptoUniversalSignVerify::ProcessAttachedSignFile() {
    return ProcessAttachedSignFile(inFile, 0);
}

TaskResult CryptoUniversalSignVerify::ProcessDetachedSignFile(const QString& dataFile, const QString& signFile,
                                                              int parentId, const utils::TempDirWrapper* folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessDetachedSignFile",
                    logging::ParamsToString(dataFile, signFile, parentId));
    const AddressBook store;
    std::list<Kestrum::SignCheckingResult> results;
    Kestrum::Result error;
    const QString data = folder != nullptr ? folder->Reach(dataFile) : dataFile;
    const QString signature = folder != nullptr ? folder->Reach(signFile) : signFile;
    const bool ok = Kestrum::VerifyDetachSignFile(utils::qs2ws(data), utils::qs2ws(signature), store.handle, results,
                                                  nullptr, &error);
    VerifyResultNode node;
    node.signFile = signFile;
    node.dataFile = dataFile;
    node.kind = SignFile;
    node.status = ok ? Succeeded : Failed;
    if (ok) node.signatures = std::move(results);
    resultTree.AddNode(parentId, std::move(node));
    // The result names the pair as one input, joined by JoinFilePair.
    const QString input = JoinFilePair(dataFile, signFile);
    if (ok) return TaskResult(input, QString());
    OSTREL_LOG(logging::error) << "Kestrum::VerifyDetachSignFile failed";
    return error.code == 0
               ? Unconfirmed(input)
               : TaskResult(input, QString(), NamingFileAs(NamingFileAs(error, data, dataFile), signature, signFile));
}

TaskResult CryptoUniversalSignVerify::ProcessDetachedSignFile() {
    return ProcessDetachedSignFile(pairedDataFile, inFile, 0);
}

// Here the input is the data and pairedSignFile its signature, as InitializeImpl paired them.
TaskResult CryptoUniversalSignVerify::ProcessUnconditionedFile() {
    return ProcessDetachedSignFile(inFile, pairedSignFile, 0);
}

TaskResult CryptoUniversalSignVerify::ProcessZippedFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessZippedFile", std::string());
    // An archive with a signature beside it is checked as data first; a failure ends the step
    // before anything is unpacked.
    if (!pairedSignFile.isEmpty()) {
        const TaskResult signature = ProcessDetachedSignFile(inFile, pairedSignFile, 0);
        if (!signature.success) return signature;
    }
    // The folder lives for the whole check, including UnlessReplaced; an empty path means it was
    // not made.
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile)
                                   << "\": " << folder.Problem().logged;
        VerifyResultNode node;
        node.dataFile = inFile;
        node.kind = ZipFile;
        node.status = Failed;
        // A failed archive node at the top level, so the tree still shows the input.
        resultTree.AddNode(0, std::move(node));
        return TaskResult(inFile, QString(), NoTempFolderText(folder.Problem().shown), QString());
    }
    return UnlessReplaced(ProcessZippedFile(inFile, folder, 0), folder, inFile, resultTree);
}

TaskResult CryptoUniversalSignVerify::ProcessZippedFile(const QString& zipFile, const utils::TempDirWrapper& folder,
                                                        int parentId) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessZippedFile",
                    logging::ParamsToString(zipFile, folder.Path(), parentId));
    QStringList files;
    UnzipFailure failure;
    // failure is filled only when the unpacking fails.
    const bool ok = UnzipIntoTemporaryFolder(zipFile, folder, files, &failure);
    VerifyResultNode node;
    node.dataFile = zipFile;
    node.kind = ZipFile;
    node.status = ok ? Succeeded : Failed;
    // The archive's node id becomes the parent of every entry checked below.
    const int id = resultTree.AddNode(parentId, std::move(node));
    if (ok) return ProcessMixedFilesList(files, id, folder);
    // The archive is the input, or was decrypted from it: the text names the input, and nothing
    // is unpacked for the user.
    return UnzipFailureResult(zipFile, inFile, failure, QString(), QString());
}

TaskResult CryptoUniversalSignVerify::ProcessMixedFilesList(const QStringList& files, int parentId,
                                                            const utils::TempDirWrapper& folder) {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessMixedFilesList",
                    logging::ParamsToString(files) + ", " + logging::ParamsToString(parentId));
    // Holds the partners already checked, so a pair is checked once whichever half is listed
    // first: the data's own turn is skipped after its signature, and the signature's after its
    // data.
    QSet<QString> done;
    bool failed = false;
    // Every entry is checked even after a failure; failed only gathers them, so one failure fails
    // the group.
    for (const QString& path : files) {
        if (done.contains(path)) continue;
        // The kind is read through the folder, since the listed paths are names under
        // folder.Path().
        switch (utils::KindOf(folder.Reach(path))) {
        case tarnic::CmsSignedAttached: failed |= !ProcessAttachedSignFile(path, parentId, &folder).success; break;
        case tarnic::CmsSignedDetached: {
            const QString data = utils::GetDataFileNameOfSignFile(path);
            failed |= !ProcessDetachedSignFile(data, path, parentId, &folder).success;
            done.insert(data);
            break;
        }
        // Data without a signature beside it is neither checked nor added to the tree.
        default: {
            const QString sig = utils::AddSigExtension(path);
            if (QFileInfo::exists(folder.Reach(sig))) {
                failed |= !ProcessDetachedSignFile(path, sig, parentId, &folder).success;
                done.insert(sig);
            }
            break;
        }
        }
    }
    // No input is named here; ExecSubTaskImpl sets the input file afterwards.
    if (!failed) return TaskResult(QString(), QString());
    return TaskResult(QString(), QString(), GetTaskErrorText(errCheckingSignGroupOfFiles), QString());
}

TaskResult CryptoUniversalSignVerify::ProcessEncryptedFile() {
    OSTREL_FUNC_LOG("ostrel::tasks::CryptoUniversalSignVerify::ProcessEncryptedFile", std::string());
    const QString sig = utils::AddSigExtension(inFile);
    // A signature beside the encrypted file signs the encrypted file itself; it is checked first,
    // and a failure ends the step before decryption.
    if (QFileInfo::exists(sig)) {
        const TaskResult signature = ProcessDetachedSignFile(inFile, sig, 0);
        if (!signature.success) return signature;
    }
    // The node is built before the folder test so both paths below add the same node.
    VerifyResultNode node;
    node.dataFile = inFile;
    node.kind = EncryptedFile;
    const utils::TempDirWrapper folder;
    if (folder.Path().isEmpty()) {
        OSTREL_LOG(logging::error) << "Could not create a temporary folder for \"" << qAsConst(inFile)
                                   << "\": " << folder.Problem().logged;
        node.status = Failed;
        resultTree.AddNode(0, std::move(node));
        return TaskResult(inFile, QString(), NoTempFolderText(folder.Problem().shown), QString());
    }
    // The content is checked through the folder's descriptor.
    const auto check = [&]() -> TaskResult {
        // The decrypted file is placed inside the temporary folder, named after the input.
        const QString decrypted = utils::GenerateDecryptedFileName(folder.Path(), inFile);
        // The decrypted data are only checked: a failure to write them names them for what they are.
        const TaskResult decryption = DecryptToFile(inFile, folder, decrypted, service, StepOutput::Decrypted::Data);
        node.status = decryption.success ? Succeeded : Failed;
        // The node is added only after decryption, with its result as status, and its id parents
        // the decrypted content.
        const int id = resultTree.AddNode(0, std::move(node));
        if (!decryption.success) return decryption;
        const QString reached = folder.Reach(decrypted);
        // Decrypted content is checked as an archive, as an attached signature, or as data whose
        // signature sits beside the encrypted input under the decrypted file's name.
        if (utils::IsZipFile(reached)) return ProcessZippedFile(decrypted, folder, id);
        if (utils::KindOf(reached) == tarnic::CmsSignedAttached) return ProcessAttachedSignFile(decrypted, id, &folder);
        const QString sig2 = QFileInfo(inFile).path() + QLatin1Char('/') +
                             utils::AddSigExtension(QFileInfo(decrypted).fileName());
        if (QFileInfo::exists(sig2)) return ProcessDetachedSignFile(decrypted, sig2, id, &folder);
        // Content with no signature found counts as a success; ExecSubTaskImpl renames it to the
        // input.
        return TaskResult(decrypted, QString());
    };
    // The check runs to its end first; UnlessReplaced may then overturn its result and every
    // signature verdict in the tree.
    return UnlessReplaced(check(), folder, inFile, resultTree);
}

}  // namespace tasks
}  // namespace ostrel
