// Every name a reader may write for an archive's entries, and whether two entries come to one name
// by any of them.
//
// The reader checks the names an archive's entries take with us and, exactly, with unzip and
// python3's zipfile (zip/zipcommon.h: ReadStoredName, UnzipName, PythonName). Those are models, and
// a model of a reader's naming keeps missing the next branch of it (a version byte, an attribute,
// a field that switches its reading). So whether two entries may be written as one name is not
// judged by the models alone but by every reading of each entry at once, whichever branch a reader
// takes:
// - its header's bytes as they are, as UTF-8, and through each code page readers use for a name
//   not marked UTF-8 (437, 850, 866, 1252 and ISO 8859-1, and unzip's own OEM table), each with and
//   without the bytes readers leave out (control characters, 0xFF, and what unzip's table drops);
// - the names of its Unicode Path fields, whatever their version or checksum, and the names known
//   for it besides (ours, and the peers' as the models give them);
// - each of those with '/' alone between folders, and with a backslash as a separator too; with
//   empty, "." and ".." parts and a drive letter left out, as the readers that sanitize names
//   leave them out; with and without a VMS version (";" and digits) at the end of a file's name, and
//   with and without the dots and blanks that Windows drops from the end of each part;
// - each folded for case and put in one Unicode normalization form (NFC), as the file systems of
//   Windows and macOS, where these archives are often opened, take names that differ only so for one.
// Two entries meet where a file's path of one is a file's path of the other, or a folder on the way
// of the other (or the other, a folder entry). And since we unpack flat, where the file name ours
// writes for one (the part after its last '/') is the file name ours writes for the other, folded
// for case and without the dots and blanks that Windows drops, as a folder of a file system that
// takes them for one name (a memory stick's FAT) would hold them. The exact readings stay what the
// check and the extraction write; only the refusal takes the union.
//
// Memory: two 64-bit hashes of two kinds of each key (ours's file name, a reading's path, each
// folder on its way), never the keys themselves: two keys are one where both hashes agree, which
// 128 bits make never happen by chance. An entry of an ASCII name without backslash, ';' or a
// trailing dot or blank has one reading; one of other characters some ten, which cost a reading
// of the directory about three times the time it takes without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrel {
namespace zip {

class NameReadings {
public:
    // Adds entry `index` (entries are added once each, in any order): its header's name bytes, its
    // extra field (for the names of its Unicode Path fields; null for none), the name ours gives it
    // (null for none) and the other names known for it (the peers'), each in the bytes a reader
    // writes.
    void Add(std::size_t index, const std::string& bytes, const unsigned char* extra, std::size_t extraSize,
             const std::string* ours, const std::vector<const std::string*>& names);

    // Whether two entries come to one name by some reading: true with the two entries (the lower
    // number first). Two files that the caller's own reading unpacks to one file, as
    // `sameFile(a, b)` says (an equivalence among files, never true of a folder), are left to the
    // caller (the unpacking refuses them itself, naming both) as far as files go.
    bool Meet(const std::function<bool(std::size_t, std::size_t)>& sameFile, std::size_t& first,
              std::size_t& second);

    // The readings of one name as paths ('/' between parts; a folder's ends with '/'), folded: what
    // Add looks at besides ours's file name, for the tests.
    static std::vector<std::string> Readings(const std::string& bytes, const unsigned char* extra,
                                             std::size_t extraSize, const std::vector<const std::string*>& names);

private:
    enum Kind : std::uint8_t { OursName, FilePath, Folder };
    struct Key {
        std::uint64_t hash1, hash2;
        std::uint32_t entry;
        Kind kind;
    };
    std::vector<Key> m_keys;
};

}  // namespace zip
}  // namespace ostrel
