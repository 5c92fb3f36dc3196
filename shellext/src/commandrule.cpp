#include "commandrule.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal.h"
#include "ostrel/shellcontract.h"
#include "win32/codepage.h"
#include "zurkit/file.h"

namespace ostrel::shellext {

const char kEncryptedType[] = "application/x-ostrel-encrypted";
const char kSignatureType[] = "application/x-ostrel-signature";
const char kDetachedType[] = "application/x-ostrel-signature-detached";

namespace {

bool IsCommand(UINT offset, const char* switchText) {
    const char* own = contract::SwitchOf(offset);
    return own != nullptr && std::strcmp(own, switchText) == 0;
}

// A local file header or the end record of an archive without entries.
bool StartsAsZip(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    char head[4] = {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, sizeof head) == 4;
    ::close(fd);
    return read && (std::memcmp(head, "PK\x03\x04", 4) == 0 || std::memcmp(head, "PK\x05\x06", 4) == 0);
}

// A file of each content type the desktop gives, as the rule sees it.
struct TypeSample {
    const char* type;
    FileFacts facts;
};

FileFacts Sample(bool empty, tarnic::CmsFileType kind, bool zip) {
    FileFacts f;
    f.exists = true;
    f.empty = empty;
    f.kind = kind;
    f.zipName = f.zipContent = zip;
    return f;
}

const char kAllFiles[] = "all/allfiles";

// The text of a name as a file manager that lost its stray bytes shows it: each run of U+FFFD
// made one, however many bytes or broken characters it stood for.
std::wstring Likeness(std::wstring text) {
    const auto twice = [](wchar_t a, wchar_t b) { return a == 0xFFFD && b == 0xFFFD; };
    text.erase(std::unique(text.begin(), text.end(), twice), text.end());
    return text;
}

// A name's text in the thread's code page, U+FFFD for what is no character there.
std::wstring NameText(const std::string& name) {
    const int length = static_cast<int>(name.size());
    const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, name.data(), length, nullptr, 0);
    std::wstring text(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_THREAD_ACP, 0, name.data(), length, &text[0], n);
    return text;
}

// Whether a name's bytes come back from its text (NameText).
bool IsWholeText(const std::wstring& text, const std::string& name) {
    std::string back;
    return detail::NarrowPath(text, &back) && back == name;
}

// Whether the command fits the file for what it is, its name aside.
Unfit FileFit(UINT offset, const FileFacts& f) {
    if (IsCommand(offset, contract::kSwitchSettings)) return Unfit::Fits;
    if (!f.exists) return Unfit::Missing;
    if (f.folder) return Unfit::Folder;
    if (f.special) return Unfit::NotRegular;
    if (f.empty) return Unfit::Empty;
    if (IsCommand(offset, contract::kSwitchDecrypt))
        return f.kind == tarnic::CmsEnveloped ? Unfit::Fits : Unfit::NotEncrypted;
    if (IsCommand(offset, contract::kSwitchExtract)) {
        if (f.zipName || f.kind == tarnic::CmsEnveloped || f.kind == tarnic::CmsSignedAttached) return Unfit::Fits;
        if (f.kind == tarnic::CmsSignedDetached) return Unfit::DetachedSignature;
        return f.zipContent ? Unfit::ZipWithoutName : Unfit::NothingToExtract;
    }
    return Unfit::Fits;
}

// The bytes of a name handed over with its stray bytes as lone surrogates (U+DC80 to U+DCFF) and
// the rest as text of the code page; false when some text is no text of the code page (or a
// surrogate stands for no byte), so that no other file is ever looked at.
bool HandedBytes(const std::wstring& path, std::string* bytes) {
    bytes->clear();
    const auto stray = [](wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; };
    for (size_t at = 0; at < path.size();) {
        if (stray(path[at])) {
            *bytes += static_cast<char>(path[at] - 0xDC00);
            ++at;
            continue;
        }
        size_t end = at;
        while (end < path.size() && !stray(path[end])) ++end;
        std::string run;
        if (!detail::NarrowPath(path.substr(at, end - at), &run)) return false;
        *bytes += run;
        at = end;
    }
    return true;
}

const TypeSample kTypeSamples[] = {
    {kAllFiles, Sample(false, tarnic::CmsUnknown, false)},
    {"application/x-zerosize", Sample(true, tarnic::CmsUnknown, false)},
    {kEncryptedType, Sample(false, tarnic::CmsEnveloped, false)},
    {kSignatureType, Sample(false, tarnic::CmsSignedAttached, false)},
    {kDetachedType, Sample(false, tarnic::CmsSignedDetached, false)},
    {"application/zip", Sample(false, tarnic::CmsUnknown, true)},
};

}  // namespace

FileFacts::Name ClassifyName(const std::wstring& path, std::string* narrow) {
    if (path.find_first_of(L"\r\n") != std::wstring::npos) return FileFacts::Name::LineBreak;
    if (!detail::NarrowPath(path, narrow)) return FileFacts::Name::NotText;
    if (narrow->size() >= PATH_MAX) return FileFacts::Name::TooLong;
    return FileFacts::Name::Carried;
}

std::vector<std::string> LikenessesOf(const std::wstring& path) {
    std::vector<std::string> alike;
    std::string before;  // the bytes of path before the name looked at, its "/" included
    for (size_t at = 0; at <= path.size();) {
        size_t end = path.find(L'/', at);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring part = path.substr(at, end - at);
        if (part.find(wchar_t{0xFFFD}) != std::wstring::npos) {
            std::vector<std::string> found;
            const std::string folder = before.empty()       ? "."
                                       : before.size() == 1 ? before
                                                            : before.substr(0, before.size() - 1);
            if (DIR* dir = ::opendir(folder.c_str())) {
                const std::wstring wanted = Likeness(part);
                while (const dirent* entry = ::readdir(dir)) {
                    // Only a name that reads alike is turned back into bytes.
                    const std::wstring text = NameText(entry->d_name);
                    if (Likeness(text) == wanted && !IsWholeText(text, entry->d_name))
                        found.push_back(before + entry->d_name);
                }
                ::closedir(dir);
            }
            std::sort(found.begin(), found.end());
            alike.insert(alike.end(), found.begin(), found.end());
        }
        std::string name;
        if (!detail::NarrowPath(part, &name)) break;
        before += name + "/";
        at = end + 1;
    }
    return alike;
}

FileFacts ExamineFile(const std::wstring& path) {
    FileFacts f;
    std::string narrow;
    f.name = ClassifyName(path, &narrow);
    // A name that is no text of the code page, or that holds a line break: the file of its very
    // bytes, where the stray ones are kept apart; the rule refuses the name all the same, and the
    // popup greys by the rest.
    const bool refusedName = f.name == FileFacts::Name::NotText || f.name == FileFacts::Name::LineBreak;
    if (refusedName && !HandedBytes(path, &narrow)) return f;
    if ((f.name != FileFacts::Name::Carried && !refusedName) || narrow.empty()) return f;
    f.replacement = path.find(wchar_t{0xFFFD}) != std::wstring::npos;
    if (f.replacement && f.name == FileFacts::Name::Carried) f.alike = LikenessesOf(path);
    struct stat st;  // st_size is 64-bit: a file of 4 GiB is not empty
    static_assert(sizeof(st.st_size) == 8, "64-bit file sizes");
    if (::stat(narrow.c_str(), &st) != 0) return f;
    f.exists = true;
    f.folder = S_ISDIR(st.st_mode);
    // A pipe or a device is never opened, and nothing is read of a file of /proc or /sys, whose
    // size says nothing of what reading it gives.
    f.special = !f.folder && !ZUR::IsOrdinaryFile(narrow.c_str());
    f.empty = !f.folder && !f.special && st.st_size == 0;
    if (f.folder || f.special || f.empty) return f;
    const std::string zip = contract::kZipExtension;
    f.zipName = narrow.size() > zip.size() && narrow.compare(narrow.size() - zip.size(), zip.size(), zip) == 0;
    f.kind = tarnic::GetFileTypeByContent(narrow.c_str());
    if (f.kind == tarnic::CmsUnknown && !f.zipName) f.zipContent = StartsAsZip(narrow);
    return f;
}

Unfit CommandFit(UINT offset, const FileFacts& f) {
    if (IsCommand(offset, contract::kSwitchSettings)) return Unfit::Fits;
    switch (f.name) {
    case FileFacts::Name::LineBreak: return Unfit::NameLineBreak;
    case FileFacts::Name::NotText: return Unfit::NameNotText;
    case FileFacts::Name::TooLong: return Unfit::NameTooLong;
    case FileFacts::Name::Carried: break;
    }
    if (!f.exists) return f.replacement ? Unfit::NameLost : Unfit::Missing;
    if (!f.alike.empty()) return Unfit::ReadsAlike;
    return FileFit(offset, f);
}

bool GreyedInPopup(UINT offset, const FileFacts& facts) {
    const Unfit reason = CommandFit(offset, facts);
    if (reason == Unfit::Fits) return false;
    const bool nameNotValid = reason == Unfit::NameLineBreak || reason == Unfit::NameNotText ||
                              reason == Unfit::NameLost || reason == Unfit::ReadsAlike;
    return !nameNotValid || FileFit(offset, facts) != Unfit::Fits;
}

UINT UnfitStringId(Unfit reason, bool namesKnown) {
    switch (reason) {
    case Unfit::Fits: return 0;
    case Unfit::NameLineBreak: return 125;
    case Unfit::NameNotText: return 126;
    case Unfit::NameTooLong: return 127;
    case Unfit::Missing: return 128;
    case Unfit::Folder: return 129;
    case Unfit::NotRegular: return 154;
    case Unfit::Empty: return 130;
    case Unfit::NotEncrypted: return 131;
    case Unfit::DetachedSignature: return 132;
    case Unfit::ZipWithoutName: return 133;
    case Unfit::NothingToExtract: return 134;
    case Unfit::NameLost: return namesKnown ? 146 : 145;
    case Unfit::ReadsAlike: return 147;
    }
    return 0;
}

OfferedTypes TypesOfferedFor(UINT offset) {
    OfferedTypes offered;
    const bool anyFile = CommandFit(offset, kTypeSamples[0].facts) == Unfit::Fits;
    if (anyFile) offered.types.push_back(kAllFiles);
    for (const TypeSample& s : kTypeSamples) {
        if (s.type == kAllFiles) continue;
        const bool fits = CommandFit(offset, s.facts) == Unfit::Fits;
        if (anyFile && !fits) offered.excluded.push_back(s.type);
        if (!anyFile && fits) offered.types.push_back(s.type);
    }
    return offered;
}

}  // namespace ostrel::shellext
