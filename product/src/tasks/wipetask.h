// The wipe task: one file overwritten and removed by the platform's CleanFile after the user
// has confirmed it. Regular files only: a link is refused (its target stays untouched), and so
// is a folder.
#pragma once

#include "tasks/ostreltasks.h"

namespace ostrel {
namespace tasks {

class CryptoWiper : public CryptoSimpleTaskBase {
public:
    CryptoWiper() = default;
    CryptoWiper(const CryptoWiper&) = default;
    CryptoWiper& operator=(const CryptoWiper&) = default;

    // "Wipe file".
    QString GetName() const override;

protected:
    // input: the file to wipe; output: not used. False (the file is left out of the run) when
    // the file does not exist or the user does not confirm.
    bool InitializeImpl(const QString& input, const QString& output, QObject* service) override;
    // Wipes the file; produces no output file.
    TaskResult ExecSubTaskImpl() override;
};

}  // namespace tasks
}  // namespace ostrel
