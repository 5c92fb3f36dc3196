// The signature verification task: one input file of any kind checked, and every container met
// on the way (the signature, an unpacked archive, a decrypted file) recorded as a node of the
// task's verification result tree.
//
// The input may be an attached signature, a detached signature (checked over its data file), a
// data file (checked with its detached signature), a ZIP archive (unpacked into a temporary
// folder and its members checked) or an encrypted file (decrypted into a temporary folder and
// its content checked). The step writes no file beside the input.
#pragma once

#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"
#include "report/verifyresulttree.h"

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

// The failure text of a step that could not create its temporary folder, with why (reason, as
// utils::MakeTempFolderPath gives it) when it is known.
QString NoTempFolderText(const QString& reason = QString());

// Decrypts one file into output, a file of the temporary folder `folder` (CryptoDecrypter::DecryptInto),
// with the decryption task. shownOutput: the file the user asked for, which output stands for
// (its failures name it).
TaskResult DecryptToFile(const QString& input, const utils::TempDirWrapper& folder, const QString& output,
                         QObject* service, const QString& shownOutput);
// The same for data that become no file of the user's (an archive to unpack, data to check):
// its failures name them as data decrypted from input.
TaskResult DecryptToFile(const QString& input, const utils::TempDirWrapper& folder, const QString& output,
                         QObject* service, StepOutput::Decrypted what);

class CryptoUniversalSignVerify : public CryptoSimpleTaskBase {
public:
    using ResultTree = VerifyResultTree;

    CryptoUniversalSignVerify() = default;
    CryptoUniversalSignVerify(const CryptoUniversalSignVerify&) = default;
    CryptoUniversalSignVerify& operator=(const CryptoUniversalSignVerify&) = default;

    // "Checking the signature".
    QString GetName() const override;

    const VerifyResultTree& GetResultTree() const { return resultTree; }

    // The partners fixed at initialisation.
    const QString& PairedDataFile() const { return pairedDataFile; }
    const QString& PairedSignFile() const { return pairedSignFile; }

protected:
    // Pairs a detached signature with its data file and a data file with its detached
    // signature: the conventional name beside it, or the user's answer. False (the file is left
    // out of the run) for a missing input or a cancelled question. output is ignored.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    TaskResult ExecSubTaskImpl() override;

    // The questions of the initialisation, asked directly (the GUI thread): the chosen path, or
    // empty when the user cancelled or there is nobody to ask.
    virtual QString QueryOriginalSignedFile(const QString& signFile);
    virtual QString QueryDetachedSignFile(const QString& dataFile);

public:
    // The files of a temporary folder (folder: the one they lie in, when they do) are read
    // through its descriptor (utils::TempDirWrapper::Reach).
    TaskResult ProcessAttachedSignFile(const QString& signFile, int parentId,
                                       const utils::TempDirWrapper* folder = nullptr);
    TaskResult ProcessAttachedSignFile();
    TaskResult ProcessDetachedSignFile(const QString& dataFile, const QString& signFile, int parentId,
                                       const utils::TempDirWrapper* folder = nullptr);
    TaskResult ProcessDetachedSignFile();
    TaskResult ProcessUnconditionedFile();
    TaskResult ProcessZippedFile(const QString& zipFile, const utils::TempDirWrapper& folder, int parentId);
    // A ZIP archive or an encrypted file is unpacked or decrypted into a temporary folder of the
    // work folder; should the work folder be replaced while the step uses it, the step fails
    // saying so, whatever the files read through the folder's descriptor gave.
    TaskResult ProcessZippedFile();
    TaskResult ProcessMixedFilesList(const QStringList& files, int parentId, const utils::TempDirWrapper& folder);
    TaskResult ProcessEncryptedFile();

private:
    VerifyResultTree resultTree;
    QString pairedDataFile;
    QString pairedSignFile;
};

}  // namespace tasks
}  // namespace ostrel
