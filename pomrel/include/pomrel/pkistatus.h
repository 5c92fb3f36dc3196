// PKIStatusInfo of RFC 3161 (shared with RFC 4210): the status of a time-stamp response, an
// optional free text and optional failure information, with their DER codec and Russian
// display texts.
//
// The decoders raise XZURStatus for malformed input (ZUR_E_VALUE with a text of their own, the DER
// value helpers' texts for a wrong tag or size, the toolkit's status for broken DER); they
// never return an error.
#pragma once

#include <asnt/identobj.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pomrel {

// PKIStatus.
enum PkiStatus : int32_t {
    psGranted = 0,
    psGrantedWithMods = 1,
    psRejection = 2,
    psWaiting = 3,
    psRevocationWarning = 4,
    psRevocationNotification = 5,
};

// PKIFailureInfo as a set of bits: RFC 3161 failure bit n has the value 2 to the power n.
typedef uint32_t PkiFailureInfo;
constexpr PkiFailureInfo pfBadAlg = 0x1;                  // bit 0
constexpr PkiFailureInfo pfBadRequest = 0x4;              // bit 2
constexpr PkiFailureInfo pfBadDataFormat = 0x20;          // bit 5
constexpr PkiFailureInfo pfTimeNotAvailable = 0x4000;     // bit 14
constexpr PkiFailureInfo pfUnacceptedPolicy = 0x8000;     // bit 15
constexpr PkiFailureInfo pfUnacceptedExtension = 0x10000; // bit 16
constexpr PkiFailureInfo pfAddInfoNotAvailable = 0x20000; // bit 17
constexpr PkiFailureInfo pfSystemFailure = 0x2000000;     // bit 25

// PKIFreeText: the texts in order.
class PkiFreeText : public std::vector<std::wstring> {
public:
    PkiFreeText();
    PkiFreeText(const std::vector<std::wstring>& texts);
    PkiFreeText(const std::wstring& text);

    bool Empty() const;
    // Every text followed by a line feed; both arguments are ignored.
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // SEQUENCE of UTF8Strings; with no text, a SEQUENCE of one empty UTF8String.
    IdentObj DerEncode() const;
    // Every element must be one of the string types the DER value helpers read as text.
    static PkiFreeText DerDecode(const IdentObj& der);
};

class PkiStatusInfo {
public:
    PkiStatusInfo(PkiStatus status, const PkiFreeText& freeText, PkiFailureInfo failureInfo);
    PkiStatusInfo(PkiStatus status, const std::vector<std::wstring>& freeText, PkiFailureInfo failureInfo);
    PkiStatusInfo(PkiStatus status, const std::wstring& freeText, PkiFailureInfo failureInfo);

    PkiStatus GetStatus() const { return m_status; }
    PkiFailureInfo GetFailureInfo() const { return m_failureInfo; }
    // Always the empty text.
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    // SEQUENCE { status INTEGER, free text when not empty, failInfo BIT STRING (DER named-bit
    // form) when not 0 }.
    IdentObj DerEncode() const;
    static PkiStatusInfo DerDecode(const IdentObj& der);

    // "(" + the status text + ")".
    static std::wstring PkiStatusToString(PkiStatus status);
    // The texts of the known bits that are set, each followed by a line feed.
    static std::wstring PkiFailureInfoToString(PkiFailureInfo info);

private:
    PkiStatus m_status;
    PkiFreeText m_freeText;
    PkiFailureInfo m_failureInfo;
};

}  // namespace pomrel
