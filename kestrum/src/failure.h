// A failing operation's report in one call: the caller's error record, the error log record and
// the thread's last error, in that order, as every operation of the library reports a failure.
#pragma once

#include <kestrum/logging.h>
#include <kestrum/result.h>
#include <win32/errors.h>

#include <type_traits>
#include <utility>

namespace Kestrum {

// The two errors of a failure whose record keeps another error than the thread's last error
// gets: an argument failure keeps the record's earlier lastError (RecordedError), a missing
// input records 0 and sets ERROR_FILE_NOT_FOUND.
struct FailErrors {
    DWORD record;  // the record's lastError
    DWORD thread;  // the thread's last error
};

// The record's lastError as it stands (0 without a record): what an argument failure keeps.
inline DWORD RecordedError(const Result* result) {
    return result != nullptr ? result->lastError : 0;
}

// Fills the caller's record (nothing for null) with code, errors.record and one text per value,
// delivers the error record that `log` holds, then sets the thread's last error to
// errors.thread. Returns false, so that an operation ends with `return ReportFailure(...)`.
//     return ReportFailure(KESTRUM_LOG(LevelError, UnitOstrel, __LINE__, function)
//                              << "File \"" << path << "\" not found",
//                          result, errArgFileNotFound, {0, ERROR_FILE_NOT_FOUND}, path);
// `log` is the stream of a KESTRUM_LOG statement: a temporary, or the reference that its last
// `<<` gives.
template <class Stream, class... Values>
bool ReportFailure(Stream&& log, Result* result, int code, FailErrors errors, const Values&... values) {
    static_assert(std::is_same<typename std::decay<Stream>::type, logging::RecordStream>::value,
                  "the record of a failure is a KESTRUM_LOG statement");
    FillResult(result, code, errors.record, values...);
    {
        const logging::RecordStream delivered(std::move(log));
    }
    SetLastError(errors.thread);
    return false;
}

// The same when the record and the thread get one error.
template <class Stream, class... Values>
bool ReportFailure(Stream&& log, Result* result, int code, DWORD error, const Values&... values) {
    return ReportFailure(log, result, code, FailErrors{error, error}, values...);
}

}  // namespace Kestrum
