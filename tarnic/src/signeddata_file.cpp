// The streamed SignedData codec: the content is copied between files in blocks, never held
// whole in memory.
#include <tarnic/signeddata.h>

#include <win32/errors.h>
#include <zurkit/errors.h>

#include "ber.h"
#include "signeddata_internal.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tarnic {

namespace {

// A position equal to this value leaves the file where it stands. Any other value is an absolute
// offset, which may equal the file's length but not exceed it.
const DWORD kCurrentPosition = 0xFFFFFFFFu;

// WriteObject returns this count after a full success. It grows by what the file reports, so a
// short last write is counted too.
struct Output {
    CZURFile* file;
    uint64_t written;
};

// A short write is a failure even when the output does not raise.
bool WriteAll(Output& out, const BYTE* data, size_t size) {
    // Writes in pieces of at most 0x10000000 octets so that each count fits Write's unsigned
    // parameter. For example, 0x30000001 octets go out as three full pieces and then one octet.
    // The loop stops at the first piece that comes up short.
    while (size > 0) {
        unsigned n = size > 0x10000000u ? 0x10000000u : static_cast<unsigned>(size);
        unsigned done = out.file->Write(data, n);
        out.written += done;
        if (done != n)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Adapts WriteAll to the sd::SinkFn shape that CopyFileContent calls; context must point to an
// Output.
bool WriteSink(void* context, const BYTE* data, size_t size) {
    return WriteAll(*static_cast<Output*>(context), data, size);
}

// Carries a base-library status, not a Win32 code as sd::Failure does, out of the parse in
// ReadObject, where it is mapped once in the catch.
struct Failure {
    int status;
};

[[noreturn]] void Fail(int status) {
    throw Failure{status};
}

void Check(int status) {
    if (status != 0)
        Fail(status);
}

}  // namespace

// Writes the whole ContentInfo as head, content and tail at the requested position. It returns the
// octets written, or 0 with the last error set. A file already in error is refused before the
// content is resolved.
ULONGLONG SignData::WriteObject(CZURFile& file, DWORD position) {
    if (file.GetStatus() != 0) {
        SetLastError(ZUR::StatusToWin32(file.GetStatus()));
        return 0;
    }
    if (position != kCurrentPosition) {
        long length = file.GetLength();
        if (length < 0 || position > static_cast<uint64_t>(length)) {
            SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
            return 0;
        }
        file.Seek(static_cast<long>(position), SEEK_SET);
    }

    sd::ContentSource source;
    // A missing content file becomes ERROR_FILE_NOT_FOUND. A range past the file's end becomes
    // E_OUTOFMEMORY, the same code as a bad position above.
    int status = sd::ResolveContent(*this, source);
    if (status != 0) {
        SetLastError(status == ZUR_E_NOT_FOUND ? ERROR_FILE_NOT_FOUND
                     : status == ZUR_E_RANGE   ? static_cast<DWORD>(E_OUTOFMEMORY)
                                               : ZUR::StatusToWin32(status));
        return 0;
    }
    // Every header is built before the first byte goes out, so an encoding failure leaves
    // the output untouched.
    std::vector<BYTE> head, tail;
    status = sd::BuildLayout(*this, source.size, source.attached, head, tail);
    if (status != 0) {
        SetLastError(ZUR::StatusToWin32(status));
        return 0;
    }

    Output out{&file, 0};
    bool ok = WriteAll(out, head.data(), head.size());
    if (ok && source.kind == sd::ContentSource::Memory) {
        ok = WriteAll(out, source.memory, static_cast<size_t>(source.size));
    } else if (ok && source.kind != sd::ContentSource::None) {
        // The content file raises on its errors, which reach the caller.
        CZURFile in(source.path.c_str(), "rb", true);
        // A content file that cannot be opened raises with its path instead of setting the last
        // error.
        if (!in.IsOpen())
            throw XZURStatus(ZUR_E_NOT_FOUND, source.path.c_str(), true);
        status = sd::CopyFileContent(in, source, WriteSink, &out);
        // ZUR_E_WRITE means the sink took less than it was given, so it joins the common write
        // failure below. Any other copy status raises with the content path.
        if (status != 0 && status != ZUR_E_WRITE)
            throw XZURStatus(status, source.path.c_str(), true);
        ok = status == 0;
    }
    if (ok)
        ok = WriteAll(out, tail.data(), tail.size());
    // A buffered write that fails shows only when the buffer goes out.
    if (ok) {
        file.Flush();
        ok = file.GetStatus() == 0;
    }
    // A short write and a failed flush both report ZUR_E_WRITE's code and return 0, although
    // octets may already be in the file.
    if (!ok) {
        SetLastError(ZUR::StatusToWin32(ZUR_E_WRITE));
        return 0;
    }
    return out.written;
}

// Reads a ContentInfo holding SignedData and returns the octets from the start position through
// the signer infos. The closing end-of-contents octets are checked but not counted. On failure it
// returns 0 and puts the code in *error when given, else in the last error.
ULONGLONG SignData::ReadObject(const CZURFile& source, DWORD position, int* error) {
    CZURFile file(source);
    int status = 0;
    uint64_t base = 0;
    uint64_t consumed = 0;
    try {
        sourceFileName = file.GetFileName();
        if (position != kCurrentPosition) {
            long length = file.GetLength();
            if (length < 0 || position > static_cast<uint64_t>(length))
                Fail(ZUR_E_RANGE);
            if (file.Seek(static_cast<long>(position), SEEK_SET) != 0)
                Fail(ZUR_E_READ);
        }

        // Every collection is emptied before parsing, so a failing read keeps nothing from an
        // earlier one. Only dataInfo.reserved survives the reset below.
        digestAlgorithms.clear();
        crls.clear();
        signerInfos.clear();
        certificates.clear();
        encapContent.ObjId.Clear();
        encapContent.Parameters.Clear();
        // A signature without content must not keep describing an earlier one.
        DWORD reserved = dataInfo.reserved;
        dataInfo = ToSignStruct();
        dataInfo.reserved = reserved;
        m_contentPath.clear();

        ber::FileCursor in(file);
        Check(in.Status());
        base = in.Pos();
        const uint64_t fileEnd = in.Size();
        // The bound for an element's content is its exact end when the length is definite.
        // Otherwise it is the enclosing bound, because an indefinite end is known only by
        // measuring.
        auto endOf = [&](const ber::Header& h, uint64_t limit) {
            return h.indefinite ? limit : in.Pos() + h.length;
        };
        // The octets after a header that belong to its element: a definite content, or an
        // indefinite one with its end-of-contents octets.
        auto extentOf = [&](const ber::Header& h, uint64_t limit) {
            uint64_t length = h.length;
            if (h.indefinite) {
                Check(in.MeasureIndefinite(limit, length));
                length += ber::kEndOfContentsSize;
            }
            return length;
        };

        ber::Header h;
        // Each enclosing element (ContentInfo, its [0], the SignedData) must close right after
        // the signer infos: its end, or its end-of-contents octets.
        struct Enclosing {
            bool indefinite;
            uint64_t end;
        };
        // Holds the ContentInfo, its [0] and the SignedData, outermost first; they are closed
        // innermost first.
        std::vector<Enclosing> enclosing;
        // An indefinite element must be followed by the octets 00 00. A definite one must end
        // exactly at the current position.
        auto close = [&](const Enclosing& e) {
            if (e.indefinite) {
                ber::Header eoc;
                Check(in.ReadHeader(eoc, fileEnd));
                if (!eoc.IsEndOfContents())
                    Fail(ZUR_E_CORRUPT);
            } else if (in.Pos() != e.end) {
                Fail(ZUR_E_CORRUPT);
            }
        };

        Check(in.ReadHeader(h, fileEnd));
        if (h.tag != 16 || !h.constructed)
            Fail(ZUR_E_BADTAG);
        uint64_t limit = endOf(h, fileEnd);
        enclosing.push_back(Enclosing{h.indefinite, limit});

        Check(in.ReadHeader(h, limit));
        if (!h.Is(ASNT_CLASS_UNIVERSAL, false, 6))
            Fail(ZUR_E_BADTAG);
        std::vector<BYTE> bytes;
        Check(in.ReadContent(h.length, limit, bytes));
        std::string type;
        std::string own(reinterpret_cast<const char*>(contentType.pbData), contentType.cbData);
        // The type passes when its dotted text equals this object's contentType octets read as
        // text, or the alternative SignedData identifier.
        if (!ber::DecodeOid(bytes.data(), bytes.size(), type) || (type != own && type != sd::kSignedDataAltOid))
            Fail(ZUR_E_BADTAG);
        // A ContentInfo whose type is followed only by the end of the file carries no SignedData.
        if (in.Pos() >= fileEnd)
            Fail(ZUR_E_NO_CONTENT);

        Check(in.ReadHeader(h, limit));
        if (h.cls != ASNT_CLASS_CONTEXT || h.tag != 0 || !h.constructed)
            Fail(ZUR_E_BADTAG);
        limit = endOf(h, limit);
        enclosing.push_back(Enclosing{h.indefinite, limit});
        Check(in.ReadHeader(h, limit));
        if (!h.Is(ASNT_CLASS_UNIVERSAL, true, 16))
            Fail(ZUR_E_BADTAG);
        limit = endOf(h, limit);
        enclosing.push_back(Enclosing{h.indefinite, limit});

        Check(in.ReadHeader(h, limit));
        if (h.tag != 2 || h.constructed)
            Fail(ZUR_E_BADTAG);
        // Up to four octets are joined big-endian, so 02 01 03 gives 3.
        if (h.length > 4)
            Fail(ZUR_E_CORRUPT);
        Check(in.ReadContent(h.length, limit, bytes));
        DWORD v = 0;
        for (BYTE b : bytes)
            v = (v << 8) | b;
        version = v;

        Check(in.ReadHeader(h, limit));
        // The SET must have a definite length because it is read whole and split by SplitRun,
        // which needs its size.
        if (h.tag != 17 || !h.constructed || h.indefinite)
            Fail(ZUR_E_CORRUPT);
        Check(in.ReadContent(h.length, limit, bytes));
        std::vector<ber::Span> items;
        Check(ber::SplitRun(bytes.data(), bytes.size(), items));
        for (const ber::Span& s : items) {
            ASNAlgorithmIdentifier alg;
            int st = 0;
            alg.ReadData(bytes.data() + s.offset, static_cast<DWORD>(s.size), &st);
            Check(st);
            digestAlgorithms.push_back(alg);
        }

        Check(in.ReadHeader(h, limit));
        if (h.tag != 16 || !h.constructed)
            Fail(ZUR_E_BADTAG);
        const bool encapIndefinite = h.indefinite;
        // encapEnd is one past the whole EncapsulatedContentInfo, its 00 00 included when
        // indefinite, so every later step inside it is bounded by it.
        const uint64_t encapEnd = in.Pos() + extentOf(h, limit);
        Check(in.ReadHeader(h, encapEnd));
        if (!h.Is(ASNT_CLASS_UNIVERSAL, false, 6))
            Fail(ZUR_E_BADTAG);
        Check(in.ReadContent(h.length, encapEnd, bytes));
        std::string eContentType;
        if (!ber::DecodeOid(bytes.data(), bytes.size(), eContentType))
            Fail(ZUR_E_CORRUPT);

        if (in.Pos() < encapEnd) {
            Check(in.ReadHeader(h, encapEnd));
            // The [0] counts as absent when the next header is 00 00 or a definite element of zero
            // length. An empty OCTET STRING inside a [0] still makes it present.
            bool present = !h.IsEndOfContents() && (h.indefinite || h.length != 0);
            if (present) {
                if (h.cls != ASNT_CLASS_CONTEXT)
                    Fail(ZUR_E_BADTAG);
                const bool wrapIndefinite = h.indefinite;
                uint64_t wrapEnd = endOf(h, encapEnd);
                Check(in.ReadHeader(h, wrapEnd));
                if (h.cls != ASNT_CLASS_UNIVERSAL || h.tag != 4)
                    Fail(ZUR_E_BADTAG);
                // The described range starts after the OCTET STRING header. For a constructed
                // string it also holds the segment headers, which the Segmented flag marks, and
                // for an indefinite one it ends after its 00 00.
                uint64_t start = in.Pos();
                uint64_t length = extentOf(h, wrapEnd);
                // The wrapper holds the content alone, and the encapsulated content ends with
                // it: an element after the content would pass unsigned.
                Check(in.Seek(start + length));
                // After the wrapper closes, an indefinite EncapsulatedContentInfo still has its
                // own 00 00 to read. A definite one that is not yet at encapEnd fails in close.
                close(Enclosing{wrapIndefinite, wrapEnd});
                if (in.Pos() != encapEnd)
                    close(Enclosing{encapIndefinite, encapEnd});
                if (in.Pos() != encapEnd)
                    Fail(ZUR_E_CORRUPT);
                // An empty content is a content too: written again, it keeps its [0].
                m_contentPath = static_cast<const char*>(sourceFileName);
                dataInfo.flags = ToSignStruct::InFile | (h.constructed ? ToSignStruct::Segmented : 0);
                dataInfo.blockSize = 0x20000;
                // dataInfo.data points into m_contentPath's buffer, so m_contentPath must stay
                // unchanged while dataInfo is used.
                dataInfo.data = const_cast<char*>(m_contentPath.c_str());
                dataInfo.start = start;
                dataInfo.end = start + length;
            }
        }
        Check(in.Seek(encapEnd));
        encapContent.ObjId = eContentType.c_str();

        // Context-class elements before the signer infos come in any order. [0] certificates and
        // [1] CRLs are taken whole and other tags are skipped. The first element of another class
        // ends the loop.
        for (;;) {
            uint64_t at = in.Pos();
            Check(in.ReadHeader(h, limit));
            if (h.cls != ASNT_CLASS_CONTEXT) {
                if (h.Is(ASNT_CLASS_UNIVERSAL, true, 17)) {
                    if (h.indefinite)
                        Fail(ZUR_E_CORRUPT);
                    Check(in.ReadContent(h.length, limit, bytes));
                    items.clear();
                    Check(ber::SplitRun(bytes.data(), bytes.size(), items));
                    for (const ber::Span& s : items)
                        signerInfos.push_back(IdentObj(bytes.data() + s.offset, static_cast<DWORD>(s.size)));
                }
                // An element that is not a constructed SET ends the walk here without checking the
                // enclosing ends.
                consumed = in.Pos() - base;
                // The signer infos end the SignedData, and the SignedData its ContentInfo (the
                // closing octets are checked, not counted).
                if (!signerInfos.empty() || h.Is(ASNT_CLASS_UNIVERSAL, true, 17))
                    for (auto e = enclosing.rbegin(); e != enclosing.rend(); ++e)
                        close(*e);
                break;
            }
            uint64_t length = extentOf(h, limit);
            if (h.tag != 0 && h.tag != 1) {
                Check(in.Seek(in.Pos() + length));
                continue;
            }
            // The whole element in memory (its length was checked against the file), split
            // into its elements; an indefinite one ends at its end-of-contents octets.
            uint64_t whole = in.Pos() + length - at;
            Check(in.Seek(at));
            Check(in.ReadContent(whole, limit, bytes));
            items.clear();
            Check(ber::SplitElement(bytes.data(), bytes.size(), items));
            std::list<IdentObj>& list = h.tag == 0 ? certificates : crls;
            // A repeated [0] or [1] replaces the earlier list instead of extending it.
            list.clear();
            for (const ber::Span& s : items)
                list.push_back(IdentObj(bytes.data() + s.offset, static_cast<DWORD>(s.size)));
        }
    } catch (const Failure& f) {
        status = f.status;
    } catch (const XZURStatus& x) {
        // An XZURStatus that carries status 0 still counts as a read failure.
        status = x.GetStatus() != 0 ? x.GetStatus() : ZUR_E_READ;
    }
    if (status != 0) {
        DWORD code = ZUR::StatusToWin32(status);
        if (error != nullptr)
            *error = static_cast<int>(code);
        else
            SetLastError(code);
        return 0;
    }
    return consumed;
}

}  // namespace tarnic
