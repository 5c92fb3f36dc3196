// A small program that writes the log the way the program does, so that the log tests can run
// it with a settings file of their own beside it: the run records, one record per severity,
// a traced function left by an exception, and the crypto library's records through the sink.
#include "core/kestrumloggersink.h"
#include "core/ostrellogging.h"

#include <kestrum/logging.h>

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

namespace {

void Traced(const QString& name, int count) {
    OSTREL_FUNC_LOG("probe::Traced", ostrel::logging::ParamsToString(name, count));
    throw std::runtime_error("leaving by an exception");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    ostrel::logging::ProgramWorkLogger runLogger;
    {
        ostrel::logging::KestrumLoggerSink sink;
        for (int level = ostrel::logging::trace; level <= ostrel::logging::fatal; ++level)
            OSTREL_LOG(static_cast<ostrel::logging::severity_level>(level)) << "record of level " << level;
        try {
            Traced(QStringLiteral("file.txt"), 3);
        } catch (const std::exception&) {
        }
        KESTRUM_LOG(LevelTrace, UnitOstrel, 11, "Kestrum::Probe") << "library trace";
        KESTRUM_LOG(LevelWarning, UnitOstrel, 12, "Kestrum::Probe") << "library warning";
    }
    std::puts("done");
    return 0;
}
