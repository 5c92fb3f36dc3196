// Russian texts in the program's tests: installs the compiled-in catalogues
// ":/translations/ostrel_ru.qm" (the program's texts) and ":/translations/qt_ru.qm" (Qt's own)
// once per test program, as start-up does for the interface language (the program's through its
// own translator, which gives the log's English texts within ostrel::EnglishTexts).
//
// A GoogleTest program has no application object of its own; one is made here (a
// QCoreApplication, or a QApplication when widgets are wanted), kept for the life of the
// process. In a Qt Test program the application of QTEST_MAIN is used. The system's texts follow
// the environment and the locale, which SystemLanguage sets for a test.
//
//     ostreltest::InstallRussianTranslations();
//     EXPECT_EQ(ostrel::GetTaskErrorText(ostrel::errNoError), QString::fromUtf8("Нет ошибки"));
#pragma once

#include "core/ostrelerrors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

namespace ostreltest {

// The application object of the test program: the existing one, or a new one.
inline QCoreApplication* EnsureApplication(bool widgets = false) {
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::instance();
    static int argc = 1;
    static char name[] = "ostrel_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application =
        widgets ? static_cast<QCoreApplication*>(new QApplication(argc, argv)) : new QCoreApplication(argc, argv);
    return application;
}

// True when both catalogues were loaded and installed (once per process).
inline bool InstallRussianTranslations(bool widgets = false) {
    EnsureApplication(widgets);
    static QTranslator* program = new ostrel::ProgramTranslator;
    static QTranslator* qt = new QTranslator;
    static const bool installed = program->load(QStringLiteral(":/translations/ostrel_ru.qm")) &&
                                  qt->load(QStringLiteral(":/translations/qt_ru.qm")) &&
                                  QCoreApplication::installTranslator(qt) &&
                                  QCoreApplication::installTranslator(program);
    return installed;
}

// The language of the system's texts for the life of the object: LANG as given, LANGUAGE, LC_ALL
// and LC_MESSAGES unset (the program's table of system texts reads them), and the C library's
// locale set to lang (strerror's texts follow it), where the system has that locale (Applied());
// the environment and the locale as they were afterwards.
class SystemLanguage {
public:
    explicit SystemLanguage(const char* lang) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            m_saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
            ::unsetenv(name);
        }
        ::setenv("LANG", lang, 1);
        m_locale = std::setlocale(LC_ALL, nullptr);
        m_applied = std::setlocale(LC_ALL, lang) != nullptr;
    }
    ~SystemLanguage() {
        std::setlocale(LC_ALL, m_locale.c_str());
        for (const Saved& s : m_saved) {
            if (s.set)
                ::setenv(s.name, s.value.c_str(), 1);
            else
                ::unsetenv(s.name);
        }
    }
    SystemLanguage(const SystemLanguage&) = delete;
    SystemLanguage& operator=(const SystemLanguage&) = delete;

    // Whether the C library took the locale (false where the system has it not: then its texts
    // stay in the language they were).
    bool Applied() const { return m_applied; }

private:
    static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> m_saved;
    std::string m_locale;
    bool m_applied = false;
};

}  // namespace ostreltest
