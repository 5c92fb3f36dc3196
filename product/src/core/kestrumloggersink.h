// The crypto library's records in the program log: installed for the whole run, it writes every
// record the library hands over at the library's own level, module, file, line and function.
#pragma once

#include <kestrum/logging.h>

namespace ostrel {
namespace logging {

class KestrumLoggerSink : public Kestrum::logging::ILogger {
public:
    // Installs this object as the library's sink.
    KestrumLoggerSink();
    KestrumLoggerSink(const KestrumLoggerSink&) = delete;
    KestrumLoggerSink& operator=(const KestrumLoggerSink&) = delete;
    // Removes the library's sink; later records of the library are dropped.
    ~KestrumLoggerSink() override;

    void Write(int level, const char* module, const char* message, const char* file, int line,
               const char* function) override;
};

}  // namespace logging
}  // namespace ostrel
