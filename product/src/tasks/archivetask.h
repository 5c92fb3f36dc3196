// The archiving tasks: the selected files packed into one ZIP archive, which is then encrypted
// into one file for the current recipients (the "Encrypt" operation when files are archived
// before encryption). The intermediate archive lives in a private folder of the work folder,
// which the task removes with everything in it when it ends; the archive is written there and
// read for its encryption through the folder's descriptor alone (utils::TempDirWrapper), and a
// work folder replaced meanwhile fails the step that finds it.
//
// An archive that could not be finished is never encrypted: its step fails, nothing is left
// at the archive's path, and the encryption step fails in turn without writing anything.
#pragma once

#include "tasks/encrypttask.h"
#include "tasks/ostreltasks.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

// True when every path exists (an empty list too).
bool CheckExistance(const QStringList& paths);

// Writes one ZIP archive of a list of files, each entry named by its file name alone; used only
// inside the composite tasks below.
class CryptoArchiver : public CryptoTaskBase {
public:
    // input: the files (a QStringList); output: the archive's path (a QString). No other check.
    bool Initialize(const QVariant& input, const QVariant& output, QObject* service) override;
    int GetSubTaskCount() const override;
    QString GetName() const override;         // "Archiving"
    QString GetSubTaskName() const override;  // "Archiving group of files"
    int GetFilesCount() const override;
    // The file the user asked for, which the archive (a work file) stands for: the step's
    // failures name it (tasks::StepOutput).
    void NameOutputAs(const QString& target) { m_shownArchive = target; }
    // The archive is a file of the temporary folder `folder` (its path there), which must outlive
    // the step: it is made there, and the files of that folder archived are read there, through
    // the folder's descriptor; a work folder replaced since the folder was made fails the step.
    void WriteInto(const utils::TempDirWrapper* folder) { m_folder = folder; }

protected:
    TaskResult ExecSubTaskImpl() override;

private:
    QString m_archivePath;
    QString m_shownArchive;
    QStringList m_files;
    const utils::TempDirWrapper* m_folder = nullptr;
};

// The names the composite tasks use. The ZIP inside an archive path: its file name less the
// encrypted-file extension, with ".zip" added unless it already ends in "zip".
QString ZipNameOfArchive(const QString& archivePath);
// The encrypted archive for the name the user chose: in its folder, the ZIP's name with the
// encrypted-file extension, so that decrypting it always gives a ZIP archive ("pack",
// "pack.zip" and "pack.zip.enc" all give "pack.zip.enc").
QString EncryptedArchivePath(const QString& chosenPath);

// What both archive-and-encrypt tasks share: the output's name, the private folder of the
// intermediate files (removed with everything in it when the task ends), the archiving step and
// the encryption step.
class ArchiveEncryptTask : public CryptoTaskBase {
public:
    ArchiveEncryptTask();
    ArchiveEncryptTask(const ArchiveEncryptTask&) = delete;
    ArchiveEncryptTask& operator=(const ArchiveEncryptTask&) = delete;
    virtual ~ArchiveEncryptTask();

protected:
    // Fixes the output: oneFileOutput for one selected file, otherwise the user's choice in a save
    // dialog (caption: a source text of context), named as EncryptedArchivePath names it. Then
    // makes the task's folder. False when the user cancels or the folder cannot be made (told in
    // a message with why).
    bool PrepareOutput(const QStringList& selected, const QString& oneFileOutput, const char* context,
                       const char* caption);
    // Whether the archiver will take the files (the user's, which must exist as regular files
    // whose names hold no backslash) into an archive of entries (the paths it will be made of,
    // which need not exist yet: their names must differ). When it will not, the archiving step
    // fails with the reason without archiving anything; the job's other steps are the caller's
    // to leave out.
    bool CheckBeforeSteps(const QStringList& files, const QStringList& entries);
    // The archiver over the files and the encrypter of its archive; false when either refuses.
    bool InitializeArchiving(const QStringList& files);
    // The archiving step; a failure leaves nothing at the archive's path. Its row, as the
    // encryption step's, names the user's files (m_shownInputs) and the encrypted archive the
    // user gets, never the intermediate archive.
    TaskResult RunArchiving();
    // The encryption step: the output is listed when it succeeds. After a failed archiving step
    // it encrypts nothing and fails with the archiving step's reason.
    TaskResult RunEncryption();
    // Removes what has the intermediate archive's name in the task's folder, through its descriptor.
    void RemoveArchive() const;
    // The encryption step's title: "Encryption" and the file the user knows, never the
    // intermediate archive: the one selected file, or the encrypted archive the user named for
    // several.
    QString EncryptionTitle() const;
    // The archiving or the encryption step, not run: the user's files and the encrypted archive.
    TaskResult NotRunSubTaskImpl() override;
    // Why the archiving step will archive nothing, found before it (files that a step before it
    // was to make did not come): it fails with "The files were not archived: <reason>", and the
    // encryption step with "The archive was not made: <reason>".
    void RefuseArchiving(const QString& reason);

    CryptoArchiver m_archiver;
    CryptoEncrypter m_encrypter;
    std::unique_ptr<utils::TempDirWrapper> m_folder;  // the folder of the intermediate files
    QString m_archivePath;  // the encrypted file the user gets
    QString m_zipPath;      // the intermediate archive in m_folder
    QString m_shownInputs;  // the files the user chose, joined (JoinFilePaths)

private:
    QString m_chosenPath;  // the output, until both members have accepted it
    QString m_titleFile;   // the file the encryption step's title names
    bool m_archived = false;
    std::optional<TaskResult> m_refusal;  // why the archiver will not take the files, found before the steps
    QString m_archiveReason;              // the refusal's reason, as the encryption step gives it
    TaskResult m_archiveFailure{QString(), QString(), QString(), QString()};  // the archiving step's failure
};

// Archive the selected files (step 0), then encrypt the archive (step 1).
class CryptoArcAndEncrypt : public ArchiveEncryptTask {
public:
    // input: the selected files (a QStringList); output: ignored. One file gives
    // "<file>.zip<enc>" beside it; several ask for the output in a save dialog. False when there
    // is nothing to do, the user cancels, the folder cannot be made, no recipient is chosen or an
    // existing output may not be replaced.
    bool Initialize(const QVariant& input, const QVariant& output, QObject* service) override;
    int GetSubTaskCount() const override;
    QString GetName() const override;  // "Forming encrypted archive of files"
    QString GetSubTaskName() const override;
    int GetFilesCount() const override;

protected:
    TaskResult ExecSubTaskImpl() override;

private:
    QStringList m_selected;
};

}  // namespace tasks
}  // namespace ostrel
