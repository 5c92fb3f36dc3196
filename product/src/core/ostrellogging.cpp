#include "core/ostrellogging.h"

#include "core/ostrelsettings.h"
#include "core/workfolder.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include <ext/stdio_filebuf.h>

#include <QByteArray>
#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace ostrel {
namespace logging {

const char* const ProgramSourceName = "ostrel";

namespace {

// The location of the calling thread's next record.
struct Location {
    std::string source;
    std::string file;
    std::string function;
    int line = -1;
};

Location& ThreadLocation() {
    static thread_local Location location;
    return location;
}

// The lowest severity the log takes (the filter's level); above every severity when the run has
// no log.
std::atomic<int> g_lowestSeverity{0};

const char* const kSeverityWords[] = {"trace", "debug", "info", "warning", "error", "fatal"};

// The log's folder in the work folder.
const char kLogFolderName[] = "log";

// Why this run has no log: what was refused (set once, by InitLogging).
struct LogRefusal {
    QString path;
    utils::EntryState state;
};
LogRefusal& Refusal() {
    static LogRefusal refusal;
    return refusal;
}

std::string FileNameOf(const std::string& path) {
    const std::string::size_type cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "bool ns::C::F(const QString&) const" -> "ns::C::F"; a plain name stays as it is.
std::string QualifiedName(const std::string& function) {
    std::string::size_type end = function.find('(');
    if (end == std::string::npos)
        return function;
    // "operator()" keeps its own parentheses.
    if (function.compare(end, 3, "()(") == 0)
        end += 2;
    int depth = 0;
    std::string::size_type begin = 0;
    for (std::string::size_type i = end; i-- > 0;) {
        const char c = function[i];
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    return function.substr(begin, end - begin);
}

// A text stream over a file descriptor; owns both.
class FileStream : public std::ostream {
public:
    explicit FileStream(int fd) : std::ostream(nullptr), m_buffer(fd, std::ios::out | std::ios::app) {
        rdbuf(&m_buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> m_buffer;
};

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when none starts there.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[at + i]);
        if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeForLog(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8SequenceAt(text, at);
        if (length != 0) {
            out.append(text, at, length);
            at += length;
        } else {
            const unsigned char c = static_cast<unsigned char>(text[at++]);
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

namespace {

void FormatRecord(const boost::log::record_view& record, boost::log::formatting_ostream& out) {
    namespace attrs = boost::log::attributes;
    out << '[';
    if (auto time = boost::log::extract<boost::posix_time::ptime>("TimeStamp", record)) {
        const boost::posix_time::ptime& t = *time;
        if (!t.is_special()) {
            const boost::gregorian::date d = t.date();
            const boost::posix_time::time_duration tod = t.time_of_day();
            char text[64];
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", static_cast<int>(d.year()),
                          static_cast<int>(d.month()), static_cast<int>(d.day()), static_cast<int>(tod.hours()),
                          static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()),
                          static_cast<long long>(tod.fractional_seconds() * 1000000 /
                                                 boost::posix_time::time_duration::ticks_per_second()));
            out << text;
        }
    }
    out << ' ' << boost::log::extract<attrs::current_process_id::value_type>("ProcessID", record) << '.'
        << boost::log::extract<attrs::current_thread_id::value_type>("ThreadID", record) << ' '
        << boost::log::extract<std::string>("Source", record) << ' ';
    const auto severity = boost::log::extract<severity_level>("Severity", record);
    if (severity)
        out.stream() << *severity;
    // The file stays UTF-8 whatever a record holds: bytes that are not (a library's binary
    // value, a name in another code page) are written as \xHH.
    out << "] ";
    if (auto message = record[boost::log::expressions::smessage]) out << EscapeForLog(*message);
    if (severity && *severity >= error) {
        out << " (" << boost::log::extract<std::string>("Function", record) << ':'
            << boost::log::extract<std::string>("File", record) << ':' << boost::log::extract<int>("Line", record)
            << ')';
    }
}

// The log file of this run, opened for appending in the "log" folder of the work folder, both
// reached through the descriptor of the work folder's check (a work folder that cannot be used
// gets no log): the folder must be a folder of the user's own in which nobody else may write
// and the file a regular file of the user's own, neither reached through a link; a new one is
// private to the user. -1 when it cannot be opened; what was refused and why in refusal.
int OpenLogFile(LogRefusal* refusal) {
    const int work = utils::OpenWorkFolder();
    if (work < 0) return -1;
    const QString folderPath = utils::WorkFolderPath() + QLatin1Char('/') + QLatin1String(kLogFolderName);
    const int folder = utils::OpenOwnFolder(work, kLogFolderName, true, &refusal->state);
    ::close(work);
    if (folder < 0) {
        refusal->path = folderPath;
        return -1;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "ostrel_%Y-%m-%d_%H-%M-%S.log", &local);
    const int fd = utils::OpenOwnFile(folder, name, O_WRONLY | O_APPEND | O_CREAT, 0600, &refusal->state);
    ::close(folder);
    if (fd < 0) refusal->path = folderPath + QLatin1Char('/') + QLatin1String(name);
    return fd;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, severity_level level) {
    const int value = static_cast<int>(level);
    if (value >= 0 && value < static_cast<int>(sizeof kSeverityWords / sizeof kSeverityWords[0]))
        out << kSeverityWords[value];
    else
        out << value;
    return out;
}

void InitLogging() {
    namespace attrs = boost::log::attributes;
    namespace sinks = boost::log::sinks;
    const boost::shared_ptr<boost::log::core> core = boost::log::core::get();
    core->add_global_attribute("TimeStamp", attrs::local_clock());
    core->add_global_attribute("ProcessID", attrs::current_process_id());
    core->add_global_attribute("ThreadID", attrs::current_thread_id());
    core->add_global_attribute("Source", attrs::make_function([] { return ThreadLocation().source; }));
    core->add_global_attribute("File", attrs::make_function([] { return ThreadLocation().file; }));
    core->add_global_attribute("Function", attrs::make_function([] { return ThreadLocation().function; }));
    core->add_global_attribute("Line", attrs::make_function([] { return ThreadLocation().line; }));

    const int fd = OpenLogFile(&Refusal());
    if (fd < 0) {
        // No log this run; the records go nowhere (not to the console either).
        g_lowestSeverity = fatal + 1;
        core->set_logging_enabled(false);
        return;
    }
    typedef sinks::synchronous_sink<sinks::text_ostream_backend> Sink;
    const boost::shared_ptr<sinks::text_ostream_backend> backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(boost::shared_ptr<std::ostream>(new FileStream(fd)));
    backend->auto_flush(true);
    const boost::shared_ptr<Sink> sink = boost::make_shared<Sink>(backend);
    sink->set_formatter(&FormatRecord);
    const unsigned level = settings::LogSeverity();
    g_lowestSeverity = static_cast<int>(level);
    sink->set_filter([level](const boost::log::attribute_value_set& values) {
        const auto severity = boost::log::extract<severity_level>("Severity", values);
        return severity && static_cast<unsigned>(*severity) >= level;
    });
    // A full disk or a failing file must not reach the code that logs.
    sink->set_exception_handler(boost::log::make_exception_suppressor());
    core->add_sink(sink);
}

BOOST_LOG_GLOBAL_LOGGER_INIT(glogger, severity_logger_type) {
    InitLogging();
    return severity_logger_type();
}

QString LogProblem() {
    glogger::get();
    const LogRefusal& refusal = Refusal();
    if (refusal.path.isEmpty()) return QString();
    return utils::EntryFaultText(refusal.path, refusal.state) + QLatin1Char(' ') +
           QCoreApplication::translate("QObject", "The program writes no log in this run.");
}

QString ErrnoText(int errnoValue) {
    // strerror speaks the language of the locale's messages; this text is the C library's own.
    const char* text = ::strerrordesc_np(errnoValue);
    return text != nullptr ? QString::fromLatin1(text) : QStringLiteral("Unknown error %1").arg(errnoValue);
}

severity_logger_type& SetLogLocation(severity_logger_type& logger, const std::string& source, const std::string& file, int line,
                            const std::string& function) {
    Location& location = ThreadLocation();
    location.source = source;
    location.file = FileNameOf(file);
    location.line = line;
    location.function = QualifiedName(function);
    return logger;
}

PendingRecord::PendingRecord(severity_level severity, const char* file, int line, const char* function)
    : m_severity(severity), m_file(file), m_line(line), m_function(function) {
    glogger::get();  // the log is set up, and its level known
    m_pending = static_cast<int>(severity) >= g_lowestSeverity.load();
    if (m_pending) m_stream.attach(m_text);
}

void PendingRecord::Write() {
    m_pending = false;
    m_stream.flush();
    BOOST_LOG_SEV(SetLogLocation(glogger::get(), ProgramSourceName, m_file, m_line, m_function), m_severity) << m_text;
}

ProgramWorkLogger::ProgramWorkLogger() {
    BOOST_LOG_SEV(SetLogLocation(glogger::get(), ProgramSourceName, "logging", __LINE__,
                                 "ostrel::logging::ProgramWorkLogger::ProgramWorkLogger"),
                  info)
        << "Program started";
}

ProgramWorkLogger::~ProgramWorkLogger() {
    BOOST_LOG_SEV(SetLogLocation(glogger::get(), ProgramSourceName, "logging", __LINE__,
                                 "ostrel::logging::ProgramWorkLogger::~ProgramWorkLogger"),
                  info)
        << "Program finished";
}

FuncLogger::FuncLogger(const char* function, int line, std::string params) : m_function(function), m_line(line) {
    BOOST_LOG_SEV(SetLogLocation(glogger::get(), ProgramSourceName, "logging", __LINE__,
                                 "ostrel::logging::FuncLogger::FuncLogger"),
                  debug)
        << m_function << ':' << m_line << " in " << params;
}

FuncLogger::~FuncLogger() {
    BOOST_LOG_SEV(SetLogLocation(glogger::get(), ProgramSourceName, "logging", __LINE__,
                                 "ostrel::logging::FuncLogger::~FuncLogger"),
                  debug)
        << m_function << ':' << m_line << " out";
}

std::string ParamsToString(const QStringList&) {
    return "not logging param of type: " + detail::TypeName<QStringList>();
}

std::string ParamsToString(const QVariant&) {
    return "not logging param of type: " + detail::TypeName<QVariant>();
}

namespace detail {

void WriteParam(std::ostream& out, const QString& value) {
    out << value.toLocal8Bit().constData();
}
void WriteParam(std::ostream& out, const std::string& value) {
    out << value;
}
void WriteParam(std::ostream& out, const char* value) {
    if (value != nullptr)
        out << value;
}
void WriteParam(std::ostream& out, bool value) {
    out << (value ? 1 : 0);
}
void WriteParam(std::ostream& out, const void* value) {
    out << value;
}

}  // namespace detail
}  // namespace logging
}  // namespace ostrel

boost::log::formatting_ostream& operator<<(boost::log::formatting_ostream& out, const QString& text) {
    out << text.toLocal8Bit().constData();
    return out;
}
