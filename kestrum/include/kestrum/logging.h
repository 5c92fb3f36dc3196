// The library's frame: the log sink that the calling program installs, the record builder that
// every unit writes its records with, the function trace, and the text form of traced
// parameters.
//
// The library keeps no log of its own; each record goes to the one installed
// Kestrum::logging::ILogger, or nowhere when none is installed.
//
// Writing a record (one statement, one record):
//     Kestrum::logging::Logger(Kestrum::logging::LevelError, Kestrum::logging::ModuleName,
//                              __FILE__, __LINE__, "Kestrum::OIDToAlgId")
//         << "OID \"" << oid << "\" to ALG_ID conversion failed";
// or, shorter, KESTRUM_LOG(LevelError, UnitProvhelpers, __LINE__, "Kestrum::OIDToAlgId") << ...;
//
// Tracing a function (first statement of the traced scope):
//     KESTRUM_TRACE("Kestrum::HashFile", path, start, length, flags, callback, userData, result);
// Provider handles are plain integers here, so they are passed as
// Kestrum::logging::Provider(handle); an argument the function does not use as
// Kestrum::logging::Missing<Type>(); a secret (a PIN) as Kestrum::logging::Secret(text), which
// is written masked.
#pragma once

#include <win32/cryptapi.h>
#include <win32/types.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace Kestrum {

class Certificate;

// The text "IE": the proxy setting that stands for the user's own proxy configuration.
extern const std::wstring IEProxy;

// Wide text to 8-bit text in the thread's ANSI code page and back (through the platform
// layer's conversions); an empty text for an empty or unconvertible input.
std::string WideToAnsi(const std::wstring& text);
std::string WideToAnsi(const wchar_t* text);
std::wstring AnsiToWide(const std::string& text);

namespace logging {

// The caller's sink. Write may be called from several threads at once; serialising is the
// sink's task. The texts live only for the duration of the call.
class ILogger {
public:
    virtual void Write(int level, const char* module, const char* message, const char* file, int line,
                       const char* function) = 0;
    virtual ~ILogger();
};

// Installs the sink (null: none), replacing any other. Call while no operation runs.
void InitLogger(ILogger* sink);
// Removes the sink; later records are dropped.
void Shutdown();

enum Level {
    LevelTrace = 1,    // function entry, exit and parameters
    LevelInfo = 2,
    LevelWarning = 3,
    LevelError = 4,
};

// The module name every record carries.
extern const char* const ModuleName;

// The source units as records name them.
extern const char* const UnitCryptodata;
extern const char* const UnitOstrel;
extern const char* const UnitCryptohelpers;
extern const char* const UnitCryptostream;
extern const char* const UnitProvhelpers;
extern const char* const UnitTspClient;
extern const char* const UnitLogging;

class Logger;

// The message being built by one statement. It delivers when the statement ends; a moved-from
// stream delivers nothing, so each statement gives exactly one record.
class RecordStream {
public:
    explicit RecordStream(const Logger& logger);
    RecordStream(RecordStream&& other) noexcept;
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;
    RecordStream& operator=(RecordStream&&) = delete;
    ~RecordStream();

    template <class T>
    RecordStream& operator<<(const T& value) {
        text_ << value;
        return *this;
    }
    // Wide texts are converted to the thread's ANSI code page.
    RecordStream& operator<<(const std::wstring& value);
    RecordStream& operator<<(const wchar_t* value);
    RecordStream& operator<<(wchar_t* value) { return *this << static_cast<const wchar_t*>(value); }
    // A null text writes nothing (a stream would stop writing altogether).
    RecordStream& operator<<(const char* value);
    RecordStream& operator<<(char* value) { return *this << static_cast<const char*>(value); }
    // Manipulators such as std::hex.
    RecordStream& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
        text_ << manipulator;
        return *this;
    }

    std::string Text() const { return text_.str(); }

private:
    const Logger* logger_;
    std::ostringstream text_;
    bool active_;
};

// One record's fixed parts; made on the stack for one statement.
class Logger {
public:
    Logger(int level, std::string module, std::string file, int line, std::string function);
    Logger(const Logger&) = default;
    Logger& operator=(const Logger&) = default;
    virtual ~Logger();

    // The record's stream, starting with a first text or value.
    template <class T>
    RecordStream operator<<(const T& first) const {
        RecordStream stream(*this);
        stream << first;
        return stream;
    }
    RecordStream Stream() const { return RecordStream(*this); }

    // Hands the message to the sink installed now; drops it when there is none. Never throws.
    void Deliver(const std::string& message) const noexcept;

    int GetLevel() const { return level_; }
    const std::string& GetModule() const { return module_; }
    const std::string& GetFile() const { return file_; }
    int GetLine() const { return line_; }
    const std::string& GetFunction() const { return function_; }

private:
    int level_;
    std::string module_;
    std::string file_;
    int line_;
    std::string function_;
};

// Entry and exit records of a traced scope (also when it is left by an exception).
class FuncLogger {
public:
    FuncLogger(const char* function, int line, std::string parameters);
    FuncLogger(const FuncLogger&) = delete;
    FuncLogger& operator=(const FuncLogger&) = delete;
    virtual ~FuncLogger();

private:
    const char* function_;
    int line_;
};

// ---- Parameter texts of the function trace ----

// A provider handle: written as the provider text ("\"name\" type N").
struct Provider {
    explicit Provider(HCRYPTPROV h) : handle(h) {}
    HCRYPTPROV handle;
};
// A secret text (a PIN): written masked, never as itself.
struct Secret {
    explicit Secret(const std::string&) {}
};
// An argument that the traced function does not use.
template <class T>
struct Missing {};

// The name of a type as run-time type information gives it, demangled.
std::string TypeName(const std::type_info& type);

// The certificate text: class name, serial number and subject name (certificate.cpp).
std::string CertificateText(const Certificate& certificate);
// The provider text (provhelpers.cpp).
std::string ProviderTextOf(HCRYPTPROV provider);

void WriteParam(std::ostream& out, const std::string& value);
void WriteParam(std::ostream& out, const char* value);
void WriteParam(std::ostream& out, const std::wstring& value);
void WriteParam(std::ostream& out, const wchar_t* value);
void WriteParam(std::ostream& out, const std::vector<unsigned char>& value);
void WriteParam(std::ostream& out, const Provider& value);
void WriteParam(std::ostream& out, const Secret& value);
void WriteParam(std::ostream& out, bool value);

template <class T>
void WriteParam(std::ostream& out, const Missing<T>&) {
    out << "missing param of type: " << TypeName(typeid(T));
}

namespace detail {

template <class T>
void WriteParamOther(std::ostream& out, const Missing<T>& value) {
    WriteParam(out, value);
}
template <class T>
void WriteParamOther(std::ostream& out, const T&) {
    out << "not logging param of type: " << TypeName(typeid(T));
}

template <class T>
void WriteParamOf(std::ostream& out, const T& value) {
    typedef typename std::decay<T>::type U;
    if constexpr (std::is_same<U, char*>::value || std::is_same<U, const char*>::value) {
        WriteParam(out, static_cast<const char*>(value));
    } else if constexpr (std::is_same<U, wchar_t*>::value || std::is_same<U, const wchar_t*>::value) {
        WriteParam(out, static_cast<const wchar_t*>(value));
    } else if constexpr (std::is_array<T>::value) {
        WriteParamOf(out, static_cast<const typename std::remove_extent<T>::type*>(value));
    } else if constexpr (std::is_same<U, bool>::value) {
        WriteParam(out, static_cast<bool>(value));
    } else if constexpr (std::is_integral<U>::value) {
        // Single-byte integers as numbers too, never as characters.
        if constexpr (std::is_signed<U>::value)
            out << static_cast<long long>(value);
        else
            out << static_cast<unsigned long long>(value);
    } else if constexpr (std::is_enum<U>::value) {
        out << static_cast<long long>(value);
    } else if constexpr (std::is_pointer<U>::value || std::is_member_pointer<U>::value) {
        if constexpr (std::is_function<typename std::remove_pointer<U>::type>::value)
            out << reinterpret_cast<const void*>(value);
        else
            out << static_cast<const void*>(value);
    } else if constexpr (std::is_null_pointer<U>::value) {
        out << static_cast<const void*>(nullptr);
    } else if constexpr (std::is_base_of<Certificate, U>::value) {
        out << CertificateText(value);
    } else if constexpr (std::is_same<U, std::string>::value || std::is_same<U, std::wstring>::value ||
                         std::is_same<U, std::vector<unsigned char>>::value ||
                         std::is_same<U, Provider>::value || std::is_same<U, Secret>::value) {
        WriteParam(out, value);
    } else if constexpr (std::is_floating_point<U>::value) {
        out << value;
    } else {
        WriteParamOther(out, value);
    }
}

inline void AppendParams(std::ostream&, bool) {}

template <class First, class... Rest>
void AppendParams(std::ostream& out, bool first, const First& value, const Rest&... rest) {
    if (!first)
        out << "\", \"";
    WriteParamOf(out, value);
    AppendParams(out, false, rest...);
}

}  // namespace detail

// "params: \"a\", \"b\"": every argument between double quotes, separated by a comma and a blank.
template <class... Args>
std::string ParamText(const Args&... args) {
    std::ostringstream out;
    out << "params: \"";
    detail::AppendParams(out, true, args...);
    out << '"';
    return out.str();
}

}  // namespace logging
}  // namespace Kestrum

// One record at a level of Kestrum::logging::Level, from a unit of the Unit* constants. The
// record names the source file it is written in (__FILE__, which the sink reduces to the file's
// name and extension) and the line given, so that file and line point at the statement; the unit
// only has to be one of the constants.
#define KESTRUM_LOG(level, unit, line, function)                                              \
    ::Kestrum::logging::Logger(::Kestrum::logging::level, ::Kestrum::logging::ModuleName,      \
                               (static_cast<void>(::Kestrum::logging::unit), __FILE__), (line), (function))

// The function trace of the enclosing scope.
#define KESTRUM_TRACE(function, ...)                                                         \
    ::Kestrum::logging::FuncLogger kestrumFunctionTrace_((function), __LINE__,                 \
                                                         ::Kestrum::logging::ParamText(__VA_ARGS__))
