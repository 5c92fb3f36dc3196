// CZURFile: a C stream shared between copies, reporting through its own error part.
#include <zurkit/file.h>

#include <win32/win32.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Source name and lines of the location texts that tell where a closed file was used.
const char kSourceName[] = "..\\..\\source\\file_com";
enum {
    kLineRead = 439,
    kLineWrite = 533,
    kLineClose = 551,
    kLineSeek = 632,
    kLineTell = 662,
    kLineIsEOF = 679,
    kLineTruncate = 715,
    kLineFlush = 750,
    kLineReadLine = 852,
};

const int kOpenAttempts = 20;
const DWORD kRetryWaitMs = 200;

bool HasChar(const char* s, char c) {
    return s != nullptr && std::strchr(s, c) != nullptr;
}

// The fopen mode of a mode text: the run-time's own flags ('c' commit, 'n' no commit, 't'
// text, the caching hints) and a ",ccs=" encoding are not glibc's and are left out.
std::string StreamMode(const char* mode, bool* committed) {
    std::string out;
    *committed = false;
    for (const char* p = mode; *p != '\0' && *p != ','; ++p) {
        switch (*p) {
        case 'r':
        case 'w':
        case 'a':
        case '+':
        case 'b':
        case 'x':
            out += *p;
            break;
        case 'c':
            *committed = true;
            break;
        case 'n':
            *committed = false;
            break;
        default:
            break;
        }
    }
    return out;
}

// The access a mode asks for, in the values of AccessOK.
int AskedAccess(const char* mode) {
    if (mode == nullptr)
        return 6;  // "r+b", then "w+b"
    int access = 0;
    if (HasChar(mode, 'r'))
        access |= 4;
    if (HasChar(mode, 'a') || HasChar(mode, 'w'))
        access |= 2;
    if (HasChar(mode, '+'))
        access |= 6;
    return access;
}

// open(2) flags of an fopen mode.
int OpenFlags(const std::string& mode) {
    const bool plus = mode.find('+') != std::string::npos;
    int flags = O_CLOEXEC;
    switch (mode.empty() ? 'r' : mode[0]) {
    case 'w':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        flags |= plus ? O_RDWR : O_RDONLY;
        break;
    }
    if (mode.find('x') != std::string::npos)
        flags |= O_EXCL;
    return flags;
}

// Opens regular files only. The open does not block (a pipe without a writer would wait for
// one); anything but a regular file (a folder, a pipe, a device) is refused with EISDIR or
// ENXIO and *notRegular set, so that it is neither read as an empty file nor waited for.
FILE* OpenStream(const std::string& path, const char* mode, bool* committed, int* error, bool* notRegular) {
    const std::string streamMode = StreamMode(mode, committed);
    *notRegular = false;
    const int fd = open(path.c_str(), OpenFlags(streamMode) | O_NONBLOCK, 0666);
    if (fd < 0) {
        // A folder opened for writing, a pipe without a reader: the same refusal.
        *error = errno;
        *notRegular = *error == EISDIR || *error == ENXIO;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ZUR::IsOnPseudoFileSystem(fd)) {
        *error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        *notRegular = true;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, streamMode.c_str());
    *error = f != nullptr ? 0 : errno;
    if (f == nullptr)
        close(fd);
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CZURFileImp

CZURFile::CZURFileImp::CZURFileImp(FILE* stream, bool committed)
    : m_stream(stream), m_committed(committed) {}

CZURFile::CZURFileImp::~CZURFileImp() {
    if (m_stream != nullptr)
        fclose(m_stream);
}

// ---------------------------------------------------------------------------------------------
// CZURFile

CZURFile::CZURFile(const char* path, const char* mode, bool raise)
    : XZURFile(raise), m_fileName(path), m_body(nullptr) {
    Open(path, mode, raise);
}

CZURFile::CZURFile(const CZURFile& other) : XZURFile(other.m_raise == 1), m_body(nullptr) {
    *this = other;
}

CZURFile& CZURFile::operator=(const CZURFile& other) {
    if (other.m_body != nullptr)
        other.m_body->AddRef();
    if (m_body != nullptr)
        m_body->Release();
    m_body = other.m_body;
    m_raise = other.m_raise;
    m_fileName = other.m_fileName;
    return *this;
}

CZURFile::~CZURFile() {
    if (m_body != nullptr)
        m_body->Release();
}

FILE* CZURFile::Stream() const {
    return m_body != nullptr ? m_body->GetStream() : nullptr;
}

void CZURFile::StoreNotOpen(int line) {
    char text[128];
    snprintf(text, sizeof text, "file - %s, line - %d", kSourceName, line);
    SetText(text);
    SetStatus(ZUR_E_NO_OBJECT);
}

void CZURFile::StoreError(int status, int errnoValue) {
    SetText(m_fileName);
    SetError(status, errnoValue);
}

void CZURFile::Open(const char* path, const char* mode, bool raise) {
    Clear();
    const bool reachable = path != nullptr && ZUR::PathReachable(path);

    if (m_body != nullptr) {
        m_body->Release();
        m_body = nullptr;
    }
    m_raise = raise ? 1 : 0;
    m_text.Empty();
    m_status = 0;
    m_errno = 0;

    // A path that cannot be reached is a failure like any other: the caller learns of it, and
    // with the raise flag set it is raised.
    if (path == nullptr) {
        SetText("CZURFile::Open");
        SetError(ZUR_E_NO_OBJECT, EINVAL);
        return;
    }
    if (!reachable) {
        SetText(path);
        SetLastError(ERROR_PATH_NOT_FOUND);
        SetError(ZUR::StatusFromWin32(ERROR_PATH_NOT_FOUND), ENOENT);
        return;
    }

    const std::string native(path);
    const int access = AskedAccess(mode);
    bool denied = false;
    bool committed = false;
    int openErrno = 0;
    FILE* stream = nullptr;
    bool lastChance = false;
    bool notRegular = false;
    for (int attempt = 0; attempt < kOpenAttempts;) {
        if (mode != nullptr) {
            stream = OpenStream(native, mode, &committed, &openErrno, &notRegular);
        } else {
            stream = OpenStream(native, "r+b", &committed, &openErrno, &notRegular);
            if (stream == nullptr && !notRegular)
                stream = OpenStream(native, "w+b", &committed, &openErrno, &notRegular);
        }
        if (stream != nullptr || lastChance || notRegular)
            break;
        if (ZUR::FileExists(path)) {
            ++attempt;
            if (!ZUR::AccessOK(path, access)) {
                denied = true;
                Sleep(kRetryWaitMs);
            }
        } else {
            lastChance = true;  // a missing file gets one more attempt at once
        }
    }

    if (stream != nullptr) {
        m_body = new CZURFileImp(stream, committed);
        m_fileName = path;
        return;
    }

    int status;
    if (notRegular) {
        SetLastError(ERROR_OPEN_FAILED);
        status = ZUR_E_OPEN;
    } else if (denied) {
        status = ZUR_E_ACCESS;
    } else if (ZUR::FileExists(path)) {
        status = ZUR_E_OPEN;
    } else {
        status = ZUR::StatusFromWin32(PlatformSetLastErrorFromErrno(openErrno));
    }
    SetText(path);
    SetError(status, openErrno);
}

void CZURFile::OpenCommitted(const char* path, const char* mode, bool raise) {
    std::string committed;
    if (mode == nullptr) {
        committed = path != nullptr && ZUR::FileExists(path) ? "r+bc" : "w+bc";
    } else if (HasChar(mode, 'a') || HasChar(mode, 'w') || HasChar(mode, '+')) {
        committed = mode;
        const std::string flags = committed.substr(0, committed.find(','));
        if (flags.find_first_of("nc") == std::string::npos) {
            const size_t at = committed.find_first_of(" ,", 1);
            committed.insert(at == std::string::npos ? committed.size() : at, 1, 'c');
        }
    } else {
        committed = mode;
    }
    Open(path, committed.c_str(), raise);
}

unsigned CZURFile::Read(void* buf, unsigned n) {
    if (!IsOpen()) {
        StoreNotOpen(kLineRead);
        return 0;
    }
    Clear();
    const size_t got = fread(buf, 1, n, Stream());
    if (got < n && ferror(Stream())) {
        const int e = errno;
        StoreError(ZUR_E_READ, e);
    }
    return static_cast<unsigned>(got);
}

unsigned CZURFile::Write(const void* buf, unsigned n) {
    if (!IsOpen()) {
        StoreNotOpen(kLineWrite);
        return 0;
    }
    if (n == 0)
        return 0;
    Clear();
    const size_t put = fwrite(buf, 1, n, Stream());
    if (put < n) {
        SetText(m_fileName);
        SetStatus(ZUR_E_WRITE);
    }
    return static_cast<unsigned>(put);
}

char* CZURFile::ReadLine(char* buf, int size) {
    if (!IsOpen()) {
        StoreNotOpen(kLineReadLine);
        return nullptr;
    }
    Clear();
    if (buf == nullptr || size < 1)
        return nullptr;
    if (fgets(buf, size, Stream()) == nullptr) {
        if (ferror(Stream())) {
            const int e = errno;
            StoreError(ZUR_E_READ, e);
        }
        return nullptr;
    }
    size_t len = std::strlen(buf);
    if (len > 0 && buf[len - 1] == '\n') {
        buf[--len] = '\0';
        if (len > 0 && buf[len - 1] == '\r')
            buf[--len] = '\0';
    }
    return buf;
}

void CZURFile::Close() {
    if (!IsOpen()) {
        StoreNotOpen(kLineClose);
        return;
    }
    m_body->Release();
    m_body = nullptr;
}

int CZURFile::Seek(long offset, int origin) {
    if (!IsOpen()) {
        StoreNotOpen(kLineSeek);
        return -1;
    }
    return fseek(Stream(), offset, origin);
}

long CZURFile::Tell() {
    if (!IsOpen()) {
        StoreNotOpen(kLineTell);
        return -1;
    }
    Clear();
    const long pos = ftell(Stream());
    if (pos == -1) {
        const int e = errno;
        StoreError(ZUR_E_TELL, e);
    }
    return pos;
}

bool CZURFile::IsEOF() {
    if (!IsOpen()) {
        StoreNotOpen(kLineIsEOF);
        return true;
    }
    return feof(Stream()) != 0;
}

bool CZURFile::Truncate() {
    if (!IsOpen()) {
        StoreNotOpen(kLineTruncate);
        return false;
    }
    Clear();
    // Buffered data must reach the file first, or it would be written past the cut later.
    int e = 0;
    if (fflush(Stream()) != 0) {
        e = errno;
    } else {
        const long pos = ftell(Stream());
        if (pos < 0)
            e = errno;
        else
            e = _chsize_s(_fileno(Stream()), pos);
    }
    if (e != 0)
        StoreError(ZUR_E_TRUNCATE, e);
    return !IsError();
}

void CZURFile::Flush() {
    if (!IsOpen()) {
        StoreNotOpen(kLineFlush);
        return;
    }
    Clear();
    bool ok = fflush(Stream()) == 0;
    if (ok && m_body->IsCommitted())
        ok = fsync(_fileno(Stream())) == 0;
    if (!ok)
        StoreError(ZUR_E_FLUSH, -1);
}

long CZURFile::GetLength() {
    if (!IsOpen()) {
        SetText("");
        SetStatus(ZUR_E_NO_OBJECT);
        return -1;
    }
    Clear();
    // Written data still in the stream's buffer belongs to the length too.
    fflush(Stream());
    const long length = _filelengthi64(_fileno(Stream()));
    if (length < 0) {
        const int e = errno;
        StoreError(ZUR_E_LENGTH, e);
        return -1;
    }
    return length;
}

bool CZURFile::SetFileTime(const CZURDateTime& t) {
    if (!IsOpen()) {
        StoreError(ZUR_E_SET_TIME, 0);
        return false;
    }
    // DOS date and time hold the years 1980 to 2107 only.
    const int year = t.GetYear();
    FILETIME local = {0, 0};
    FILETIME utc = {0, 0};
    bool ok = year >= 1980 && year <= 2107;
    if (ok) {
        const WORD date = static_cast<WORD>((year - 1980) * 512 + t.GetMonth() * 32 + t.GetDay());
        const WORD time =
            static_cast<WORD>(t.GetHour() * 2048 + t.GetMinute() * 32 + t.GetSecond() / 2);
        ok = DosDateTimeToFileTime(date, time, &local) && LocalFileTimeToFileTime(&local, &utc);
    }
    if (!ok) {
        StoreError(ZUR_E_SET_TIME, EINVAL);
        return false;
    }
    // 100 ns since 1601 -> seconds since 1970. Pending writes go out first, so that they do
    // not move the modification time again afterwards.
    const uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    const int64_t seconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    fflush(Stream());
    if (futimens(_fileno(Stream()), times) != 0) {
        const int e = errno;
        StoreError(ZUR_E_SET_TIME, e);
        return false;
    }
    return true;
}

CZURDateTime CZURFile::GetFileTime() {
    const CZURDateTime zero(0, 0, 0, 0, 0, 0, 0);
    if (!IsOpen())
        return zero;
    Clear();
    struct _stat64 st;
    if (_fstat64(_fileno(Stream()), &st) != 0) {
        const int e = errno;
        StoreError(ZUR_E_GET_TIME, e);
        return zero;
    }
    const __time64_t mtime = st.st_mtime;
    struct tm* lt = _localtime64(&mtime);
    if (lt == nullptr)
        return zero;
    return CZURDateTime(lt->tm_year + 1900, lt->tm_mon + 1, lt->tm_mday, lt->tm_hour, lt->tm_min,
                        lt->tm_sec, 0);
}
