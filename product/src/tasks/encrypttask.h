// The encryption task: one file encrypted for the current recipients into a CMS EnvelopedData
// file (DER, or one line of Base64 when the settings say so), one key-transport recipient per
// certificate in the order of the recipient list.
//
// The output replaces its target only when the whole envelope has been written: the crypto
// library writes into a temporary file of the work folder, which then takes the output's name.
// A failed step leaves the target as it was and no temporary file behind.
#pragma once

#include "tasks/ostreltasks.h"

#include <QString>

namespace ostrel {
namespace utils {
class TempDirWrapper;
}
namespace tasks {

class CryptoEncrypter : public CryptoSimpleTaskBase {
public:
    // "Encryption".
    QString GetName() const override;

    // The input is a file of the temporary folder `folder` (its path there), which must outlive
    // the step: it is read through the folder's descriptor, and the output is put in place only
    // while the work folder is still the folder the temporary folder was made in (otherwise the
    // step fails saying so).
    void ReadInputFrom(const utils::TempDirWrapper* folder) { m_inputFolder = folder; }

protected:
    // An empty output names the output input + the encrypted-file extension. False when no
    // recipient is chosen or the user does not let an existing output be replaced.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    TaskResult ExecSubTaskImpl() override;

private:
    const utils::TempDirWrapper* m_inputFolder = nullptr;
};

}  // namespace tasks
}  // namespace ostrel
