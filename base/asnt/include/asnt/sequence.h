// SEQUENCEs and SETs without a schema: splitting a constructed element (in memory or from a
// file) into the complete encodings of its elements, cutting a run of concatenated elements,
// wrapping encodings into a SEQUENCE or SET; and the AlgorithmIdentifier types built on them.
//
// Errors: an operation with an `int* err` stores the status in *err on failure when err is not
// null (ASNTGetSequence also sets it to 0 at its start, ASNTPutSequence on success; ReadData
// and WriteData leave it untouched on success) and otherwise raises XZURStatus with the source
// text "ASNTGetSequence", "ASNTPutSequence" or "CASNTIdData::ReadData".
#pragma once

#include <asnt/identobj.h>
#include <asnt/tlv.h>
#include <win32/types.h>
#include <win32/wincrypt.h>

#include <list>

class CZURFile;

// Appends to out the complete encoding of every element of the constructed element at the
// start of data (definite or indefinite length); returns the octets consumed. A primitive
// element gives ZUR_E_BADTAG; an element running past its parent's content gives ZUR_E_CORRUPT.
DWORD ASNTGetSequence(std::list<IdentObj>* out, const BYTE* data, DWORD size, int* err);
// The same for the constructed element at the file's current position; the list is replaced.
// Returns the octets read. Content beyond the end of the file gives ZUR_E_READ before anything is
// allocated.
DWORD ASNTGetSequence(std::list<IdentObj>* out, CZURFile& file, int* err);
// Clears out, then lists the complete encodings of the elements that follow one another in
// data. Elements of length 0 (05 00, 31 00, 04 00) are listed like any other; a closing pair
// of end-of-contents octets ends the list and must be the last two octets (else ZUR_E_CORRUPT).
int ASNTGetItems(std::list<IdentObj>* out, const BYTE* data, DWORD size);
// The SEQUENCE (tag 16) or SET (tag 17, not sorted) of the given encodings in list order;
// another tag gives ZUR_E_ARGUMENT, a content of 2^32 - 1 octets or more gives ZUR_E_RANGE.
IdentObj ASNTPutSequence(const std::list<IdentObj>& elements, DWORD tag, int* err);
// Only the identifier and length octets of a SEQUENCE or SET whose content is as long as the
// sum of sizes; the caller writes the content after it.
IdentObj ASNTPutSequence(const std::list<DWORD>& sizes, DWORD tag, int* err);

// An object identifier (dotted text without NUL) with the complete DER encoding of its
// parameters (empty when absent or NULL): an AlgorithmIdentifier.
class CASNTIdData {
public:
    CASNTIdData();
    CASNTIdData(const CASNTIdData& other);
    CASNTIdData& operator=(const CASNTIdData& other);
    virtual ~CASNTIdData();

    bool operator==(const CASNTIdData& other) const;
    // A strict weak ordering: by object identifier, then by parameters (IdentObj order).
    bool operator<(const CASNTIdData& other) const;

    // Parses an AlgorithmIdentifier at data. Returns the octets of the whole element.
    DWORD ReadData(const BYTE* data, DWORD size, int* err);
    // The same at the file's current position; returns the octets read.
    DWORD ReadData(CZURFile& file, int* err);
    // SEQUENCE { OBJECT IDENTIFIER, parameters or NULL }; an object identifier that is not
    // dotted-decimal text gives ZUR_E_VALUE and an empty result.
    IdentObj WriteData(int* err) const;
    // The size of what WriteData gives (0 when it fails).
    DWORD GetObjectSize() const;

    IdentObj ObjId;
    IdentObj Parameters;
};

class ASNAlgorithmIdentifier : public CASNTIdData {
public:
    ASNAlgorithmIdentifier();
    // The text is copied without NUL; a null pointer leaves it empty.
    explicit ASNAlgorithmIdentifier(const char* oid);
    ~ASNAlgorithmIdentifier() override;
};

// SubjectPublicKeyInfo: the key's algorithm and the bytes of its public-key bit string.
class CASNPublicKeyInfo {
public:
    CASNPublicKeyInfo();
    explicit CASNPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);
    CASNPublicKeyInfo& operator=(const CERT_PUBLIC_KEY_INFO& info);
    virtual ~CASNPublicKeyInfo();

    ASNAlgorithmIdentifier Algorithm;
    IdentObj PublicKey;
};
