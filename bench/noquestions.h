// A benchmark asks nothing: the stand-in for the runner's service through which a task asks its
// questions (the slots of ostrel::UiTaskService, called by name), answering every one "no" (no
// replacing, no file chosen), and a watch on the application that closes any other question a
// task would show as a window. Each question is written to the error output; a benchmark tool
// that was asked anything ends with a failure (Asked()), since what it measured is not the run
// it meant to measure.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QDialog;

namespace ostrel {
namespace bench {

class NoQuestions : public QObject {
    Q_OBJECT

public:
    // program: the tool's name in its messages.
    explicit NoQuestions(const char* program, QObject* parent = nullptr);

    // Watches the application's windows (a QApplication only has any): a dialog that is shown
    // is refused, unless `expected` takes it (returns true once it has answered it). The tool's
    // own dialogs (the save dialog of several files) go through `expected`.
    void WatchWindows(std::function<bool(QDialog*)> expected = nullptr);

    // Whether any question was asked (and refused).
    bool Asked() const { return m_asked; }

public slots:
    // The runner's service: answers as the user who declines.
    void SlotQuerySignedFilePath(const QString& folder, const QString& signFileName, quintptr answer);
    void SlotQueryDetachSignFilePath(const QString& folder, const QString& dataFileName, quintptr answer);
    void SlotQueryReplaceFile(const QString& path, quintptr answer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refuse(const QString& question);

    const char* m_program;
    bool m_asked = false;
    std::function<bool(QDialog*)> m_expected;
};

}  // namespace bench
}  // namespace ostrel
