// What the archive writer and reader share: the texts of their failures (translated in the
// context "QObject"), the format's record signatures and little-endian numbers, the most entries
// an archive holds, paths, file sizes, reads and writes at an offset, and code-page conversions.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace ostrel {
namespace zip {

enum class ZipFault {
    None,            // nothing failed (no text)
    NotOpen,         // no archive is open
    NotZip,          // %1 archive path
    CreateArchive,   // %1 archive path
    WriteArchive,    // %1 archive path
    ReadFile,        // %1 file path
    FileChanged,     // %1 file path
    OutsideRoot,     // %1 file path
    EntryName,       // %1 entry name
    NoEntry,         // %1 entry index
    TooManyEntries,  // %1 archive path, %2 the limit
    TooManyFiles,    // %1 the limit
    Overlap,         // %1 archive path
    EntryBomb,       // %1 entry name
    Unsupported,     // %1 entry name, %2 the compression method (UnreadScheme)
    Encrypted,       // %1 entry name, %2 the encryption (UnreadScheme)
    Crc,             // %1 entry name
    Damaged,         // %1 entry name
    NoSpace,         // %1 archive path
    ReadArchive,     // %1 archive path
    CreateFolder,    // %1 folder path
    WriteFile,       // %1 file path
    UnpackEntry,     // %1 entry name, %2 archive path
    NotRegular,      // %1 file path
    Backslash,       // %1 file path
    SameName,        // %1, %2 entry names
    FolderWithData,  // %1 entry name
    NotAFile,        // %1 entry name: a link or a volume label
    FileAndFolder,   // %1 the file's entry name, %2 the entry that takes it for a folder
    NameCharset,     // %1 entry name (escaped bytes)
    StrayBytes,      // %1 archive path: bytes that belong to no record
    BytesAfterEnd,   // %1 archive path
    ExtraField,      // %1 entry name, %2 the field's kind ("0x" and four hex digits)
    VersionSuffix,   // %1 entry name
    BackslashParts,  // %1 entry name: backslashes that unzip alone takes for separators
    OneName,         // %1, %2 entry names that some reading writes as one name (zip/zipreadings.h)
    NameField,       // %1 entry name: names that readers read apart (its headers, a Unicode Path field)
};

// The records of the format, by their signatures, and their fixed sizes.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
// The ZIP64 end record without extensible data, and what its size field then says (the bytes
// after that field).
constexpr std::size_t kEnd64Size = 56;
constexpr std::uint64_t kEnd64Rest = kEnd64Size - 12;

// The general-purpose flags the reader and the writer look at.
constexpr std::uint16_t kEncryptedFlag = 0x1;
constexpr std::uint16_t kPatchedFlag = 0x20;           // patched data
constexpr std::uint16_t kStrongEncryptionFlag = 0x40;  // PKWARE's strong encryption
constexpr std::uint16_t kDescriptorFlag = 0x8;  // checksum and sizes follow the data
constexpr std::uint16_t kUtf8Flag = 0x800;

// The compression methods the reader unpacks and the writer writes.
constexpr std::uint16_t kStoredMethod = 0, kDeflatedMethod = 8;

// Archives are read, and entries inflated, in blocks of this size.
constexpr std::size_t kReadBlock = 64 * 1024;

// Little-endian numbers of `bytes` bytes, as the format stores them.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes);
std::uint64_t LittleEndian(const unsigned char* at, int bytes);

// The most entries an archive holds: the writer adds no more, and the reader refuses an archive
// that declares or holds more. It bounds the number of entries whose records the reader keeps
// in memory: for each its fixed fields (about a hundred bytes), its name (up to 65,535 bytes)
// and its comment up to the length the reader asks for. The names together are at most the size
// of the central directory they stand in, so what the reader keeps grows with the central
// directory, never with the entries' data.
constexpr unsigned long kMaxEntries = 1000000;

QString FaultText(ZipFault fault, const QString& arg1 = QString(), const QString& arg2 = QString());

// 8-bit texts of the local code page.
QString Local(const std::string& text);
bool IsAscii(const std::string& text);

// Entry names as paths: one rule for every reader of them (the layout check, its check of the
// peers' names, the unpacking). Names are separated by '/', as the format says; a backslash is a
// character of a name, as it is to both peers but for unzip's reading of MS-DOS names (UnzipName),
// whose other parts the layout check refuses.
// Whether an entry is a folder: a name that ends with '/'.
bool IsFolderName(const std::string& name);
// The names an entry name is made of. False for a name that is not made of names: empty, absolute
// ('/' first, or a drive as "C:"), with a "." or ".." part, or with an empty part between two
// '/'; one '/' may end a folder's name.
bool NameParts(const std::string& name, std::vector<std::string>& parts);
// The name of the file an entry unpacks to flat: its last part; empty for a name that NameParts
// refuses.
std::string FlatName(const std::string& name);
// The part after the last '/'. A backslash is a character of a name here, no separator.
std::string LastComponent(const std::string& path);
// The folder part of a path, with its trailing '/'; empty when there is none.
std::string FolderOf(const std::string& path);
// The parts of a relative path between any of the separators ('/' as the format has it), "." and
// empty parts dropped; false for a ".." part or when nothing is left.
bool PathParts(const std::string& path, std::vector<std::string>& parts, const char* separators = "/");
// Parts joined with '/'.
std::string JoinParts(const std::vector<std::string>& parts);
// The absolute form of a path (GetFullPathNameA, at most MAX_PATH - 1 characters).
bool FullPath(const char* path, std::string& full);
// The size of an existing file.
bool FileSize(const std::string& path, ULONGLONG& size);
// Reads `size` bytes at `offset` of an open file; false when the file ends before (error 0) or a
// read fails (error: its errno value).
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size, int& error);
// Writes all of `size` bytes at `offset` of an open file; false with errno set.
bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size);
// A zero-terminated text from one code page into another; characters the target page lacks
// become '?'.
bool Recode(const char* text, UINT from, UINT to, std::string& out);

// How an entry name is stored. A name that the OEM code page (866) holds whole stays in it; a
// name it cannot hold is stored in UTF-8 under the entry's UTF-8 flag (general-purpose bit 11),
// never with '?' in place of its characters. Beside every non-ASCII name stands the Info-ZIP
// Unicode Path extra field, for the readers that take names in another code page: unzip reads
// the names of an archive made on MS-DOS (as minizip marks ours) through an OEM table of its
// own, even under bit 11, unless the field is there.
struct StoredName {
    std::string bytes;  // the header's name field
    bool utf8 = false;  // bit 11
    std::string extra;  // the extra field to put in the local and the central header, or empty
};
// False for a name that is no valid text of the local code page.
bool StoreName(const std::string& localName, StoredName& stored);

// What keeps the reader from unpacking an entry, by its name: its encryption ("ZipCrypto", "AES",
// "PKWARE Strong Encryption"; *encrypted then true) or its compression method ("LZMA", "BZip2",
// "PPMd"..., or the method's number), patched data among them; empty for an entry it unpacks
// (stored or deflated, not encrypted). aesField: the entry holds an AES extra field.
std::string UnreadScheme(std::uint16_t method, std::uint16_t flags, bool aesField, bool* encrypted);

// The "version made by" of the entries our writer makes: MS-DOS (host 0), as minizip writes it.
constexpr std::uint16_t kVersionMadeBy = 0;

// Whether unzip reads the names of entries made by this host through its OEM table: MS-DOS (FAT,
// host 0) and OS/2 (HPFS, host 6) always, Windows NT (NTFS, host 11) when the version made by is
// 5.0. Every other host stores the bytes of its own system's names.
bool OemHost(std::uint16_t versionMadeBy);
// The character of a byte in code page 437, as python3's zipfile reads a name without bit 11.
char32_t Cp437Character(unsigned char byte);
// The byte that unzip writes for a byte of a name it reads in its OEM table (a character of
// ISO 8859-1); 0 where it leaves the byte out.
unsigned char UnzipOemByte(unsigned char byte);
// Whether unzip puts an entry's name through its OEM table: the names of an OemHost, but for those
// of MS-DOS entries of the versions 2.5, 2.6 and 4.0 whose external attributes hold a Unix mode,
// which it keeps as bytes (taking them for names written on Unix).
bool UnzipReadsOem(std::uint16_t versionMadeBy, std::uint32_t externalAttributes);

// The Unicode Path fields of an entry's header: none, only fields that unzip passes by (of a
// checksum that is not the header name's, a stale field, or of another version), or one that
// names the entry.
enum class UnicodeField { None, PassedBy, Names };

enum class NameReading {
    Text,       // the name as text of the local code page
    Unusable,   // empty, or with a zero byte or another control character, which readers drop or
                // stop at
    NoCharset,  // no text in the code page its host stands for, nor in UTF-8
    Ambiguous,  // a Unicode Path field that names the entry otherwise than its header
};
// The name of an entry as its header gives it: UTF-8 under bit 11; otherwise code page 866 for
// an OemHost; for another version of NTFS (whose writers store the system's code page or UTF-8)
// UTF-8 where the bytes are UTF-8 and code page 866 where they are not; the bytes as they are (the
// local code page) for every other host.
// A Unicode Path field (version 1) whose CRC-32 is that of the header's name is what unzip takes in
// its place, and python3's zipfile ignores it. It names the entry where it gives the header's name,
// and where the header's code page is only a guess (no bit 11) and the field's name has the
// header's form: the same ASCII characters in the same places, a run of other characters wherever
// the header holds a run of bytes above 0x7F (a name of another code page, as "caf\x82.txt" of
// code page 850 for "café.txt"); the two peers then write the same names but for the characters
// of those runs. Any other field's name, or one that is no UTF-8 or holds a control character,
// makes a name of text Ambiguous; a header's name that is Unusable or NoCharset stays so (a
// reader that passes the field by meets it as it is).
// *field: what Unicode Path fields there are; *fieldName: the name (UTF-8, as stored) of the one
// that names the entry, where there is one. In the local code page; `localName` holds the bytes
// where the reading is neither Text nor Ambiguous.
NameReading ReadStoredName(const std::string& bytes, bool utf8, std::uint16_t versionMadeBy, const unsigned char* extra,
                           std::size_t extraSize, std::string& localName, UnicodeField* field = nullptr,
                           std::string* fieldName = nullptr);

// The names that python3's zipfile and unzip give an entry whose header holds `bytes` (with the
// Unicode Path fields `field`, and the name `fieldName` of the one that names the entry, as
// ReadStoredName finds them), as byte strings of their
// own: what each of them would write, as they were seen to write them (the names test,
// product/tests/zipnames_test.cpp, holds this against both of them for every byte in every place of
// a name, and over every version of the hosts that made it). python3's zipfile takes a name without
// bit 11 in code page 437. unzip takes the Unicode Path field that names the entry where bit 11 is
// not set (under bit 11 a field of any kind makes it keep the header's bytes); puts the names
// it reads in its OEM table (UnzipReadsOem) through that table (under bit 11 too, unless the header
// holds a Unicode Path field of any kind); leaves out control characters, and 0xFF from the names
// it keeps as bytes; takes a backslash of an MS-DOS entry's name, whichever way it came, for '/'
// where the name holds no '/'. What unzip does to a name beyond that is refused by the reader
// rather than modelled: see UnzipDropsVersion. These are the exact names; whether two entries may
// come to one name is judged by every reading at once (zip/zipreadings.h), these among them.
std::string PythonName(const std::string& bytes, bool utf8);
std::string UnzipName(const std::string& bytes, std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                      bool utf8, UnicodeField field, const std::string& fieldName);
// Whether unzip reads the name of an entry's local header otherwise than its central record's and
// says so (ending with status 1): a name with bytes above 0x7F of an MS-DOS entry of the versions
// 2.5, 2.6 or 4.0 without a Unix mode in its attributes, whose central name it puts through its OEM
// table (where UnzipName does so) and whose local one it keeps as bytes.
bool UnzipReadsHeadersApart(const std::string& bytes, std::uint16_t versionMadeBy, std::uint32_t externalAttributes,
                            bool utf8, UnicodeField field);
// Whether unzip, which writes VMS names as Unix ones unless it is told otherwise, leaves a version
// out of the file an entry of its name `unzipName` unpacks to: a last part that ends with ';' and
// digits or none ("doc.txt;1", "doc.txt;" become "doc.txt").
bool UnzipDropsVersion(const std::string& unzipName);

}  // namespace zip
}  // namespace ostrel
