/*
 * Handles a start from the file manager, whose command line names an operation and a list file of
 * paths. IsNormalStart tells such a start from a plain one. IsRunFromExplorer checks the command
 * and the certificates it needs before ReadFilesListFile consumes the list, so a start stopped at
 * a certificate check leaves the list file in place. The aux wrappers each run one Operation over
 * the files.
 */
#include "commandmode.h"

#include "launchers.h"
#include "ostrelcertindent.h"
#include "ostrellogging.h"
#include "ostrelsettings.h"
#include "ostrelutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Whether path names a list file of the file manager's that this user may consume; the reason
// for a refusal in why.
bool IsOwnListFile(const QString& path, const char*& why) {
    // Anchored at both ends, so only "fileslist_", a braced GUID and ".txt" pass, with nothing
    // before or after.
    static const QRegularExpression name(QStringLiteral(
        "^fileslist_\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}\\.txt$"));
    const QFileInfo info(path);
    if (!name.match(info.fileName()).hasMatch()) {
        why = "not a list file name";
        return false;
    }
    // Canonical paths resolve links and "..", so a file reached through a link to another folder
    // is refused; an empty work path refuses every file instead of matching a folder path.
    const QString work = QFileInfo(utils::GetAppDataFolder()).canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (work.isEmpty() || folder != work) {
        why = "not in the work folder";
        return false;
    }
    struct stat st {};
    // lstat does not follow a final link, so a link named like a list file fails the S_ISREG test
    // below.
    if (lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0) {
        why = "cannot be examined";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = "owned by another user";
        return false;
    }
    return true;
}

}  // namespace

// For example, "ostrel" and "ostrel x" are normal starts, while "ostrel -set" and "ostrel -enc
// list" are not.
bool IsNormalStart(int argc, char* argv[]) {
    if (argc == 1) return true;
    return argc == 2 && QString::fromLocal8Bit(argv[1]) != QLatin1String("-set");
}

QStringList ReadFilesListFile(const QString& path) {
    const char* why = "";
    if (!IsOwnListFile(path, why)) {
        OSTREL_LOG(logging::warning) << "ERROR: List file refused (" << why << "): " << path;
        return QStringList();
    }
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // The file may be swapped between lstat and open, so O_NOFOLLOW and fstat on the open
    // descriptor check again the very file that is read.
    const int fd = open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return QStringList();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        OSTREL_LOG(logging::warning) << "ERROR: List file refused (changed while opened): " << path;
        return QStringList();
    }
    QStringList lines;
    {
        QFile file;
        // With AutoCloseHandle the QFile owns fd and closes it when the block ends, before the
        // unlink.
        if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
            close(fd);
            return QStringList();
        }
        QTextStream stream(&file);
        // Lines are read in the locale's encoding unless a byte order mark names a Unicode one.
        stream.setCodec(QTextCodec::codecForLocale());
        stream.setAutoDetectUnicode(true);
        while (!stream.atEnd()) lines.append(stream.readLine());
    }
    // Removing the file makes each list consumed once; a failed removal is only logged and the
    // lines are still returned.
    if (unlink(native.constData()) != 0)
        OSTREL_LOG(logging::error) << "Failed to remove list file: " << path;
    return lines;
}

namespace aux {
void RunSign(const QStringList& files) { RunOperation(Operation::Sign, nullptr, files); }
void RunEncrypt(const QStringList& files) { RunOperation(Operation::Encrypt, nullptr, files); }
void RunArcAndEncrypt(const QStringList& files) { RunOperation(Operation::ArcAndEncrypt, nullptr, files); }
void RunSignAndEncrypt(const QStringList& files) { RunOperation(Operation::SignAndEncrypt, nullptr, files); }
void RunSignArcAndEncrypt(const QStringList& files) { RunOperation(Operation::SignArcAndEncrypt, nullptr, files); }
void RunDecrypt(const QStringList& files) { RunOperation(Operation::Decrypt, nullptr, files); }
void RunWipe(const QStringList& files) { RunOperation(Operation::Wipe, nullptr, files); }
void RunVerify(const QStringList& files) { RunOperation(Operation::Verify, nullptr, files); }
void RunExtract(const QStringList& files) { RunOperation(Operation::Extract, nullptr, files); }
}  // namespace aux

void IsRunFromExplorer() {
    const QStringList arguments = QCoreApplication::arguments();
    // "-set" anywhere among the arguments opens the settings, before the count is checked.
    if (arguments.contains(QStringLiteral("-set"))) {
        ShowSettings(nullptr);
        return;
    }
    // Exactly the program, the command and the list file's path.
    if (arguments.size() != 3) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid arg count";
        return;
    }
    const QString& command = arguments.at(1);
    const bool sign = command == QLatin1String("-sig") || command == QLatin1String("-sigenc");
    const bool encrypt = command == QLatin1String("-enc") || command == QLatin1String("-sigenc");
    static const QStringList known{QStringLiteral("-enc"),    QStringLiteral("-dec"),    QStringLiteral("-sig"),
                                   QStringLiteral("-sigenc"), QStringLiteral("-delsig"), QStringLiteral("-valsig"),
                                   QStringLiteral("-wipe")};
    // After this check the final else branch below can only be "-wipe".
    if (!known.contains(command)) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid command: " << command;
        return;
    }
    // "-sigenc" needs both the receivers and the sender, so both checks run for it.
    if (encrypt && !RequestReceiverCerts(nullptr)) return;
    if (sign && !EnsureSenderCertSpecified(nullptr)) return;
    if ((sign || encrypt) &&
        !utils::CheckCertsAndAskToContinue(sign ? settings::SenderCert() : utils::CertificatePtr(),
                                           encrypt ? settings::CurrentReceiverCerts() : utils::CertificateVector(),
                                           nullptr))
        return;

    // A refused list gives an empty list, and the chosen operation still runs with no files.
    const QStringList files = ReadFilesListFile(arguments.at(2));
    // Archiving applies only to the two encrypting commands, as the setting asks.
    const bool archiving = encrypt && settings::ArcFilesBeforeEncrypt();
    if (command == QLatin1String("-enc")) {
        archiving ? aux::RunArcAndEncrypt(files) : aux::RunEncrypt(files);
    } else if (command == QLatin1String("-dec")) {
        aux::RunDecrypt(files);
    } else if (command == QLatin1String("-sig")) {
        aux::RunSign(files);
    } else if (command == QLatin1String("-sigenc")) {
        archiving ? aux::RunSignArcAndEncrypt(files) : aux::RunSignAndEncrypt(files);
    } else if (command == QLatin1String("-delsig")) {
        aux::RunExtract(files);
    } else if (command == QLatin1String("-valsig")) {
        // The files pass through GetFilesToVerify before verification.
        aux::RunVerify(utils::GetFilesToVerify(files));
    } else {
        aux::RunWipe(files);
    }
}

}  // namespace ostrel
