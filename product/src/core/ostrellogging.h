// The program log: one text file per run in the "log" folder of the work folder, written
// through one process-wide severity logger.
//
// Making a record (one statement, one record; nothing is formatted when the filter rejects it):
//     OSTREL_LOG(ostrel::logging::error) << "Failed to remove file: " << path;
// Tracing a function (its first local object; the "out" record comes on every way out):
//     OSTREL_FUNC_LOG("ostrel::utils::RemoveFile", ostrel::logging::ParamsToString(path));
//
// Each record carries its own location (source, file, function, line), taken from the thread
// that makes it, so records of different threads never carry each other's location.
#pragma once

#include "core/ostrelerrors.h"

#include <boost/core/demangle.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace ostrel {
namespace logging {

enum severity_level {
    trace = 0,
    debug = 1,
    info = 2,
    warning = 3,
    error = 4,
    fatal = 5,
};

// "trace", "debug", "info", "warning", "error", "fatal"; any other value as its number.
std::ostream& operator<<(std::ostream& out, severity_level level);

typedef boost::log::sources::severity_logger_mt<severity_level> severity_logger_type;

// The one-time set-up of the log (file, attributes, format, filter); run by the creation of
// glogger, nothing else calls it. A log file that cannot be created leaves the program without
// a log, never without its work.
void InitLogging();

BOOST_LOG_GLOBAL_LOGGER(glogger, severity_logger_type)

// Why this run writes no log, translated and naming what was refused (the log folder or file,
// when it is no folder or regular file of the user's own, or others may write in the folder);
// empty when it writes one, or when the work folder itself cannot be used (which stops the
// program at its start).
QString LogProblem();

// Sets the location that the calling thread's next record carries and returns the logger.
// file is reduced to its file name; function may be a compiler's full signature
// ("bool ns::F(int)"), of which the qualified name is kept.
severity_logger_type& SetLogLocation(severity_logger_type& logger, const std::string& source, const std::string& file, int line,
                            const std::string& function);

// The text as the log file holds it: every byte that is no part of a well-formed UTF-8 sequence
// written as "\xHH" (two upper-case hexadecimal digits), so that the file stays UTF-8.
std::string EscapeForLog(const std::string& text);

// The text that build makes, in the log's language (English; core/ostrelerrors.h, EnglishTexts):
// for a record that tells what the user is told in the interface language.
template <class Build>
QString InEnglish(Build&& build) {
    const EnglishTexts english;
    return build();
}

// The C library's text of an errno value in the log's English, whatever the language of the
// locale's messages (strerror's text in the C locale).
QString ErrnoText(int errnoValue);

// The program's records carry this source name; the crypto library's carry its own.
extern const char* const ProgramSourceName;

// Writes "Program started" when made and "Program finished" when destroyed.
class ProgramWorkLogger {
public:
    ProgramWorkLogger();
    ProgramWorkLogger(const ProgramWorkLogger&) = delete;
    ProgramWorkLogger& operator=(const ProgramWorkLogger&) = delete;
    virtual ~ProgramWorkLogger();
};

// Entry and exit records (severity debug) of a traced function: "<function>:<line> in <params>"
// and "<function>:<line> out".
class FuncLogger {
public:
    FuncLogger(const char* function, int line, std::string params);
    FuncLogger(const FuncLogger&) = delete;
    FuncLogger& operator=(const FuncLogger&) = delete;
    virtual ~FuncLogger();

private:
    const char* m_function;
    int m_line;
};

// A parameter that the caller does not have: written as "missing param of type: <type>".
template <class T>
struct MissingParam {};

namespace detail {

void WriteParam(std::ostream& out, const QString& value);
void WriteParam(std::ostream& out, const std::string& value);
void WriteParam(std::ostream& out, const char* value);
void WriteParam(std::ostream& out, bool value);
void WriteParam(std::ostream& out, const void* value);
// Integers in decimal.
template <class T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type WriteParam(
    std::ostream& out, T value) {
    if constexpr (std::is_signed<T>::value)
        out << static_cast<long long>(value);
    else
        out << static_cast<unsigned long long>(value);
}

template <class T>
std::string TypeName() {
    return boost::core::demangle(typeid(T).name());
}

inline void AppendParams(std::ostream&, bool) {}

template <class First, class... Rest>
void AppendParams(std::ostream& out, bool first, const First& value, const Rest&... rest) {
    if (!first)
        out << "\", \"";
    WriteParam(out, value);
    AppendParams(out, false, rest...);
}

}  // namespace detail

// The parameter text of a FuncLogger: "params: \"a\", \"b\"". QString in the local 8-bit code
// page, texts as they are, int in decimal, bool as 1 or 0, pointers in address form.
template <class... Args>
std::string ParamsToString(const Args&... args) {
    std::ostringstream out;
    out << "params: \"";
    detail::AppendParams(out, true, args...);
    out << '"';
    return out.str();
}
// Values that are not written: lists and variants name only their type.
std::string ParamsToString(const QStringList& list);
std::string ParamsToString(const QVariant& value);
template <class T>
std::string ParamsToString(const MissingParam<T>&) {
    return "missing param of type: " + detail::TypeName<T>();
}

}  // namespace logging
}  // namespace ostrel

// A QString in a record: its local 8-bit form, up to its first zero byte.
boost::log::formatting_ostream& operator<<(boost::log::formatting_ostream& out, const QString& text);

namespace ostrel {
namespace logging {

// One record of the program, made in two steps: its text is formatted first, and only then is
// the record opened with its severity and location and written. A value that writes records of
// its own while it is formatted (a traced function) thus cannot lend this record its severity
// or location, which the logger keeps per thread until a record is written.
class PendingRecord {
public:
    PendingRecord(severity_level severity, const char* file, int line, const char* function);
    PendingRecord(const PendingRecord&) = delete;
    PendingRecord& operator=(const PendingRecord&) = delete;

    // True until the record is written, and only when the filter lets the severity through.
    explicit operator bool() const { return m_pending; }
    boost::log::formatting_ostream& Stream() { return m_stream; }
    void Write();

private:
    severity_level m_severity;
    const char* m_file;
    int m_line;
    const char* m_function;
    bool m_pending;
    std::string m_text;
    boost::log::formatting_ostream m_stream;
};

}  // namespace logging
}  // namespace ostrel

// One record of the program at a severity of ostrel::logging::severity_level. Nothing is
// formatted when the filter rejects the severity.
#define OSTREL_LOG(severity) \
    for (::ostrel::logging::PendingRecord ostrelRecord_((severity), __FILE__, __LINE__, __PRETTY_FUNCTION__); \
         ostrelRecord_; ostrelRecord_.Write()) \
    ostrelRecord_.Stream()

// The function trace of the enclosing scope; function is the traced function's full name.
#define OSTREL_FUNC_LOG(function, params) \
    ::ostrel::logging::FuncLogger ostrelFuncLogger_((function), __LINE__, (params))
