// The provider's PIN window and the layer's message box, and the hooks through which the core
// library shows them (put into the core's table by CryptUIInstallWindowHooks, win32/cryptui.h).
// Object names of the PIN window: "containerName", "subjectName", "pinEdit", "wrongPin",
// "buttons".
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace ostrelcryptui {

class PinDialog : public QDialog {
public:
    // subject may be empty (a key opened by its container's name); wrongPin says that the PIN
    // given last was wrong.
    PinDialog(QWidget* parent, const QString& container, const QString& subject, bool wrongPin);

    // Moves the typed PIN (UTF-8) into out and clears the field; false when it does not fit in
    // size bytes with its terminator.
    bool takePin(char* out, size_t size);

private:
    void updateButtons();

    QLineEdit* edit_;
    QLabel* tooLong_;
    QDialogButtonBox* buttons_;
};

}  // namespace ostrelcryptui
