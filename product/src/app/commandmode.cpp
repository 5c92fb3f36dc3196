#include "app/commandmode.h"

#include "app/launchers.h"
#include "core/localnames.h"
#include "core/ostrellogging.h"
#include "core/ostrelutils.h"
#include "core/questions.h"

#include <ostrel/shellcontract.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextCodec>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace ostrel {
namespace {

// A list file the command line names. The work folder is opened once, without following links,
// and the file is looked at, read and removed only by its bare name relative to that folder: a
// path through a link that is changed between the check and the use cannot lead elsewhere.
class ListFile {
public:
    explicit ListFile(const QString& path)
        : m_path(path),
          m_name(QFile::encodeName(QFileInfo(path).fileName())),
          m_folder(utils::OpenWorkFolder(&m_folderProblem)) {}
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    ~ListFile() {
        if (m_folder >= 0) close(m_folder);
    }

    // Why the work folder could not be used when this object was made, translated; empty when it
    // could.
    const QString& FolderProblem() const { return m_folderProblem.shown; }

    // Whether it is a list file of the file manager's that this user may consume; the reason
    // for a refusal in why.
    bool IsOwn(const char*& why) const {
        if (!contract::IsListFileName(m_name.toStdString())) {
            why = "not a list file name";
            return false;
        }
        if (m_folder < 0) {
            why = "the work folder cannot be used";
            return false;
        }
        // The folder was checked when it was opened: its path alone is compared.
        const QString work = QFileInfo(utils::WorkFolderPath()).canonicalFilePath();
        const QString folder = QFileInfo(QFileInfo(m_path).absolutePath()).canonicalFilePath();
        if (m_folder < 0 || work.isEmpty() || folder != work) {
            why = "not in the work folder";
            return false;
        }
        struct stat st {};
        if (fstatat(m_folder, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            why = "cannot be examined";
            return false;
        }
        return IsOwnFile(st, why);
    }

    // The file opened for reading, checked again through its descriptor (its status in st): a
    // regular file of the user's own, reached through no link, whatever it became since the
    // look; -1 when it cannot be.
    int Open(struct stat& st) const {
        utils::EntryState state;
        const int fd = utils::OpenOwnFile(m_folder, m_name, O_RDONLY, 0, &state);
        if (fd >= 0 && fstat(fd, &st) != 0) {
            close(fd);
            return -1;
        }
        if (fd < 0 && state.fault != utils::EntryState::Failed && state.fault != utils::EntryState::Missing)
            OSTREL_LOG(logging::warning) << "ERROR: List file refused (changed while opened): " << m_path;
        return fd;
    }

    // Removes it, when it is (still) a regular file of the user's.
    void Remove() const {
        struct stat st {};
        const char* why = "";
        if (fstatat(m_folder, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!IsOwnFile(st, why) || unlinkat(m_folder, m_name.constData(), 0) != 0)
            OSTREL_LOG(logging::error) << "Failed to remove list file: " << m_path;
    }

private:
    static bool IsOwnFile(const struct stat& st, const char*& why) {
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

    QString m_path;
    QByteArray m_name;
    Reason m_folderProblem;
    int m_folder;
};

// Removes the list files of a command line when the run ends, whichever way it ends (a pre-check
// that stopped, the settings command, a work folder that cannot be used any more): nobody reads
// them again, and they hold the full paths of the user's files. Each is reached through the work
// folder as its check opened it when the run began, so that a work folder that stopped being the
// user's alone while a question was open (and is used for nothing else since) keeps no list
// file. Only a list file of the file manager's in the work folder is removed, never another path
// the command line names.
class ListFileRemover {
public:
    ListFileRemover() = default;
    ListFileRemover(const ListFileRemover&) = delete;
    ListFileRemover& operator=(const ListFileRemover&) = delete;
    ~ListFileRemover() {
        const char* why = "";
        for (const std::unique_ptr<ListFile>& file : m_files)
            if (file->IsOwn(why)) file->Remove();
    }
    void Add(const QString& path) { m_files.push_back(std::make_unique<ListFile>(path)); }

private:
    std::vector<std::unique_ptr<ListFile>> m_files;
};

}  // namespace

bool IsNormalStart(int argc, char* argv[]) {
    if (argc == 1) return true;
    return argc == 2 && QString::fromLocal8Bit(argv[1]) != QLatin1String(contract::kSwitchSettings);
}

namespace {

// The lines of a list file's bytes, at most limit + 1 of them, in its character set: the
// locale's, or Unicode after a byte-order mark. Each ends with LF or CR LF, neither part of the
// line, and a last line without an end counts too.
struct ListLines {
    QTextCodec* codec = nullptr;  // null: the locale's
    QList<QByteArray> lines;
};

// text in codec's bytes, without a byte-order mark.
QByteArray Encoded(QTextCodec* codec, const QString& text) {
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->fromUnicode(text.constData(), text.size(), &state);
}

ListLines SplitListLines(const QByteArray& bytes, int limit) {
    ListLines list;
    list.codec = QTextCodec::codecForUtfText(bytes, nullptr);
    QTextCodec* codec = list.codec != nullptr ? list.codec : QTextCodec::codecForLocale();
    int from = list.codec != nullptr ? Encoded(codec, QString(QChar(QChar::ByteOrderMark))).size() : 0;
    // A line end counts only where a character of the list starts (UTF-16 and UTF-32 hold the
    // byte of LF inside other characters too).
    const QByteArray lf = Encoded(codec, QStringLiteral("\n"));
    const QByteArray cr = Encoded(codec, QStringLiteral("\r"));
    const int unit = lf.size();
    while (from < bytes.size() && list.lines.size() <= limit) {
        int end = bytes.indexOf(lf, from);
        while (end >= 0 && (end - from) % unit != 0) end = bytes.indexOf(lf, end + 1);
        const int next = end < 0 ? bytes.size() : end + unit;
        QByteArray raw = bytes.mid(from, (end < 0 ? bytes.size() : end) - from);
        if (raw.endsWith(cr) && (raw.size() - cr.size()) % unit == 0) raw.chop(cr.size());
        list.lines.append(raw);
        from = next;
    }
    return list;
}

}  // namespace

QStringList ReadFilesListFile(const QString& path, bool* tooLong, QList<utils::RefusedName>* uncarried,
                              QString* workFolderProblem) {
    if (tooLong != nullptr) *tooLong = false;
    if (uncarried != nullptr) uncarried->clear();
    if (workFolderProblem != nullptr) workFolderProblem->clear();
    const ListFile listFile(path);
    const char* why = "";
    if (!listFile.IsOwn(why)) {
        OSTREL_LOG(logging::warning) << "ERROR: List file refused (" << why << "): " << path;
        if (workFolderProblem != nullptr) *workFolderProblem = listFile.FolderProblem();
        return QStringList();
    }
    struct stat st {};
    const int fd = listFile.Open(st);
    if (fd < 0) return QStringList();
    ListLines list;
    bool overLimit = st.st_size > kMaxListFileBytes;
    if (!overLimit) {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            close(fd);
            return QStringList();
        }
        // Never more than the bound, should the file have grown since.
        list = SplitListLines(file.read(kMaxListFileBytes + 1), kMaxListFileEntries);
        overLimit = file.pos() > kMaxListFileBytes || list.lines.size() > kMaxListFileEntries;
    } else {
        close(fd);
    }
    listFile.Remove();
    if (overLimit) {
        OSTREL_LOG(logging::warning) << "ERROR: List file too long (" << static_cast<qint64>(st.st_size)
                                     << " bytes, more than " << kMaxListFileEntries << " entries or "
                                     << kMaxListFileBytes << " bytes): " << path;
        if (tooLong != nullptr) *tooLong = true;
        return QStringList();
    }
    // A line names a file the program can open only when its name is whole in the list's
    // character set and in the locale's, and reads like no name beside it that is not.
    utils::LocalPathSorter sorter;
    for (const QByteArray& line : qAsConst(list.lines)) sorter.Add(line, list.codec);
    const QStringList& files = sorter.Reachable();
    if (uncarried != nullptr) *uncarried = sorter.Refused();
    const int left = list.lines.size() - files.size();
    if (left > 0)
        OSTREL_LOG(logging::warning) << "ERROR: List file entries not valid in the locale's character set ("
                                     << QTextCodec::codecForLocale()->name().constData() << "), left out: " << left;
    OSTREL_LOG(logging::debug) << "List file read: " << files.size() << " entries";
    return files;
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

void IsRunFromExplorer() { RunCommandLine(QCoreApplication::arguments()); }

namespace {

// A switch of the command line and its operation.
struct Switch {
    const char* name;
    Operation operation;
};

// The switch of that name, compared exactly; null for none.
const Switch* SwitchNamed(const QString& command) {
    // The switches in the order they are compared.
    static const Switch kSwitches[] = {
        {contract::kSwitchEncrypt, Operation::Encrypt}, {contract::kSwitchDecrypt, Operation::Decrypt},
        {contract::kSwitchSign, Operation::Sign},       {contract::kSwitchSignEncrypt, Operation::SignAndEncrypt},
        {contract::kSwitchExtract, Operation::Extract}, {contract::kSwitchVerify, Operation::Verify},
        {contract::kSwitchWipe, Operation::Wipe},
    };
    const Switch* found = nullptr;
    for (const Switch& entry : kSwitches)
        if (command == QLatin1String(entry.name)) found = &entry;
    return found;
}

// The list files a command line names: with "-set" among its arguments every other argument (the
// file manager writes a list file for the settings command too), with a switch of the table and
// a list file that file; none for any other command line.
QStringList ListFilesOf(const QStringList& arguments) {
    QStringList files;
    if (arguments.contains(QLatin1String(contract::kSwitchSettings))) {
        for (int i = 1; i < arguments.size(); ++i)
            if (arguments.at(i) != QLatin1String(contract::kSwitchSettings)) files.append(arguments.at(i));
    } else if (arguments.size() == 3 && SwitchNamed(arguments.at(1)) != nullptr) {
        files.append(arguments.at(2));
    }
    return files;
}

}  // namespace

void RemoveListFiles(const QStringList& arguments) {
    ListFileRemover listFiles;
    for (const QString& file : ListFilesOf(arguments)) listFiles.Add(file);
}

void RunCommandLine(const QStringList& arguments) {
    ListFileRemover listFiles;
    if (arguments.contains(QLatin1String(contract::kSwitchSettings))) {
        for (const QString& file : ListFilesOf(arguments)) listFiles.Add(file);
        ShowSettings(nullptr);
        return;
    }
    if (arguments.size() != 3) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid arg count";
        return;
    }
    const QString& command = arguments.at(1);
    const Switch* found = SwitchNamed(command);
    if (found == nullptr) {
        OSTREL_LOG(logging::warning) << "ERROR: Invalid command: " << command;
        return;
    }
    for (const QString& file : ListFilesOf(arguments)) listFiles.Add(file);
    // The list file is read only once the pre-checks have passed.
    const std::optional<Operation> operation = PreCheckOperation(found->operation, nullptr);
    if (!operation) return;
    bool tooLong = false;
    QList<utils::RefusedName> uncarried;
    QString unusable;
    const QStringList files = ReadFilesListFile(arguments.at(2), &tooLong, &uncarried, &unusable);
    // The work folder stopped being the user's alone while a question was open: the list is not
    // read, and the user is told why nothing runs.
    if (!unusable.isEmpty()) {
        QMessageBox::warning(nullptr, utils::GetProductName(),
                             QCoreApplication::translate("QObject", "The operation was not run: the work folder "
                                                                    "\"%1\", which holds the list of the selected "
                                                                    "files, cannot be used now.")
                                     .arg(utils::WorkFolderPath()) +
                                 QLatin1String("\n\n") + unusable,
                             QMessageBox::Ok);
        return;
    }
    if (tooLong) {
        QMessageBox::warning(nullptr, utils::GetProductName(),
                             QCoreApplication::translate("QObject",
                                                         "The list of selected files is too long: at most "
                                                         "%1 files can be processed at once.")
                                 .arg(kMaxListFileEntries),
                             QMessageBox::Ok);
        return;
    }
    // Named, before the others are processed: a name not valid in the locale's character set
    // reaches no file the program can open (nor ever another file of a like name).
    if (!uncarried.isEmpty()) utils::ShowNamesNotValid(nullptr, utils::GetProductName(), uncarried);
    switch (*operation) {
    case Operation::Encrypt: aux::RunEncrypt(files); break;
    case Operation::ArcAndEncrypt: aux::RunArcAndEncrypt(files); break;
    case Operation::Decrypt: aux::RunDecrypt(files); break;
    case Operation::Sign: aux::RunSign(files); break;
    case Operation::SignAndEncrypt: aux::RunSignAndEncrypt(files); break;
    case Operation::SignArcAndEncrypt: aux::RunSignArcAndEncrypt(files); break;
    case Operation::Extract: aux::RunExtract(files); break;
    case Operation::Verify: aux::RunVerify(utils::GetFilesToVerify(files)); break;
    case Operation::Wipe: aux::RunWipe(files); break;
    }
}

}  // namespace ostrel
