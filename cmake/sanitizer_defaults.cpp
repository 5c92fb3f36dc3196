// Sanitizer settings compiled into every test program of a sanitizer build, so that a test
// run by hand behaves as under ctest. Weak: a test that needs other settings defines its own.
//
// The base library and the ASN.1 toolkit are compiled into every shared library, so a program
// that loads two of them holds two copies of their globals, and the dynamic linker binds both
// to one: AddressSanitizer's default ODR check (level 2) would stop on that; level 1 still
// reports copies whose sizes differ.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1:detect_odr_violation=1";
}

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
