// The PKI request library: DER value helpers, PKI status information, the RFC 3161 time-stamp
// types and the HTTP transport.
#pragma once

#include <derhelper/derhelper.h>
#include <pomrel/pkistatus.h>
#include <pomrel/tsp.h>
#include <pomrel/httpcomm.h>
