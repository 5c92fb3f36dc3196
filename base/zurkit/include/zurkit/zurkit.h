// The whole base library: strings and texts, error objects and status codes, files, paths and
// folders, dates and times, IP-address text and system checks.
#pragma once

#include <zurkit/string.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>
#include <zurkit/path.h>
#include <zurkit/datetime.h>
#include <zurkit/system.h>
