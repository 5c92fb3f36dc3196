/*
 * Implements NoQuestions: each query slot calls Refuse and writes a declining answer through the
 * address the caller passes as an integer, and once WatchWindows installs the event filter, each
 * dialog that is shown is rejected unless the expected callback takes it.
 */
#include "noquestions.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace ostrel {
namespace bench {

NoQuestions::NoQuestions(const char* program, QObject* parent) : QObject(parent), m_program(program) {}

void NoQuestions::WatchWindows(std::function<bool(QDialog*)> expected) {
    m_expected = std::move(expected);
    QCoreApplication::instance()->installEventFilter(this);
}

void NoQuestions::SlotQuerySignedFilePath(const QString& folder, const QString& signFileName, quintptr answer) {
    Refuse(QStringLiteral("which file %1 in %2 signs").arg(signFileName, folder));
    // answer holds the address of the caller's QString; zero means nowhere to answer, so only the
    // refusal is recorded.
    if (answer != 0) reinterpret_cast<QString*>(answer)->clear();
}

void NoQuestions::SlotQueryDetachSignFilePath(const QString& folder, const QString& dataFileName, quintptr answer) {
    Refuse(QStringLiteral("which signature in %1 belongs to %2").arg(folder, dataFileName));
    if (answer != 0) reinterpret_cast<QString*>(answer)->clear();
}

void NoQuestions::SlotQueryReplaceFile(const QString& path, quintptr answer) {
    Refuse(QStringLiteral("whether to replace %1").arg(path));
    // Here answer points to a bool, and false declines the replacement.
    if (answer != 0) *reinterpret_cast<bool*>(answer) = false;
}

bool NoQuestions::eventFilter(QObject* watched, QEvent* event) {
    // Only Show events of dialogs matter, and every event still passes on, since the filter
    // returns false.
    auto* dialog = event->type() == QEvent::Show ? qobject_cast<QDialog*>(watched) : nullptr;
    if (dialog == nullptr) return false;
    // Answered once the dialog's own event loop runs, as a person would answer it.
    QTimer::singleShot(0, dialog, [this, dialog] {
        // With the dialog as context, the call is dropped if the dialog is destroyed first.
        if (m_expected && m_expected(dialog)) return;
        const auto* box = qobject_cast<QMessageBox*>(dialog);
        Refuse(box != nullptr ? box->text() : dialog->windowTitle());
        dialog->reject();
    });
    return false;
}

void NoQuestions::Refuse(const QString& question) {
    // The flag Asked() reports, so one refusal fails the tool's run.
    m_asked = true;
    std::fprintf(stderr, "%s: a benchmark asks nothing; refused: %s\n", m_program, qPrintable(question));
}

}  // namespace bench
}  // namespace ostrel
