// Helpers of the widget tests (Qt Test on the offscreen platform): acting on the next modal
// dialog once it is shown, and saving a window's picture for a person to look at.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QDialog>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ostreltest {

// Runs f on the next modal dialog as soon as it is visible (polling the event loop, so a dialog
// opened by a blocking call is reached from inside its own exec()).
inline void OnModalDialog(std::function<void(QDialog*)> f) {
    QTimer::singleShot(20, [f] {
        QDialog* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            OnModalDialog(f);
            return;
        }
        f(dialog);
    });
}

// Saves the widget's picture as name in the folder $OSTREL_SHOT_DIR names; true when saved or
// when no folder is named.
inline bool SaveShot(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("OSTREL_SHOT_DIR");
    if (dir.isEmpty()) return true;
    // Pending layouts first (a label that has just got a longer text).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QDir().mkpath(dir);
    return widget->grab().save(dir + QLatin1Char('/') + name);
}

}  // namespace ostreltest
