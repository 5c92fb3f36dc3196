// The base library and the ASN.1 toolkit are compiled into tarnic, velloc, pomrel and kestrum
// alike, so a test program holds several copies of their globals by design. AddressSanitizer's
// strict ODR check stops on every such pair; level 1 still reports copies whose sizes differ.
// Include this header in exactly one source file of a test program.
#pragma once

extern "C" const char* __asan_default_options() {
    return "detect_odr_violation=1";
}
