// Attaching a content to a SignedData and detaching it into memory or a file.
#include <tarnic/signeddata.h>

#include <win32/cryptapi.h>
#include <win32/errors.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>

#include "ber.h"
#include "signeddata_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace tarnic {

namespace {

// Resets every field, reserved included, to the default-constructed values: no flags, null data
// and an empty range.
void ClearDescription(ToSignStruct& info) {
    info = ToSignStruct();
}

using sd::Fail;
using sd::Failure;

// The output of a detach into a file: the file itself, or a temporary file copied over it
// at the end when the output is the file the content is read from.
class DetachOutput {
public:
    // The file is opened in "wb" mode, so whatever the target path held is truncated here. With
    // viaTemporary the target is a fresh temporary name, and m_path is only written by Finish's
    // copy. A failure to get a name or to open the file leaves through Fail.
    DetachOutput(const std::string& path, bool viaTemporary) : m_path(path), m_file(nullptr, "wb", false) {
        if (viaTemporary) {
            try {
                m_temporary = static_cast<const char*>(ZUR::GetTempFileName(nullptr, "tnc"));
            } catch (const XZURStatus& x) {
                Fail(ZUR::StatusToWin32(x.GetStatus()));
            }
        }
        const std::string& target = m_temporary.empty() ? m_path : m_temporary;
        m_file.Open(target.c_str(), "wb", false);
        if (!m_file.IsOpen())
            Fail(m_file.GetStatus() != 0 ? ZUR::StatusToWin32(m_file.GetStatus()) : ERROR_FILE_NOT_FOUND);
    }
    // Closes the file and removes any temporary whether or not Finish ran. After a failure the
    // temporary is gone, while a direct output keeps whatever was written before the failure.
    ~DetachOutput() {
        m_file.Close();
        if (!m_temporary.empty())
            std::remove(m_temporary.c_str());
    }

    // Writes in pieces of at most 0x10000000 octets, so each count fits the unsigned passed to
    // Write. For example, 0x30000001 octets go as three full pieces and then one single octet. A
    // short write fails with the cause taken from errno.
    void Write(const BYTE* data, size_t size) {
        while (size > 0) {
            unsigned n = size > 0x10000000u ? 0x10000000u : static_cast<unsigned>(size);
            if (m_file.Write(data, n) != n) Fail(WriteError(errno));
            data += n;
            size -= n;
        }
    }

    // errno is captured right after Flush, before Close can change it. The temporary is copied
    // over m_path only once its own data has been flushed and closed. A failed copy gives
    // ERROR_CANNOT_COPY, and the destructor still removes the temporary.
    void Finish() {
        m_file.Flush();
        const int flushErrno = errno;
        bool failed = m_file.GetStatus() != 0;
        m_file.Close();
        if (failed) Fail(WriteError(flushErrno));
        if (!m_temporary.empty()) {
            XZURFile error(false);
            if (!ZUR::FileCopy(m_temporary.c_str(), m_path.c_str(), false, error))
                Fail(ERROR_CANNOT_COPY);
        }
    }

private:
    // The cause of a write that fell short, from the run-time's errno value read right after it
    // (a full disk, a file size limit): the file itself keeps only its status.
    static DWORD WriteError(int errnoValue) {
        // A positive errno maps to its Win32 counterpart; zero, meaning no cause was recorded,
        // falls back to CRYPT_E_FILE_ERROR.
        return errnoValue > 0 ? PlatformWin32ErrorFromErrno(errnoValue) : static_cast<DWORD>(CRYPT_E_FILE_ERROR);
    }

    std::string m_path;
    std::string m_temporary;
    CZURFile m_file;
};

// Adapts DetachOutput to the sink callback of sd::CopyFileContent. Failures leave through the
// Failure that Fail raises, which DetachData catches, so the return value is always true.
bool WriteToOutput(void* context, const BYTE* data, size_t size) {
    static_cast<DetachOutput*>(context)->Write(data, size);
    return true;
}

// The buffer being filled: room is its capacity and placed is the number of octets written so far.
// placed never exceeds room.
struct MemoryTarget {
    BYTE* data;
    uint64_t room;
    uint64_t placed;
};

// Appends each piece after the previous one. A piece larger than room - placed fails with
// E_OUTOFMEMORY instead of overrunning the buffer. For example, with room 10 and placed 8, a piece
// of 3 octets fails.
bool WriteToMemory(void* context, const BYTE* data, size_t size) {
    MemoryTarget* t = static_cast<MemoryTarget*>(context);
    if (size == 0)
        return true;
    if (size > t->room - t->placed)
        Fail(static_cast<DWORD>(E_OUTOFMEMORY));
    std::memcpy(t->data + t->placed, data, size);
    t->placed += size;
    return true;
}

// Room in a caller's buffer: end - start octets; start must not exceed end.
uint64_t Room(const ToSignStruct& target) {
    // A reversed range would make end - start wrap to a huge unsigned room, so it is refused.
    if (target.start > target.end)
        Fail(ERROR_BAD_ARGUMENTS);
    return target.end - target.start;
}

// A buffer of `size` octets for a memory target: the caller's, checked for room, or a new
// one that then belongs to the caller.
BYTE* TargetBuffer(ToSignStruct& target, uint64_t size) {
    // A buffer supplied by the caller is used when its room covers size; otherwise the call fails
    // with ERROR_INSUFFICIENT_BUFFER.
    if (target.data != nullptr) {
        if (Room(target) < size)
            Fail(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<BYTE*>(target.data);
    }
    // An empty content with no caller buffer allocates nothing, and target.data stays null.
    if (size == 0)
        return nullptr;
    // Sizes above half of size_t's range are refused before allocating. A failed nothrow
    // allocation reports NTE_NO_MEMORY instead of throwing bad_alloc.
    if (size > std::numeric_limits<size_t>::max() / 2)
        Fail(NTE_NO_MEMORY);
    BYTE* buffer = new (std::nothrow) BYTE[static_cast<size_t>(size)];
    if (buffer == nullptr)
        Fail(NTE_NO_MEMORY);
    // The new buffer is stored in target.data before any copying, so it reaches the caller even
    // when a later step fails.
    target.data = buffer;
    return buffer;
}

}  // namespace

// On success encapContent's type becomes sd::kDataOid. A file content is only described: dataInfo
// takes the whole structure, and the bytes are read later by DetachData. Memory bytes go into
// encapContent.Parameters through Assign. A failure sets the thread's last error and returns
// false; *error receives the code, 0 included.
bool SignData::AttachData(const ToSignStruct& content, int* error) {
    DWORD code = 0;
    if (content.flags & ToSignStruct::InFile) {
        // A file content must name a path. An open-ended range (end equal to ToEndOfFile) skips
        // the start ≤ end check, because its end is settled against the file length when the
        // content is detached.
        if (content.data == nullptr || (content.end != ToSignStruct::ToEndOfFile && content.start > content.end))
            code = ERROR_BAD_ARGUMENTS;
        else if (!ZUR::FileExists(static_cast<const char*>(content.data)))
            code = ERROR_FILE_NOT_FOUND;
        // Parameters are cleared so that bytes from an earlier memory attach do not remain beside
        // the file description.
        if (code == 0) {
            encapContent.ObjId = sd::kDataOid;
            encapContent.Parameters.Clear();
            dataInfo = content;
            m_contentPath.clear();
        }
    } else {
        // The range must be ordered, a null pointer may only describe an empty range, and the
        // length must fit the DWORD given to Assign. For example, start 4 and end 4 with null data
        // attach an empty content.
        if (content.start > content.end || (content.data == nullptr && content.end != content.start) ||
            content.end - content.start > std::numeric_limits<DWORD>::max())
            code = ERROR_BAD_ARGUMENTS;
        if (code == 0) {
            encapContent.ObjId = sd::kDataOid;
            const BYTE* p = static_cast<const BYTE*>(content.data);
            encapContent.Parameters.Assign(p == nullptr ? nullptr : p + content.start,
                                           static_cast<DWORD>(content.end - content.start));
            // A file content described before would otherwise be written instead of this one.
            if (dataInfo.flags & ToSignStruct::InFile) {
                // Of the old file description, only reserved survives the reset.
                DWORD reserved = dataInfo.reserved;
                ClearDescription(dataInfo);
                dataInfo.reserved = reserved;
                m_contentPath.clear();
            }
        }
    }
    if (error != nullptr)
        *error = static_cast<int>(code);
    if (code != 0) {
        SetLastError(code);
        return false;
    }
    return true;
}

// Moves the attached content into target, either into memory (the caller's buffer or a new one) or
// into a file. A file description in dataInfo with a non-empty range takes priority over
// encapContent.Parameters. Only on success is the source that was used cleared. On success
// target.start is 0 and target.end is the octet count.
bool SignData::DetachData(ToSignStruct& target, int* error) {
    DWORD code = 0;
    const bool toFile = (target.flags & ToSignStruct::InFile) != 0;
    const bool fromFile = (dataInfo.flags & ToSignStruct::InFile) != 0 && dataInfo.data != nullptr;
    const char* contentFile = fromFile ? static_cast<const char*>(dataInfo.data) : nullptr;
    try {
        std::string output;
        if (toFile) {
            const char* name = static_cast<const char*>(target.data);
            // The output name is target's own path; failing that, the content's file (detaching in
            // place); failing that, sourceFileName. A null or empty name is refused.
            if (name == nullptr)
                name = contentFile != nullptr ? contentFile : static_cast<const char*>(sourceFileName);
            if (name == nullptr || *name == '\0')
                Fail(ERROR_BAD_ARGUMENTS);
            output = name;
        }
        // Opening the output truncates it: when it is the file the content is read from, the
        // content goes through a temporary file first.
        const bool viaTemporary = toFile && contentFile != nullptr && ZUR::IsSameFile(output.c_str(), contentFile);
        // A file range with start == end counts as no file content, so the Parameters branch
        // handles it.
        const bool hasFileContent = fromFile && dataInfo.end != dataInfo.start;

        if (hasFileContent) {
            CZURFile in(contentFile, "rb", false);
            if (!in.IsOpen() || in.GetStatus() != 0)
                Fail(in.GetStatus() != 0 ? ZUR::StatusToWin32(in.GetStatus()) : ERROR_FILE_NOT_FOUND);
            // A negative length is refused. ToEndOfFile resolves to this length: for a 1000-octet
            // file with start 24, the range becomes 24..1000 and its size is 976.
            long length = in.GetLength();
            if (length < 0)
                Fail(CRYPT_E_FILE_ERROR);
            sd::ContentSource source;
            source.path = contentFile;
            source.start = dataInfo.start;
            source.end = dataInfo.end == ToSignStruct::ToEndOfFile ? static_cast<uint64_t>(length) : dataInfo.end;
            if (source.start > source.end || source.end > static_cast<uint64_t>(length))
                Fail(CRYPT_E_FILE_ERROR);
            source.kind = (dataInfo.flags & ToSignStruct::Segmented) ? sd::ContentSource::FileSegments
                                                                       : sd::ContentSource::FileRange;
            source.size = source.end - source.start;
            // For segmented content the size is the sum of the segment lengths reported by
            // cursor.Segments, not the range width, because the range also holds the BER headers.
            // The lambda adds each length n and returns 0.
            if (source.kind == sd::ContentSource::FileSegments) {
                ber::FileCursor cursor(in);
                uint64_t joined = 0;
                int st = cursor.Status() != 0 ? cursor.Status()
                                                : cursor.Segments(source.start, source.end,
                                                                  [&joined](uint64_t, uint64_t n) {
                                                                      joined += n;
                                                                      return 0;
                                                                  });
                if (st != 0)
                    Fail(ZUR::StatusToWin32(st));
                source.size = joined;
            }
            if (!toFile) {
                bool supplied = target.data != nullptr;
                // The room given to MemoryTarget is the caller's room when the caller supplied a
                // buffer, otherwise exactly the size just allocated.
                MemoryTarget mem{TargetBuffer(target, source.size), supplied ? Room(target) : source.size, 0};
                int st = sd::CopyFileContent(in, source, WriteToMemory, &mem);
                if (st != 0)
                    Fail(st == ZUR_E_READ ? CRYPT_E_FILE_ERROR : ZUR::StatusToWin32(st));
                target.start = 0;
                target.end = mem.placed;
            } else {
                DetachOutput out(output, viaTemporary);
                int st = sd::CopyFileContent(in, source, WriteToOutput, &out);
                if (st != 0)
                    Fail(st == ZUR_E_READ ? CRYPT_E_FILE_ERROR : ZUR::StatusToWin32(st));
                // The input is closed before Finish copies the temporary over the output path,
                // which may be the input file itself.
                in.Close();
                out.Finish();
            }
            ClearDescription(dataInfo);
            m_contentPath.clear();
        } else {
            // With no file content, the octets held in encapContent.Parameters are the content,
            // possibly none.
            const IdentObj& bytes = encapContent.Parameters;
            if (!toFile) {
                BYTE* buffer = TargetBuffer(target, bytes.cbData);
                if (bytes.cbData != 0)
                    std::memcpy(buffer, bytes.pbData, bytes.cbData);
            } else {
                DetachOutput out(output, viaTemporary);
                out.Write(bytes.pbData, bytes.cbData);
                out.Finish();
            }
            target.start = 0;
            target.end = bytes.cbData;
            encapContent.Parameters.Clear();
        }
    } catch (const Failure& f) {
        // Failures raised by Fail and status exceptions from the file functions become a Win32
        // code. Any other exception propagates to the caller.
        code = f.code;
    } catch (const XZURStatus& x) {
        code = ZUR::StatusToWin32(x.GetStatus());
    }
    // A buffer allocated here stays in target.data and belongs to the caller, also after a failure.
    if (error != nullptr)
        *error = static_cast<int>(code);
    // The last error is set on success as well, to 0.
    SetLastError(code);
    return code == 0;
}

}  // namespace tarnic
