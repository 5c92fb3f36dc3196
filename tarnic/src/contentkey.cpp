// Initialisation vectors and the content-encryption parameters of a content key.
#include <tarnic/contentkey.h>

#include <asnt/tlv.h>
#include <win32/errors.h>
#include <zurkit/errors.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace tarnic {

namespace {

const char kGost28147[] = "1.2.643.2.2.21";
const char kGostArc[] = "1.2.643.2.2";

bool Fail(DWORD code) {
    SetLastError(code);
    return false;
}

// The error of the CryptoAPI call that just failed; a provider that failed without saying why
// still must not be reported as success.
DWORD LastCryptError() {
    const DWORD e = GetLastError();
    return e != 0 ? e : static_cast<DWORD>(E_FAIL);
}

IdentObj PutUniversal(DWORD tag, const BYTE* value, DWORD size) {
    ASNT_ASN_STRUCT_INFO info = {};
    info.bClass = ASNT_CLASS_UNIVERSAL;
    info.dwTag = tag;
    info.dwLength = size;
    return ASNTPutValue(info, value, size);
}

// The header of the one element that data holds; false when it is malformed or its content
// does not lie within the buffer.
bool ParseElement(const BYTE* data, DWORD size, ASNT_ASN_STRUCT_INFO& info) {
    if (data == nullptr || size == 0) return false;
    if (ASNTGetStructInfo(&info, data, size) != 0) return false;
    if (info.dwLength == ASNT_LENGTH_INDEFINITE) return false;
    const size_t header = static_cast<size_t>(info.pbContent - data);
    return header <= size && info.dwLength <= size - header;
}

bool IsPrimitive(const ASNT_ASN_STRUCT_INFO& info, DWORD tag) {
    return info.bClass == ASNT_CLASS_UNIVERSAL && info.bConstructed == 0 && info.dwTag == tag;
}

// The content octets of an OCTET STRING element, or false.
bool OctetString(const BYTE* data, DWORD size, const BYTE*& value, DWORD& length) {
    ASNT_ASN_STRUCT_INFO info = {};
    if (!ParseElement(data, size, info) || !IsPrimitive(info, ASNT_TAG_OCTET_STRING)) return false;
    value = info.pbContent;
    length = info.dwLength;
    return true;
}

// Sets KP_IV. The provider takes as many bytes as the key's IV has, whatever the buffer holds,
// so an IV of another length is refused here with wrongLength instead of being read past.
bool SetIv(HCRYPTKEY key, const BYTE* iv, DWORD length, DWORD wrongLength) {
    DWORD expected = 0;
    if (!CryptGetKeyParam(key, KP_IV, nullptr, &expected, 0)) return Fail(LastCryptError());
    if (length != expected || iv == nullptr) return Fail(wrongLength);
    if (!CryptSetKeyParam(key, KP_IV, iv, 0)) return Fail(LastCryptError());
    return true;
}

bool SetKeyMeshing(HCRYPTKEY key) {
    const DWORD on = 1;
    if (!CryptSetKeyParam(key, KP_GOST_KEY_MESHING, reinterpret_cast<const BYTE*>(&on), 0))
        return Fail(LastCryptError());
    return true;
}

std::string OidText(const IdentObj& oid) {
    if (oid.cbData == 0) return std::string();
    std::string text(reinterpret_cast<const char*>(oid.pbData), oid.cbData);
    // The dotted text is held without NUL, but a NUL would end it for every C caller.
    return text.substr(0, text.find('\0'));
}

// Splits the constructed parameters into their elements; false with the last error set.
bool SplitParameters(const IdentObj& params, std::list<IdentObj>& items) {
    int status = 0;
    ASNTGetSequence(&items, params.pbData, params.cbData, &status);
    if (status != 0) return Fail(ZUR::StatusToWin32(status));
    if (items.size() < 2) return Fail(ERROR_BAD_ARGUMENTS);
    return true;
}

}  // namespace

bool IsGostAlg(const char* oid) {
    return oid != nullptr && std::strncmp(oid, kGostArc, sizeof kGostArc - 1) == 0;
}

bool GenerateNewInitVector(const HCRYPTKEY& key, const HCRYPTPROV& prov, IdentObj& iv) {
    DWORD length = 0;
    if (!CryptGetKeyParam(key, KP_IV, nullptr, &length, 0)) return false;
    // A key without an IV gives nothing to write into the envelope.
    if (length == 0) return Fail(static_cast<DWORD>(NTE_BAD_KEY));
    std::vector<BYTE> random(length);
    if (!CryptGenRandom(prov, length, random.data())) return false;
    iv.Assign(random.data(), length);
    return true;
}

bool EncryptKeySetParam(const HCRYPTKEY& key, HCRYPTPROV& prov, char* const algOid, const IdentObj& iv) {
    if (key == 0 || prov == 0 || algOid == nullptr) return Fail(ERROR_BAD_ARGUMENTS);
    // Any failure counts: an IV that did not reach the key would be written into the envelope
    // all the same, and the file could never be decrypted.
    if (!SetIv(key, iv.pbData, iv.cbData, ERROR_BAD_ARGUMENTS)) return false;
    if (IsGostAlg(algOid) && !SetKeyMeshing(key)) return false;
    return true;
}

bool EncryptKeyGetParam(const HCRYPTKEY& key, char* const algOid, const IdentObj& iv, IdentObj& params) {
    if (key == 0 || algOid == nullptr) return Fail(ERROR_BAD_ARGUMENTS);
    const IdentObj ivElement = PutUniversal(ASNT_TAG_OCTET_STRING, iv.pbData, iv.cbData);
    if (ivElement.cbData == 0) return Fail(ZUR::StatusToWin32(ZUR_E_VALUE));
    if (!IsGostAlg(algOid)) {
        params = ivElement;
        return true;
    }

    DWORD length = 0;
    if (!CryptGetKeyParam(key, KP_GOST_CIPHER_OID, nullptr, &length, 0)) return false;
    std::vector<BYTE> text(length + 1, 0);
    if (!CryptGetKeyParam(key, KP_GOST_CIPHER_OID, text.data(), &length, 0)) return false;
    const std::string paramSet(reinterpret_cast<const char*>(text.data()));
    const IdentObj oidElement =
        PutUniversal(ASNT_TAG_OBJECT_IDENTIFIER, reinterpret_cast<const BYTE*>(paramSet.data()),
                     static_cast<DWORD>(paramSet.size()));
    if (paramSet.empty() || oidElement.cbData == 0) return Fail(ZUR::StatusToWin32(ZUR_E_VALUE));

    int status = 0;
    const IdentObj sequence = ASNTPutSequence({ivElement, oidElement}, ASNT_TAG_SEQUENCE, &status);
    if (status != 0 || sequence.cbData == 0) return Fail(ZUR::StatusToWin32(status != 0 ? status : ZUR_E_VALUE));
    params = sequence;
    return true;
}

bool DecryptKeyParam(HCRYPTKEY& key, ASNAlgorithmIdentifier& alg) {
    const std::string oid = OidText(alg.ObjId);
    if (key == 0 || oid.empty()) return Fail(ERROR_BAD_ARGUMENTS);
    const IdentObj& params = alg.Parameters;

    if (oid == kGost28147) {
        std::list<IdentObj> items;
        if (!SplitParameters(params, items)) return false;
        const BYTE* iv = nullptr;
        DWORD ivLength = 0;
        if (!OctetString(items.front().pbData, items.front().cbData, iv, ivLength))
            return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return SetIv(key, iv, ivLength, static_cast<DWORD>(NTE_BAD_DATA)) && SetKeyMeshing(key);
    }
    if (params.cbData == 0) return true;

    const BYTE* iv = nullptr;
    DWORD ivLength = 0;
    std::list<IdentObj> items;  // the IV may point into these
    if (!OctetString(params.pbData, params.cbData, iv, ivLength)) {
        // SEQUENCE { INTEGER version, OCTET STRING iv }, as the RC2 parameters are laid out.
        if (!SplitParameters(params, items)) return false;
        ASNT_ASN_STRUCT_INFO first = {};
        if (!ParseElement(items.front().pbData, items.front().cbData, first) ||
            !IsPrimitive(first, ASNT_TAG_INTEGER))
            return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        const IdentObj& second = *std::next(items.begin());
        if (!OctetString(second.pbData, second.cbData, iv, ivLength))
            return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    }
    return SetIv(key, iv, ivLength, static_cast<DWORD>(NTE_BAD_DATA));
}

}  // namespace tarnic
