// A private work folder for each test program: $XDG_DATA_HOME points at a new temporary folder
// before anything of the program asks for its work folder, and the test program's own
// settings file beside it is removed, so every test starts from the defaults; and the text of
// the log the program writes there.
//
// Include it in one source file of a test program; it acts at static initialisation.
#pragma once

#include <ostrel/testkit.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace ostreltest {

// The temporary data folder of this test program (the parent of "Dalvoren/Orvix Ostrel"),
// removed with everything in it once the program has ended: after the log's last record and
// whatever else the program writes there while it shuts down.
inline const std::string& TestDataHome() {
    static const std::string folder = [] {
        const char* tmp = ::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ostrel-data.XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            return std::string();
        if (!RemoveTreeAfterExit(pattern))
            ::fprintf(stderr, "cannot arrange the removal of %s at the end of the program\n", pattern.c_str());
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        return pattern;
    }();
    return folder;
}

// The work folder of this test program.
inline std::string TestWorkFolder() {
    return TestDataHome() + "/Dalvoren/Orvix Ostrel";
}

// The program log as this test program wrote it: every log file of its work folder, oldest first.
inline QString LogText() {
    const QDir logs(QString::fromStdString(TestWorkFolder()) + QStringLiteral("/log"));
    QString text;
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
}

namespace detail {
inline const bool kDataHomeMade = !TestDataHome().empty();
}  // namespace detail

}  // namespace ostreltest
