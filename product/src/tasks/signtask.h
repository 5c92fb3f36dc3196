// The signing task: one file signed with the user's signing certificate, as an attached or a
// detached CMS signature (the setting keyAttachSign), in DER or one line of Base64, with an
// RFC 3161 time stamp when the settings ask for one.
#pragma once

#include "tasks/ostreltasks.h"

#include <win32/types.h>
#include <win32/wincrypt.h>

namespace ostrel {
namespace tasks {

class CryptoSigner : public CryptoSimpleTaskBase {
public:
    CryptoSigner() = default;
    CryptoSigner(const CryptoSigner&) = default;
    CryptoSigner& operator=(const CryptoSigner&) = default;

    // "Signing".
    QString GetName() const override;

protected:
    // input: the file to sign; output: the signature's path, or empty for the input's name with
    // the signature extension. Asks before an existing output is replaced (for a detached
    // signature: replace it, or add this signer to it). False: the file is left out of the run.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    // Signs into a temporary file of the work folder (utils::TempOutput) and moves it over the
    // output once it is whole; a work folder that cannot be used, or is replaced meanwhile, fails
    // the step with a row that says why.
    TaskResult ExecSubTaskImpl() override;

private:
    // Detached signatures only: false when the signer is added to the signers of an existing
    // output ("Add sign").
    bool replaceExisting = true;
};

// The CryptoAPI provider type of the provider that holds the certificate's private key; 0 when
// it cannot be determined.
DWORD GetSignKeyProvType(PCCERT_CONTEXT certificate);

}  // namespace tasks
}  // namespace ostrel
