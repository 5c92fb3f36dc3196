// The program's entry: the common start-up, then the main window (a normal start, handed over to
// a running instance when there is one) or command mode.
#include "app/commandmode.h"
#include "app/displaycheck.h"
#include "core/kestrumloggersink.h"
#include "core/localnames.h"
#include "core/ostrelerrors.h"
#include "core/ostrelcertindent.h"
#include "app/ostrelform.h"
#include "core/ostrellogging.h"
#include "core/ostrelsettings.h"
#include "core/ostrelutils.h"
#include "app/qtsingleapplication.h"
#include "app/workfoldercheck.h"

#include <win32/cryptui.h>

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

// Qt's own texts and the program's, for the whole process.
QTranslator gQtTranslator;
ostrel::ProgramTranslator gProgramTranslator;

// The program's translator goes last, so that it is asked first (and gives the log's English
// texts, ostrel::EnglishTexts, in place of Qt's too).
void InstallTranslators(QTranslator& qtTranslator, ostrel::ProgramTranslator& programTranslator,
                        const QString& language) {
    if (language != QLatin1String("en")) {
        QCoreApplication::removeTranslator(&qtTranslator);
        if (qtTranslator.load(QStringLiteral(":/translations/qt_") + language))
            QCoreApplication::installTranslator(&qtTranslator);
    }
    QCoreApplication::removeTranslator(&programTranslator);
    if (programTranslator.load(QStringLiteral(":/translations/ostrel_") + language))
        QCoreApplication::installTranslator(&programTranslator);
}

// A work folder that cannot be used ends the run before anything is written: the message names
// the folder and why, in a box where a window can be shown and on the error output.
int StopForWorkFolder(int& argc, char* argv[], const ostrel::contract::WorkFolderState& state,
                      const ostrel::contract::DisplayState& display) {
    const bool windows = ostrel::CanShowWindows(display);
    std::unique_ptr<QCoreApplication> app(windows ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    InstallTranslators(gQtTranslator, gProgramTranslator, ostrel::settings::Language());
    if (windows) QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/appicon.ico")));
    ostrel::ReportWorkFolderProblem(ostrel::WorkFolderProblemText(state), windows);
    return 1;
}

// A display where no window can be shown ends the run before the toolkit would end it (or wait
// for ever on a display that does not answer): the message says why and what to check, on the
// error output, and the log records it. The list file of a command line goes, as it goes when a
// run is over, read or not.
int StopForDisplay(int& argc, char* argv[], const ostrel::contract::DisplayState& display) {
    QCoreApplication app(argc, argv);
    InstallTranslators(gQtTranslator, gProgramTranslator, ostrel::settings::Language());
    const QString text = ostrel::DisplayProblemText(display);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    ostrel::logging::ProgramWorkLogger workLogger;
    OSTREL_LOG(ostrel::logging::error)
        << "ERROR: No window can be shown: "
        << ostrel::logging::InEnglish([&display] { return ostrel::DisplayReasonsText(display); });
    ostrel::RemoveListFiles(ostrel::WithoutToolkitArguments(QCoreApplication::arguments()));
    return 1;
}

// A relative XDG_RUNTIME_DIR names no runtime folder (the XDG Base Directory rules say to ignore
// such a value), and Qt would make that folder in the current one: the value goes before Qt reads
// it, as if it were not set.
void IgnoreRelativeRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] != '/') ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace

// The program's library (libostrelprogram.so) is run by its launcher, the program ostrel.
extern "C" __attribute__((visibility("default"))) int OstrelProgramMain(int argc, char* argv[], const char*) {
    IgnoreRelativeRuntimeFolder();
    // Both ways of starting write into the work folder (the log first): it must be a folder of
    // the user's own, made now when it is missing.
    const ostrel::contract::WorkFolderState workFolder =
        ostrel::contract::PrepareWorkFolder(ostrel::contract::WorkFolderPath());
    // Where the windows go, asked before the toolkit starts: it would end the process where no
    // platform opens. Asked after the work folder's check, whose message (without /proc too) a
    // display that does not open sends to the error output.
    const ostrel::contract::DisplayState display =
        ostrel::CheckProgramDisplay(ostrel::ReadToolkitArguments(argc, argv));
    if (workFolder.problem != ostrel::contract::WorkFolderProblem::None)
        return StopForWorkFolder(argc, argv, workFolder, display);
    if (!display.opens) return StopForDisplay(argc, argv, display);
    QtSingleApplication app(argc, argv, true);
    // The platform's PIN window and message boxes, for the provider and the layer to show.
    CryptUIInstallWindowHooks();
    int exitCode = 0;
    {
        ostrel::logging::ProgramWorkLogger workLogger;
        ostrel::logging::KestrumLoggerSink sink;
        const bool normalStart = ostrel::IsNormalStart(argc, argv);
        // The one argument of a normal start, as the command line holds it: a name need not be
        // valid in the locale's character set, and its text would name another file.
        const std::optional<QByteArray> startFile = normalStart && argc == 2
                                                        ? std::optional<QByteArray>(QByteArray(argv[1]))
                                                        : std::nullopt;
        if (normalStart && app.isRunning()) {
            // Absolute here: the running instance has a current folder of its own.
            app.sendMessage(startFile ? ostrel::utils::AbsoluteLocalPath(*startFile) : QByteArray(), 5000);
            return -1;
        }
        // Both ways of starting: what killed runs left goes, and a full file size limit fails a
        // write instead of ending the process.
        ostrel::utils::PrepareForTasks();
        InstallTranslators(gQtTranslator, gProgramTranslator, ostrel::settings::Language());
        std::unique_ptr<QIcon> icon(new QIcon(QStringLiteral(":/images/appicon.ico")));
        QApplication::setWindowIcon(*icon);
        QCoreApplication::setApplicationName(ostrel::utils::GetProductName());
        QCoreApplication::setOrganizationName(ostrel::utils::GetCompanyName());
        QCoreApplication::setOrganizationDomain(QStringLiteral("dalvoren.example"));
        // What of the work folder this run leaves alone (a settings file or a log folder that is
        // no file or folder of the user's own) is told before anything else is shown.
        const QString leftAlone = ostrel::WorkFilesProblemText();
        if (!leftAlone.isEmpty()) ostrel::ReportWorkFolderProblem(leftAlone, ostrel::CanShowWindows(display), false);
        ostrel::settings::RegisterCertIndentMetaTypes();
        if (normalStart) {
            std::unique_ptr<ostrel::OstrelForm> window(new ostrel::OstrelForm(nullptr, startFile));
            app.setActivationWindow(window.get(), true);
            QObject::connect(&app, &QtSingleApplication::messageReceived, window.get(), &ostrel::OstrelForm::AddNewFile);
            window->show();
            exitCode = QApplication::exec();
        } else {
            QApplication::setQuitOnLastWindowClosed(false);
            ostrel::IsRunFromExplorer();
        }
        // The recipients chosen for this run hold certificates of the platform's stores: they go
        // while the libraries are still whole.
        ostrel::settings::SetCurrentReceiverCerts(ostrel::utils::CertificateVector());
        icon.reset();
    }
    return exitCode;
}
