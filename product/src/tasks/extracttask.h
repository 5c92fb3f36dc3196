// The signed-data extraction task: the data of one input file written next to it, then the input
// verified.
//
// From an attached signature it writes the signed content (the signature dropped); from a ZIP
// archive the members, with the content of every attached-signature member in place of the
// member; from an encrypted file the decrypted content, the content of an attached signature that
// came out of it, or the members of an archive that came out of it. Everything is extracted into
// a temporary folder first; only then are the files moved next to the input, all or none: a
// target that cannot take its file (a folder in the way, no right to write) places nothing and
// asks nothing, an existing file is replaced only when the user agrees, and a placing that fails
// part-way takes back what it placed and gives the replaced files back. The input itself is
// never replaced or removed.
#pragma once

#include "core/keptfiles.h"
#include "tasks/verifytask.h"

#include <optional>

namespace ostrel {
namespace tasks {

class CryptoUniversalDataExtractor : public CryptoSimpleTaskBase {
public:
    using ResultTree = VerifyResultTree;

    CryptoUniversalDataExtractor() = default;
    CryptoUniversalDataExtractor(const CryptoUniversalDataExtractor&) = default;
    CryptoUniversalDataExtractor& operator=(const CryptoUniversalDataExtractor&) = default;

    // "File extraction".
    QString GetName() const override;

    // The embedded verification's tree.
    const VerifyResultTree& GetResultTree() const { return verifier.GetResultTree(); }

    // The data file an attached signature given as input is extracted to: the input without the
    // signature extension, or the input's name with ".data" appended when it lacks that
    // extension.
    static QString DataFileOf(const QString& signFile);

protected:
    // Accepts a ZIP archive (by name), an encrypted file or an attached signature; for an
    // attached signature asks before its existing data file is replaced. False (the file is
    // left out of the run) for anything else, a refusal, or a failed verifier initialisation.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    // Extracts, moves the results into place, then verifies the input; the output text lists
    // the files put in place.
    TaskResult ExecSubTaskImpl() override;

public:
    // The files are extracted into a temporary folder of the work folder and read, written and
    // placed through its descriptor alone (folder).
    TaskResult ProcessAttachedSignFile(const QString& signFile, const utils::TempDirWrapper& folder);
    TaskResult ProcessAttachedSignFile();
    TaskResult ProcessUnconditionedFile(const QString& file, const utils::TempDirWrapper& folder);
    TaskResult ProcessMixedFilesList(const QStringList& files, const utils::TempDirWrapper& folder);
    TaskResult ProcessZippedFile(const QString& zipFile, const utils::TempDirWrapper& folder);
    TaskResult ProcessZippedFile();
    TaskResult ProcessEncryptedFile();
    // Puts the extracted files of folder next to the input, all or none: every target is looked
    // at first (TargetRefusal), then the question is asked for each existing file (a file the
    // user keeps is not written), then every target is looked at again (a file that appeared
    // meanwhile is asked about too); then, unless the work folder was replaced since the folder
    // was made (the step fails saying so, nothing placed), the files are placed, each replaced
    // file kept beside its place (utils::KeptFiles) until all are; should one not be placed, the
    // files placed are taken away again and the files they replaced given back, and the row names
    // the file and why.
    TaskResult MoveReplacingFiles(const utils::TempDirWrapper& folder);
    // Why an extracted file cannot take the place `target` (a folder or another file that is no
    // regular file there, the input itself, a folder the user may not write in), as the step's
    // failure; nothing when it can.
    std::optional<TaskResult> TargetRefusal(const QString& target) const;
    // The failure of a step whose file at `target` could not be kept aside while it is replaced
    // (journal: the journal of the kept files, when one was made).
    TaskResult NotKept(const QString& target, const utils::KeepError& error, const QString& journal) const;
    // Where an extracted file of the work folder goes: its name in the input's folder.
    QString TargetOf(const QString& path) const;
    // Whether the existing file at path may be replaced, asked in the GUI thread through the
    // runner's service; false without a service.
    bool QueryReplaceFile(const QString& path);

private:
    QStringList filesToMove;
    CryptoUniversalSignVerify verifier;
};

}  // namespace tasks
}  // namespace ostrel
