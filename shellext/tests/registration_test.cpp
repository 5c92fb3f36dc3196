// Registration with the desktop through the host, checked with the desktop's own tools: the
// content types GIO and xdg-mime give our files and OpenPGP ones, the icons that follow from
// them, the default association, and the file managers' menus that registration writes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "ostrel/foldercheck.h"
#include "ostrel/shellcontract.h"
#include "ostrel/testkit.h"

using namespace ostreltest;
namespace contract = ostrel::contract;

namespace {

// What the contract's seam does right after registration made a folder, set by a test.
std::function<void(int, const char*)> g_onFolderMade;
void OnFolderMade(int parent, const char* name) {
    if (g_onFolderMade) g_onFolderMade(parent, name);
}

const char kEncrypted[] = "application/x-ostrel-encrypted";
const char kSigned[] = "application/x-ostrel-signature";
const char kDetached[] = "application/x-ostrel-signature-detached";
const char kPgp[] = "application/pgp-signature";
const char kOpener[] = "ostrel-shell-open.desktop";

// Signatures and envelopes in the forms the program writes them (DER, and one line of Base64),
// the streamed forms of other programs (indefinite lengths), and OpenPGP signatures.
class Samples {
public:
    static void Make() {
        char pattern[] = "/tmp/shellext_samples_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string k = Quote(dir_ + "/k.pem"), c = Quote(dir_ + "/c.pem"), data = Quote(dir_ + "/data.txt");
        const std::string k2 = Quote(dir_ + "/k2.pem"), c2 = Quote(dir_ + "/c2.pem");
        WriteText(dir_ + "/data.txt", "signed and encrypted content\n");
        std::string out;
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=shellext -days 2 -keyout " + k + " -out " +
                            c,
                        &out),
                  0)
            << out;
        ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=second -days 2 -keyout " + k2 + " -out " +
                            c2,
                        &out),
                  0)
            << out;
        const std::string sign = "openssl cms -sign -binary -outform DER -signer " + c + " -inkey " + k + " -in " +
                                 data;
        ASSERT_EQ(Shell(sign + " -nodetach -out " + Quote(dir_ + "/attached.der"), &out), 0) << out;
        ASSERT_EQ(Shell(sign + " -out " + Quote(dir_ + "/detached.der"), &out), 0) << out;
        ASSERT_EQ(Shell(sign + " -nodetach -stream -out " + Quote(dir_ + "/attached.ber"), &out), 0) << out;
        // Two signers with different digests: digestAlgorithms holds two algorithms.
        ASSERT_EQ(Shell("openssl cms -sign -binary -outform DER -in " + data + " -md sha512 -signer " + c + " -inkey " +
                            k + " -md sha1 -signer " + c2 + " -inkey " + k2 + " -out " + Quote(dir_ + "/detached2.der"),
                        &out),
                  0)
            << out;
        ASSERT_EQ(Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + data + " -out " +
                            Quote(dir_ + "/enveloped.der") + " " + c,
                        &out),
                  0)
            << out;
        for (const char* der : {"attached.der", "detached.der", "detached2.der", "enveloped.der"}) {
            const std::string base = dir_ + "/" + std::string(der, std::strlen(der) - 4);
            ASSERT_EQ(Shell("base64 -w0 " + Quote(dir_ + "/" + der) + " > " + Quote(base + ".b64"), &out), 0);
        }
        // GOST signatures and envelopes of the CMS library's tests, streamed ones among them.
        const std::string fixtures = std::string(OSTREL_SOURCE_DIR) + "/tarnic/tests/fixtures/";
        for (const char* f : {"kind_detached.der", "sd_attached.der", "env_gost_one.der", "kind_attached_stream.ber",
                              "env_gost_stream.ber"})
            ASSERT_TRUE(WriteAll(dir_ + "/" + f, ReadAll(fixtures + f))) << f;
        // OpenPGP: an armoured and a binary detached signature, with a key of a private home.
        const std::string gpg = "GNUPGHOME=" + Quote(dir_ + "/gnupg") + " gpg --batch --quiet --yes ";
        ::mkdir((dir_ + "/gnupg").c_str(), 0700);
        ASSERT_EQ(Shell(gpg + "--passphrase '' --quick-gen-key shellext@example.org ed25519 sign never", &out), 0)
            << out;
        ASSERT_EQ(Shell(gpg + "--detach-sign -o " + Quote(dir_ + "/pgp.bin") + " " + data, &out), 0) << out;
        ASSERT_EQ(Shell(gpg + "--armor --detach-sign -o " + Quote(dir_ + "/pgp.asc") + " " + data, &out), 0) << out;
        Shell("GNUPGHOME=" + Quote(dir_ + "/gnupg") + " gpgconf --kill all");
    }
    static void Remove() { RemoveTree(dir_); }
    static std::string Path(const std::string& name) { return dir_ + "/" + name; }

private:
    static std::string dir_;
};
std::string Samples::dir_;

class RegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Samples::Make(); }
    static void TearDownTestSuite() { Samples::Remove(); }

    void SetUp() override {
        char pattern[] = "/tmp/shellext_reg_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* dir : {"/mod", "/config", "/files", "/share", "/share/ostrel"})
            ::mkdir((root_ + dir).c_str(), 0700);
        module_ = root_ + "/mod/libostrelshellext.so";
        WriteAll(module_, ReadAll(OSTREL_SHELL_MODULE));
        // The templates beside the module's folder, as in the build tree and an installed prefix.
        ASSERT_EQ(Shell("cp -r " + Quote(OSTREL_SHELL_TEMPLATES) + " " + Quote(root_ + "/share/ostrel/shell")), 0);
    }
    void TearDown() override { RemoveTree(root_); }

    std::string Env() const {
        return "env -u XDG_CURRENT_DESKTOP -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID XDG_DATA_HOME=" +
               Quote(root_ + "/data") + " XDG_CONFIG_HOME=" + Quote(root_ + "/config") +
               " XDG_DATA_DIRS=/usr/share OSTREL_SHELL_MODULE=" + Quote(module_) + " ";
    }
    int Host(const std::string& args, std::string* out) {
        return Shell(Env() + Quote(OSTREL_SHELL_HOST) + " " + args, out);
    }
    std::string Tool(const std::string& command) { return Capture(Env() + command); }
    std::string Default(const char* type) { return Tool(std::string("xdg-mime query default ") + type); }

    // An attribute GIO (the file managers' library) gives a file.
    std::string Gio(const std::string& file, const std::string& attribute) {
        std::string out = Tool("gio info -a " + attribute + " " + Quote(file));
        const std::string key = attribute + ": ";
        size_t at = out.find(key);
        return at == std::string::npos ? std::string() : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    }
    std::string Type(const std::string& file) { return Gio(file, "standard::content-type"); }
    std::string XdgType(const std::string& file) {
        std::string t = Tool("xdg-mime query filetype " + Quote(file));
        return t.empty() ? t : t.substr(0, t.size() - 1);
    }

    // What Qt's MIME database (the KDE file manager's) says of a file: its type, the type's
    // description (in the language of `lang`) and the types its name alone allows.
    struct QtType {
        std::string type, comment, byName;
    };
    // Read in a fresh process, which reads the database anew.
    std::map<std::string, QtType> QtTypes(const std::vector<std::string>& files, const std::string& lang = "C") {
        std::string command = "LANG=" + lang + " LANGUAGE= LC_ALL= " + Quote(OSTREL_QT_MIMETYPE);
        for (const std::string& f : files) command += " " + Quote(f);
        std::istringstream lines(Tool(command));
        std::map<std::string, QtType> types;
        size_t i = 0;
        for (std::string line; std::getline(lines, line) && i < files.size(); ++i) {
            QtType& t = types[files[i]];
            std::istringstream fields(line);
            std::getline(fields, t.type, '\t');
            std::getline(fields, t.comment, '\t');
            std::getline(fields, t.byName);
        }
        return types;
    }

    // The program's Russian for a type name of its file list, read from its catalogue by xmllint.
    std::string ProgramRussian(const std::string& english) {
        const std::string query = "string(//context[name='ostrel::FilesListModel']/message[source='" + english +
                                  "']/translation)";
        std::string text = Capture(
            "xmllint --xpath " + Quote(query) + " " +
            Quote(std::string(OSTREL_SOURCE_DIR) + "/product/resources/translations/mainwin.ts"));
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    // Registration (verb "register") or unregistration run in this process, as the host runs it,
    // with the test's data and configuration folders and no display, the contract's seam calling
    // onMade right after each folder registration makes (the folder it was made in, its name):
    // the status the host would end with, and what it told.
    int Here(const std::string& verb, std::string* said, std::function<void(int, const char*)> onMade = nullptr) {
        const char* const names[] = {"XDG_DATA_HOME",  "XDG_CONFIG_HOME", "XDG_DATA_DIRS",   "DISPLAY",
                                     "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION",
                                     "GNOME_DESKTOP_SESSION_ID"};
        std::vector<std::pair<std::string, const char*>> before;
        for (const char* name : names) {
            const char* value = ::getenv(name);
            before.emplace_back(value ? value : "", value ? name : nullptr);
            ::unsetenv(name);
        }
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
        int status = -1;
        void* module = ::dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            *said = ::dlerror();
        } else {
            const auto entry = reinterpret_cast<HRESULT (*)()>(
                ::dlsym(module, verb == "register" ? "DllRegisterServer" : "DllUnregisterServer"));
            g_onFolderMade = std::move(onMade);
            contract::detail::SetFolderMadeHookForTests(OnFolderMade);
            testing::internal::CaptureStderr();
            status = entry() == S_OK ? 0 : 1;
            *said = testing::internal::GetCapturedStderr();
            contract::detail::SetFolderMadeHookForTests(nullptr);
            g_onFolderMade = nullptr;
            ::dlclose(module);
        }
        for (size_t i = 0; i < before.size(); ++i) {
            ::unsetenv(names[i]);
            if (before[i].second != nullptr) ::setenv(names[i], before[i].first.c_str(), 1);
        }
        return status;
    }

    // Everything below folder as it is, but the times of folders (a file put aside and back
    // changes its folder's time): names, types, modes, owners, sizes, the times of the rest, the
    // links' targets.
    static std::string Snapshot(const std::string& folder) {
        return Capture("cd " + Quote(folder) + " && { find . -type d -printf '%p %y %m %U %G\\n'; find . ! -type d "
                       "-printf '%p %y %m %U %G %s %T@ %l\\n'; } | sort");
    }

    std::string Sample(const std::string& name, const std::string& sample) {
        const std::string path = root_ + "/files/" + name;
        WriteAll(path, ReadAll(Samples::Path(sample)));
        return path;
    }

    std::string root_, module_;
};

// Content decides: our signatures and envelopes, attached told from detached, in DER and in
// Base64, with the usual name, the other one of ours or none; OpenPGP signatures named .sig stay
// OpenPGP's.
TEST_F(RegistrationTest, ContentRulesTypeOurFilesAndLeaveOpenPgpSignaturesAlone) {
    struct Case {
        const char* name;
        const char* sample;
        const char* type;  // after registration
    } cases[] = {
        {"a.sig", "attached.der", kSigned},
        {"d.sig", "detached.der", kDetached},
        {"a64.sig", "attached.b64", kSigned},
        {"d64.sig", "detached.b64", kDetached},
        {"as.sig", "attached.ber", kSigned},
        {"two.sig", "detached2.der", kDetached},
        {"two64.sig", "detached2.b64", kDetached},
        {"gd.sig", "kind_detached.der", kDetached},
        {"ga.sig", "sd_attached.der", kSigned},
        {"gs.sig", "kind_attached_stream.ber", kSigned},
        {"g.enc", "env_gost_one.der", kEncrypted},
        {"gs.enc", "env_gost_stream.ber", kEncrypted},
        {"x.enc", "enveloped.der", kEncrypted},
        {"x64.enc", "enveloped.b64", kEncrypted},
        {"signed-without-extension", "attached.der", kSigned},
        {"detached-without-extension", "detached.b64", kDetached},
        {"encrypted-without-extension", "enveloped.b64", kEncrypted},
        // Each under the other name: Qt's database (Dolphin's) let the name decide here.
        {"e.sig", "enveloped.der", kEncrypted},
        {"e64.sig", "enveloped.b64", kEncrypted},
        {"ge.sig", "env_gost_one.der", kEncrypted},
        {"s.enc", "attached.der", kSigned},
        {"d.enc", "detached.der", kDetached},
        {"d64.enc", "detached.b64", kDetached},
        {"binary.sig", "pgp.bin", kPgp},
        {"armoured.sig", "pgp.asc", kPgp},
    };
    std::map<std::string, std::string> before;
    for (const Case& c : cases) before[c.name] = Type(Sample(c.name, c.sample));

    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back(root_ + "/files/" + c.name);
    auto qt = QtTypes(files);
    for (const Case& c : cases) {
        const std::string file = root_ + "/files/" + c.name;
        EXPECT_EQ(Type(file), c.type) << c.name << " (GIO)";
        EXPECT_EQ(XdgType(file), c.type) << c.name << " (xdg-mime)";
        EXPECT_EQ(qt[file].type, c.type) << c.name << " (Qt)";
        // The name alone leaves the type open among ours (and OpenPGP's), so that the content
        // decides also where a first look goes by name (the KDE file manager's list of a folder).
        const std::string ours = std::string(kEncrypted) + "," + kSigned + "," + kDetached;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".sig") == 0) {
            EXPECT_EQ(qt[file].byName, std::string(kPgp) + "," + ours) << c.name;
        }
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".enc") == 0) {
            EXPECT_EQ(qt[file].byName, ours) << c.name;
        }
        if (std::string(c.type) == kPgp)
            EXPECT_EQ(before[c.name], kPgp) << c.name;
        else
            EXPECT_NE(before[c.name].compare(0, 21, "application/x-ostrel-"), 0) << c.name << ": " << before[c.name];
    }
    // The icon the file managers draw follows the type: attached and detached apart.
    EXPECT_EQ(Gio(root_ + "/files/a.sig", "standard::icon").substr(0, 25), "ostrel-signature-attached");
    EXPECT_EQ(Gio(root_ + "/files/d64.sig", "standard::icon").substr(0, 25), "ostrel-signature-detached");
    EXPECT_EQ(Gio(root_ + "/files/x.enc", "standard::icon").substr(0, 16), "ostrel-encrypted");

    // Double clicks: ours open the program, OpenPGP signatures keep their own handler.
    for (const char* type : {kEncrypted, kSigned, kDetached}) EXPECT_EQ(Default(type), std::string(kOpener) + "\n");
    EXPECT_EQ(ReadText(root_ + "/config/mimeapps.list").find("pgp"), std::string::npos);

    ASSERT_EQ(Host("unregister", &out), 0) << out;
    qt = QtTypes(files);
    for (const Case& c : cases) {
        EXPECT_EQ(Type(root_ + "/files/" + c.name), before[c.name]) << c.name;
        EXPECT_NE(qt[root_ + "/files/" + c.name].type.compare(0, 21, "application/x-ostrel-"), 0) << c.name;
    }
}

// The types' names as the file managers show them: each of the three its own, in English and
// in Russian, and the very names the program's file list gives the same files (the contract's
// English names, in Russian through the program's catalogue).
TEST_F(RegistrationTest, EachTypeHasANameOfItsOwn) {
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    const std::vector<std::string> files = {Sample("a.sig", "attached.der"), Sample("d.sig", "detached.der"),
                                            Sample("e.enc", "enveloped.der")};
    const char* const english[] = {contract::kSignatureTypeName, contract::kDetachedTypeName,
                                   contract::kEncryptedTypeName};
    for (const char* lang : {"C", "ru_RU.UTF-8"}) {
        auto qt = QtTypes(files, lang);
        std::set<std::string> names;
        for (const auto& f : files) names.insert(qt[f].comment);
        EXPECT_EQ(names.size(), 3u) << lang << ": " << qt[files[0]].comment << ", " << qt[files[1]].comment;
        EXPECT_EQ(qt[files[2]].type, kEncrypted) << lang;
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string program = std::string(lang) == "C" ? english[i] : ProgramRussian(english[i]);
            EXPECT_EQ(qt[files[i]].comment, program) << lang << ": " << english[i];
        }
    }
    EXPECT_EQ(QtTypes(files, "ru_RU.UTF-8")[files[2]].comment, "Зашифрованный файл");
    // The name Dolphin shows for an envelope named as a signature: what the program says of it.
    const std::string envelope = Sample("e.sig", "enveloped.der");
    EXPECT_EQ(QtTypes({envelope}, "ru_RU.UTF-8")[envelope].comment, "Зашифрованный файл");
}

// A name alone still types a file whose content says nothing (an empty or a foreign .enc);
// a .sig whose content is no CMS file stays with the system's type.
TEST_F(RegistrationTest, NamesAreTheWeakerHint) {
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    WriteText(root_ + "/files/notes.enc", "some text that is not an envelope\n");
    WriteText(root_ + "/files/notes.sig", "some text that is not a signature\n");
    EXPECT_EQ(Type(root_ + "/files/notes.enc"), kEncrypted);
    EXPECT_EQ(Type(root_ + "/files/notes.sig"), kPgp);
    auto qt = QtTypes({root_ + "/files/notes.enc", root_ + "/files/notes.sig"});
    EXPECT_EQ(qt[root_ + "/files/notes.enc"].type, kEncrypted);
    EXPECT_EQ(qt[root_ + "/files/notes.sig"].type, kPgp);
}

TEST_F(RegistrationTest, RegisterTwiceThenUnregisterRestoresTheEarlierDefault) {
    const std::string earlier = std::string(300, 'v') + ".desktop";  // any length is kept
    WriteText(root_ + "/config/mimeapps.list",
              "[Default Applications]\napplication/x-ostrel-encrypted=" + earlier + "\ntext/plain=other.desktop\n");
    // The program's own entry, as `cmake --install --prefix ~/.local` puts it: never touched.
    ::mkdir((root_ + "/data").c_str(), 0700);
    ::mkdir((root_ + "/data/applications").c_str(), 0700);
    const std::string installed = "[Desktop Entry]\nType=Application\nName=Orvix Ostrel\nExec=ostrel %f\n";
    WriteText(root_ + "/data/applications/ostrel.desktop", installed);
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    ASSERT_EQ(Host("register", &out), 0) << out;

    for (const char* type : {kEncrypted, kSigned, kDetached}) EXPECT_EQ(Default(type), std::string(kOpener) + "\n");
    const std::string entry = root_ + "/data/applications/" + kOpener;
    EXPECT_EQ(Shell("desktop-file-validate " + Quote(entry), &out), 0) << out;
    EXPECT_NE(ReadText(entry).find("\nExec=" + root_ + "/mod/ostrel %f\n"), std::string::npos);  // no quotes needed
    EXPECT_NE(ReadText(entry).find("\nIcon=ostrel-shell-open\n"), std::string::npos);            // the program's icon
    EXPECT_EQ(ReadText(root_ + "/data/applications/ostrel.desktop"), installed);
    EXPECT_TRUE(Exists(root_ + "/data/mime/mime.cache"));

    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Default(kSigned), "");  // none before: none after
    EXPECT_EQ(ReadText(root_ + "/config/mimeapps.list"),
              "[Default Applications]\napplication/x-ostrel-encrypted=" + earlier + "\ntext/plain=other.desktop\n");
    for (const char* gone :
         {"/data/applications/ostrel-shell-open.desktop", "/data/mime/packages/ostrel.xml",
          "/data/kio/servicemenus/ostrel-shell.desktop", "/data/kio/servicemenus/ostrel-shell-extract.desktop",
          "/data/kio/servicemenus/ostrel-shell-decrypt.desktop", "/data/kio/servicemenus/ostrel-shell-settings.desktop",
          "/data/icons/hicolor/scalable/apps/ostrel-shell-sign.svg",
          "/data/icons/hicolor/scalable/apps/ostrel-shell-settings.svg",
          "/data/nautilus-python/extensions/ostrel_shell.py",
          "/data/icons/hicolor/scalable/mimetypes/ostrel-encrypted.svg",
          "/data/icons/hicolor/scalable/mimetypes/ostrel-signature-detached.svg",
          "/data/icons/hicolor/scalable/apps/ostrel-shell-menu.svg",
          "/data/icons/hicolor/48x48/apps/ostrel-shell-open.png",
          "/data/icons/hicolor/16x16/apps/ostrel-shell-open.png", "/data/ostrel-shell/registration",
          "/data/ostrel-shell"})
        EXPECT_FALSE(Exists(root_ + gone)) << gone;
    EXPECT_EQ(ReadText(root_ + "/data/applications/ostrel.desktop"), installed);
}

// What registration must remember to undo itself (the default programs it replaced, the folders
// it made) is kept beside the files it wrote, private to the user, not in the work folder: a user
// who clears the work folder between registering and unregistering gets the earlier default back
// and no folder that registration made stays. A record that an earlier registration kept in the
// work folder is still read.
TEST_F(RegistrationTest, UnregistrationUndoesRegistrationWhateverBecameOfTheWorkFolder) {
    const std::string work = root_ + "/data/" + contract::kCompanyFolder;
    const std::string before = "[Default Applications]\napplication/x-ostrel-signature=earlier.desktop\n";
    for (const bool recordInWorkFolder : {false, true}) {
        SCOPED_TRACE(recordInWorkFolder ? "the record of an earlier registration" : "the work folder cleared");
        RemoveTree(root_ + "/data");
        WriteText(root_ + "/config/mimeapps.list", before);
        std::string out;
        ASSERT_EQ(Host("register", &out), 0) << out;
        ASSERT_EQ(Default(kSigned), std::string(kOpener) + "\n");
        const std::string record = root_ + "/data/ostrel-shell/registration";
        struct stat st {};
        EXPECT_EQ(::stat(record.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(::stat((root_ + "/data/ostrel-shell").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_FALSE(Exists(work));
        if (recordInWorkFolder) {
            // As an earlier registration left it.
            ASSERT_EQ(Shell("mkdir -p " + Quote(work + "/" + contract::kProductFolder) + " && mv " + Quote(record) +
                            " " + Quote(work + "/" + contract::kProductFolder + "/shell-associations")),
                      0);
        } else {
            ::mkdir(work.c_str(), 0700);
            WriteText(work + "/notes.txt", "the user's");
            RemoveTree(work);  // the user clears the work folder
        }
        ASSERT_EQ(Host("unregister", &out), 0) << out;
        EXPECT_EQ(ReadText(root_ + "/config/mimeapps.list"), before);
        const std::string left = Capture("cd " + Quote(root_ + "/data") + " && find . -mindepth 1 | sort");
        EXPECT_EQ(left, recordInWorkFolder ? "./Dalvoren\n./Dalvoren/Orvix Ostrel\n" : "") << left;
    }
}

// A double click anywhere: the generic xdg-open (no desktop named) and GIO start the program
// with the file through the opener, wherever the program lies; a path that needs quotes in Exec
// (a space, a percent sign) is reached through a link without them.
TEST_F(RegistrationTest, EveryLauncherStartsTheProgramWithTheFile) {
    const std::string encrypted = Sample("x.enc", "enveloped.der"), signature = Sample("d.sig", "detached.der");
    const std::string record = root_ + "/record";
    for (const char* folder : {"mod", "my programs (x86)", "100%free"}) {
        SCOPED_TRACE(folder);
        const std::string dir = root_ + "/" + folder;
        ::mkdir(dir.c_str(), 0700);
        module_ = dir + "/libostrelshellext.so";
        WriteAll(module_, ReadAll(OSTREL_SHELL_MODULE));
        // The stand-in program records its arguments.
        WriteText(dir + "/ostrel", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + Quote(record) + "\n");
        ::chmod((dir + "/ostrel").c_str(), 0755);
        std::string out;
        ASSERT_EQ(Host("register", &out), 0) << out;
        const std::string entry = root_ + "/data/applications/" + kOpener;
        EXPECT_EQ(Shell("desktop-file-validate " + Quote(entry), &out), 0) << out;
        EXPECT_EQ(ReadText(entry).find('"'), std::string::npos) << ReadText(entry);
        // Listed among the types' programs, not only as their default.
        EXPECT_NE(
            Tool(std::string("gio mime ") + kEncrypted).find("Registered applications:\n\t" + std::string(kOpener)),
            std::string::npos);
        for (const std::string& file : {encrypted, signature}) {
            ::unlink(record.c_str());
            EXPECT_EQ(Shell(Env() + "env -u DESKTOP_SESSION -u BROWSER DISPLAY=:0 xdg-open " + Quote(file), &out), 0)
                << out;
            EXPECT_EQ(Exists(record) ? ReadText(record) : "(not started)", "[" + file + "]\n") << out;
            ::unlink(record.c_str());
            EXPECT_EQ(Shell(Env() + "gio open " + Quote(file), &out), 0) << out;
            for (int i = 0; i < 100 && !Exists(record); ++i) ::usleep(50000);
            EXPECT_EQ(Exists(record) ? ReadText(record) : "(not started)", "[" + file + "]\n") << out;
        }
        ASSERT_EQ(Host("unregister", &out), 0) << out;
        EXPECT_EQ(Tool(std::string("gio mime ") + kEncrypted).find(kOpener), std::string::npos);
        EXPECT_FALSE(Exists(root_ + "/data/ostrel-shell"));
    }
}

// A default program the user chose after registering is the user's: unregistration keeps it,
// whether or not there was a default before and whether or not registration made the list.
TEST_F(RegistrationTest, UnregistrationKeepsADefaultChosenAfterRegistering) {
    for (const bool listBefore : {true, false}) {
        SCOPED_TRACE(listBefore ? "with an earlier default" : "registration made mimeapps.list");
        RemoveTree(root_ + "/config");
        RemoveTree(root_ + "/data");
        ::mkdir((root_ + "/config").c_str(), 0700);
        if (listBefore)
            WriteText(root_ + "/config/mimeapps.list",
                      "[Default Applications]\napplication/x-ostrel-encrypted=earlier.desktop\n"
                      "application/x-ostrel-signature=earlier.desktop\n");
        std::string out;
        ASSERT_EQ(Host("register", &out), 0) << out;
        // The user's choice, made the desktop's way.
        WriteText(root_ + "/data/applications/chosen.desktop",
                  "[Desktop Entry]\nType=Application\nName=Chosen\nExec=true %f\nMimeType=" + std::string(kEncrypted) +
                      ";\n");
        ASSERT_EQ(Shell(Env() + "gio mime " + kEncrypted + " chosen.desktop", &out), 0) << out;
        ASSERT_EQ(Default(kEncrypted), "chosen.desktop\n");

        ASSERT_EQ(Host("unregister", &out), 0) << out;
        // The default itself, as the list names it (a look-up could also find the one program
        // left for the type without it).
        const std::string list = ReadText(root_ + "/config/mimeapps.list");
        const size_t defaults = list.find("[Default Applications]\n");
        const std::string group = defaults == std::string::npos
                                      ? ""
                                      : list.substr(defaults, list.find("\n[", defaults + 1) - defaults);
        EXPECT_NE(group.find(std::string("\n") + kEncrypted + "=chosen.desktop"), std::string::npos) << list;
        EXPECT_EQ(Default(kEncrypted), "chosen.desktop\n");
        // The types the user left to us get back what they had.
        EXPECT_EQ(group.find(std::string("\n") + kSigned + "=earlier.desktop\n") != std::string::npos, listBefore)
            << list;
        EXPECT_EQ(list.find(kOpener), std::string::npos) << list;
    }
}

TEST_F(RegistrationTest, WithoutAnEarlierDefaultUnregistrationLeavesNoneAndTheNautilusExtensionIsPython) {
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    EXPECT_EQ(Default(kEncrypted), std::string(kOpener) + "\n");
    const std::string script = root_ + "/data/nautilus-python/extensions/ostrel_shell.py";
    EXPECT_EQ(Shell("/usr/bin/python3 -m py_compile " + Quote(script), &out), 0) << out;
    EXPECT_EQ(ReadText(script).find('@'), std::string::npos);  // every value filled in
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Default(kEncrypted), "");
    EXPECT_FALSE(Exists(root_ + "/config/mimeapps.list"));  // registration made it: it goes
}

// The folders registration made go again at unregistration once they are empty: the data home
// holds again only what was there before, and what someone else put into a folder of ours.
TEST_F(RegistrationTest, UnregistrationRemovesTheFoldersRegistrationMadeWhenEmpty) {
    ::mkdir((root_ + "/data").c_str(), 0700);
    ::mkdir((root_ + "/data/icons").c_str(), 0700);  // the user's, empty
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    ASSERT_EQ(Host("register", &out), 0) << out;  // a second time makes nothing new
    EXPECT_TRUE(Exists(root_ + "/data/mime/mime.cache"));
    WriteText(root_ + "/data/kio/servicemenus/other.desktop", "[Desktop Entry]\nType=Service\n");
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Capture("cd " + Quote(root_ + "/data") + " && find . -mindepth 1 | sort"),
              "./icons\n./kio\n./kio/servicemenus\n./kio/servicemenus/other.desktop\n");
    EXPECT_EQ(Capture("cd " + Quote(root_ + "/config") + " && find . -mindepth 1"), "");

    // Folders that were there before stay, empty or not; the databases in them are brought up
    // to date.
    RemoveTree(root_ + "/data");
    for (const char* folder : {"/data", "/data/applications", "/data/mime", "/data/mime/packages"})
        ::mkdir((root_ + folder).c_str(), 0700);
    ASSERT_EQ(Host("register", &out), 0) << out;
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_TRUE(Exists(root_ + "/data/applications/mimeinfo.cache"));
    EXPECT_TRUE(Exists(root_ + "/data/mime/packages"));
    EXPECT_TRUE(Exists(root_ + "/data/mime/mime.cache"));
    EXPECT_FALSE(Exists(root_ + "/data/kio"));
    EXPECT_FALSE(Exists(root_ + "/data/Dalvoren"));
}

// A folder that was there at the first registration and is gone by a later one is made by that
// later one: it goes at unregistration like the folders the first one made.
TEST_F(RegistrationTest, AFolderRemadeByALaterRegistrationGoesAtUnregistration) {
    ::mkdir((root_ + "/data").c_str(), 0700);
    ::mkdir((root_ + "/data/icons").c_str(), 0700);  // the user's
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    RemoveTree(root_ + "/data/icons");  // the user removes it, with what registration put there
    ASSERT_EQ(Host("register", &out), 0) << out;
    ASSERT_TRUE(Exists(root_ + "/data/icons/hicolor"));
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Capture("cd " + Quote(root_ + "/data") + " && find . -mindepth 1 | sort"), "");
}

// ... and says which template it could not read, and why.
TEST_F(RegistrationTest, WithoutItsTemplatesRegistrationWritesNothing) {
    RemoveTree(root_ + "/share/ostrel/shell");
    std::string out;
    EXPECT_EQ(Host("register", &out), 1);
    const std::string told = "Orvix Ostrel: Расширение не зарегистрировано.\n\nНе удалось прочитать файл «" + root_ +
                             "/share/ostrel/shell/servicemenus/ostrel-shell.desktop»: ";
    EXPECT_EQ(out.substr(0, told.size()), told) << out;
    EXPECT_GT(out.size(), told.size() + 1) << "no reason given";
    EXPECT_FALSE(Exists(root_ + "/data/mime"));
    EXPECT_FALSE(Exists(root_ + "/config/mimeapps.list"));
}

// The static service menus of the KDE file manager, read as it reads them (KDE Frameworks 5):
// the menus whose MimeType fits the type GIO gives the file and whose ExcludeServiceTypes does
// not, their actions merged into the one submenu they name, sorted by the actions' names, a line
// where a "_SEPARATOR_" sorts after a command. For each file whose type tells what the popup
// looks at, that is exactly the popup's enabled commands in the popup's order, with the popup's
// first line (the one line such a submenu can draw), and nothing for folders. Each command
// shows its own icon, which registration puts into the icon theme; the submenu shows the icon of
// one of its commands.
TEST_F(RegistrationTest, ServiceMenusOfferTheEnabledCommandsInThePopupsOrder) {
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    struct Action {
        std::string name, icon, exec;
    };
    struct Menu {
        std::set<std::string> types, excluded;
        std::vector<std::string> actions;
        std::map<std::string, Action> action;
        std::string submenu, icon;
    };
    const std::string host = root_ + "/mod/ostrel-shell";
    std::vector<Menu> menus;
    std::set<std::string> icons;
    for (const char* file : {"ostrel-shell.desktop", "ostrel-shell-extract.desktop", "ostrel-shell-decrypt.desktop",
                             "ostrel-shell-settings.desktop"}) {
        const std::string path = root_ + "/data/kio/servicemenus/" + file;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << file;
        EXPECT_TRUE(st.st_mode & S_IXUSR) << file;  // the KDE file manager runs only executable ones
        Menu m;
        std::istringstream in(ReadText(path));
        std::string group;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') {
                group = line.compare(0, 16, "[Desktop Action ") == 0 ? line.substr(16, line.size() - 17) : "";
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line[0] == '#') continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            auto list = [](const std::string& v, char separator = ';') {
                std::vector<std::string> items;
                std::istringstream s(v);
                for (std::string item; std::getline(s, item, separator);) items.push_back(item);
                return items;
            };
            if (group.empty() && key == "MimeType") {
                for (const std::string& t : list(value)) m.types.insert(t);
            } else if (group.empty() && key == "ExcludeServiceTypes") {
                for (const std::string& t : list(value, ',')) m.excluded.insert(t);  // a KDE list
            } else if (group.empty() && key == "Actions") {
                m.actions = list(value);
            } else if (group.empty() && key == "X-KDE-Submenu") {
                m.submenu = value;
            } else if (group.empty() && key == "Icon") {
                m.icon = value;
            } else if (!group.empty() && key == "Exec") {
                m.action[group].exec = value;
            } else if (!group.empty() && key == "Name") {
                m.action[group].name = value;
            } else if (!group.empty() && key == "Icon") {
                m.action[group].icon = value;
            }
        }
        EXPECT_EQ(m.submenu, "Orvix Ostrel") << file;
        EXPECT_EQ(m.icon, "ostrel-shell-menu") << file;
        EXPECT_EQ(m.types.count("inode/directory") + m.types.count("all/all"), 0u) << file;
        for (const std::string& a : m.actions) {
            if (a == "_SEPARATOR_") continue;
            EXPECT_EQ(m.action[a].exec.compare(0, host.size() + 8, host + " invoke "), 0) << m.action[a].exec;
            // Each command its own picture, named after its verb, in the theme while registered.
            const std::string verb = m.action[a].exec.substr(host.size() + 8,
                                                             m.action[a].exec.rfind(" %F") - host.size() - 8);
            EXPECT_EQ(m.action[a].icon, "ostrel-shell-" + verb) << file << " " << a;
            const std::string svg = root_ + "/data/icons/hicolor/scalable/apps/" + m.action[a].icon + ".svg";
            EXPECT_EQ(Shell("xmllint --noout " + Quote(svg), &out), 0) << out;
            EXPECT_NE(ReadText(svg).find("<svg"), std::string::npos) << svg;
            icons.insert(ReadText(svg));
        }
        menus.push_back(m);
        // The freedesktop validator knows no service menus: it may speak only of the keys and
        // values of KDE's service type, never of a line, a key or a value it cannot read.
        Shell("desktop-file-validate " + Quote(path), &out);
        std::istringstream said(out);
        for (std::string line; std::getline(said, line);) {
            bool known = false;
            for (const char* kde :
                 {"the type is \"Service\" while this key is only valid for type \"Application\"",
                  "required key \"Name\" in group \"Desktop Entry\" is not present",
                  "\"all/allfiles\" which is an invalid MIME type",
                  "contains invalid action identifier \"_SEPARATOR_\"", "but there is no matching action",
                  "key \"ExcludeServiceTypes\" in group \"Desktop Entry\", but keys extending the format"})
                known = known || line.find(kde) != std::string::npos;
            EXPECT_TRUE(known) << file << ": " << line;
        }
    }
    EXPECT_EQ(icons.size(), 8u);  // a picture of its own for each of the eight commands

    WriteText(root_ + "/files/plain.txt", "text");
    WriteText(root_ + "/files/a.zip", "not really a zip");
    WriteText(root_ + "/files/empty", "");
    const std::vector<std::string> files = {root_ + "/files/plain.txt",
                                            root_ + "/files/a.zip",
                                            root_ + "/files/empty",
                                            Sample("e.enc", "enveloped.der"),
                                            Sample("e64.enc", "enveloped.b64"),
                                            Sample("a.sig", "attached.der"),
                                            Sample("d.sig", "detached.der"),
                                            Sample("p.sig", "pgp.asc")};
    // The types as the KDE file manager gives them (Qt's: an empty file whose name says nothing
    // is "application/x-zerosize" there).
    auto qt = QtTypes(files);
    ASSERT_EQ(qt[root_ + "/files/empty"].type, "application/x-zerosize");
    for (const std::string& file : files) {
        const std::string type = qt[file].type;
        std::vector<std::pair<std::string, const Action*>> merged;
        for (const Menu& m : menus)
            if ((m.types.count(type) || m.types.count("all/allfiles")) && !m.excluded.count(type))
                for (const std::string& a : m.actions)
                    merged.emplace_back(a, a == "_SEPARATOR_" ? nullptr : &m.action.at(a));
        std::sort(merged.begin(), merged.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<std::string> shown;  // "verb text", or "-" for a line
        for (const auto& a : merged) {
            if (a.first != "_SEPARATOR_") {
                const std::string& exec = a.second->exec;
                const size_t verb = host.size() + 8;
                shown.push_back(exec.substr(verb, exec.rfind(" %F") - verb) + " " + a.second->name);
            } else if (!shown.empty() && shown.back() != "-") {
                shown.push_back("-");
            }
        }
        // Dolphin draws the submenu with the icon of the first command it read for it, from
        // whichever fitting service menu its listing of the folder gives first (in no order of
        // names): each fitting menu starts with a command the submenu shows, with its picture.
        for (const Menu& m : menus) {
            if (!(m.types.count(type) || m.types.count("all/allfiles")) || m.excluded.count(type)) continue;
            ASSERT_FALSE(m.actions.empty());
            const std::string first = m.actions.front();
            ASSERT_NE(first, "_SEPARATOR_") << file;
            const Action& action = m.action.at(first);
            EXPECT_TRUE(Exists(root_ + "/data/icons/hicolor/scalable/apps/" + action.icon + ".svg")) << action.icon;
            const size_t verb = host.size() + 8;
            const std::string item = action.exec.substr(verb, action.exec.rfind(" %F") - verb) + " " + action.name;
            EXPECT_NE(std::find(shown.begin(), shown.end(), item), shown.end()) << file << ": " << item;
        }
        ASSERT_EQ(Host("popup " + Quote(file), &out), 0) << out;
        std::vector<std::string> popup;
        bool lineDrawn = false;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line == "-") {
                if (!lineDrawn && !popup.empty()) popup.push_back("-");
                lineDrawn = true;
                continue;
            }
            const size_t tab = line.find('\t'), tab2 = line.find('\t', tab + 1);
            if (line.compare(tab + 1, 8, "enabled\t") == 0)
                popup.push_back(line.substr(0, tab) + " " + line.substr(tab2 + 1));
        }
        EXPECT_EQ(shown, popup) << file << " (" << type << ")";
    }
}

// The record of what registration replaced and made is read only as a regular file of the
// user's own, reached without a link. One that is not is refused, naming it and why, and
// neither registration nor unregistration changes anything then: a record read through a link
// would let whatever it leads to choose the default programs and the folders to remove.
TEST_F(RegistrationTest, TheRecordIsReadOnlyAsTheUsersOwnFileWithoutLinks) {
    const std::string data = root_ + "/data", outside = root_ + "/outside";
    const std::string folder = data + "/ostrel-shell", record = folder + "/registration";
    const std::string opener = data + "/applications/" + kOpener;
    ::mkdir(outside.c_str(), 0700);
    // What a record elsewhere would have unregistration do: another default, a folder removed.
    ::mkdir((outside + "/empty").c_str(), 0700);
    const std::string forged = "application/x-ostrel-signature=forged.desktop\n#made-folder " + outside + "/empty\n";
    WriteText(outside + "/registration", forged);
    const struct passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: the case cannot be set up here
        std::string entry, reason;
    } cases[] = {
        {"a link to a file of the user's",
         [&] { return ::symlink((outside + "/registration").c_str(), record.c_str()) == 0; }, record, "это ссылка"},
        {"its folder a link",
         [&] {
             RemoveTree(folder);
             return ::symlink(outside.c_str(), folder.c_str()) == 0;
         },
         folder, "это ссылка"},
        {"a pipe", [&] { return ::mkfifo(record.c_str(), 0600) == 0; }, record, "это не обычный файл"},
        {"a folder", [&] { return ::mkdir(record.c_str(), 0700) == 0; }, record, "это не обычный файл"},
        {"another user's file",
         [&] { return nobody && WriteText(record, forged) && ::chown(record.c_str(), nobody->pw_uid, 0) == 0; },
         record, std::string("принадлежит другому пользователю (") + (nobody ? nobody->pw_name : "") + ")"},
        {"too large to be one", [&] { return WriteText(record, forged + std::string(1 << 20, '#')); }, record,
         "файл больше 1 МиБ, это не запись о регистрации"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(data);
        WriteText(root_ + "/config/mimeapps.list", "[Default Applications]\n" + std::string(kSigned) + "=earlier.desktop\n");
        std::string out;
        ASSERT_EQ(Host("register", &out), 0) << out;
        const std::string list = ReadText(root_ + "/config/mimeapps.list");
        ::unlink(record.c_str());
        if (!c.make()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up by this user\n";
            continue;
        }
        const std::string told = "Orvix Ostrel: Запись о регистрации расширения не прочитана, ничего не изменено: " +
                                 record + "\n\n" + c.entry + ": " + c.reason + "\n";
        for (const char* verb : {"unregister", "register"}) {
            EXPECT_EQ(Host(verb, &out), 1) << verb << ": the record was taken as it is: " << out;
            EXPECT_EQ(out, told) << verb << ": not refused with the record and the reason";
            EXPECT_EQ(ReadText(root_ + "/config/mimeapps.list"), list)
                << verb << ": the default programs changed after a record read through a link or of another user";
            EXPECT_TRUE(Exists(opener)) << verb << ": went on with a record it must refuse";
            EXPECT_TRUE(Exists(outside + "/empty")) << verb << ": removed a folder a forged record named";
        }
        // What stood in the way is left as it is.
        struct stat st;
        EXPECT_EQ(::lstat(c.entry.c_str(), &st), 0);
        ::unlink(folder.c_str());  // the link, where the folder was one
    }
    EXPECT_EQ(ReadText(outside + "/registration"), forged);
}

// Unregistration removes only the folders registration made, as the record names them: folders
// on the way to its files below the data and configuration folders, reached without a link. A
// record naming anything else (a folder outside, one reached through ".." or through a link, a
// folder of the user's that registration never makes, a file) removes nothing of it, nor the
// files of a database in a folder that a link now stands in for.
TEST_F(RegistrationTest, UnregistrationRemovesOnlyWhatRegistrationMade) {
    const std::string data = root_ + "/data", outside = root_ + "/outside";
    ::mkdir(data.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    const std::string record = data + "/ostrel-shell/registration";
    ASSERT_NE(ReadText(record).find("#made-folder " + data + "/kio/servicemenus\n"), std::string::npos)
        << ReadText(record);
    ASSERT_NE(ReadText(record).find("#made-folder " + data + "/mime\n"), std::string::npos) << ReadText(record);
    // Folders of registration's that someone moved elsewhere, a link standing in their place:
    // the service menus' folder, and the MIME database's (as it is, with its files).
    ASSERT_EQ(::rename((data + "/kio").c_str(), (outside + "/kio").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/kio").c_str(), (data + "/kio").c_str()), 0);
    ASSERT_EQ(::rename((data + "/mime").c_str(), (outside + "/mime").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/mime").c_str(), (data + "/mime").c_str()), 0);
    ASSERT_TRUE(Exists(outside + "/mime/mime.cache"));
    struct Named {
        const char* what;
        std::string line;  // as the record names it
        std::string left;  // what must be there after unregistration
        char make;         // 'd' a folder, 'f' a file of the user's, 0 there already
    } named[] = {
        {"a folder outside the data home", outside + "/empty", outside + "/empty", 'd'},
        {"a folder reached through \"..\"", data + "/icons/../../outside/dotdot", outside + "/dotdot", 'd'},
        {"a folder of the user's that registration does not make", data + "/Trash", data + "/Trash", 'd'},
        {"a file of the user's", data + "/notes.txt", data + "/notes.txt", 'f'},
        {"a file in the configuration folder", root_ + "/config/user-dirs.dirs", root_ + "/config/user-dirs.dirs", 'f'},
        {"a folder registration made, through a link now", data + "/kio/servicemenus", outside + "/kio/servicemenus", 0},
        {"a database's file registration did not make, through a link", data + "/mime", outside + "/mime/mime.cache",
         0},
    };
    std::string lines;
    for (const Named& n : named) {
        if (n.make == 'd') {
            ASSERT_EQ(::mkdir(n.left.c_str(), 0700), 0) << n.left;
        } else if (n.make == 'f') {
            ASSERT_TRUE(WriteText(n.left, "the user's\n")) << n.left;
        }
        lines += "#made-folder " + n.line + "\n";
    }
    WriteText(record, ReadText(record) + lines);
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    for (const Named& n : named) EXPECT_TRUE(Exists(n.left)) << n.what << ": unregistration removed " << n.left;
    EXPECT_EQ(ReadText(data + "/notes.txt"), "the user's\n");
    // The links stay, as everything of the user's; what registration made and left untouched goes.
    struct stat st;
    EXPECT_EQ(::lstat((data + "/kio").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Capture("cd " + Quote(data) + " && find . -mindepth 1 | sort"),
              "./Trash\n./kio\n./mime\n./notes.txt\n");
    // Its own files went, through the links too: they are its own names.
    EXPECT_FALSE(Exists(outside + "/kio/servicemenus/ostrel-shell.desktop"));
    EXPECT_FALSE(Exists(outside + "/mime/packages/ostrel.xml"));
}

// Registration writes only into folders in which nobody but the user and root can put another
// file or folder in the place of one there, as the data folder on the way to the work folder
// must be: whoever else could would replace the file managers' menus or the GNOME Files extension
// and so run code as the user. A data or configuration folder of another user's that the user
// may write in, one that every user, a group of others or another user by its access control
// list may write in, a folder of another user's below the data folder, one above both that every
// user may write in; and a folder whose every file a file manager or the MIME database takes,
// or that the MIME database's tool writes in, that others may add files to, a sticky bit or not:
// registration and unregistration refuse it before anything is written, naming the folder and
// saying what to do (unregistration, for another user's folder in the data folder, what lets it
// take the registration away).
TEST_F(RegistrationTest, FoldersThatOthersMayChangeAreRefusedBeforeAnythingIsWritten) {
    const std::string data = root_ + "/data", config = root_ + "/config", menus = data + "/kio/servicemenus";
    const struct passwd* nobody = ::getpwnam("nobody");
    const bool root = ::geteuid() == 0 && nobody != nullptr;
    const auto give = [&](const std::string& folder) {
        return root && ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
    };
    const std::string another =
        "принадлежит другому пользователю: он может подменить файлы, которые записывает "
        "регистрация, и так выполнять свой код от вашего имени.";
    // Who else may add files to a folder whose every file is taken, a sticky bit or not.
    const auto addedTo = [](const std::string& folder, const std::string& who) {
        return "В папку «" + folder + "» разрешено добавлять файлы не только вам, но и " + who +
               ", и бит sticky этому не мешает";
    };
    const std::string extensions = data + "/nautilus-python/extensions", image = data + "/mime/image";
    const struct group* nogroup = ::getgrnam("nogroup");
    const auto share = [&](const std::string& folder, mode_t mode) {
        return root && nogroup && Shell("mkdir -p " + Quote(folder)) == 0 &&
               ::chown(folder.c_str(), 0, nogroup->gr_gid) == 0 && ::chmod(folder.c_str(), mode) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> make;  // false: the case cannot be set up by this user
        std::string root, variable, reason;
        std::string unregistering;  // where unregistration says otherwise
    } cases[] = {
        {"a data folder of another user's", [&] { return give(data); }, data, "XDG_DATA_HOME",
         "«" + data + "» " + another, ""},
        {"a configuration folder of another user's", [&] { return give(config); }, config, "XDG_CONFIG_HOME",
         "«" + config + "» " + another, ""},
        {"a folder of another user's below the data folder",
         [&] { return Shell("mkdir -p " + Quote(menus)) == 0 && give(menus); }, data, "XDG_DATA_HOME",
         "«" + menus + "» " + another,
         "Папка «" + menus + "» внутри папки XDG_DATA_HOME принадлежит другому пользователю: он мог подменить в "
         "ней файлы регистрации, поэтому снятие регистрации их не трогает. Удалите эту папку или верните ее себе "
         "от имени root (chown -R), затем снимите регистрацию снова."},
        {"a data folder a group of others may write in", [&] { return share(data, 0770); }, data, "XDG_DATA_HOME",
         "В папку «" + data + "» могут писать участники группы «nogroup», а не только вы", ""},
        {"the service menus' folder every user may add files to, sticky", [&] { return share(menus, 01777); }, data,
         "XDG_DATA_HOME", addedTo(menus, "любому пользователю"), ""},
        {"the GNOME Files extensions' folder a group of others may add files to, sticky",
         [&] { return share(extensions, 01770); }, data, "XDG_DATA_HOME",
         addedTo(extensions, "участникам группы «nogroup»"), ""},
        {"a folder of the MIME database every user may add files to, sticky", [&] { return share(image, 01777); },
         data, "XDG_DATA_HOME", addedTo(image, "любому пользователю"), ""},
        {"a data folder every user may write in", [&] { return ::chmod(data.c_str(), 0777) == 0; }, data,
         "XDG_DATA_HOME", "В папку «" + data + "» может писать любой пользователь, а бита sticky", ""},
        {"a configuration folder another user may write in by its access control list",
         [&] { return Shell("setfacl -m u:nobody:rwx " + Quote(config) + " 2>/dev/null") == 0; }, config,
         "XDG_CONFIG_HOME", "Список доступа папки «" + config + "» разрешает писать в нее пользователю «nobody»", ""},
        {"a folder above both that every user may write in", [&] { return ::chmod(root_.c_str(), 0777) == 0; }, data,
         "XDG_DATA_HOME", "В папку «" + root_ + "» может писать любой пользователь, а бита sticky", ""},
    };
    // Everything under the test's folder as it is: names, types, modes, owners, sizes and times.
    const auto tree = [&] { return Capture("find " + Quote(root_) + " -printf '%p %y %m %U %G %s %T@\\n' | sort"); };
    const auto fresh = [&](bool registered) {
        ::chmod(root_.c_str(), 0700);
        RemoveTree(data);
        RemoveTree(config);
        ::mkdir(data.c_str(), 0700);
        ::mkdir(config.c_str(), 0700);
        WriteText(config + "/mimeapps.list", "[Default Applications]\n" + std::string(kSigned) + "=earlier.desktop\n");
        std::string out;
        return !registered || Host("register", &out) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* verb : {"register", "unregister"}) {
            SCOPED_TRACE(verb);
            const bool registering = std::strcmp(verb, "register") == 0;
            ASSERT_TRUE(fresh(!registering));
            if (!c.make()) {
                std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up by this user\n";
                break;
            }
            const std::string before = tree();
            std::string out;
            EXPECT_EQ(Host(verb, &out), 1) << out;
            const std::string head = std::string("Orvix Ostrel: ") +
                                     (registering ? "Расширение не зарегистрировано"
                                                  : "Регистрация расширения не снята") +
                                     ", ничего не изменено: " + c.root + " (" + c.variable + ")\n\n";
            const std::string reason = registering || c.unregistering.empty() ? c.reason : c.unregistering;
            EXPECT_EQ(out.substr(0, head.size() + reason.size()), head + reason) << out;
            if (reason == c.reason) {
                EXPECT_NE(out.find("кажите в " + c.variable + " свою папку.\n"), std::string::npos) << out;
            }
            EXPECT_EQ(tree(), before) << "something was written";
        }
    }
    fresh(false);
}

// The folders registration made go at unregistration only when they are the user's own: an
// empty folder of another user's that the record names stays, also where the user may remove it.
// The host runs as the user nobody here, and the folder is root's (root, which can run it so).
TEST_F(RegistrationTest, AnEmptyFolderOfAnotherUserStaysAtUnregistration) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "only root can run the host as another user";
    const std::string as = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                           " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups ";
    ASSERT_EQ(Shell("chown -R " + std::to_string(nobody->pw_uid) + ":" + std::to_string(nobody->pw_gid) + " " +
                    Quote(root_)),
              0);
    std::string out;
    if (Shell(Env() + as + Quote(OSTREL_SHELL_HOST) + " popup " + Quote(root_ + "/files"), &out) != 0)
        GTEST_SKIP() << "the tests run as root, but the account nobody, the other user this test runs the host as, "
                        "cannot run the built host here: "
                     << out;
    ASSERT_EQ(Shell(Env() + as + Quote(OSTREL_SHELL_HOST) + " register", &out), 0) << out;
    const std::string data = root_ + "/data", extensions = data + "/nautilus-python/extensions";
    ASSERT_NE(ReadText(data + "/ostrel-shell/registration").find("#made-folder " + extensions + "\n"),
              std::string::npos);
    // Root's now, emptied of the extension, and in a folder the user may change.
    ASSERT_EQ(::unlink((extensions + "/ostrel_shell.py").c_str()), 0);
    ASSERT_EQ(::chown(extensions.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(extensions.c_str(), 0755), 0);
    ASSERT_EQ(Shell(Env() + as + Quote(OSTREL_SHELL_HOST) + " unregister", &out), 0) << out;
    EXPECT_TRUE(Exists(extensions)) << "unregistration removed a folder of another user's";
    EXPECT_EQ(Capture("cd " + Quote(data) + " && find . -mindepth 1 | sort"),
              "./nautilus-python\n./nautilus-python/extensions\n");
}

// update-mime-database rewrites the type files of every package in the user's MIME database, one
// folder for each media type, opening "<type>.xml.new" with truncation through any link. With a
// package of the user's that defines a text type and mime/text a folder that another user may
// add files to (by its access control list, or sticky and open to every user), that user's link
// there would have registration and unregistration overwrite any file of the user's: both refuse
// the folder before anything is written, and the file the link leads to stays as it was.
TEST_F(RegistrationTest, TheMimeDatabasesFoldersAreCheckedBeforeItsToolWritesThere) {
    const std::string data = root_ + "/data", text = data + "/mime/text", victim = root_ + "/files/letter.txt";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to stand for another user";
    struct Case {
        const char* what;
        std::function<bool()> open;  // others may add files to mime/text; false: cannot be set up here
        std::string reason;
    } cases[] = {
        {"another user by the folder's access control list",
         [&] { return Shell("setfacl -m u:nobody:rwx " + Quote(text) + " 2>/dev/null") == 0; },
         "Список доступа папки «" + text + "» разрешает писать в нее пользователю «nobody»"},
        {"every user, the folder sticky", [&] { return ::chmod(text.c_str(), 01777) == 0; },
         "В папку «" + text + "» разрешено добавлять файлы не только вам, но и любому пользователю, и бит sticky"},
    };
    for (const Case& c : cases) {
        for (const char* verb : {"register", "unregister"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + verb);
            RemoveTree(data);
            std::string out;
            ASSERT_TRUE(WriteText(victim, "the user's letter\n"));
            if (std::string(verb) == "unregister") {
                ASSERT_EQ(Host("register", &out), 0) << out;
            }
            // The user's own package, and the database as its tool leaves it.
            ASSERT_EQ(Shell("mkdir -p " + Quote(data + "/mime/packages")), 0);
            ASSERT_TRUE(WriteText(data + "/mime/packages/notes.xml",
                                  "<?xml version=\"1.0\"?>\n<mime-info "
                                  "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                  "  <mime-type type=\"text/x-user-notes\"><comment>Notes</comment>"
                                  "<glob pattern=\"*.notes\"/></mime-type>\n</mime-info>\n"));
            ASSERT_EQ(Shell("update-mime-database " + Quote(data + "/mime"), &out), 0) << out;
            ASSERT_TRUE(Exists(text + "/x-user-notes.xml"));
            if (!c.open()) {
                std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up by this user\n";
                break;
            }
            // The other user's link where the tool writes next.
            ASSERT_EQ(::symlink(victim.c_str(), (text + "/x-user-notes.xml.new").c_str()), 0);
            if (::geteuid() == 0) ::lchown((text + "/x-user-notes.xml.new").c_str(), nobody->pw_uid, nobody->pw_gid);
            const std::string before = Snapshot(root_);
            EXPECT_EQ(Host(verb, &out), 1) << out;
            const std::string head = std::string("Orvix Ostrel: ") +
                                     (std::string(verb) == "register" ? "Расширение не зарегистрировано"
                                                                      : "Регистрация расширения не снята") +
                                     ", ничего не изменено: " + data + " (XDG_DATA_HOME)\n\n" + c.reason;
            EXPECT_EQ(out.substr(0, head.size()), head) << out;
            EXPECT_EQ(ReadText(victim), "the user's letter\n") << "the tool wrote through another user's link";
            EXPECT_EQ(Snapshot(root_), before) << "something was written";
        }
    }
}

// Registration makes and writes everything through the descriptors its check opened: a folder
// made is opened without following a link in the folder it was made in and checked as the one
// made, so that something else put in its place right after it was made (a link to a folder
// elsewhere, a folder opened to every user, sticky, or given to another user) stops
// registration, naming it; nothing is written anywhere then, what the run made goes again, and
// what was put there stays.
TEST_F(RegistrationTest, AFolderReplacedRightAfterItWasMadeStopsRegistration) {
    const std::string data = root_ + "/data", outside = root_ + "/outside";
    const struct passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* what;
        const char* made;  // the folder replaced, in the data folder
        std::function<bool(int, const char*)> replace;
        const char* left;  // what stays in the data folder then
    } cases[] = {
        {"a link to a folder of the user's", "nautilus-python",
         [&](int parent, const char* name) {
             return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ::symlinkat(outside.c_str(), parent, name) == 0;
         },
         "./nautilus-python\n"},
        {"opened to every user, sticky", "kio",
         [&](int parent, const char* name) { return ::fchmodat(parent, name, 01777, 0) == 0; }, ""},
        {"given to another user", "icons",
         [&](int parent, const char* name) {
             return ::geteuid() == 0 && nobody != nullptr &&
                    ::fchownat(parent, name, nobody->pw_uid, nobody->pw_gid, AT_SYMLINK_NOFOLLOW) == 0;
         },
         "./icons\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {data, outside, root_ + "/config"}) {
            RemoveTree(folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        bool replaced = false, possible = true;
        std::string said;
        const int status = Here("register", &said, [&](int parent, const char* name) {
            if (std::strcmp(name, c.made) == 0 && !replaced) {
                replaced = true;
                possible = c.replace(parent, name);
            }
        });
        if (!possible) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up by this user\n";
            continue;
        }
        ASSERT_TRUE(replaced);
        EXPECT_EQ(status, 1) << said;
        EXPECT_EQ(said, "Orvix Ostrel: Расширение не зарегистрировано, ничего не изменено: " + data +
                            " (XDG_DATA_HOME)\n\nНа месте папки «" + data + "/" + c.made +
                            "», которую регистрация только что создала, оказалось другое: ссылка, не папка, папка "
                            "другого пользователя, папка, в которую могут писать другие, или папка с файлами. "
                            "Повторите регистрацию.\n");
        EXPECT_EQ(Capture("cd " + Quote(outside) + " && find . -mindepth 1"), "") << "written through the link";
        EXPECT_EQ(Capture("cd " + Quote(data) + " && find . -mindepth 1 -maxdepth 1 | sort"), c.left);
        EXPECT_FALSE(Exists(root_ + "/config/mimeapps.list"));
    }
}

// A folder of the user's that registration checked and opened is written in through that
// descriptor: renamed away and replaced by a link to another folder before registration writes
// there, it still gets the files, and the folder the link leads to gets nothing.
TEST_F(RegistrationTest, AFolderReplacedAfterItsCheckStillGetsTheFiles) {
    const std::string data = root_ + "/data", outside = root_ + "/outside";
    ASSERT_EQ(Shell("mkdir -p " + Quote(data + "/nautilus-python/extensions") + " " +
                    Quote(outside + "/nautilus-python/extensions")),
              0);
    std::string said;
    bool swapped = false;
    // The service menus' folder is made after the GNOME Files extension's folder was opened.
    ASSERT_EQ(Here("register", &said,
                   [&](int, const char* name) {
                       if (std::strcmp(name, "kio") != 0 || swapped) return;
                       swapped = ::rename((data + "/nautilus-python").c_str(), (data + "/moved").c_str()) == 0 &&
                                 ::symlink((outside + "/nautilus-python").c_str(),
                                           (data + "/nautilus-python").c_str()) == 0;
                   }),
              0)
        << said;
    ASSERT_TRUE(swapped);
    EXPECT_EQ(said, "");
    EXPECT_TRUE(Exists(data + "/moved/extensions/ostrel_shell.py"));
    EXPECT_EQ(Capture("cd " + Quote(outside) + " && find . -type f"), "") << "written through the link";
}

// A failure is told with what failed, where and the system's reason, and everything the run did
// is taken back: the files it wrote and the folders it made go, the files it replaced or removed
// come back, as they were. The data folder on a small file system: full at the first
// registration and at a later one over an earlier registration, read-only with and without the
// data folder, read-only under a registration that unregistration is to take away.
TEST_F(RegistrationTest, AFailureIsToldWithItsReasonAndWhatTheRunDidIsTakenBack) {
    const std::string disk = root_ + "/disk", data = disk + "/data", config = root_ + "/config";
    ::mkdir(disk.c_str(), 0700);
    std::string out;
    if (Shell("mount -t tmpfs -o size=4m,mode=0700 tmpfs " + Quote(disk), &out) != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here: " << out;
    struct Unmount {
        std::string disk;
        ~Unmount() { Shell("umount " + Quote(disk)); }
    } unmount{disk};
    const auto env = "LANGUAGE= LC_ALL= LC_MESSAGES= LANG=ru_RU.UTF-8 XDG_DATA_HOME=" + Quote(data) + " ";
    const auto host = [&](const std::string& verb) {
        return Shell(Env() + env + Quote(OSTREL_SHELL_HOST) + " " + verb, &out);
    };
    const auto remount = [&](const std::string& options) {
        return Shell("mount -o remount," + options + " " + Quote(disk), &out) == 0;
    };
    // Fills the file system but for about `free` bytes.
    const auto fill = [&](int free) {
        Shell("dd if=/dev/zero of=" + Quote(disk + "/filler") + " bs=4k 2>/dev/null; truncate -s -" +
              std::to_string(free) + " " + Quote(disk + "/filler"));
    };
    const std::string registered = "Orvix Ostrel: Расширение не зарегистрировано.\n\n";
    const std::string unregistered = "Orvix Ostrel: Регистрация расширения не снята.\n\n";
    const std::string undone = "\n\nВсе изменения, сделанные до ошибки, отменены.\n";
    const std::string full = "Недостаточно места на диске.", readOnly = "Файловая система доступна только для чтения.";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* verb;
        std::string told;  // what it tells between head and tail, "" where any file may be the one
        std::string reason;
    } cases[] = {
        {"a full disk at the first registration", [&] { ::mkdir(data.c_str(), 0700), fill(12 << 10); }, "register",
         "", full},
        {"a full disk over an earlier registration",
         [&] {
             ASSERT_EQ(host("register"), 0) << out;
             fill(12 << 10);
         },
         "register", "", full},
        {"a read-only data folder",
         [&] {
             ::mkdir(data.c_str(), 0700);
             ASSERT_TRUE(remount("ro"));
         },
         "register", "Не удалось создать папку «" + data + "/ostrel-shell»: " + readOnly, readOnly},
        {"a data folder that cannot be made", [&] { ASSERT_TRUE(remount("ro")); }, "register",
         "Не удалось создать папку «" + data + "»: " + readOnly, readOnly},
        {"a registration on a read-only data folder",
         [&] {
             ASSERT_EQ(host("register"), 0) << out;
             ASSERT_TRUE(remount("ro"));
         },
         "unregister", "", readOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(remount("rw"));
        RemoveTree(data);
        ::unlink((disk + "/filler").c_str());
        RemoveTree(config);
        ::mkdir(config.c_str(), 0700);
        WriteText(config + "/mimeapps.list", "[Default Applications]\ntext/plain=other.desktop\n");
        c.arrange();
        const std::string disk_before = Snapshot(disk), config_before = Snapshot(config);
        const std::string list = ReadText(config + "/mimeapps.list");
        EXPECT_EQ(host(c.verb), 1) << out;
        const std::string head = std::string(c.verb) == "register" ? registered : unregistered;
        EXPECT_EQ(out.substr(0, head.size()), head) << out;
        if (!c.told.empty()) {
            EXPECT_EQ(out, head + c.told + undone);
        } else {
            // What failed, in the data folder, with the system's reason.
            const std::string tail = "»: " + c.reason + undone;
            const std::string failed = "Не удалось ";
            EXPECT_EQ(out.compare(head.size(), failed.size(), failed), 0) << out;
            EXPECT_NE(out.find("«" + data + "/"), std::string::npos) << out;
            EXPECT_TRUE(out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0)
                << out;
        }
        EXPECT_EQ(Snapshot(disk), disk_before) << "not everything was taken back";
        EXPECT_EQ(Snapshot(config), config_before);
        EXPECT_EQ(ReadText(config + "/mimeapps.list"), list);
    }
}

// Unregistration with nothing registered has nothing to change: it ends without a word (no
// database's tool runs over a database that is not there) and writes no list of default
// programs, and leaves the one there as it is.
TEST_F(RegistrationTest, UnregistrationWithNothingRegisteredChangesNothing) {
    const std::string data = root_ + "/data", config = root_ + "/config";
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "the data folder and a list of the user's there" : "no data folder, no list");
        RemoveTree(data);
        RemoveTree(config);
        if (folders) {
            ::mkdir(data.c_str(), 0700);
            ::mkdir(config.c_str(), 0700);
            WriteText(config + "/mimeapps.list", "[Default Applications]\ntext/plain=other.desktop\n");
            ::chmod((config + "/mimeapps.list").c_str(), 0600);
        }
        const std::string before = Snapshot(root_);
        std::string out;
        EXPECT_EQ(Host("unregister", &out), 0) << out;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Snapshot(root_), before);
    }
}

// A mimeapps.list that is the user's link (a configuration kept elsewhere), or private to the
// user, stays so: the file a link leads to is written in its place, the link left as it is,
// where the folder it lies in passes the same check as the folders registration writes in (one
// that does not is refused, naming it, before anything is written); its mode is kept. A link to
// a list that is not there yet leads to one that registration writes and unregistration takes
// away again. A list of another user's is refused as the record of one is.
TEST_F(RegistrationTest, AListOfDefaultProgramsThatIsALinkOrPrivateIsKeptSo) {
    const std::string config = root_ + "/config", list = config + "/mimeapps.list", kept = root_ + "/dotfiles";
    const std::string earlier = "[Default Applications]\ntext/plain=other.desktop\n";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string file;  // the list itself
        mode_t mode;
        bool there;  // before registration
        std::string refused;
    } cases[] = {
        {"private to the user", [&] { WriteText(list, earlier), ::chmod(list.c_str(), 0600); }, list, 0600, true, ""},
        {"a link",
         [&] {
             WriteText(kept + "/mimeapps.list", earlier);
             ::chmod((kept + "/mimeapps.list").c_str(), 0640);
             ::symlink("../dotfiles/mimeapps.list", list.c_str());
         },
         kept + "/mimeapps.list", 0640, true, ""},
        {"a link to a list not there yet", [&] { ::symlink((kept + "/mimeapps.list").c_str(), list.c_str()); },
         kept + "/mimeapps.list", 0644, false, ""},
        {"another user's list",
         [&] {
             WriteText(list, earlier);
             const struct passwd* nobody = ::getpwnam("nobody");
             if (::geteuid() == 0 && nobody != nullptr) ::chown(list.c_str(), nobody->pw_uid, nobody->pw_gid);
         },
         list, 0644, true,
         "Orvix Ostrel: Расширение не зарегистрировано, ничего не изменено: " + config + " (XDG_CONFIG_HOME)\n\n" +
             list + ": принадлежит другому пользователю (nobody)"},
        {"a link into a folder every user may write in",
         [&] {
             WriteText(kept + "/mimeapps.list", earlier);
             ::chmod(kept.c_str(), 0777);
             ::symlink((kept + "/mimeapps.list").c_str(), list.c_str());
         },
         kept + "/mimeapps.list", 0644, true,
         "Orvix Ostrel: Расширение не зарегистрировано, ничего не изменено: " + config +
             " (XDG_CONFIG_HOME)\n\nВ папку «" + kept + "» может писать любой пользователь"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(config);
        RemoveTree(kept);
        RemoveTree(root_ + "/data");
        ::mkdir(config.c_str(), 0700);
        ::mkdir(kept.c_str(), 0700);
        c.arrange();
        struct stat link {};
        ASSERT_EQ(::lstat(list.c_str(), &link), 0);
        if (!c.refused.empty() && S_ISREG(link.st_mode) && link.st_uid == ::geteuid()) {
            std::cout << "[ SKIPPED  ] " << c.what << ": cannot be set up by this user\n";
            continue;
        }
        const std::string before = Snapshot(root_);
        std::string out;
        if (!c.refused.empty()) {
            EXPECT_EQ(Host("register", &out), 1) << out;
            EXPECT_EQ(out.substr(0, c.refused.size()), c.refused) << out;
            EXPECT_EQ(Snapshot(root_), before);
            continue;
        }
        ASSERT_EQ(Host("register", &out), 0) << out;
        const auto expectKept = [&](const char* when) {
            struct stat now {}, file {};
            EXPECT_EQ(::lstat(list.c_str(), &now), 0) << when;
            EXPECT_EQ(now.st_mode, link.st_mode) << when << ": the list is no longer what it was";
            if (S_ISLNK(link.st_mode)) {
                EXPECT_EQ(now.st_ino, link.st_ino) << when << ": the link was replaced";
            }
            if (::lstat(c.file.c_str(), &file) == 0) {
                EXPECT_TRUE(S_ISREG(file.st_mode)) << when;
                EXPECT_EQ(file.st_mode & 07777, c.mode) << when;
            }
        };
        expectKept("registered");
        EXPECT_EQ(Default(kEncrypted), std::string(kOpener) + "\n");
        EXPECT_NE(ReadText(c.file).find(std::string(kEncrypted) + "=" + kOpener), std::string::npos);
        ASSERT_EQ(Host("unregister", &out), 0) << out;
        expectKept("unregistered");
        EXPECT_EQ(Exists(c.file), c.there);
        if (c.there) {
            EXPECT_EQ(ReadText(c.file), earlier);
        }
    }
}

}  // namespace
