/*
 * Routes the crypto library's log records into the program's Boost.Log severity logger;
 * constructing the sink installs it with the library, and destroying it shuts the library's
 * logging down.
 */
#include "core/kestrumloggersink.h"

#include "core/ostrellogging.h"

namespace ostrel {
namespace logging {

namespace {
std::string TextOf(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}
}  // namespace

KestrumLoggerSink::KestrumLoggerSink() {
    Kestrum::logging::InitLogger(this);
}

KestrumLoggerSink::~KestrumLoggerSink() {
    Kestrum::logging::Shutdown();
}

void KestrumLoggerSink::Write(int level, const char* module, const char* message, const char* file, int line,
                              const char* function) {
    // Null module, file, function or message pointers become empty text. The library's level is
    // cast straight to severity_level, so both sides must number their levels alike.
    severity_logger_type& logger = SetLogLocation(glogger::get(), TextOf(module), TextOf(file), line, TextOf(function));
    BOOST_LOG_SEV(logger, static_cast<severity_level>(level)) << TextOf(message);
}

}  // namespace logging
}  // namespace ostrel
