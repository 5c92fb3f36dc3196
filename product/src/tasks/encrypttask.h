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
namespace tasks {

class CryptoEncrypter : public CryptoSimpleTaskBase {
public:
    // "Encryption".
    QString GetName() const override;

protected:
    // An empty output names the output input + the encrypted-file extension. False when no
    // recipient is chosen or the user does not let an existing output be replaced.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    TaskResult ExecSubTaskImpl() override;
};

}  // namespace tasks
}  // namespace ostrel
