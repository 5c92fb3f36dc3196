// DER value helpers: typed encoders and decoders of single values, and text conversions.
#include <derhelper/derhelper.h>

#include <asnt/tlv.h>
#include <win32/codepage.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <climits>
#include <cstring>

namespace {

// The exception texts are written here in UTF-8 and handed over in the ANSI code page, like
// every other 8-bit text of the library (unchanged when that page is UTF-8).
std::string Ansi(const char* utf8) {
    // strlen leaves out the terminator, so both conversions below get an exact length and produce
    // no terminator of their own; empty text or a UTF-8 ANSI page needs no conversion at all.
    const int n = static_cast<int>(std::strlen(utf8));
    if (n == 0 || GetACP() == CP_UTF8)
        return utf8;
    // The first call only measures the wide length; any failure here or below falls back to the
    // UTF-8 bytes as they are rather than raising, since this runs while an exception is being
    // built.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, n, nullptr, 0);
    if (wide <= 0)
        return utf8;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, n, &w[0], wide);
    // Measure the ANSI form before allocating it, the same two-call pattern as the UTF-8 step
    // above.
    const int bytes = WideCharToMultiByte(CP_ACP, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return utf8;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

// The temporary returned by Ansi lives until the end of the full throw expression, so the c_str
// pointer stays valid while XZURStatus is constructed.
[[noreturn]] void Raise(int status, const char* utf8Text) {
    throw XZURStatus(status, Ansi(utf8Text).c_str(), true);
}

// Every wrong-tag failure carries ZUR_E_VALUE and the function name followed by one fixed UTF-8
// suffix.
[[noreturn]] void RaiseWrongType(const char* function) {
    Raise(ZUR_E_VALUE, (std::string(function) + ": Неверный тип").c_str());
}

// The header of the element in der. Its content must lie within der: a length that claims
// more octets than remain is corrupt input, never a reason to read past the buffer. An
// indefinite length has no place in DER and is refused the same way.
ASNT_ASN_STRUCT_INFO ParseElement(const IdentObj& der, const char* function) {
    ASNT_ASN_STRUCT_INFO info;
    // A header the toolkit cannot read is raised with the toolkit's own status and the function
    // name as text.
    const int status = ASNTGetStructInfo(&info, der.pbData, der.cbData);
    if (status != ZUR_OK)
        Raise(status, function);
    // The header size is the distance from the element start to its content; the sum is taken in
    // 64 bits so that a huge claimed length cannot wrap. Example: bytes 04 03 41 42 give header 2
    // and length 3, and 2 + 3 = 5 exceeds the 4 bytes held, so ZUR_E_CORRUPT is raised.
    const unsigned long long header = static_cast<unsigned long long>(info.pbContent - der.pbData);
    if (info.dwLength == ASNT_LENGTH_INDEFINITE || header + info.dwLength > der.cbData)
        Raise(ZUR_E_CORRUPT, function);
    return info;
}

// The content converted to the natural form of the universal type `tag`, whatever the
// element's own tag and class: a caller that allows any tag asks for that type's reading of
// the content (a [0] IMPLICIT INTEGER is still big-endian two's complement).
IdentObj ValueAs(const ASNT_ASN_STRUCT_INFO& parsed, DWORD tag, const IdentObj& der) {
    // The caller's parse result is copied, then forced to universal class and primitive form so
    // that the toolkit converts the content as type `tag`.
    ASNT_ASN_STRUCT_INFO info = parsed;
    info.bClass = ASNT_CLASS_UNIVERSAL;
    info.bConstructed = 0;
    info.dwTag = tag;
    int err = 0;
    return ASNTGetValue(info, der.pbData, der.cbData, &err);
}

// A zero-size result is how the toolkit refuses a value, and it becomes ZUR_E_VALUE with the
// function name.
IdentObj Put(DWORD tag, const BYTE* value, DWORD size, const char* function) {
    // Zero-initialising leaves every field not set below, such as the constructed flag, at 0.
    ASNT_ASN_STRUCT_INFO info = {};
    info.bClass = ASNT_CLASS_UNIVERSAL;
    info.dwTag = tag;
    IdentObj der = ASNTPutValue(info, value, size);
    if (der.cbData == 0)
        Raise(ZUR_E_VALUE, function);
    return der;
}

// Copies up to four little-endian octets into a zeroed 32-bit integer.
int LittleEndianInt(const IdentObj& v) {
    // Octets past the fourth are ignored and missing ones stay zero. Example: 01 02 gives 0x0201 =
    // 513, while FF FF FF gives 0x00FFFFFF, not -1.
    uint32_t x = 0;
    for (DWORD i = 0; i < v.cbData && i < 4; ++i)
        x |= static_cast<uint32_t>(v.pbData[i]) << (8 * i);
    return static_cast<int>(x);
}

// These six tags are the string types that DecodeUtf8String accepts without anyTag.
bool IsStringTag(DWORD tag) {
    return tag == ASNT_TAG_UTF8_STRING || tag == ASNT_TAG_NUMERIC_STRING ||
           tag == ASNT_TAG_PRINTABLE_STRING || tag == ASNT_TAG_T61_STRING ||
           tag == ASNT_TAG_IA5_STRING || tag == ASNT_TAG_VISIBLE_STRING;
}

// The tag number that marks a negative INTEGER.
constexpr DWORD kNegativeIntegerTag = 258;

}  // namespace

IdentObj DerHelper::EncodeInteger(int value) {
    BYTE le[4];
    // The unsigned copy makes the shifts well defined for negative values; -1 becomes FF FF FF FF
    // in little-endian order.
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        le[i] = static_cast<BYTE>(u >> (8 * i));
    return Put(ASNT_TAG_INTEGER, le, 4, "DerHelper::EncodeInteger");
}

int DerHelper::DecodeInteger(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeInteger";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    // Without anyTag both tag 2 and the negative marker 258 are accepted.
    if (!anyTag && info.dwTag != ASNT_TAG_INTEGER && info.dwTag != kNegativeIntegerTag)
        RaiseWrongType(kName);
    const IdentObj v = ValueAs(info, ASNT_TAG_INTEGER, der);
    // More than four value octets cannot fit an int, so the size is checked before anything is
    // read.
    if (v.cbData > 4)
        Raise(ZUR_E_VALUE, "DerHelper::DecodeInteger: Значение слишком велико");
    const int x = LittleEndianInt(v);
    // Negation is done in unsigned arithmetic so that it cannot overflow. Example: 5 read under
    // tag 258 returns -5.
    if (info.dwTag == kNegativeIntegerTag)
        return static_cast<int>(0u - static_cast<uint32_t>(x));
    return x;
}

IdentObj DerHelper::EncodeLargeInteger(const IdentObj& value) {
    return Put(ASNT_TAG_INTEGER, value.pbData, value.cbData, "DerHelper::EncodeLargeInteger");
}

IdentObj DerHelper::DecodeLargeInteger(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeLargeInteger";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_INTEGER && info.dwTag != kNegativeIntegerTag)
        RaiseWrongType(kName);
    // Unlike DecodeInteger, there is no size limit: the little-endian bytes are returned as the
    // toolkit produces them.
    return ValueAs(info, ASNT_TAG_INTEGER, der);
}

IdentObj DerHelper::EncodeBool(bool value) {
    const BYTE b = value ? 1 : 0;
    return Put(ASNT_TAG_BOOLEAN, &b, 1, "DerHelper::EncodeBool");
}

bool DerHelper::DecodeBool(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeBool";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_BOOLEAN)
        RaiseWrongType(kName);
    // A BOOLEAN has exactly one content octet; the natural form is a DWORD.
    const IdentObj v = ValueAs(info, ASNT_TAG_BOOLEAN, der);
    // Both sizes must hold: the element's own content must be one octet and its converted form
    // four bytes. Example: 01 02 00 00 fails the first test.
    if (info.dwLength != 1 || v.cbData != 4)
        Raise(ZUR_E_VALUE, "DerHelper::DecodeBool: Значение имеет неверный размер");
    return LittleEndianInt(v) != 0;
}

IdentObj DerHelper::EncodeOid(const std::string& oid) {
    // Empty text is refused here; for any other text the toolkit decides, and a refusal surfaces
    // through Put as ZUR_E_VALUE.
    if (oid.empty())
        Raise(ZUR_E_VALUE, "DerHelper::EncodeOid");
    return Put(ASNT_TAG_OBJECT_IDENTIFIER, reinterpret_cast<const BYTE*>(oid.data()),
               static_cast<DWORD>(oid.size()), "DerHelper::EncodeOid");
}

std::string DerHelper::DecodeOid(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeOid";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_OBJECT_IDENTIFIER)
        RaiseWrongType(kName);
    const IdentObj v = ValueAs(info, ASNT_TAG_OBJECT_IDENTIFIER, der);
    // The length is passed explicitly, so no terminator in the converted bytes is relied on.
    return std::string(reinterpret_cast<const char*>(v.pbData), v.cbData);
}

IdentObj DerHelper::EncodeOctetString(const IdentObj& bytes) {
    return EncodeOctetString(bytes.pbData, bytes.cbData);
}

IdentObj DerHelper::EncodeOctetString(const BYTE* data, DWORD size) {
    // A null pointer counts as empty, and kNone then gives the toolkit a valid address with size
    // 0.
    if (data == nullptr)
        size = 0;
    static const BYTE kNone = 0;
    return Put(ASNT_TAG_OCTET_STRING, data != nullptr ? data : &kNone, size,
               "DerHelper::EncodeOctetString");
}

IdentObj DerHelper::DecodeOctetString(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeOctetString";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_OCTET_STRING)
        RaiseWrongType(kName);
    // The raw content is returned without type conversion, so with anyTag the content of any
    // element comes back unchanged.
    return IdentObj(info.pbContent, info.dwLength);
}

std::vector<unsigned char> DerHelper::DecodeOctetString(const BYTE* data, DWORD size, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeOctetString";
    ASNT_ASN_STRUCT_INFO info;
    // This overload has no IdentObj, so it repeats ParseElement's header, bounds and
    // indefinite-length checks on the raw buffer before checking the tag.
    const int status = ASNTGetStructInfo(&info, data, size);
    if (status != ZUR_OK)
        Raise(status, kName);
    const unsigned long long header = static_cast<unsigned long long>(info.pbContent - data);
    if (info.dwLength == ASNT_LENGTH_INDEFINITE || header + info.dwLength > size)
        Raise(ZUR_E_CORRUPT, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_OCTET_STRING)
        RaiseWrongType(kName);
    return std::vector<unsigned char>(info.pbContent, info.pbContent + info.dwLength);
}

IdentObj DerHelper::EncodeBitString(const BYTE* data, DWORD size) {
    if (data == nullptr)
        size = 0;
    // The content needs one octet more than size and is handed on with a DWORD length; 0xFFFFFFFF
    // + 1 does not fit.
    if (size == 0xFFFFFFFFu)
        Raise(ZUR_E_RANGE, "DerHelper::EncodeBitString");
    // The leading zero octet is the unused-bits count, always 0 here.
    std::vector<BYTE> content(static_cast<size_t>(size) + 1, 0);
    if (size != 0)
        std::memcpy(&content[1], data, size);
    return Put(ASNT_TAG_BIT_STRING, content.data(), static_cast<DWORD>(content.size()),
               "DerHelper::EncodeBitString");
}

int DerHelper::DecodeBitStringAsInt(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeBitStringAsInt";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_BIT_STRING)
        RaiseWrongType(kName);
    // The limit counts the unused-bits octet, leaving at most three data octets. Example: content
    // 07 80 gives 0x8007.
    if (info.dwLength > 4)
        Raise(ZUR_E_VALUE, "DerHelper::DecodeBitStringAsInt: Длина битовой строки слишком велика");
    return LittleEndianInt(IdentObj(info.pbContent, info.dwLength));
}

IdentObj DerHelper::EncodeGeneralizedTime(const CZURFileTime& time) {
    BYTE ft[8];
    // The time is handed to the toolkit as eight bytes, low DWORD first, then high DWORD.
    std::memcpy(ft, &time.dwLowDateTime, 4);
    std::memcpy(ft + 4, &time.dwHighDateTime, 4);
    return Put(ASNT_TAG_GENERALIZED_TIME, ft, 8, "DerHelper::EncodeGeneralizedTime");
}

CZURFileTime DerHelper::DecodeGeneralizedTime(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeGeneralizedTime";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && info.dwTag != ASNT_TAG_GENERALIZED_TIME)
        RaiseWrongType(kName);
    // This choice only matters with anyTag: a UTCTime element is read as UTCTime, and any other
    // tag as GeneralizedTime.
    const DWORD as = info.dwTag == ASNT_TAG_UTC_TIME ? static_cast<DWORD>(ASNT_TAG_UTC_TIME)
                                                     : static_cast<DWORD>(ASNT_TAG_GENERALIZED_TIME);
    const IdentObj v = ValueAs(info, as, der);
    // The converted time must be exactly one eight-byte FILETIME, low DWORD first.
    if (v.cbData != 8)
        Raise(ZUR_E_VALUE, "DerHelper::DecodeGeneralizedTime: Неверный размер данных");
    CZURFileTime t;
    std::memcpy(&t.dwLowDateTime, v.pbData, 4);
    std::memcpy(&t.dwHighDateTime, v.pbData + 4, 4);
    return t;
}

IdentObj DerHelper::EncodeUtf8String(const std::wstring& text) {
    const std::string utf8 = ToString(text, CP_UTF8);
    static const BYTE kNone = 0;
    // Empty text gives an empty UTF-8 string, and kNone supplies a valid address for size 0.
    return Put(ASNT_TAG_UTF8_STRING,
               utf8.empty() ? &kNone : reinterpret_cast<const BYTE*>(utf8.data()),
               static_cast<DWORD>(utf8.size()), "DerHelper::EncodeUtf8String");
}

IdentObj DerHelper::EncodeUtf8String(const std::string& text, UINT codePage) {
    // Two conversions: from codePage to wide through ToWString, then to UTF-8 through the overload
    // above.
    return EncodeUtf8String(ToWString(text, codePage));
}

std::wstring DerHelper::DecodeUtf8String(const IdentObj& der, bool anyTag) {
    static const char kName[] = "DerHelper::DecodeUtf8String";
    const ASNT_ASN_STRUCT_INFO info = ParseElement(der, kName);
    if (!anyTag && !IsStringTag(info.dwTag))
        RaiseWrongType(kName);
    // The content is read as UTF-8 whatever the tag; empty content returns an empty string through
    // ToWString's early exit.
    return ToWString(std::string(reinterpret_cast<const char*>(info.pbContent), info.dwLength),
                     CP_UTF8);
}

DWORD DerHelper::GetTag(const IdentObj& der) {
    // Only the tag number is returned, so a context-specific [2] and a universal INTEGER both give
    // 2.
    return ParseElement(der, "DerHelper::GetTag").dwTag;
}

bool DerHelper::IsUniversalTag(const IdentObj& der) {
    return ParseElement(der, "DerHelper::GetTag").bClass == ASNT_CLASS_UNIVERSAL;
}

std::string DerHelper::ToString(const std::wstring& text, UINT codePage) {
    if (text.empty())
        return std::string();
    // The platform functions take an int length, so longer text raises ZUR_E_RANGE before any
    // call.
    if (text.size() > static_cast<size_t>(INT_MAX))
        Raise(ZUR_E_RANGE, "DerHelper::ToString WideCharToMultiByte(1)");
    const int length = static_cast<int>(text.size());
    // The first call measures the result and the second fills it; a 0 from either is a failure,
    // and the text names which call failed.
    const int needed = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed == 0)
        Raise(ZUR::StatusFromWin32(GetLastError()), "DerHelper::ToString WideCharToMultiByte(1)");
    std::string out(static_cast<size_t>(needed), '\0');
    const int written = WideCharToMultiByte(codePage, 0, text.data(), length, &out[0], needed, nullptr, nullptr);
    if (written == 0)
        Raise(ZUR::StatusFromWin32(GetLastError()), "DerHelper::ToString WideCharToMultiByte(2)");
    // The buffer is trimmed to the count actually written.
    out.resize(static_cast<size_t>(written));
    return out;
}

std::wstring DerHelper::ToWString(const std::string& text, UINT codePage) {
    if (text.empty())
        return std::wstring();
    if (text.size() > static_cast<size_t>(INT_MAX))
        Raise(ZUR_E_RANGE, "DerHelper::ToWString MultiByteToWideChar(1)");
    const int length = static_cast<int>(text.size());
    // The same measure-then-fill pattern as ToString, with the lengths counted in wide characters.
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed == 0)
        Raise(ZUR::StatusFromWin32(GetLastError()), "DerHelper::ToWString MultiByteToWideChar(1)");
    std::wstring out(static_cast<size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text.data(), length, &out[0], needed);
    if (written == 0)
        Raise(ZUR::StatusFromWin32(GetLastError()), "DerHelper::ToWString MultiByteToWideChar(2)");
    out.resize(static_cast<size_t>(written));
    return out;
}
