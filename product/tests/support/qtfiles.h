// Whole files for the widget and task tests, through QFile.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtTest>

namespace ostreltest {

// Writes bytes as the whole file at path (a failed test when it cannot).
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The whole file at path, or "<missing>" when it cannot be read.
inline QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The program log as this test program wrote it: every log file of its work folder, oldest first.
inline QString LogText() {
    const QDir logs(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Dalvoren/Orvix Ostrel/log"));
    QString text;
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name))
        text += QString::fromUtf8(ReadBytes(logs.filePath(name)));
    return text;
}

}  // namespace ostreltest
