// What the ZIP tests share (zip_test.cpp, zippeers_test.cpp): the fixture maker and python3's
// zipfile as the peer (support/zipfixtures.py), unpacking as the tasks unpack, file trees.
#pragma once

#include <ostrel/testkit.h>

#include <QDirIterator>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <string>
#include <vector>

#include "zip/zipreader.h"

namespace ostreltest {

// The command that runs the peer and fixture maker (the system's python3 when there is one: it
// starts fastest).
inline std::string Python() {
    static const std::string command = std::string(Exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ") +
                                       Quote(SourceFile(__FILE__).substr(0, SourceFile(__FILE__).rfind('/')) +
                                             "/support/zipfixtures.py");
    return command;
}

struct Fixture {
    std::string kind, out, arg;
};

// Makes archives by python3's zipfile (kinds: see make() in the helper).
inline void MakeFixtures(const std::vector<Fixture>& fixtures) {
    std::string command = Python() + " make";
    for (const Fixture& f : fixtures) command += " " + Quote(f.kind) + " " + Quote(f.out) + " " + Quote(f.arg);
    std::string output;
    ASSERT_EQ(0, Shell(command, &output)) << output;
}
inline void MakeFixture(const std::string& kind, const std::string& out) { MakeFixtures({Fixture{kind, out, ""}}); }

inline std::string Sha256(const std::string& path) { return Capture("sha256sum " + Quote(path) + " | cut -c1-64"); }
inline std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Every file and folder below `root`, relative to it, sorted.
inline std::vector<std::string> Tree(const std::string& root) {
    std::vector<std::string> names;
    QDirIterator it(QString::fromStdString(root), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) names.push_back(it.next().mid(static_cast<int>(root.size()) + 1).toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Unpacks as the tasks do; *error: the failure's text, naming the archive by its path.
inline QStringList Unzip(const std::string& archive, const std::string& folder, bool* ok, QString* error,
                         UnzipFailure* failure = nullptr) {
    QStringList files;
    UnzipFailure failed;
    *ok = ostrel::tasks::UnzipArchiveToFolder(QString::fromStdString(archive), QString::fromStdString(folder), files,
                                              &failed);
    *error = failed.Text(QString::fromStdString(archive));
    if (failure != nullptr) *failure = failed;
    return files;
}

}  // namespace ostreltest
