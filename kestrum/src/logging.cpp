// The library frame: the sink slot, record delivery, the function trace and parameter texts.
#include <kestrum/logging.h>

#include <win32/codepage.h>
#include <win32/errors.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>

namespace Kestrum {

const std::wstring IEProxy = L"IE";

std::string WideToAnsi(const wchar_t* text) {
    // A null or empty text returns an empty string without calling the conversion.
    if (text == nullptr || *text == L'\0')
        return std::string();
    // The conversion leaves the thread's last error alone when it succeeds; a failed one must
    // not replace the error that an operation is about to report either.
    const DWORD saved = GetLastError();
    std::string out;
    // With length -1, the first call measures the text including its terminating null. needed > 1
    // means there is at least one character. For example, L"ab" gives 3, written is 3, and the
    // result is resized to 2, dropping the terminator. If the conversion fails, the result stays
    // empty.
    const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed > 1) {
        out.resize(static_cast<size_t>(needed));
        const int written =
            WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, &out[0], needed, nullptr, nullptr);
        out.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
    }
    // The caller's last error is restored whether the conversion worked or not.
    SetLastError(saved);
    return out;
}

std::string WideToAnsi(const std::wstring& text) {
    return WideToAnsi(text.c_str());
}

std::wstring AnsiToWide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const DWORD saved = GetLastError();
    std::wstring out;
    // This is the same measure, convert and trim sequence as WideToAnsi, in the other direction,
    // with the same restore of the last error.
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0);
    if (needed > 1) {
        out.resize(static_cast<size_t>(needed));
        const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, text.c_str(), -1, &out[0], needed);
        out.resize(written > 0 ? static_cast<size_t>(written - 1) : 0);
    }
    SetLastError(saved);
    return out;
}

namespace logging {

namespace {
// Installed and removed while no operation runs; atomic only so that a record written on
// another thread never reads a torn pointer.
std::atomic<ILogger*> g_sink{nullptr};
}  // namespace

const char* const ModuleName = "kestrum";
const char* const UnitCryptodata = ".\\Src\\cryptodata";
const char* const UnitOstrel = ".\\Src\\ostrel";
const char* const UnitCryptohelpers = ".\\Src\\cryptohelpers";
const char* const UnitCryptostream = ".\\Src\\cryptostream";
const char* const UnitProvhelpers = ".\\Src\\provhelpers";
const char* const UnitTspClient = ".\\Src\\tsp_client";
const char* const UnitLogging = ".\\Src\\logging";

ILogger::~ILogger() = default;

// The release store pairs with the acquire load in Deliver. Neither InitLogger nor Shutdown
// deletes the sink, so the caller keeps ownership of it.
void InitLogger(ILogger* sink) {
    g_sink.store(sink, std::memory_order_release);
}

void Shutdown() {
    g_sink.store(nullptr, std::memory_order_release);
}

// ---- Records ----

RecordStream::RecordStream(const Logger& logger) : logger_(&logger), active_(true) {}

// The moved-from stream becomes inactive, so only the last owner delivers the record.
// ReportFailure relies on this: destroying `delivered` sends the record once, before the thread's
// last error is set.
RecordStream::RecordStream(RecordStream&& other) noexcept
    : logger_(other.logger_), text_(std::move(other.text_)), active_(other.active_) {
    other.active_ = false;
}

RecordStream::~RecordStream() {
    // An inactive stream, meaning one that has been moved from, delivers nothing.
    if (!active_)
        return;
    try {
        // str() can allocate and throw; that is why the catch is there.
        logger_->Deliver(text_.str());
    } catch (...) {
        // Logging never fails an operation.
    }
}

RecordStream& RecordStream::operator<<(const std::wstring& value) {
    // Wide text goes through WideToAnsi, which keeps the last error an operation is about to
    // report.
    text_ << WideToAnsi(value);
    return *this;
}

RecordStream& RecordStream::operator<<(const wchar_t* value) {
    text_ << WideToAnsi(value);
    return *this;
}

RecordStream& RecordStream::operator<<(const char* value) {
    // A null text adds nothing to the record.
    if (value != nullptr)
        text_ << value;
    return *this;
}

Logger::Logger(int level, std::string module, std::string file, int line, std::string function)
    : level_(level), module_(std::move(module)), file_(std::move(file)), line_(line), function_(std::move(function)) {}

Logger::~Logger() = default;

void Logger::Deliver(const std::string& message) const noexcept {
    ILogger* sink = g_sink.load(std::memory_order_acquire);
    // With no sink installed, the record is dropped silently.
    if (sink == nullptr)
        return;
    try {
        sink->Write(level_, module_.c_str(), message.c_str(), file_.c_str(), line_, function_.c_str());
    } catch (...) {
        // A sink that throws loses its record; the operation goes on.
    }
}

// ---- Function trace ----

FuncLogger::FuncLogger(const char* function, int line, std::string parameters)
    : function_(function != nullptr ? function : ""), line_(line) {
    // The record carries this file and line. The traced function's name and line go into the text
    // instead.
    Logger(LevelTrace, ModuleName, __FILE__, __LINE__, "Kestrum::logging::FuncLogger::FuncLogger")
        << function_ << ":" << line_ << " in " << parameters;
}

FuncLogger::~FuncLogger() {
    Logger(LevelTrace, ModuleName, __FILE__, __LINE__, "Kestrum::logging::FuncLogger::~FuncLogger")
        << function_ << ":" << line_ << " out";
}

// ---- Parameter texts ----

std::string TypeName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates with malloc, so the buffer is freed with std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled)
        return demangled.get();
    // A nonzero status falls back to the mangled name.
    return type.name();
}

void WriteParam(std::ostream& out, const std::string& value) {
    out << value;
}

void WriteParam(std::ostream& out, const char* value) {
    if (value != nullptr)
        out << value;
}

void WriteParam(std::ostream& out, const std::wstring& value) {
    out << WideToAnsi(value);
}

void WriteParam(std::ostream& out, const wchar_t* value) {
    out << WideToAnsi(value);
}

void WriteParam(std::ostream& out, const std::vector<unsigned char>& value) {
    // For example, 7 bytes print as "size: 7 {'a' ... 'g'}" and 3 bytes as "{'a', 'b', 'c'}". The
    // bytes are written as raw characters.
    out << "std::vector<unsigned char> size: " << value.size() << " {";
    if (value.size() > 5) {
        out << '\'' << static_cast<char>(value.front()) << "' ... '" << static_cast<char>(value.back()) << '\'';
    } else {
        for (size_t i = 0; i < value.size(); ++i) {
            if (i != 0)
                out << ", ";
            out << '\'' << static_cast<char>(value[i]) << '\'';
        }
    }
    out << '}';
}

void WriteParam(std::ostream& out, const Provider& value) {
    out << ProviderTextOf(value.handle);
}

void WriteParam(std::ostream& out, const Secret&) {
    // A secret is always written as the same fixed mask, which hides even its length.
    out << "********";
}

void WriteParam(std::ostream& out, bool value) {
    // A bool is written as 1 or 0.
    out << (value ? 1 : 0);
}

}  // namespace logging
}  // namespace Kestrum
