// The ASN.1 toolkit: owned buffers and file times, TLV headers and universal values, records
// and record trees, sequences and algorithm identifiers, implicit tagging.
#pragma once

#include <asnt/identobj.h>
#include <asnt/tlv.h>
#include <asnt/record.h>
#include <asnt/sequence.h>
#include <asnt/tagged.h>
