// Properties of certificate contexts, their display names, and the private key a certificate's
// key-provider property names.
#include "certimpl.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

namespace certimpl {

namespace {

// Every property file must start with exactly this line. ParseProperties refuses text whose first
// line differs, so changing it orphans files already written.
const char kPropMagic[] = "Ostrel certificate properties";

// Property values are one line each: bytes outside printable ASCII, '%' and '\' become %XX.
std::string Escape(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Bytes are tested as unsigned, so every byte of 0x80 and up is escaped too. A newline
        // 0x0A becomes "%0A" and '%' becomes "%25", which keeps each value on one line and lets
        // Unescape read it back.
        if (c < 0x20 || c >= 0x7F || c == '%') {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // A '%' needs two more characters after it. A value ending in "%" or "%4" is refused
        // rather than read past its end.
        if (i + 2 >= s.size()) return false;
        char buf[3] = {s[i + 1], s[i + 2], 0};
        char* end = nullptr;
        long v = std::strtol(buf, &end, 16);
        if (end != buf + 2) return false;
        out.push_back(static_cast<char>(v));
        // The two characters after '%' were consumed as the escape, so the loop skips them.
        i += 2;
    }
    return true;
}

std::string ToHex(const Bytes& b) { return HexUpper(b.data(), b.size()); }

bool FromHex(const std::string& s, Bytes& out) {
    // Two hex digits make one byte, so odd lengths are refused. "0A1B" yields bytes 0x0A and 0x1B,
    // and an empty string yields no bytes and succeeds.
    if (s.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        char buf[3] = {s[i], s[i + 1], 0};
        char* end = nullptr;
        long v = std::strtol(buf, &end, 16);
        if (end != buf + 2) return false;
        out.push_back(static_cast<BYTE>(v));
    }
    return true;
}

std::string Utf8Of(const std::wstring& w) {
    if (w.empty()) return {};
    // The first call measures the UTF-8 length and the second fills the buffer. A failed
    // conversion gives an empty string, which callers cannot tell from an empty input.
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring WideOf(const std::string& s, UINT codePage) {
    if (s.empty()) return {};
    // Same measure-then-fill pattern as Utf8Of, for any code page; a failure also yields empty
    // text.
    int n = MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
    return out;
}

bool ParseDword(const std::string& s, DWORD& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 10);
    // Trailing characters after the digits, or a value beyond 32 bits, make the field unreadable
    // and so fail the whole property file.
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    out = static_cast<DWORD>(v);
    return true;
}

// Rounds n up to a multiple of a: AlignUp(13, 8) is 16. a must be nonzero.
size_t AlignUp(size_t n, size_t a) { return (n + a - 1) / a * a; }

// CRYPT_KEY_PROV_INFO as one block, its pointers aimed into the block as it will sit at base.
Bytes KeyProvBlock(const KeyProvInfo& k, BYTE* base) {
    // The layout is the CRYPT_KEY_PROV_INFO header, then the param array, then the NUL-terminated
    // container and provider names, then each param's data back to back in order. For a container
    // "ab", the provider name starts three wide characters after the container.
    size_t offParams = AlignUp(sizeof(CRYPT_KEY_PROV_INFO), alignof(CRYPT_KEY_PROV_PARAM));
    size_t offContainer = AlignUp(offParams + k.params.size() * sizeof(CRYPT_KEY_PROV_PARAM), alignof(wchar_t));
    size_t offProv = offContainer + (k.container.size() + 1) * sizeof(wchar_t);
    size_t offData = offProv + (k.provName.size() + 1) * sizeof(wchar_t);
    size_t total = offData;
    for (const ProvParam& p : k.params) total += p.data.size();
    Bytes block(total, 0);
    // A null base is the size query. The block has the right length but holds only zeros, which is
    // enough for CopyOut to report the needed size.
    if (base == nullptr) return block;

    CRYPT_KEY_PROV_INFO info{};
    // Pointers are computed against base, not block.data(). They become valid only once CopyOut
    // copies the block to exactly that address.
    info.pwszContainerName = reinterpret_cast<LPWSTR>(base + offContainer);
    info.pwszProvName = reinterpret_cast<LPWSTR>(base + offProv);
    info.dwProvType = k.provType;
    info.dwFlags = k.flags;
    info.cProvParam = static_cast<DWORD>(k.params.size());
    info.rgProvParam = k.params.empty() ? nullptr : reinterpret_cast<PCRYPT_KEY_PROV_PARAM>(base + offParams);
    info.dwKeySpec = k.keySpec;
    std::memcpy(block.data(), &info, sizeof info);
    size_t data = offData;
    for (size_t i = 0; i < k.params.size(); ++i) {
        CRYPT_KEY_PROV_PARAM param{};
        param.dwParam = k.params[i].param;
        param.dwFlags = k.params[i].flags;
        param.cbData = static_cast<DWORD>(k.params[i].data.size());
        // A param with no data gets a null pointer and takes no bytes, so the next param's data
        // starts at the same offset.
        param.pbData = param.cbData != 0 ? base + data : nullptr;
        std::memcpy(block.data() + offParams + i * sizeof param, &param, sizeof param);
        if (param.cbData != 0) std::memcpy(block.data() + data, k.params[i].data.data(), param.cbData);
        data += param.cbData;
    }
    std::memcpy(block.data() + offContainer, k.container.c_str(), (k.container.size() + 1) * sizeof(wchar_t));
    std::memcpy(block.data() + offProv, k.provName.c_str(), (k.provName.size() + 1) * sizeof(wchar_t));
    return block;
}

BOOL CopyOut(const void* data, size_t size, void* pvData, DWORD* pcbData) {
    // The needed size is written back even when the buffer is too small, so the caller can retry
    // with that size. A null pvData is a size query and succeeds.
    DWORD room = *pcbData;
    *pcbData = static_cast<DWORD>(size);
    if (pvData == nullptr) return TRUE;
    if (room < size) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    if (size != 0) std::memcpy(pvData, data, size);
    return TRUE;
}

// The text of a Name attribute value as UTF-8.
std::string EntryText(X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the output, which the holder frees. A negative count leaves
    // the text empty, and the error queue is cleared so the failure does not reach later OpenSSL
    // calls.
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    ossl::MemoryPtr holder(utf8);
    std::string out;
    if (n > 0) out.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    ERR_clear_error();
    return out;
}

// The simple display name of a certificate's subject or issuer, as UTF-8.
std::string SimpleDisplayName(const CertObject& obj, bool issuer) {
    X509_NAME* name = issuer ? X509_get_issuer_name(obj.x509) : X509_get_subject_name(obj.x509);
    // Attributes are tried in this order, taking the first occurrence of the first one present:
    // common name, organizational unit, organization, then the e-mail attribute.
    const int preferred[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress};
    for (int nid : preferred) {
        int at = X509_NAME_get_index_by_NID(name, nid, -1);
        if (at >= 0) return EntryText(X509_NAME_get_entry(name, at));
    }
    ossl::GeneralNamesPtr alt(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(obj.x509, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr)));
    std::string out;
    // When none of those attributes exists, the first rfc822 name of the matching alternative-name
    // extension is used, its bytes taken as they stand.
    for (int i = 0; alt != nullptr && i < sk_GENERAL_NAME_num(alt.get()); ++i) {
        GENERAL_NAME* gn = sk_GENERAL_NAME_value(alt.get(), i);
        if (gn->type == GEN_EMAIL) {
            out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.rfc822Name)),
                       static_cast<size_t>(ASN1_STRING_length(gn->d.rfc822Name)));
            break;
        }
    }
    alt.reset();
    ERR_clear_error();
    if (!out.empty()) return out;
    // The last resort is the name's first attribute of any type; a name with no attributes gives
    // an empty string.
    if (X509_NAME_entry_count(name) > 0) return EntryText(X509_NAME_get_entry(name, 0));
    return {};
}

// The requested name as wide text.
std::wstring NameOf(CertObject& obj, DWORD type, DWORD flags) {
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    // The friendly name is the certificate's own property, so it is used only for the subject.
    // With the issuer flag, the simple display name is returned instead.
    if (type == CERT_NAME_FRIENDLY_DISPLAY_TYPE && !issuer) {
        std::lock_guard<std::mutex> guard(obj.propLock);
        if (obj.props.hasFriendlyName) {
            const Bytes& b = obj.props.friendlyName;
            // The property holds raw wide-character bytes. An odd trailing byte is dropped and the
            // text is cut at the first NUL, so a property starting with a NUL falls back to the
            // display name below.
            std::wstring name(b.size() / sizeof(wchar_t), L'\0');
            if (!name.empty()) std::memcpy(&name[0], b.data(), name.size() * sizeof(wchar_t));
            name.resize(std::wcslen(name.c_str()));
            if (!name.empty()) return name;
        }
    }
    return WideOf(SimpleDisplayName(obj, issuer), CP_UTF8);
}

}  // namespace

std::string SerializeProperties(const Properties& props) {
    // The output is the magic line, then one "Key: value" line per field. Names are escaped UTF-8,
    // numbers are decimal, and binary data is upper-case hex.
    std::string out = std::string(kPropMagic) + "\n";
    if (props.hasKeyProv) {
        const KeyProvInfo& k = props.keyProv;
        out += "Key-Container: " + Escape(Utf8Of(k.container)) + "\n";
        out += "Provider-Name: " + Escape(Utf8Of(k.provName)) + "\n";
        out += "Provider-Type: " + std::to_string(k.provType) + "\n";
        out += "Key-Flags: " + std::to_string(k.flags) + "\n";
        out += "Key-Spec: " + std::to_string(k.keySpec) + "\n";
        // Each param becomes "Provider-Param: <param> <flags> <hex>"; param 3 with flags 0 and
        // bytes 0A 1B gives "3 0 0A1B". Empty data leaves a trailing space, which ParseProperties
        // accepts as no bytes.
        for (const ProvParam& p : k.params)
            out += "Provider-Param: " + std::to_string(p.param) + " " + std::to_string(p.flags) + " " +
                   ToHex(p.data) + "\n";
    }
    if (props.hasFriendlyName) out += "Friendly-Name: " + ToHex(props.friendlyName) + "\n";
    return out;
}

bool ParseProperties(const std::string& text, Properties& out) {
    Properties props;
    size_t pos = 0;
    bool first = true;
    // Lines are split on '\n'. A final newline ends the loop without producing an empty last line.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            // Empty text never reaches this check; the test after the loop refuses it.
            if (line != kPropMagic) return false;
            first = false;
            continue;
        }
        if (line.empty()) continue;
        size_t colon = line.find(": ");
        if (colon == std::string::npos) return false;
        std::string key = line.substr(0, colon), value = line.substr(colon + 2), plain;
        KeyProvInfo& k = props.keyProv;
        if (key == "Key-Container") {
            if (!Unescape(value, plain)) return false;
            k.container = WideOf(plain, CP_UTF8);
            // Only the Key-Container line marks the key-provider property as present. Without it
            // the other key lines fill fields, but the property stays absent. SerializeProperties
            // always writes this line when the property is set, so round trips keep it.
            props.hasKeyProv = true;
        } else if (key == "Provider-Name") {
            if (!Unescape(value, plain)) return false;
            k.provName = WideOf(plain, CP_UTF8);
        } else if (key == "Provider-Type") {
            if (!ParseDword(value, k.provType)) return false;
        } else if (key == "Key-Flags") {
            if (!ParseDword(value, k.flags)) return false;
        } else if (key == "Key-Spec") {
            if (!ParseDword(value, k.keySpec)) return false;
        } else if (key == "Provider-Param") {
            // Splits "<param> <flags> <hex>" on its first two spaces. When the first space is
            // missing, searching from npos also gives npos, and the line is refused.
            size_t a = value.find(' '), b = value.find(' ', a == std::string::npos ? a : a + 1);
            if (a == std::string::npos || b == std::string::npos) return false;
            ProvParam p;
            if (!ParseDword(value.substr(0, a), p.param) || !ParseDword(value.substr(a + 1, b - a - 1), p.flags) ||
                !FromHex(value.substr(b + 1), p.data))
                return false;
            // Repeated Provider-Param lines accumulate in file order, while a repeated scalar key
            // keeps its last value.
            k.params.push_back(std::move(p));
        } else if (key == "Friendly-Name") {
            if (!FromHex(value, props.friendlyName)) return false;
            props.hasFriendlyName = true;
        }
        // Unknown keys are left for newer writers.
    }
    if (first) return false;
    // out is replaced only after every line has parsed, so a failed parse leaves the caller's
    // properties untouched.
    out = std::move(props);
    return true;
}

}  // namespace certimpl

using namespace certimpl;

extern "C" {

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
    CertObject* obj = CertOf(pCertContext);
    if (obj == nullptr) return FALSE;
    if (pcbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
    switch (dwPropId) {
    // The hash and key identifier come from the certificate, not from the stored properties, so
    // they are answered before propLock is taken.
    case CERT_SHA1_HASH_PROP_ID: return CopyOut(obj->sha1, sizeof obj->sha1, pvData, pcbData);
    case CERT_KEY_IDENTIFIER_PROP_ID: {
        Bytes id = KeyIdentifier(*obj);
        return CopyOut(id.data(), id.size(), pvData, pcbData);
    }
    default: break;
    }
    std::lock_guard<std::mutex> guard(obj->propLock);
    switch (dwPropId) {
    case CERT_KEY_PROV_INFO_PROP_ID: {
        if (!obj->props.hasKeyProv) return Fail(CRYPT_E_NOT_FOUND);
        // pvData is passed as the base so the block's internal pointers aim into the caller's
        // buffer. With a null pvData this is only the size query.
        Bytes block = KeyProvBlock(obj->props.keyProv, static_cast<BYTE*>(pvData));
        return CopyOut(block.data(), block.size(), pvData, pcbData);
    }
    case CERT_KEY_SPEC_PROP_ID: {
        if (!obj->props.hasKeyProv) return Fail(CRYPT_E_NOT_FOUND);
        DWORD spec = obj->props.keyProv.keySpec;
        return CopyOut(&spec, sizeof spec, pvData, pcbData);
    }
    case CERT_FRIENDLY_NAME_PROP_ID:
        if (!obj->props.hasFriendlyName) return Fail(CRYPT_E_NOT_FOUND);
        return CopyOut(obj->props.friendlyName.data(), obj->props.friendlyName.size(), pvData, pcbData);
    default: return Fail(CRYPT_E_NOT_FOUND);
    }
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags,
                                       const void* pvData) {
    CertObject* obj = CertOf(pCertContext);
    if (obj == nullptr) return FALSE;
    // INHIBIT_PERSIST is the only flag accepted; any other bit fails before anything changes.
    if ((dwFlags & ~CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG) != 0) return Fail(static_cast<DWORD>(E_INVALIDARG));
    {
        std::lock_guard<std::mutex> guard(obj->propLock);
        switch (dwPropId) {
        case CERT_KEY_PROV_INFO_PROP_ID: {
            // A null pvData deletes the property, which then reads as CRYPT_E_NOT_FOUND.
            if (pvData == nullptr) {
                obj->props.hasKeyProv = false;
                obj->props.keyProv = KeyProvInfo();
                break;
            }
            const CRYPT_KEY_PROV_INFO* in = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
            if (in->cProvParam != 0 && in->rgProvParam == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
            // The new value is built in full before it replaces the old one, so a rejected param
            // leaves the previous key-provider property in place.
            KeyProvInfo k;
            if (in->pwszContainerName != nullptr) k.container = in->pwszContainerName;
            if (in->pwszProvName != nullptr) k.provName = in->pwszProvName;
            k.provType = in->dwProvType;
            k.flags = in->dwFlags;
            k.keySpec = in->dwKeySpec;
            for (DWORD i = 0; i < in->cProvParam; ++i) {
                const CRYPT_KEY_PROV_PARAM& p = in->rgProvParam[i];
                if (p.cbData != 0 && p.pbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
                ProvParam param;
                param.param = p.dwParam;
                param.flags = p.dwFlags;
                if (p.cbData != 0) param.data.assign(p.pbData, p.pbData + p.cbData);
                k.params.push_back(std::move(param));
            }
            obj->props.keyProv = std::move(k);
            obj->props.hasKeyProv = true;
            break;
        }
        case CERT_FRIENDLY_NAME_PROP_ID: {
            if (pvData == nullptr) {
                obj->props.hasFriendlyName = false;
                obj->props.friendlyName.clear();
                break;
            }
            const CRYPT_DATA_BLOB* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
            if (blob->cbData != 0 && blob->pbData == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
            // The blob's bytes are stored as given; NameOf later reads them as wide characters.
            obj->props.friendlyName.assign(blob->pbData, blob->pbData + blob->cbData);
            obj->props.hasFriendlyName = true;
            break;
        }
        default: return Fail(static_cast<DWORD>(E_INVALIDARG));
        }
    }
    // The lock has been released here. With persistence inhibited, only the in-memory property
    // changes. Otherwise a persistence error is returned as FALSE, while the in-memory change
    // stays.
    if ((dwFlags & CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG) != 0) return TRUE;
    DWORD err = PersistProperties(obj);
    return err != 0 ? Fail(err) : TRUE;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void*, LPWSTR pszNameString,
                         DWORD cchNameString) {
    CertObject* obj = CertOf(pCertContext);
    std::wstring name;
    // Only the simple and friendly display names are served. Other types set E_INVALIDARG but
    // still produce an empty string, and an invalid context also yields the empty string with
    // CertOf's error.
    if (obj != nullptr && (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE || dwType == CERT_NAME_FRIENDLY_DISPLAY_TYPE))
        name = NameOf(*obj, dwType, dwFlags);
    else if (obj != nullptr)
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
    // Returns the needed count including the terminator: 4 for "Bob".
    if (pszNameString == nullptr || cchNameString == 0) return static_cast<DWORD>(name.size() + 1);
    // Text is cut to fit and always terminated: "Bob" into a buffer of 2 gives "B" and returns 2.
    size_t n = name.size() < cchNameString - 1 ? name.size() : cchNameString - 1;
    if (n != 0) std::memcpy(pszNameString, name.data(), n * sizeof(wchar_t));
    pszNameString[n] = L'\0';
    return static_cast<DWORD>(n + 1);
}

DWORD CertGetNameStringA(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPSTR pszNameString, DWORD cchNameString) {
    // The first call measures and returns at least 1, for the terminator, and the second fills.
    // The resize below therefore never underflows.
    DWORD wideLen = CertGetNameStringW(pCertContext, dwType, dwFlags, pvTypePara, nullptr, 0);
    std::wstring wide(wideLen, L'\0');
    CertGetNameStringW(pCertContext, dwType, dwFlags, pvTypePara, &wide[0], wideLen);
    wide.resize(wideLen - 1);
    std::string text;
    if (!wide.empty()) {
        // The wide name is converted to the ANSI code page; a conversion failure gives an empty
        // name.
        int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            text.assign(static_cast<size_t>(n), '\0');
            WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n, nullptr, nullptr);
        }
    }
    if (pszNameString == nullptr || cchNameString == 0) return static_cast<DWORD>(text.size() + 1);
    size_t n = text.size() < cchNameString - 1 ? text.size() : cchNameString - 1;
    if (n != 0) std::memcpy(pszNameString, text.data(), n);
    pszNameString[n] = '\0';
    return static_cast<DWORD>(n + 1);
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey) {
    // pvParameters must be null, and the output handle is cleared before any later failure.
    if (phCryptProvOrNCryptKey == nullptr || pvParameters != nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
    *phCryptProvOrNCryptKey = 0;
    const DWORD known = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG |
                        CRYPT_ACQUIRE_NO_HEALING | CRYPT_ACQUIRE_SILENT_FLAG;
    if ((dwFlags & ~known) != 0) return Fail(NTE_BAD_FLAGS);
    CertObject* obj = CertOf(pCert);
    if (obj == nullptr) return FALSE;
    KeyProvInfo k;
    {
        std::lock_guard<std::mutex> guard(obj->propLock);
        if (!obj->props.hasKeyProv) return Fail(CRYPT_E_NO_KEY_PROPERTY);
        // The key-provider data is copied out so the provider calls below run without holding
        // propLock.
        k = obj->props.keyProv;
    }
    // Without the silent flag the handle may ask for the container's PIN, naming the certificate.
    HCRYPTPROV prov = 0;
    const DWORD acquireFlags = (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0 ? CRYPT_SILENT : 0;
    // An empty provider name is passed as null. On failure, the error left by CryptAcquireContextW
    // stays for the caller.
    if (!CryptAcquireContextW(&prov, k.container.c_str(), k.provName.empty() ? nullptr : k.provName.c_str(), k.provType,
                              acquireFlags))
        return FALSE;
    if (acquireFlags == 0) {
        std::shared_ptr<cryptimpl::Provider> p = cryptimpl::GetProvider(prov);
        CERT_NAME_BLOB subject = pCert->pCertInfo->Subject;
        // One attribute a line, as a person reads it.
        const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_CRLF_FLAG | CERT_NAME_STR_NO_QUOTING_FLAG;
        const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &subject, type, nullptr, 0);
        // n counts the terminator, so n > 1 means a non-empty subject. The text is kept on the
        // provider for its PIN prompt.
        if (p && n > 1) {
            std::wstring text(n, L'\0');
            CertNameToStrW(X509_ASN_ENCODING, &subject, type, &text[0], n);
            text.resize(n - 1);
            std::lock_guard<std::mutex> guard(p->lock);
            p->subject = text;
        }
    }
    for (const ProvParam& p : k.params) {
        // Stored params are applied in order. The first failure releases the handle and returns
        // that call's error.
        if (!CryptSetProvParam(prov, p.param, p.data.empty() ? nullptr : p.data.data(), p.flags)) {
            DWORD err = GetLastError();
            CryptReleaseContext(prov, 0);
            return Fail(err);
        }
    }
    if ((dwFlags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) != 0) {
        // A locked key (PIN not given yet) cannot be compared; it is checked when it is used.
        std::shared_ptr<cryptimpl::Provider> p = cryptimpl::GetProvider(prov);
        // With no key available the comparison is skipped. Only a key that differs from the
        // certificate's public key fails.
        ossl::KeyPtr key(p ? cryptimpl::ContainerKey(*p, k.keySpec, false) : nullptr);
        bool mismatch = key != nullptr && EVP_PKEY_eq(key.get(), X509_get0_pubkey(obj->x509)) != 1;
        key.reset();
        ERR_clear_error();
        if (mismatch) {
            CryptReleaseContext(prov, 0);
            return Fail(NTE_BAD_PUBLIC_KEY);
        }
    }
    *phCryptProvOrNCryptKey = prov;
    if (pdwKeySpec != nullptr) *pdwKeySpec = k.keySpec;
    // The handle belongs to the caller, who is told to release it.
    if (pfCallerFreeProvOrNCryptKey != nullptr) *pfCallerFreeProvOrNCryptKey = TRUE;
    // Success clears the last error, so earlier failures handled above do not show.
    SetLastError(0);
    return TRUE;
}

}  // extern "C"
