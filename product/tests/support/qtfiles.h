// Whole files for the widget and task tests, through QFile (the program's log: LogText of
// support/workfolder.h).
#pragma once

#include <QByteArray>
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

}  // namespace ostreltest
