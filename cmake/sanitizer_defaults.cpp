// Sanitizer settings compiled into every test program and every installed program of a sanitizer
// build, so that a test run by hand behaves as under ctest. Weak: a test that needs other
// settings defines its own.
// AddressSanitizer's ODR check stays at its full default: each shared library keeps its copy of
// the base library and the ASN.1 toolkit inside, so no global is defined in two of them.
#include <unistd.h>

extern "C" __attribute__((weak)) const char* __asan_default_options() { return "halt_on_error=1:detect_leaks=1"; }

extern "C" __attribute__((weak)) const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

// Qt's offscreen platform, on which the widget tests run, never frees its screen: that one
// object cycle is no leak of ours. Nor is the cycle of reference-counted expressions that an
// XSLT evaluation of QtXmlPatterns leaves behind (the signature report's transformation).
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libQt5XmlPatterns.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n";
}

// Without /proc (a bare chroot or container) the leak check cannot reach the process's threads and
// ends the process with an error of its own, whatever its status would have been; nor can the
// runtime read ASAN_OPTIONS there, which it takes from /proc. So it is off where /proc is missing.
extern "C" __attribute__((weak)) int __lsan_is_turned_off() { return ::access("/proc/self/task", R_OK) != 0; }
