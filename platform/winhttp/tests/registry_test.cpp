// The read-only registry values from the per-user registry file.
#include <gtest/gtest.h>

#include <win32/win32.h>
#include <win32/winhttp.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <ostrel/localhttpserver.h>

namespace {

const wchar_t* kInternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.Path().empty());
        file_ = dir_ / "registry.ini";
        ::setenv("OSTREL_REGISTRY_FILE", file_.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("OSTREL_REGISTRY_FILE"); }
    void Write(const std::string& text) { std::ofstream(file_) << text; }

    // The value as text, or the error code.
    LONG Query(const wchar_t* subKey, const wchar_t* name, std::wstring& value) {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, subKey, 0, KEY_READ, &key);
        if (rc != ERROR_SUCCESS) return rc;
        DWORD type = 0, size = 0;
        rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (rc == ERROR_SUCCESS) {
            std::vector<BYTE> data(size);
            rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
            EXPECT_EQ(type, REG_SZ);
            if (rc == ERROR_SUCCESS) value = reinterpret_cast<const wchar_t*>(data.data());
        }
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        return rc;
    }

    testsupport::TempDir dir_;
    std::string file_;
};

TEST_F(Registry, ReadsTheProxyServerValue) {
    Write("; per-user settings\n"
          "[HKEY_CURRENT_USER\\Software\\Other]\n"
          "ProxyServer=wrong:1\n"
          "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n"
          "ProxyEnable = 1\n"
          "ProxyServer = 127.0.0.1:3128\n");
    std::wstring value;
    ASSERT_EQ(Query(kInternetSettings, L"ProxyServer", value), ERROR_SUCCESS);
    EXPECT_EQ(value, L"127.0.0.1:3128");
}

TEST_F(Registry, NamesCompareWithoutCaseAndShortRootsWork) {
    Write("[HKCU\\software\\microsoft\\windows\\currentversion\\internet settings]\n"
          "proxyserver=\"  http=p:80;https=q:443  \"\n"
          "Name=Прокси\n");
    std::wstring value;
    ASSERT_EQ(Query(kInternetSettings, L"PROXYSERVER", value), ERROR_SUCCESS);
    EXPECT_EQ(value, L"  http=p:80;https=q:443  ");
    ASSERT_EQ(Query(kInternetSettings, L"name", value), ERROR_SUCCESS);
    EXPECT_EQ(value, L"Прокси");
}

TEST_F(Registry, MissingFileKeyOrValueIsNotFound) {
    std::wstring value;
    EXPECT_EQ(Query(kInternetSettings, L"ProxyServer", value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    Write("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\nProxyEnable=0\n");
    EXPECT_EQ(Query(kInternetSettings, L"ProxyServer", value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Query(L"Software\\Nothing", L"ProxyServer", value), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Registry, ParentKeyOpensAndSubkeyOpensRelativeToIt) {
    Write("[HKEY_CURRENT_USER\\Software\\A\\B]\nV=deep\n");
    HKEY a = nullptr, b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\A", 0, KEY_READ, &a), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(a, L"B", 0, KEY_QUERY_VALUE, &b), ERROR_SUCCESS);
    wchar_t text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(RegQueryValueExW(b, L"V", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(text), L"deep");
    EXPECT_EQ(size, 5 * sizeof(wchar_t));
    EXPECT_EQ(RegQueryValueExW(a, L"V", nullptr, nullptr, nullptr, &size), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), static_cast<LONG>(ERROR_INVALID_HANDLE));
}

TEST_F(Registry, ShortBufferGivesMoreDataAndTheSize) {
    Write("[HKEY_CURRENT_USER\\K]\nV=abcdef\n");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"K", 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE small[8];
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(key, L"V", nullptr, nullptr, small, &size), static_cast<LONG>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 7 * sizeof(wchar_t));
    RegCloseKey(key);
}

TEST_F(Registry, WriteAccessIsRefused) {
    Write("[HKEY_CURRENT_USER\\K]\nV=1\n");
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"K", 0, KEY_WRITE, &key), static_cast<LONG>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(key, nullptr);
}

}  // namespace
