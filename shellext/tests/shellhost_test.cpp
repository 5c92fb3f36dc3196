// The host program driven against the built extension module, as the file managers drive it:
// the commands a selection enables, the list file and the program started, the icons.
#include <grp.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "ostrel/testkit.h"

using namespace ostreltest;

namespace {

class ShellHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/shellext_pki_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        pki_ = pattern;
        const std::string k = Quote(pki_ + "/k.pem"), c = Quote(pki_ + "/c.pem");
        const std::string data = pki_ + "/data.txt";
        WriteText(data, "signed and encrypted content\n");
        std::string out;
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=shellext -days 2 -keyout " + k +
                        " -out " + c, &out), 0) << out;
        ASSERT_EQ(Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + Quote(data) + " -out " +
                        Quote(pki_ + "/enc.der") + " " + c, &out), 0) << out;
        ASSERT_EQ(Shell("openssl cms -sign -nodetach -binary -outform DER -signer " + c + " -inkey " + k +
                        " -in " + Quote(data) + " -out " + Quote(pki_ + "/attached.der"), &out), 0) << out;
        ASSERT_EQ(Shell("openssl cms -sign -binary -outform DER -signer " + c + " -inkey " + k +
                        " -in " + Quote(data) + " -out " + Quote(pki_ + "/detached.der"), &out), 0) << out;
    }
    static void TearDownTestSuite() { RemoveTree(pki_); }

    void SetUp() override {
        char pattern[] = "/tmp/shellext_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::mkdir((root_ + "/mod").c_str(), 0755);
        ::mkdir((root_ + "/files").c_str(), 0755);
        module_ = root_ + "/mod/libostrelshellext.so";
        WriteAll(module_, ReadAll(OSTREL_SHELL_MODULE));
        ::chmod(module_.c_str(), 0755);
    }
    void TearDown() override { RemoveTree(root_); }

    // The recording stand-in for the main program: its arguments and the list file's bytes.
    void InstallRecorder() {
        const std::string program = root_ + "/mod/ostrel";
        WriteText(program,
                  "#!/bin/sh\n"
                  "r=\"$(dirname \"$0\")/record\"\n"
                  "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; } > \"$r.args\"\n"
                  "cp \"$2\" \"$r.list\"\n"
                  "mv \"$r.args\" \"$r\"\n");
        ::chmod(program.c_str(), 0755);
    }

    // Waits for the stand-in (started without waiting) to have written its record.
    std::string Record() {
        const std::string path = root_ + "/mod/record";
        for (int i = 0; i < 400 && !Exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Exists(path) ? ReadText(path) : std::string();
    }

    // Runs the host with args; through the command via (a wrapper that runs the command line it
    // is given) when via is not empty; with the options and variables of env(1) in environment
    // last.
    int Host(const std::string& args, std::string* out, const std::string& via = std::string(),
             const std::string& display = std::string(), const std::string& environment = std::string()) {
        const std::string env = "XDG_DATA_HOME=" + Quote(root_ + "/data") + " XDG_CONFIG_HOME=" +
                                Quote(root_ + "/config") + " OSTREL_SHELL_MODULE=" + Quote(module_);
        // No display, unless one is named (with the window system's own choice of its platform):
        // a failing command reports on stderr, where the test reads it. Without one, the
        // program's windows go to the platform that draws nowhere, as the tests' programs do, so
        // that a command starts it.
        const std::string shown =
            display.empty() ? " QT_QPA_PLATFORM=offscreen" : " -u QT_QPA_PLATFORM DISPLAY=" + Quote(display);
        return Shell(via + (via.empty() ? "" : " ") + "env -u DISPLAY -u WAYLAND_DISPLAY" + shown + " " + env + " " +
                         (environment.empty() ? "" : "env " + environment + " ") + Quote(OSTREL_SHELL_HOST) + " " +
                         args,
                     out);
    }

    // The list files in the work folder.
    std::string ListFiles() {
        std::string listed;
        Shell("ls -A " + Quote(root_ + "/data/Dalvoren/Orvix Ostrel") + " 2>/dev/null | grep fileslist_", &listed);
        return listed;
    }

    std::set<std::string> EnabledVerbs(const std::vector<std::string>& files) {
        std::string args = "menu";
        for (const std::string& f : files) args += " " + Quote(f);
        std::string out;
        EXPECT_EQ(Host(args, &out), 0) << out;
        std::set<std::string> verbs;
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            std::string line = out.substr(start, end - start);
            verbs.insert(line.substr(0, line.find('\t')));
            start = end == std::string::npos ? out.size() : end + 1;
        }
        return verbs;
    }

    std::string File(const std::string& name, const std::string& content) {
        const std::string path = root_ + "/files/" + name;
        WriteText(path, content);
        return path;
    }
    std::string Fifo(const std::string& name) {
        const std::string path = root_ + "/files/" + name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }
    std::string Copy(const std::string& name, const std::string& sample) {
        const std::string path = root_ + "/files/" + name;
        WriteAll(path, ReadAll(pki_ + "/" + sample));
        return path;
    }

    static std::string pki_;
    std::string root_, module_;
};
std::string ShellHostTest::pki_;

const std::set<std::string> kOnlySettings = {"settings"};
const std::set<std::string> kOnFiles = {"sign", "encrypt", "signencrypt", "verify", "wipe", "settings"};

std::set<std::string> With(std::set<std::string> s, std::initializer_list<const char*> more) {
    for (const char* m : more) s.insert(m);
    return s;
}

TEST_F(ShellHostTest, SelectionEnablesTheCommandsThatSuitIt) {
    const std::string sparse = root_ + "/files/big.bin";
    {
        std::ofstream(sparse).close();
        ASSERT_EQ(::truncate(sparse.c_str(), 4294967296LL), 0);  // 4 GiB, not empty
    }
    ASSERT_EQ(::mkdir((root_ + "/files/docs").c_str(), 0755), 0);
    Copy("docs/b.enc", "enc.der");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::set<std::string> enabled;
    } cases[] = {
        {"an empty file", {File("empty.txt", "")}, kOnlySettings},
        {"a missing file", {root_ + "/files/missing.txt"}, kOnlySettings},
        {"a folder", {root_ + "/files"}, kOnlySettings},
        {"a plain file", {File("plain.txt", "text")}, kOnFiles},
        {"a 4 GiB file", {sparse}, kOnFiles},
        {"a non-empty .zip of any content", {File("a.zip", "not really a zip")}, With(kOnFiles, {"extract"})},
        {"a ZIP archive without .zip", {File("archive", std::string("PK\x03\x04", 4) + "entries")}, kOnFiles},
        {"a text file named .enc", {File("notes.enc", "text")}, kOnFiles},
        {"an encrypted file", {Copy("a.enc", "enc.der")}, With(kOnFiles, {"extract", "decrypt"})},
        {"an encrypted file and an attached signature",
         {Copy("b.enc", "enc.der"), Copy("b.sig", "attached.der")},
         With(kOnFiles, {"extract"})},
        {"a detached signature", {Copy("d.sig", "detached.der")}, kOnFiles},
        {"a plain file and a missing one", {File("p.txt", "x"), root_ + "/files/gone"}, kOnlySettings},
        {"a missing file and a plain one", {root_ + "/files/gone", File("p.txt", "x")}, kOnlySettings},
        {"an empty file and an encrypted one", {File("empty.enc", ""), Copy("e.enc", "enc.der")}, kOnlySettings},
        // Neither a name with a line break nor one not valid in the code page can be handed to
        // the program: a command chosen for one is refused and tells why, which a greyed command
        // could not; the popup greys by what the file of those bytes is, as for any other file.
        {"a name with a line end", {File("two\nlines.txt", "x")}, kOnFiles},
        {"an empty file of such a name", {File("empty\nlines.txt", "")}, kOnlySettings},
        {"an encrypted file of such a name",
         {Copy("two\nlines.enc", "enc.der")},
         With(kOnFiles, {"extract", "decrypt"})},
        {"a name that is no text of the code page (offered: greyed, it would never say why)",
         {File("\xff\xfe.txt", "x")},
         kOnFiles},
        {"an empty file of such a name", {File("\xff\xfd.txt", "")}, kOnlySettings},
        {"an encrypted file of such a name", {Copy("caf\xe9.enc", "enc.der")}, With(kOnFiles, {"extract", "decrypt"})},
        {"a missing file of such a name", {root_ + "/files/gone\xe9.txt"}, kOnlySettings},
        // A backslash is a character of the name: the file docs\b.enc is plain text, whatever
        // the folder docs beside it holds.
        {"docs\\b.enc beside docs/b.enc", {File("docs\\b.enc", "plain text")}, kOnFiles},
        // Nothing the program would process: no regular file, whatever its size says.
        {"a pipe", {Fifo("pipe")}, kOnlySettings},
        {"a device", {"/dev/zero"}, kOnlySettings},
        {"a file of /proc", {"/proc/version"}, kOnlySettings},
    };
    for (const Case& c : cases) EXPECT_EQ(EnabledVerbs(c.files), c.enabled) << c.what;
}

// The menu's texts are the module's string table, which it registers with the platform layer.
TEST_F(ShellHostTest, MenuTextsComeFromTheModulesStrings) {
    std::string out;
    ASSERT_EQ(Host("menu " + Quote(File("plain.txt", "text")), &out), 0) << out;
    EXPECT_EQ(out,
              "sign\tПодписать...\n"
              "encrypt\tЗашифровать...\n"
              "signencrypt\tПодписать и зашифровать...\n"
              "verify\tПроверить подпись...\n"
              "wipe\tНадежно удалить...\n"
              "settings\tНастройки...\n");
}

// The whole popup as the file managers draw it: separators at their positions, unusable
// commands present but disabled.
TEST_F(ShellHostTest, PopupListsEveryPositionWithItsState) {
    std::string out;
    ASSERT_EQ(Host("popup " + Quote(Copy("a.enc", "enc.der")) + " " + Quote(Copy("b.sig", "attached.der")), &out), 0)
        << out;
    EXPECT_EQ(out,
              "sign\tenabled\tПодписать...\n"
              "encrypt\tenabled\tЗашифровать...\n"
              "signencrypt\tenabled\tПодписать и зашифровать...\n"
              "-\n"
              "verify\tenabled\tПроверить подпись...\n"
              "extract\tenabled\tИзвлечь и проверить подпись...\n"
              "decrypt\tdisabled\tРасшифровать...\n"
              "-\n"
              "wipe\tenabled\tНадежно удалить...\n"
              "-\n"
              "settings\tenabled\tНастройки...\n");
    ASSERT_EQ(Host("popup " + Quote(root_ + "/files"), &out), 0) << out;
    size_t disabled = 0;
    for (size_t at = out.find("\tdisabled\t"); at != std::string::npos; at = out.find("\tdisabled\t", at + 1))
        ++disabled;
    EXPECT_EQ(disabled, 7u) << out;  // a folder: every file command greyed, settings not
    EXPECT_NE(out.find("settings\tenabled\t"), std::string::npos) << out;
}

TEST_F(ShellHostTest, InvokeWritesTheListFileAndStartsTheProgramWithTwoArguments) {
    InstallRecorder();
    const std::string blank = File("with blank.txt", "1");
    ::mkdir((root_ + "/files/Папка").c_str(), 0755);
    const std::string cyrillic = File("Папка/файл.txt", "2");
    std::string out;
    ASSERT_EQ(Host("invoke sign " + Quote(blank) + " " + Quote(cyrillic), &out), 0) << out;
    const std::string record = Record();
    const std::string work = root_ + "/data/Dalvoren/Orvix Ostrel";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(record, m, std::regex(
        "2\n\\[-sig\\]\n\\[(.*/fileslist_\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}\\.txt)\\]\n")))
        << record;
    const std::string listFile = m[1];
    EXPECT_EQ(listFile.substr(0, work.size() + 1), work + "/");
    EXPECT_EQ(ReadText(root_ + "/mod/record.list"), blank + "\r\n" + cyrillic + "\r\n");

    struct stat st;
    ASSERT_EQ(::stat(listFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ShellHostTest, SettingsPassesItsSwitchAndAListFileToo) {
    InstallRecorder();
    std::string out;
    ASSERT_EQ(Host("invoke settings " + Quote(root_ + "/files/missing"), &out), 0) << out;
    EXPECT_EQ(Record().substr(0, 10), "2\n[-set]\n[");
}

TEST_F(ShellHostTest, MissingProgramIsReportedWithItsFullPath) {
    const std::string file = File("a.txt", "x");
    std::string out;
    EXPECT_EQ(Host("invoke wipe " + Quote(file), &out), 1);
    EXPECT_NE(out.find("Orvix Ostrel: Ошибка запуска файла: " + root_ + "/mod/ostrel"), std::string::npos) << out;
}

// A module that cannot be loaded beside the host (missing, or a file that is no module) leaves
// the file managers' menus in place (Dolphin's service menus are static; GNOME Files offers
// every command when the host cannot say which fit): a command chosen there says in the
// extension's box that the module is not loaded, naming it and why, in Russian whatever the
// locale (the system's Russian text; what the file's header shows; else that the loader refused
// it, with the loader's own text set apart). The other uses of the host say so on stderr.
TEST_F(ShellHostTest, AModuleThatCannotBeLoadedIsToldWhenACommandIsChosen) {
    InstallRecorder();
    const std::string file = File("a.txt", "x");
    const std::string head = "Orvix Ostrel: Модуль расширения Orvix Ostrel не загружен, команда не выполнена: " +
                             module_ + "\n\n";
    const std::string reinstall = " Установите программу заново.";
    const Bytes module = ReadAll(OSTREL_SHELL_MODULE);
    ASSERT_GT(module.size(), 20u);
    // The module with bytes of its header changed, or with the name of a library it needs changed
    // into one that does not exist.
    const auto changed = [&module](size_t at, std::initializer_list<unsigned char> bytes) {
        Bytes copy = module;
        for (const unsigned char b : bytes) copy[at++] = b;
        return copy;
    };
    const std::string needed = "libtarnic.so";
    Bytes missingLibrary = module;
    const std::string text(missingLibrary.begin(), missingLibrary.end());
    ASSERT_NE(text.find(needed), std::string::npos) << "the module no longer needs " << needed;
    for (size_t at = text.find(needed); at != std::string::npos; at = text.find(needed, at + 1))
        missingLibrary[at + needed.size() - 4] = 'x';  // libtarnix.so
    struct Case {
        const char* what;
        std::optional<Bytes> content;  // none: no file
        std::string why;               // the box's text after the module's name
    } cases[] = {
        {"missing", std::nullopt, "Не удаётся найти указанный файл." + reinstall},
        {"a text file", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'b', 'r', 'a', 'r', 'y', '\n'},
         "Это не модуль расширения: файл не является разделяемой библиотекой." + reinstall},
        {"cut short inside its header", Bytes(module.begin(), module.begin() + 16),
         "Это не модуль расширения: файл не является разделяемой библиотекой." + reinstall},
        {"a program, no library", changed(16, {2, 0}),  // ET_EXEC
         "Это не модуль расширения: файл не является разделяемой библиотекой." + reinstall},
        {"for another processor", changed(18, {0xB7, 0}),  // AArch64
         "Модуль собран для другой архитектуры процессора." + reinstall},
        {"for 32-bit words", changed(4, {1}), "Модуль собран для другой архитектуры процессора." + reinstall},
        {"a library it needs is missing", missingLibrary,
         "Системный загрузчик не смог его загрузить." + reinstall +
             "\n\nСообщение загрузчика: «libtarnix.so: cannot open shared object file: No such file or directory»"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(module_.c_str());
        if (c.content) {
            ASSERT_TRUE(WriteAll(module_, *c.content));
        }
        std::string out;
        // The C locale, whose messages are English: the box is Russian all the same.
        EXPECT_EQ(Host("invoke sign " + Quote(file), &out, "", "", "LC_ALL=C LANGUAGE=en"), 1);
        EXPECT_EQ(out, head + c.why + "\n");
        EXPECT_EQ(Host("popup " + Quote(file), &out), 1);
        EXPECT_NE(out.find("ostrel-shell: cannot load the extension module: "), std::string::npos) << out;
    }
    EXPECT_FALSE(Exists(root_ + "/mod/record"));
}

// A display named that does not answer: no X server behind it, where the window system cannot
// start, or one that takes the connection and never answers, where the box would wait for ever.
// The host gives the display its time, says that no box could be shown and tells the box's text
// on stderr, and ends as it ends without a display.
TEST_F(ShellHostTest, ADisplayThatDoesNotAnswerLeavesTheTextOnStderr) {
    const std::string file = File("notes.enc", "plain text named as an encrypted file");
    const SilentDisplay silent;
    ASSERT_TRUE(silent.Bound());
    int number = 32000;
    while (Exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    for (const std::string& display : {":" + std::to_string(number), silent.Name()}) {
        SCOPED_TRACE(display);
        std::string out;
        EXPECT_EQ(Host("invoke decrypt " + Quote(file), &out, "timeout 60", display), 1) << out;
        EXPECT_EQ(out, "ostrel-shell: окно сообщения не показано: дисплей «" + display +
                           "» не отвечает или оконная система на нем не запустилась\n" +
                           "Orvix Ostrel: Команда «Расшифровать» не подходит для выбранных файлов:\n" + file +
                           ": файл не зашифрован\n");
    }
}

// Where the program can show no window (no display, one that refuses the connection, one that
// never answers), a command starts nothing and writes no list file: the host says why on stderr, in the
// program's words, and what to check, and ends with status 1.
TEST_F(ShellHostTest, ACommandWhereNoWindowCanBeShownStartsNothing) {
    InstallRecorder();
    const std::string file = File("a.txt", "x");
    const SilentDisplay silent, refusing(false);
    ASSERT_TRUE(silent.Bound() && refusing.Bound());
    const std::string unused = refusing.Name();
    const std::string head = "Orvix Ostrel: Команда не выполнена: программа не может показать свои окна.\n\n";
    const std::string check =
        "\n\nПроверьте, что в DISPLAY указан дисплей работающего X-сервера, к которому у вас есть доступ (файл ключа "
        "к нему указан в XAUTHORITY), либо запустите программу в сеансе рабочего стола.\n";
    struct Case {
        const char* what;
        std::string environment, why;
    } cases[] = {
        {"no display", "-u QT_QPA_PLATFORM", "X-дисплей не указан: переменная DISPLAY не задана."},
        {"a Wayland display named, no X display", "-u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-none",
         "X-дисплей не указан: переменная DISPLAY не задана. WAYLAND_DISPLAY указывает «wayland-none», но дисплей "
         "Wayland программа открывает, только если XDG_SESSION_TYPE равна «wayland» или его называет QT_QPA_PLATFORM."},
        {"an X display that refuses the connection", "-u QT_QPA_PLATFORM DISPLAY=" + unused,
         "X-сервер дисплея «" + unused + "» недоступен или не пускает программу."},
        {"an X display that never answers", "-u QT_QPA_PLATFORM DISPLAY=" + silent.Name(),
         "X-сервер дисплея «" + silent.Name() + "» принял подключение, но не ответил за 5 с."},
    };
    for (const char* verb : {"sign", "settings"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(verb) + ", " + c.what);
            std::string out;
            EXPECT_EQ(Host(std::string("invoke ") + verb + " " + Quote(file), &out, "timeout 60", "", c.environment), 1);
            EXPECT_EQ(out, head + c.why + check);
            EXPECT_FALSE(Exists(root_ + "/mod/record")) << "the program was started";
            EXPECT_EQ(ListFiles(), "") << "a list file was left";
            ::unlink((root_ + "/mod/record").c_str());
        }
}

// Without /proc (a bare chroot or container) the host still finds the module beside it and the
// module the program, and a command is refused saying that the work folder cannot be checked
// without /proc and how to mount it. Run with an empty file system over /proc in a mount
// namespace of its own (root, where the system allows one).
TEST_F(ShellHostTest, WithoutProcACommandSaysThatProcIsNeeded) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can mount over /proc";
    const std::string hidden =
        "unshare --mount --propagation private sh -c 'mount -t tmpfs none /proc && exec \"$@\"' -- ";
    std::string out;
    if (Shell(hidden + "test ! -e /proc/self", &out) != 0)
        GTEST_SKIP() << "this system lets no mount namespace hide /proc here: " << out;
    InstallRecorder();
    // The host beside the module and its library in lib/ beside that folder, as installed: it
    // finds both from its own place.
    const std::string host = root_ + "/mod/ostrel-shell";
    WriteAll(host, ReadAll(OSTREL_SHELL_HOST));
    ::chmod(host.c_str(), 0755);
    ::mkdir((root_ + "/lib").c_str(), 0755);
    WriteAll(root_ + "/lib/libostrelshellhost.so", ReadAll(OSTREL_SHELL_HOST_LIBRARY));
    const std::string file = File("a.txt", "x"), work = root_ + "/data/Dalvoren/Orvix Ostrel";
    // The sanitizers' runtime, where the build has it, reads /proc itself: its leak check, which
    // cannot run without it, is off, and its own complaints ("==PID==...") are left out.
    const char* sanitizers = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizers != nullptr ? sanitizers : "") + ":detect_leaks=0";
    EXPECT_EQ(Shell(hidden + "env -u DISPLAY -u WAYLAND_DISPLAY -u OSTREL_SHELL_MODULE ASAN_OPTIONS=" + Quote(options) +
                        " XDG_DATA_HOME=" + Quote(root_ + "/data") + " " + Quote(host) + " invoke sign " + Quote(file),
                    &out),
              1)
        << out;
    out = std::regex_replace(out, std::regex("(^|\n)==[0-9]+==[^\n]*"), "");
    if (!out.empty() && out[0] == '\n') out.erase(0, 1);
    EXPECT_EQ(out, "Orvix Ostrel: Рабочая папка недоступна: " + work +
                       "\n\nРабочую папку нельзя проверить без /proc, а она здесь не смонтирована или недоступна для "
                       "чтения. Смонтируйте ее (mount -t proc proc /proc) и повторите попытку.\n");
    EXPECT_FALSE(Exists(root_ + "/mod/record"));
}

// A command chosen for files it does not fit (a file manager that goes by the files' types
// alone offers it) is refused in the module's box, titled with the product's name, which names
// each such file and the reason (its text on stderr here, where there is no display).
TEST_F(ShellHostTest, RefusalNamesEachFileAndItsReason) {
    InstallRecorder();
    const std::string files = root_ + "/files/";
    const std::string head = "Orvix Ostrel: Команда «";
    const std::string unfit = "» не подходит для выбранных файлов:\n";
    const std::string noneProcessed = "\nНи один из выбранных файлов не обработан.\n";
    const std::string notRegular = "это не обычный файл (канал, устройство или файл /proc и /sys)";
    // A path of PATH_MAX bytes: its folders' names under NAME_MAX, the last one filling up.
    std::string longest = files;
    while (longest.size() + 200 < PATH_MAX) longest += std::string(199, 'd') + "/";
    longest += std::string(PATH_MAX - longest.size(), 'f');
    struct Case {
        const char* verb;
        std::vector<std::string> files;
        std::string text;
    } cases[] = {
        {"sign", {File("empty.txt", "")}, head + "Подписать" + unfit + files + "empty.txt: файл пуст\n"},
        {"decrypt",
         {File("notes.enc", "plain text named as an encrypted file")},
         head + "Расшифровать" + unfit + files + "notes.enc: файл не зашифрован\n"},
        {"extract",
         {File("archive", std::string("PK\x03\x04", 4) + "rest of an archive")},
         head + "Извлечь и проверить подпись" + unfit + files +
             "archive: ZIP-архив без окончания «.zip» в имени: программа узнаёт архивы по имени\n"},
        {"extract",
         {Copy("d.sig", "detached.der"), File("plain.txt", "x")},
         head + "Извлечь и проверить подпись" + unfit + files +
             "d.sig: это отсоединённая подпись, подписанных данных в ней нет\n" + files +
             "plain.txt: это не зашифрованный файл, не подпись с данными и не ZIP-архив\n" + noneProcessed},
        {"sign",
         {File("two\nlines.txt", "x")},
         head + "Подписать" + unfit + files +
             "two\\u000Alines.txt: в имени есть перевод строки, такое имя нельзя передать программе. Переименуйте "
             "файл\n"},
        {"wipe",
         {File("\xff.txt", "x")},
         head + "Надежно удалить" + unfit + files +
             "\\xFF.txt: в имени есть знаки вне кодировки системы, такое имя нельзя передать программе без "
             "изменений. Переименуйте файл\n"},
        // What is no regular file is not taken for an empty one, whatever its size says.
        {"encrypt",
         {Fifo("pipe"), "/dev/zero", "/proc/version"},
         head + "Зашифровать" + unfit + files + "pipe: " + notRegular + "\n/dev/zero: " + notRegular +
             "\n/proc/version: " + notRegular + "\n" + noneProcessed},
        // Only the files that do not fit are named; the one that fits is not processed either.
        {"encrypt",
         {File("fits.txt", "x"), files + "missing.txt", root_ + "/files"},
         head + "Зашифровать" + unfit + files + "missing.txt: файл не найден\n" + root_ +
             "/files: это папка, а не файл\n" + noneProcessed},
        {"sign",
         {File("fits.txt", "x"), File("empty.txt", "")},
         head + "Подписать" + unfit + files + "empty.txt: файл пуст\n" + noneProcessed},
        // A path the list file cannot carry: one of PATH_MAX bytes with its terminator is too
        // long, one byte less is not (that file is missing).
        {"sign", {longest}, head + "Подписать" + unfit + longest + ": путь длиннее, чем допускает система\n"},
        {"sign",
         {longest.substr(0, PATH_MAX - 1)},
         head + "Подписать" + unfit + longest.substr(0, PATH_MAX - 1) + ": файл не найден\n"},
    };
    for (const Case& c : cases) {
        std::string args = std::string("invoke ") + c.verb;
        for (const std::string& f : c.files) args += " " + Quote(f);
        std::string out;
        EXPECT_EQ(Host(args, &out), 1) << c.verb;
        EXPECT_EQ(out, c.text) << c.verb;
    }
    // A long selection: ten files named, then how many more.
    std::string args = "invoke verify";
    for (int i = 0; i < 12; ++i) args += " " + Quote(File("e" + std::to_string(i), ""));
    std::string out;
    EXPECT_EQ(Host(args, &out), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 14) << out;
    EXPECT_NE(out.find("\n" + files + "e9: файл пуст\nДругих файлов, к которым команда не подходит: 2\n" +
                       noneProcessed),
              std::string::npos)
        << out;
    EXPECT_FALSE(Exists(root_ + "/mod/record"));
}

// Names are shown as the program shows them, so that none reads like another: a byte that is
// no character as \xFF, a backslash as \\. A name that a file manager could not decode reaches
// the extension with U+FFFD for its lost bytes (Dolphin hands bad\xFF\xFEname.txt over as
// bad\uFFFD\uFFFDname.txt): the refusal says so and names the real file, escaped, rather than
// "not found"; a file of that likeness beside the real one is refused too, naming both, as the
// program refuses it.
TEST_F(ShellHostTest, NamesReadAsTheFilesTheyAre) {
    InstallRecorder();
    const std::string files = root_ + "/files/";
    const std::string lost = "\xef\xbf\xbd";  // U+FFFD
    const std::string head = "Orvix Ostrel: Команда «Подписать» не подходит для выбранных файлов:\n";
    File("bad\xff\xfename.txt", "on screen");
    File("caf\xe9.txt", "named in Latin-1");
    const std::string likeness = File("caf" + lost + ".txt", "the likeness, a file of its own");
    ASSERT_EQ(::mkdir((files + "d\xe9").c_str(), 0755), 0);
    File("d\xe9/x.txt", "in a folder named in Latin-1");
    const std::string realName = "настоящее имя — «";
    const std::string notValid =
        "», недопустимое в кодировке системы (UTF-8): файловый менеджер заменил его байты знаками «" + lost +
        "». Переименуйте его\n";
    // The popup: a likeness names no file, so every command on files is greyed; the likeness
    // that is a file of its own is offered the commands its content fits, and choosing one tells
    // why it cannot run (a file manager that hands over whole names shows it so).
    struct Case {
        const char* what;
        std::string handed, text;
        std::set<std::string> enabled;
    } cases[] = {
        {"a U+FFFD for each lost byte", files + "bad" + lost + lost + "name.txt",
         files + "bad" + lost + lost + "name.txt: " + realName + files + "bad\\xFF\\xFEname.txt" + notValid,
         kOnlySettings},
        {"one U+FFFD for the lost bytes", files + "bad" + lost + "name.txt",
         files + "bad" + lost + "name.txt: " + realName + files + "bad\\xFF\\xFEname.txt" + notValid, kOnlySettings},
        {"a folder on the way", files + "d" + lost + "/x.txt",
         files + "d" + lost + "/x.txt: " + realName + files + "d\\xE9" + notValid, kOnlySettings},
        {"no name alike", files + "gone" + lost + ".txt",
         files + "gone" + lost + ".txt: файловый менеджер потерял байты имени, недопустимые в кодировке системы " +
             "(UTF-8), и заменил их знаками «" + lost + "»; файла с таким именем нет. Переименуйте файл\n",
         kOnlySettings},
        {"the likeness beside the real file", likeness,
         likeness + ": имя читается так же, как имя «" + files + "caf\\xE9.txt» рядом с ним, недопустимое в " +
             "кодировке системы (UTF-8): какой из файлов имелся в виду, не определить. Переименуйте файл с " +
             "недопустимым именем\n",
         kOnFiles},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Host("invoke sign " + Quote(c.handed), &out), 1) << c.what;
        EXPECT_EQ(out, head + c.text) << c.what;
        EXPECT_EQ(EnabledVerbs({c.handed}), c.enabled) << c.what;
    }
    // A byte that is no character, a real backslash, and a name that is the text of an escape:
    // three names, three readings.
    const std::string notText = File("\xff.txt", "x"), backslash = File("notes\\plan.txt", "");
    const std::string escapeText = File("\\xFF.txt", "");
    std::string out;
    EXPECT_EQ(Host("invoke sign " + Quote(notText) + " " + Quote(backslash) + " " + Quote(escapeText), &out), 1);
    EXPECT_EQ(out, head + files +
                       "\\xFF.txt: в имени есть знаки вне кодировки системы, такое имя нельзя передать программе без "
                       "изменений. Переименуйте файл\n" +
                       files + "notes\\\\plan.txt: файл пуст\n" + files + "\\\\xFF.txt: файл пуст\n" +
                       "\nНи один из выбранных файлов не обработан.\n");
    EXPECT_FALSE(Exists(root_ + "/mod/record"));
}

// The settings read no file: a selection the list file cannot carry whole still opens them.
TEST_F(ShellHostTest, SettingsOpenWhateverTheSelection) {
    InstallRecorder();
    const std::string plain = File("plain.txt", "x");
    std::string out;
    ASSERT_EQ(Host("invoke settings " + Quote(File("two\nlines", "x")) + " " + Quote(plain), &out), 0) << out;
    EXPECT_EQ(Record().substr(0, 10), "2\n[-set]\n[");
    EXPECT_EQ(ReadText(root_ + "/mod/record.list"), plain + "\r\n");
}

TEST_F(ShellHostTest, UnknownCommandsAreRefused) {
    InstallRecorder();
    std::string out;
    EXPECT_EQ(Host("invoke nothing " + Quote(File("c.txt", "x")), &out), 2);
    EXPECT_FALSE(Exists(root_ + "/mod/record"));
}

// A work folder that cannot be used: the list file has nowhere to go, and the box names the work
// folder, then the folder in the way and why, as the program tells it (the one check of the
// contract header).
TEST_F(ShellHostTest, AWorkFolderThatCannotBeUsedIsRefusedWithTheReason) {
    InstallRecorder();
    const std::string data = root_ + "/data", company = data + "/Dalvoren", work = company + "/Orvix Ostrel";
    const struct group* daemon = ::getgrnam("daemon");
    const gid_t otherGroup = daemon != nullptr ? daemon->gr_gid : 4242;
    const std::string otherGroupName = daemon != nullptr ? "daemon" : "4242";
    const auto folder = [](const std::string& path, mode_t mode) {
        return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), mode) == 0;
    };
    // A file of the user's that a link of another user's in the work folder leads to.
    const std::string victim = root_ + "/files/victim.txt";
    ASSERT_TRUE(WriteText(victim, "the user's own\n"));
    const struct passwd* other = ::getpwnam("nobody");
    ASSERT_NE(other, nullptr);
    const uid_t nobody = other->pw_uid;
    // The user's own group listing another member, in a group database of the host's own (bound
    // over the system's in a mount namespace: root only).
    const struct group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    const std::string ownGroup = own->gr_name, groups = root_ + "/group";
    ASSERT_EQ(Shell("sed 's/^" + ownGroup + ":\\([^:]*\\):\\([^:]*\\):.*/" + ownGroup +
                    ":\\1:\\2:nobody/' /etc/group > " + Quote(groups)),
              0);
    const std::string withMember =
        "unshare -m sh -c 'mount --make-rprivate / && mount --bind \"$0\" /etc/group && exec \"$@\"' " + Quote(groups);
    struct Case {
        const char* name;
        bool needsRoot;  // only root can give a folder away
        std::function<bool()> arrange;
        std::string why;
        std::string via = std::string();  // what the host runs through
    } cases[] = {
        {"the data folder a file", false, [&] { return WriteText(data, "a file where the data folder should be"); },
         "«" + data + "» — не папка. Уберите его или укажите в XDG_DATA_HOME свою папку.\n"},
        {"the company folder a link", false,
         [&] { return folder(data, 0700) && ::symlink(root_.c_str(), company.c_str()) == 0; },
         "«" + company +
             "» — символическая ссылка: свои файлы программа хранит только в собственной папке, а не "
             "там, куда ведет ссылка. Уберите ссылку или укажите в XDG_DATA_HOME свою папку.\n"},
        {"the work folder a file", false,
         [&] { return folder(data, 0700) && folder(company, 0700) && WriteText(work, "x"); },
         "«" + work + "» — не папка. Уберите его или укажите в XDG_DATA_HOME свою папку.\n"},
        {"the data folder writable by every user", false, [&] { return folder(data, 0777); },
         "В папку «" + data +
             "» на пути к ней может писать любой пользователь, а бита sticky (как у /tmp) у нее "
             "нет: любой может подменить рабочую папку. Отнимите у других право записи (chmod o-w) или "
             "укажите в XDG_DATA_HOME свою папку.\n"},
        {"the company folder another user's", true,
         [&] { return folder(data, 0700) && folder(company, 0700) && ::chown(company.c_str(), 4242, 4242) == 0; },
         "Папка «" + company + "» принадлежит другому пользователю. Укажите в XDG_DATA_HOME свою папку.\n"},
        {"the data folder another user's", true,
         [&] { return folder(data, 0755) && ::chown(data.c_str(), 4242, 4242) == 0; },
         "«" + data +
             "» на пути к ней принадлежит другому пользователю: он может подменить рабочую папку. Укажите "
             "в XDG_DATA_HOME свою папку.\n"},
        {"the data folder writable by a group of others", true,
         [&] { return folder(data, 0770) && ::chown(data.c_str(), 0, otherGroup) == 0; },
         "В папку «" + data + "» на пути к ней могут писать участники группы «" + otherGroupName +
             "», а не только вы: они могут подменить рабочую папку. Отнимите у них право записи (chmod "
             "g-w) или укажите в XDG_DATA_HOME свою папку.\n"},
        {"the data folder writable by another user through its access control list", false,
         [&] { return folder(data, 0700) && Shell("setfacl -m u:nobody:rwx " + Quote(data)) == 0; },
         "Список доступа папки «" + data +
             "» на пути к ней разрешает писать в нее пользователю «nobody»: он может подменить рабочую папку. "
             "Уберите его из списка (setfacl -x u:nobody) или укажите в XDG_DATA_HOME свою папку.\n"},
        // The work folder itself, left as it is.
        {"the work folder writable by every user", false,
         [&] { return folder(data, 0700) && folder(company, 0700) && folder(work, 0777); },
         "В папку «" + work +
             "» может писать любой пользователь: кто угодно мог положить туда свои файлы. Права доступа к уже "
             "существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) "
             "или укажите в XDG_DATA_HOME свою папку.\n"},
        {"the company folder writable by a group of others", true,
         [&] { return folder(data, 0700) && folder(company, 0770) && ::chown(company.c_str(), 0, otherGroup) == 0; },
         "В папку «" + company + "» могут писать участники группы «" + otherGroupName +
             "», а не только вы: они могли положить туда свои файлы. Права доступа к уже существующей папке "
             "программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в "
             "XDG_DATA_HOME свою папку.\n"},
        {"the work folder writable by the user's group, which lists another member", true,
         [&] { return folder(data, 0700) && folder(company, 0700) && folder(work, 0770); },
         "В папку «" + work + "» могут писать участники группы «" + ownGroup +
             "», а не только вы: они могли положить туда свои файлы. Права доступа к уже существующей папке "
             "программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) или укажите в "
             "XDG_DATA_HOME свою папку.\n",
         withMember},
        {"the work folder writable by another user through its access control list", false,
         [&] {
             return folder(data, 0700) && folder(company, 0700) && folder(work, 0700) &&
                    Shell("setfacl -m u:nobody:rwx " + Quote(work)) == 0;
         },
         "Список доступа папки «" + work +
             "» разрешает писать в нее пользователю «nobody»: он мог положить туда свои файлы. Права доступа к уже "
             "существующей папке программа не меняет: отнимите у других право записи (chmod go-w, setfacl -b) "
             "или укажите в XDG_DATA_HOME свою папку.\n"},
        {"a link of another user's in the work folder", true,
         [&] {
             return folder(data, 0700) && folder(company, 0700) && folder(work, 0700) &&
                    ::symlink(victim.c_str(), (work + "/ostrel.ini").c_str()) == 0 &&
                    ::lchown((work + "/ostrel.ini").c_str(), nobody, nobody) == 0;
         },
         "«" + work +
             "/ostrel.ini» принадлежит пользователю «nobody»: в рабочей папке и в папке над ней могут "
             "лежать только ваши файлы и папки. Удалите чужое или укажите в XDG_DATA_HOME свою папку.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        ASSERT_TRUE(c.arrange());
        std::string out;
        EXPECT_EQ(Host("invoke sign " + Quote(File("d.txt", "x")), &out, c.via), 1);
        const std::string head = "Orvix Ostrel: Рабочая папка недоступна: " + work + "\n\n" + c.why;
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_FALSE(Exists(root_ + "/mod/record"));
        // Nothing was written there, nor where a link there leads, and nothing was changed.
        EXPECT_EQ(ReadText(victim), "the user's own\n");
        std::string listed;
        Shell("[ ! -d " + Quote(work) + " ] || ls -A " + Quote(work), &listed);
        EXPECT_TRUE(listed.empty() || listed == "ostrel.ini\n") << listed;
        struct stat info;
        if (std::string(c.name) == "the work folder writable by every user") {
            ASSERT_EQ(::stat(work.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0777u) << "the work folder's mode was changed";
        }
        RemoveTree(data);
    }
}

// What the program keeps in the work folder is no business of the extension's: a link of the
// user's own in the place of the settings file, the log folder, the reports folder or a list
// file (to a file of the user's, or to a folder of another user's) stays as it is, and the
// command writes its list file under a new name, through no link; nothing is written where
// the links lead.
TEST_F(ShellHostTest, TheWorkFoldersOwnEntriesAreLeftAsTheyAre) {
    InstallRecorder();
    const std::string work = root_ + "/data/Dalvoren/Orvix Ostrel", theirs = root_ + "/theirs";
    const std::string victim = root_ + "/files/victim.txt";
    const std::string planted = work + "/fileslist_{6F9619FF-8B86-D011-B42D-00C04FC964FF}.txt";
    ASSERT_EQ(Shell("mkdir -p -m 700 " + Quote(root_ + "/data") + " " + Quote(root_ + "/data/Dalvoren") + " " +
                    Quote(work) + " && mkdir -m 777 " + Quote(theirs) + " && chmod 777 " + Quote(theirs) +
                    " && { [ \"$(id -u)\" != 0 ] || chown nobody " + Quote(theirs) + "; }"),
              0);
    ASSERT_TRUE(WriteText(victim, "the user's own\n"));
    for (const auto& link : {std::make_pair(victim, work + "/ostrel.ini"), std::make_pair(theirs, work + "/log"),
                             std::make_pair(theirs, work + "/reports"), std::make_pair(victim, planted)})
        ASSERT_EQ(::symlink(link.first.c_str(), link.second.c_str()), 0) << link.second;
    const std::string file = File("d.txt", "x");
    std::string out;
    ASSERT_EQ(Host("invoke sign " + Quote(file), &out), 0) << out;
    const std::string record = Record();
    ASSERT_FALSE(record.empty());
    const std::regex args("^2\n\\[-sig\\]\n\\[(.*/fileslist_\\{[0-9A-F-]{36}\\}\\.txt)\\]\n$");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(record, found, args)) << record;
    EXPECT_EQ(found[1].str().rfind(work + "/", 0), 0u) << found[1].str();
    EXPECT_NE(found[1].str(), planted);
    EXPECT_EQ(ReadText(root_ + "/mod/record.list"), file + "\r\n");
    EXPECT_EQ(ReadText(victim), "the user's own\n");
    std::string listed;
    Shell("ls -A " + Quote(theirs), &listed);
    EXPECT_EQ(listed, "");
    for (const std::string& name : {std::string("/ostrel.ini"), std::string("/log"), std::string("/reports")}) {
        struct stat info;
        EXPECT_TRUE(::lstat((work + name).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) << name;
    }
    EXPECT_EQ(ReadText(planted), "the user's own\n");
}

TEST_F(ShellHostTest, IconsFollowTheNameAndTheSignatureKind) {
    struct Case {
        std::string file;
        int rc;
        std::string icon;
    } cases[] = {
        {File("x.enc", "any content"), 0, "ostrel-encrypted\n"},
        {Copy("a.sig", "attached.der"), 0, "ostrel-signature-attached\n"},
        {Copy("d.sig", "detached.der"), 0, "ostrel-signature-detached\n"},
        {File("e.sig", ""), 0, "ostrel-signature-attached\n"},
        {Copy("X.ENC", "enc.der"), 1, ""},
        {Copy("y.der", "enc.der"), 1, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Host("icon " + Quote(c.file), &out), c.rc) << c.file;
        EXPECT_EQ(out, c.icon) << c.file;
    }
}

}  // namespace
