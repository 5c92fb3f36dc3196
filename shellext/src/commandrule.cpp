#include "commandrule.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "internal.h"
#include "ostrel/shellcontract.h"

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

FileFacts ExamineFile(const std::wstring& path) {
    FileFacts f;
    std::string narrow;
    f.name = ClassifyName(path, &narrow);
    if (f.name != FileFacts::Name::Carried || narrow.empty()) return f;
    struct stat st;  // st_size is 64-bit: a file of 4 GiB is not empty
    static_assert(sizeof(st.st_size) == 8, "64-bit file sizes");
    if (::stat(narrow.c_str(), &st) != 0) return f;
    f.exists = true;
    f.folder = S_ISDIR(st.st_mode);
    f.empty = !f.folder && st.st_size == 0;
    if (f.folder || f.empty) return f;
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
    if (!f.exists) return Unfit::Missing;
    if (f.folder) return Unfit::Folder;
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

UINT UnfitStringId(Unfit reason) {
    switch (reason) {
    case Unfit::Fits: return 0;
    case Unfit::NameLineBreak: return 125;
    case Unfit::NameNotText: return 126;
    case Unfit::NameTooLong: return 127;
    case Unfit::Missing: return 128;
    case Unfit::Folder: return 129;
    case Unfit::Empty: return 130;
    case Unfit::NotEncrypted: return 131;
    case Unfit::DetachedSignature: return 132;
    case Unfit::ZipWithoutName: return 133;
    case Unfit::NothingToExtract: return 134;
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
