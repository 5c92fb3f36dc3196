// The signing variants of the encryption tasks:
// - CryptoSignAndEncrypt signs one file and encrypts it: with an attached signature the
//   signature (which holds the data) is encrypted into "<file><sig><enc>"; with a detached one
//   the signature "<file><sig>" stays beside the file and the file itself is encrypted into
//   "<file><enc>".
// - CryptoSignArcAndEncrypt signs every selected file, archives the signatures (with the data
//   files when they are detached) and encrypts the archive.
// Intermediate signatures live in private folders of the work folder (utils::TempDirWrapper),
// removed on every way out: each is made, read for its encryption or archiving and removed only
// through its folder's descriptor, and a work folder replaced meanwhile fails the step that finds
// it. A step that fails leaves no output of its own: a detached signature it wrote is taken back
// (the one it replaced, if any, returns from its copy, kept in such a folder).
#pragma once

#include "tasks/archivetask.h"
#include "tasks/encrypttask.h"
#include "tasks/signtask.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace ostrel {
namespace utils {
class TempDirWrapper;
}

namespace tasks {

class CryptoSignAndEncrypt : public CryptoSimpleTaskBase {
public:
    // "Signing and encryption".
    QString GetName() const override;

protected:
    // The output argument is not used. False when the input is missing or either member refuses
    // (no signing certificate, no recipient, an existing output the user keeps).
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    TaskResult ExecSubTaskImpl() override;

private:
    CryptoEncrypter m_encrypter;
    CryptoSigner m_signer;
    // Attached signatures: the private folder of the intermediate signature, shared by the list
    // task's copies of this task; made when the step begins, removed when it ends.
    std::shared_ptr<utils::TempDirWrapper> m_intermediateFolder;
    QString m_intermediate;  // the intermediate attached signature; empty for a detached one
};

class CryptoSignArcAndEncrypt : public ArchiveEncryptTask {
public:
    // input: the selected files (a QStringList); output: ignored. One file gives
    // "<file><sig>.zip<enc>" beside it; several ask for the output in a save dialog. A file whose
    // signer refuses is left out. When the archive of the others cannot be made, nothing is
    // signed: the run is the failing archiving step and the encryption step.
    bool Initialize(const QVariant& input, const QVariant& output, QObject* service) override;
    int GetSubTaskCount() const override;
    QString GetName() const override;  // "Forming encrypted archive of signed files"
    QString GetSubTaskName() const override;
    int GetFilesCount() const override;

protected:
    TaskResult ExecSubTaskImpl() override;
    // A signing step names its file and the encrypted archive.
    TaskResult NotRunSubTaskImpl() override;

private:
    QList<CryptoSigner> m_signers;
    QStringList m_signerInputs;  // the file of each signer (kept when the signers are dropped)
    QStringList m_toArchive;
    QStringList m_unsigned;  // the files whose signing step failed
};

}  // namespace tasks
}  // namespace ostrel
