// A small program that writes the log the way the program does, so that the log tests can run
// it with a settings file of their own beside it: the run records, one record per severity,
// a traced function left by an exception, and the crypto library's records through the sink;
// then, where it wrote no log for a reason of the log's folder, the reason ("no log: ...").
#include "core/kestrumloggersink.h"
#include "core/ostrelcertindent.h"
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
        // A record with bytes that are no UTF-8 (a binary value), and one with Russian text.
        KESTRUM_LOG(LevelTrace, UnitOstrel, 13, "Kestrum::Probe") << "library bytes \xFF\xC3(\xE0\x80";
        KESTRUM_LOG(LevelTrace, UnitOstrel, 14, "Kestrum::Probe")
            << "library text \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82";
        // A stored list of certificate references read back.
        ostrel::settings::CertIndentList list(2);
        list[0].issuer = QStringLiteral("CN=A");
        list[0].serial = {1, 2, 3};
        list[1].issuer = QStringLiteral("CN=B");
        ostrel::settings::DecodeCertIndentList(ostrel::settings::EncodeCertIndentList(list));
    }
    // Why this run writes no log, when it writes none for a reason of its folder.
    const QString problem = ostrel::logging::LogProblem();
    if (!problem.isEmpty()) std::printf("no log: %s\n", problem.toLocal8Bit().constData());
    std::puts("done");
    return 0;
}
