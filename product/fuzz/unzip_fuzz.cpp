// ZIP archives: any bytes are unpacked as the tasks unpack an archive (UnzipArchiveToFolder, flat)
// into a fresh folder deep in a sandbox, and entry by entry with their folders (CUnzipper); nothing
// may be written outside the target folder. Afterwards the sandbox holds the target alone: after a
// flat unpacking only the listed files, each a regular file directly in it (nothing at all after
// a failure, which says what failed); after the unpacking entry by entry only folders and regular
// files below it. No staging folder or new file is left behind.
#include "zip/zipreader.h"

#include <ostrel/fuzzkit.h>

#include <QString>
#include <QStringList>

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

// Every file and folder below root, relative to it, with whether it is a folder; links and
// anything else are reported as such (and fail the checks).
struct Found {
    std::string path;
    bool folder;
    bool regular;
};

std::vector<Found>& Listing() {
    static std::vector<Found> listing;
    return listing;
}
std::string& ListingRoot() {
    static std::string root;
    return root;
}

int Note(const char* path, const struct stat* info, int type, struct FTW*) {
    const std::string p = path;
    if (p.size() <= ListingRoot().size()) return 0;
    Listing().push_back(Found{p.substr(ListingRoot().size() + 1), type == FTW_D || type == FTW_DP,
                              type == FTW_F && S_ISREG(info->st_mode)});
    return 0;
}

std::vector<Found> Tree(const std::string& root) {
    Listing().clear();
    ListingRoot() = root;
    ::nftw(root.c_str(), Note, 16, FTW_PHYS);
    return Listing();
}

// A fresh sandbox with the folders that lead to the target.
std::string FreshSandbox() {
    const std::string sandbox = Scratch("sandbox");
    ::nftw(sandbox.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    Check(::mkdir(sandbox.c_str(), 0700) == 0 && ::mkdir((sandbox + "/a").c_str(), 0700) == 0 &&
          ::mkdir((sandbox + "/a/b").c_str(), 0700) == 0);
    return sandbox;
}

const std::set<std::string> kLeading = {"a", "a/b", "a/b/out"};

void Flat(const std::string& archive) {
    const std::string sandbox = FreshSandbox();
    const std::string target = sandbox + "/a/b/out";
    QStringList files;
    UnzipFailure failure;
    const bool ok =
        ostrel::tasks::UnzipArchiveToFolder(QString::fromStdString(archive), QString::fromStdString(target), files,
                                            &failure);
    Check(ok == (failure.fault == ostrel::zip::ZipFault::None));
    if (!ok) Check(!failure.Text(QStringLiteral("archive.zip")).isEmpty());
    std::set<std::string> listed;
    for (const QString& file : files) {
        const std::string path = file.toLocal8Bit().toStdString();
        Check(path.compare(0, target.size() + 1, target + "/") == 0);
        const std::string name = path.substr(target.size() + 1);
        Check(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..");
        Check(listed.insert(name).second);
    }
    size_t unpacked = 0;
    for (const Found& found : Tree(sandbox)) {
        if (kLeading.count(found.path) != 0) {
            Check(found.folder);
            continue;
        }
        Check(found.path.compare(0, 8, "a/b/out/") == 0 && found.regular);
        Check(listed.count(found.path.substr(8)) != 0);
        ++unpacked;
    }
    Check(unpacked == listed.size());
    Check(ok || unpacked == 0);
}

void EntryByEntry(const std::string& archive) {
    const std::string sandbox = FreshSandbox();
    const std::string target = sandbox + "/a/b/out";
    CUnzipper unzipper(archive.c_str());
    const int count = std::min(unzipper.GetEntryCount(), 64);
    for (int i = 0; i < count; ++i) {
        ZipEntryInfo info;
        unzipper.GetEntryInfo(i, info);
        unzipper.ExtractEntry(i, target.c_str(), false);
    }
    for (const Found& found : Tree(sandbox)) {
        if (kLeading.count(found.path) != 0) continue;
        Check(found.path.compare(0, 8, "a/b/out/") == 0 && (found.folder || found.regular));
        // No new file of the replacing kind is left: every file has taken its name.
        const std::string name = found.path.substr(found.path.rfind('/') + 1);
        Check(name.compare(0, 8, ".ostrel-") != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string archive = Scratch("input.zip");
    SaveBytes(archive, data, size);
    Flat(archive);
    EntryByEntry(archive);
    return 0;
}
