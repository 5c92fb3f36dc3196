// The signing task: one file signed with the user's signing certificate, as an attached or a
// detached CMS signature (the setting keyAttachSign), in DER or one line of Base64, with an
// RFC 3161 time stamp when the settings ask for one.
#pragma once

#include "tasks/ostreltasks.h"

#include <win32/types.h>
#include <win32/wincrypt.h>

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

class CryptoSigner : public CryptoSimpleTaskBase {
public:
    CryptoSigner() = default;
    CryptoSigner(const CryptoSigner&) = default;
    CryptoSigner& operator=(const CryptoSigner&) = default;

    // "Signing".
    QString GetName() const override;

    // The output is a file of the temporary folder `folder` (its path there), which must outlive
    // the step; set before Initialize. The crypto library makes it there by its name relative to
    // the folder's descriptor and it is never moved; nothing is asked about it (the name is the
    // task's own). A work folder replaced since the folder was made fails the step, before and
    // after the file is signed.
    void SignInto(const utils::TempDirWrapper* folder) { m_folder = folder; }

protected:
    // input: the file to sign; output: the signature's path, or empty for the input's name with
    // the signature extension. Asks before an existing output is replaced (for a detached
    // signature: replace it, or add this signer to it). False: the file is left out of the run.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    // Signs into a temporary file of the work folder (utils::TempOutput) and moves it over the
    // output once it is whole (or straight into the output in its temporary folder, SignInto); a
    // work folder that cannot be used, or is replaced meanwhile, fails the step with a row that
    // says why.
    TaskResult ExecSubTaskImpl() override;

private:
    // Detached signatures only: false when the signer is added to the signers of an existing
    // output ("Add sign").
    bool replaceExisting = true;
    const utils::TempDirWrapper* m_folder = nullptr;
};

// The CryptoAPI provider type of the provider that holds the certificate's private key; 0 when
// it cannot be determined.
DWORD GetSignKeyProvType(PCCERT_CONTEXT certificate);

}  // namespace tasks
}  // namespace ostrel
