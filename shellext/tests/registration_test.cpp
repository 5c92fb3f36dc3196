// Registration with the desktop through the host, checked with the desktop's own tools.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ostrel/testkit.h"

using namespace ostreltest;

namespace {

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/shellext_reg_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ::mkdir((root_ + "/mod").c_str(), 0755);
        ::mkdir((root_ + "/config").c_str(), 0700);
        module_ = root_ + "/mod/libostrelshellext.so";
        WriteAll(module_, ReadAll(OSTREL_SHELL_MODULE));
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

    // The content type the desktop's shared MIME database gives a file.
    std::string Type(const std::string& file) {
        std::string out = Tool("gio info -a standard::content-type " + Quote(file));
        const std::string key = "standard::content-type: ";
        size_t at = out.find(key);
        return at == std::string::npos ? std::string() : out.substr(at + key.size(), out.find('\n', at) - at - key.size());
    }

    std::string root_, module_;
};

TEST_F(RegistrationTest, RegisterTwiceThenUnregisterRestoresTheEarlierDefault) {
    const std::string earlier = std::string(300, 'v') + ".desktop";  // any length is kept
    WriteText(root_ + "/config/mimeapps.list",
              "[Default Applications]\napplication/x-ostrel-encrypted=" + earlier + "\ntext/plain=other.desktop\n");
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    ASSERT_EQ(Host("register", &out), 0) << out;

    EXPECT_EQ(Default("application/x-ostrel-encrypted"), "ostrel.desktop\n");
    EXPECT_EQ(Default("application/x-ostrel-signature"), "ostrel.desktop\n");
    const Bytes der = Hex("3082010006092a864886f70d010702a08200f1000102ff");  // binary, like a DER file
    WriteAll(root_ + "/x.enc", der);
    WriteAll(root_ + "/y.sig", der);
    EXPECT_EQ(Type(root_ + "/x.enc"), "application/x-ostrel-encrypted");
    EXPECT_EQ(Type(root_ + "/y.sig"), "application/x-ostrel-signature");
    EXPECT_EQ(Tool("xdg-mime query filetype " + Quote(root_ + "/x.enc")), "application/x-ostrel-encrypted\n");
    // xdg-mime's generic back-end (File::MimeInfo) ignores glob weights, so it still answers
    // the system's own type for "*.sig"; GIO, which the file managers use, answers ours.
    const std::string entry = root_ + "/data/applications/ostrel.desktop";
    EXPECT_EQ(Shell("desktop-file-validate " + Quote(entry), &out), 0) << out;
    EXPECT_NE(ReadText(entry).find("Exec=\"" + root_ + "/mod/ostrel\" %f"), std::string::npos);
    EXPECT_TRUE(Exists(root_ + "/data/mime/mime.cache"));

    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Default("application/x-ostrel-signature"), "");  // none before: none after
    EXPECT_EQ(ReadText(root_ + "/config/mimeapps.list"),
              "[Default Applications]\napplication/x-ostrel-encrypted=" + earlier + "\ntext/plain=other.desktop\n");
    for (const char* gone : {"/data/applications/ostrel.desktop", "/data/mime/packages/ostrel.xml",
                             "/data/kio/servicemenus/ostrel-shell.desktop",
                             "/data/nautilus-python/extensions/ostrel_shell.py",
                             "/data/icons/hicolor/scalable/mimetypes/ostrel-encrypted.svg",
                             "/data/Dalvoren/Orvix Ostrel/shell-associations"})
        EXPECT_FALSE(Exists(root_ + gone)) << gone;
    EXPECT_NE(Type(root_ + "/x.enc"), "application/x-ostrel-encrypted");
}

TEST_F(RegistrationTest, WithoutAnEarlierDefaultUnregistrationLeavesNoneAndTheNautilusExtensionIsPython) {
    std::string out;
    ASSERT_EQ(Host("register", &out), 0) << out;
    EXPECT_EQ(Default("application/x-ostrel-encrypted"), "ostrel.desktop\n");
    EXPECT_EQ(Shell("python3 -m py_compile " + Quote(root_ + "/data/nautilus-python/extensions/ostrel_shell.py"), &out), 0)
        << out;
    ASSERT_EQ(Host("unregister", &out), 0) << out;
    EXPECT_EQ(Default("application/x-ostrel-encrypted"), "");
    EXPECT_FALSE(Exists(root_ + "/config/mimeapps.list"));  // registration made it: it goes
}

}  // namespace
