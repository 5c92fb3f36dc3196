// What the CMS library's fuzz targets share beyond the common kit: the toolkit's byte runs as
// byte vectors.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <ostrel/fuzzkit.h>

namespace tarnicfuzz {

using namespace ostrelfuzz;

inline Bytes ToBytes(const IdentObj& obj) {
    return obj.cbData == 0 ? Bytes() : Bytes(obj.pbData, obj.pbData + obj.cbData);
}

}  // namespace tarnicfuzz
