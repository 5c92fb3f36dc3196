// Implicit tagging: building, parsing and replacing identifier octets, and the record that tags
// a value implicitly or reads an implicitly tagged value back as its universal type.
#pragma once

#include <asnt/identobj.h>
#include <asnt/record.h>
#include <win32/types.h>

// Identifier octets for class bits cls, the constructed flag and the tag number (the
// high-tag-number form from 31 on).
IdentObj ASNTPutTag(BYTE cls, bool constructed, DWORD tag);
// Parses the identifier octets at the start of der; each output may be null. Returns 0,
// ZUR_E_BADTAG (tag octets unfinished or beyond 32 bits) or ZUR_E_CORRUPT (der shorter than 2
// octets).
int ASNTGetTag(const IdentObj& der, IdentObj* idOctets, WORD* cls, WORD* constructed, DWORD* tag);
// Replaces the identifier octets at the start of der by idOctets, keeping length and content;
// der is unchanged on failure. Returns the status.
int ASNTReplaceTag(IdentObj& der, const IdentObj& idOctets);

class ITaggedType {
public:
    virtual void TagIt(const CASNTBaseRecord& value) = 0;

protected:
    ~ITaggedType() = default;
};

// A record holding an implicitly tagged element. Its tag and class are set with SetTag and
// SetClass (context-specific when new); an element already tagged is given with SetEncoded.
class Implicit : public ITaggedType, public CASNTBaseRecord {
public:
    Implicit();
    Implicit(const Implicit& other) = default;
    Implicit& operator=(const Implicit& other) = default;
    ~Implicit() override;

    using CASNTBaseRecord::operator=;

    // Takes value's constructed flag and its encoding with the identifier octets replaced by
    // this record's own. Raises XZURStatus ("Implicit::TagIt") on failure.
    void TagIt(const CASNTBaseRecord& value) override;
    // The universal identifier: ASNTPutTag(cls, this record's constructed flag, tag).
    void SetUniversalType(BYTE cls, DWORD tag);
    void SetUniversalIdentifier(const IdentObj& idOctets);
    // The element read as its underlying type (natural form); 205 without a universal
    // identifier. Reports through err only.
    IdentObj GetUniversalValue(int* err);

    // One time of a PrivateKeyUsagePeriod value (SEQUENCE { notBefore [0] IMPLICIT
    // GeneralizedTime OPTIONAL, notAfter [1] IMPLICIT GeneralizedTime OPTIONAL }). An absent
    // time gives the zero time with status 0. A value that cannot be read gives the zero time
    // and its status in *err, or raises XZURStatus ("Implicit::GetPrivateKeyUsageTime") when
    // err is null.
    static CZURFileTime GetPrivateKeyUsageTime(const IdentObj& period, bool notBefore,
                                               int* err = nullptr);

private:
    IdentObj m_universalId;
    bool m_universalSet;
};
