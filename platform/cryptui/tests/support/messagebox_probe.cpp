// A program without any Qt application that shows a message box through the layer, as the
// file-manager host does: prints the button chosen.
//   messagebox_probe TEXT CAPTION TYPE
#include <win32/cryptui.h>
#include <win32/resources.h>
#include <win32/windowhooks.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 4) return 2;
    // Installed at start-up, as the programs that show the layer's windows do.
    if (!CryptUIInstallWindowHooks() || PlatformGetWindowHooks().messageBox == nullptr) return 3;
    const int answer = MessageBoxA(nullptr, argv[1], argv[2], static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)));
    std::printf("answer %d\n", answer);
    return 0;
}
