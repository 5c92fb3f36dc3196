// The decryption task: one encrypted file (CMS EnvelopedData, DER or one line of Base64)
// decrypted into its plain content with the first recipient certificate of the user's "My"
// store that can open it.
#pragma once

#include "tasks/ostreltasks.h"
#include "tasks/taskfiles.h"

#include <optional>

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

class CryptoDecrypter : public CryptoSimpleTaskBase {
public:
    CryptoDecrypter() = default;
    CryptoDecrypter(const CryptoDecrypter&) = default;
    CryptoDecrypter& operator=(const CryptoDecrypter&) = default;

    // "Decryption".
    QString GetName() const override;

    // The output is a work file whose data become no file of the user's (an archive to unpack,
    // data to check): its failures name them as data decrypted from the input
    // (StepOutput::DecryptedFrom).
    void NameOutputAsDecrypted(StepOutput::Decrypted what) { m_decrypted = what; }
    // The output is a file of the temporary folder `folder` (its path there), which must outlive
    // the step: the crypto library makes it there by its name relative to the folder's
    // descriptor, and it is never moved.
    void DecryptInto(const utils::TempDirWrapper* folder) { m_folder = folder; }

protected:
    // input: an encrypted file (by content); output: the plain file's path, or empty for the
    // input's name without the encrypted-file extension (or with ".dec" appended). Asks before
    // an existing output is replaced. False: the file is left out of the run.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    // Decrypts into a temporary file of the work folder and moves it over the output on success
    // (or straight into the output in its temporary folder, DecryptInto).
    TaskResult ExecSubTaskImpl() override;

private:
    // Where the step's failures name the output.
    StepOutput Output() const;

    std::optional<StepOutput::Decrypted> m_decrypted;
    const utils::TempDirWrapper* m_folder = nullptr;
};

}  // namespace tasks
}  // namespace ostrel
