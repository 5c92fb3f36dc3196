// The settings part of the benchmark (bench/run_settings.sh, timed with `ostrel_bench measure`):
//
//   ostrel_bench_settings parse FILE            FILE's INI text read whole (no bound on its lines)
//                                                and written again, as a change of one key does
//   ostrel_bench_settings reads COUNT use|each  COUNT reads of the shared settings (the file
//                                                <work folder>/ostrel_bench_settings.ini) in one
//                                                use of the settings, or each on its own
//
// Prints the number of keys read, or the value of the last setting read.
#include "core/initext.h"
#include "core/ostrelsettings.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "parse") == 0) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        ostrel::settings::IniText text(file.readAll());
        text.SetValue(QStringLiteral("keyAttachSign"), false);
        std::printf("%d bytes written back\n", static_cast<int>(text.Text().size()));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "reads") == 0) {
        const int count = std::atoi(argv[2]);
        std::unique_ptr<ostrel::settings::SettingsUse> use;
        if (std::strcmp(argv[3], "use") == 0) use.reset(new ostrel::settings::SettingsUse);
        bool attached = true;
        for (int i = 0; i < count; ++i) attached = ostrel::settings::AttachSign();
        if (!ostrel::settings::SharedSettingsProblem().isEmpty()) {
            std::fprintf(stderr, "%s\n", ostrel::settings::SharedSettingsProblem().toLocal8Bit().constData());
            return 1;
        }
        std::printf("keyAttachSign %s\n", attached ? "true" : "false");
        return 0;
    }
    std::fprintf(stderr, "usage: ostrel_bench_settings parse FILE | reads COUNT use|each\n");
    return 2;
}
