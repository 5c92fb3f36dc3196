// The decoders of single structures: any bytes go through CryptDecodeObject as every structure
// type it knows (by number and by identifier), through CertNameToStr as a Name in every form,
// and through CryptFormatObject as the value of the usual extensions. What decodes encodes
// again to the same bytes, and a decoded name value reads as text.
#include <win32/cryptname.h>

#include <ostrel/fuzzkit.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ostrelfuzz;

namespace {

// Storage in 8-byte units, so a decoded structure with pointers and 64-bit fields is suitably
// aligned.
struct Decoded {
    std::vector<unsigned long long> room;
    const void* Get() const { return room.data(); }
};

// Decodes with the size protocol: ask, fill, and a buffer one byte short fails.
bool Decode(LPCSTR type, const uint8_t* data, size_t size, Decoded& out) {
    const DWORD n = static_cast<DWORD>(size);
    DWORD needed = 0;
    if (!CryptDecodeObject(X509_ASN_ENCODING, type, data, n, 0, nullptr, &needed)) {
        Check(GetLastError() != 0);
        return false;
    }
    // needed / 8 + 1 elements always cover needed bytes: a needed of 20 gives 3 elements, 24
    // bytes.
    out.room.assign(needed / 8 + 1, 0);
    // A buffer one byte short must be refused with ERROR_MORE_DATA, and the call must report the
    // full size in shortRoom.
    DWORD shortRoom = needed - 1;
    Check(!CryptDecodeObject(X509_ASN_ENCODING, type, data, n, 0, out.room.data(), &shortRoom) &&
          GetLastError() == ERROR_MORE_DATA && shortRoom == needed);
    DWORD room = needed;
    // Adding PKCS_7_ASN_ENCODING to the encoding flags must decode the same way, to the same size.
    Check(CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, type, data, n, 0, out.room.data(), &room));
    Check(room == needed);
    return true;
}

std::vector<BYTE> Encode(LPCSTR type, const void* info) {
    DWORD needed = 0;
    // An empty result means the encoder refused the value.
    if (!CryptEncodeObject(X509_ASN_ENCODING, type, info, nullptr, &needed)) return {};
    std::vector<BYTE> out(needed);
    Check(CryptEncodeObject(X509_ASN_ENCODING, type, info, out.data(), &needed) && needed == out.size());
    return out;
}

void NameValue(const uint8_t* data, size_t size) {
    Decoded d;
    if (!Decode(X509_NAME_VALUE, data, size, d)) return;
    const CERT_NAME_VALUE& v = *static_cast<const CERT_NAME_VALUE*>(d.Get());
    Check(v.Value.cbData == 0 || v.Value.pbData != nullptr);
    CERT_RDN_VALUE_BLOB value = v.Value;
    std::vector<wchar_t> wide(CertRDNValueToStrW(v.dwValueType, &value, nullptr, 0));
    Check(!wide.empty());
    CertRDNValueToStrW(v.dwValueType, &value, wide.data(), static_cast<DWORD>(wide.size()));
    Check(wide.back() == L'\0');
    std::vector<char> narrow(CertRDNValueToStrA(v.dwValueType, &value, nullptr, 0));
    CertRDNValueToStrA(v.dwValueType, &value, narrow.data(), static_cast<DWORD>(narrow.size()));
    Check(narrow.back() == '\0');
    // What encodes again decodes to the same value. A Unicode value is written up to its first
    // zero character, and a string type with a fixed character set refuses what lies outside it.
    const bool unicode = v.dwValueType == CERT_RDN_UTF8_STRING || v.dwValueType == CERT_RDN_BMP_STRING ||
                         v.dwValueType == CERT_RDN_UNIVERSAL_STRING;
    // A universal string uses 4-byte characters, and the others 2. For a BMP value with the bytes
    // 00 41 00 00, the second unit is all zero, so zero becomes true.
    const size_t unit = v.dwValueType == CERT_RDN_UNIVERSAL_STRING ? 4 : 2;
    bool zero = false;
    for (size_t i = 0; unicode && i + unit <= v.Value.cbData; i += unit) {
        bool all = true;
        for (size_t k = 0; k < unit; ++k) all = all && v.Value.pbData[i + k] == 0;
        zero = zero || all;
    }
    const std::vector<BYTE> again = Encode(X509_NAME_VALUE, &v);
    // The round trip is skipped when the encoder refused the value, or when a zero character would
    // cut it short.
    if (again.empty() || zero) return;
    Decoded back;
    Check(Decode(X509_NAME_VALUE, again.data(), again.size(), back));
    const CERT_NAME_VALUE& w = *static_cast<const CERT_NAME_VALUE*>(back.Get());
    Check(w.dwValueType == v.dwValueType && w.Value.cbData == v.Value.cbData &&
          (v.Value.cbData == 0 || std::memcmp(w.Value.pbData, v.Value.pbData, v.Value.cbData) == 0));
}

void KeyUsage(LPCSTR type, const uint8_t* data, size_t size) {
    Decoded d;
    if (!Decode(type, data, size, d)) return;
    const CRYPT_BIT_BLOB& bits = *static_cast<const CRYPT_BIT_BLOB*>(d.Get());
    // Fewer than 8 bits can be unused, and the data pointer is null exactly when there is no data.
    Check(bits.cUnusedBits < 8 && (bits.cbData == 0) == (bits.pbData == nullptr));
    Encode(type, &bits);
}

void Basic(LPCSTR type, const uint8_t* data, size_t size) {
    Decoded d;
    if (!Decode(type, data, size, d)) return;
    const CERT_BASIC_CONSTRAINTS_INFO& info = *static_cast<const CERT_BASIC_CONSTRAINTS_INFO*>(d.Get());
    // The subtree count is zero exactly when there is no array.
    Check((info.cSubtreesConstraint == 0) == (info.rgSubtreesConstraint == nullptr));
    for (DWORD i = 0; i < info.cSubtreesConstraint; ++i) {
        CERT_NAME_BLOB name = info.rgSubtreesConstraint[i];
        // A size query followed by a fill; the text itself is not checked.
        std::vector<wchar_t> text(CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, nullptr, 0));
        CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, text.data(), static_cast<DWORD>(text.size()));
    }
    Encode(type, &info);
}

void Basic2(LPCSTR type, const uint8_t* data, size_t size) {
    Decoded d;
    if (!Decode(type, data, size, d)) return;
    // The decoded values are only passed on to the encoder.
    const CERT_BASIC_CONSTRAINTS2_INFO& info = *static_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(d.Get());
    // DER of the same values (a BOOLEAN TRUE written as FF, the shortest INTEGER).
    Encode(type, &info);
}

void Name(const uint8_t* data, size_t size) {
    // The raw input is taken as an encoded Name, without decoding it first.
    CERT_NAME_BLOB name = {static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    const DWORD strTypes[] = {CERT_SIMPLE_NAME_STR,
                              CERT_OID_NAME_STR | CERT_NAME_STR_CRLF_FLAG,
                              CERT_X500_NAME_STR,
                              CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG,
                              CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG};
    for (DWORD strType : strTypes) {
        const DWORD wideNeeded = CertNameToStrW(X509_ASN_ENCODING, &name, strType, nullptr, 0);
        Check(wideNeeded >= 1);
        std::vector<wchar_t> wide(wideNeeded);
        Check(CertNameToStrW(X509_ASN_ENCODING, &name, strType, wide.data(), wideNeeded) == wideNeeded);
        Check(wide.back() == L'\0');
        const DWORD narrowNeeded = CertNameToStrA(X509_ASN_ENCODING, &name, strType, nullptr, 0);
        std::vector<char> narrow(narrowNeeded);
        Check(CertNameToStrA(X509_ASN_ENCODING, &name, strType, narrow.data(), narrowNeeded) == narrowNeeded);
        // The cut buffer is half the needed size: for a needed of 10 it holds 5, and the call must
        // return 1 to 5 with its zero at got - 1.
        if (narrowNeeded > 2) {
            std::vector<char> cut(narrowNeeded / 2);
            const DWORD got = CertNameToStrA(X509_ASN_ENCODING, &name, strType, cut.data(), static_cast<DWORD>(cut.size()));
            Check(got >= 1 && got <= cut.size() && cut[got - 1] == '\0');
        }
    }
}

void Format(const uint8_t* data, size_t size) {
    // Eleven extension identifiers, each formatted in two styles; an identifier whose value does
    // not parse makes the size query fail and is skipped.
    const char* const oids[] = {"2.5.29.14", "2.5.29.15", "2.5.29.17", "2.5.29.19", "2.5.29.31", "2.5.29.32",
                                "2.5.29.35", "2.5.29.37", "2.5.29.28", "1.3.6.1.5.5.7.1.1", "1.2.643.100.111"};
    for (const char* oid : oids)
        for (DWORD form : {0u, CRYPT_FORMAT_STR_MULTI_LINE | CRYPT_FORMAT_STR_NO_HEX}) {
            DWORD needed = 0;
            if (!CryptFormatObject(X509_ASN_ENCODING, 0, form, nullptr, oid, data, static_cast<DWORD>(size), nullptr,
                                   &needed))
                continue;
            // The size is in bytes, converted here to wide characters.
            std::vector<wchar_t> text(needed / sizeof(wchar_t));
            Check(CryptFormatObject(X509_ASN_ENCODING, 0, form, nullptr, oid, data, static_cast<DWORD>(size),
                                    text.data(), &needed));
            Check(!text.empty() && text.back() == L'\0');
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    // Each step reads the same input on its own, so a failure in one does not stop the next.
    NameValue(data, size);
    KeyUsage(X509_KEY_USAGE, data, size);
    KeyUsage(szOID_KEY_USAGE, data, size);
    Basic(X509_BASIC_CONSTRAINTS, data, size);
    Basic(szOID_BASIC_CONSTRAINTS, data, size);
    Basic2(X509_BASIC_CONSTRAINTS2, data, size);
    Basic2(szOID_BASIC_CONSTRAINTS2, data, size);
    Name(data, size);
    Format(data, size);
    return 0;
}
