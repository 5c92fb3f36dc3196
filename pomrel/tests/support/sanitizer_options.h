// The base library and the ASN.1 toolkit are compiled into both velloc and tarnic, so a program
// that loads both holds two copies of their globals by design. AddressSanitizer's strict check
// reports every such pair; level 1 still reports copies whose sizes differ (a real mismatch).
#pragma once

extern "C" const char* __asan_default_options() { return "detect_odr_violation=1"; }
