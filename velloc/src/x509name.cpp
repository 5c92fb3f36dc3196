// X.509 names: the DER of a Name with its conversions, and the attribute value types.
#include <velloc/x509name.h>

#include <velloc/x500namedecoder.h>
#include <velloc/x500nameencoder.h>

#include "internal.h"

#include <asnt/sequence.h>
#include <asnt/tlv.h>
#include <zurkit/errors.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace Velloc {

using namespace velloc_internal;

namespace {

// Reading failures raise 206, building failures 131; both leave 1358 as the last error.
[[noreturn]] void RaiseRead(const char* operation) {
    SetLastError(kNameCorrupt);
    Raise(ZUR_E_CORRUPT, operation);
}

[[noreturn]] void RaiseBuild(const char* operation) {
    SetLastError(kNameCorrupt);
    Raise(ZUR_E_VALUE, operation);
}

// Decodes the DER into the wrapper's CERT_NAME_INFO and turns a decoder failure into a read error
// labelled with the caller's operation name, so the reading methods only have to check for an
// empty name first.
void DecodeInfo(const IdentObj& der, CertNameInfoWrapper& info, const char* operation) {
    X500NameDecoder decoder;
    if (!decoder.Decode(der, info))
        RaiseRead(operation);
}

// Byte-wise order of two texts with the empty text first.
int CompareText(const CZURString& a, const CZURString& b) {
    // Compares the common prefix with memcmp and then lets length break a tie: "ab" against "abc"
    // gives memcmp 0 over two bytes, then la < lb returns -1. With an empty text n is 0, so memcmp
    // is skipped and only the lengths decide.
    const int la = a.GetLength();
    const int lb = b.GetLength();
    const int n = la < lb ? la : lb;
    const int c = n > 0 ? std::memcmp(static_cast<const char*>(a), static_cast<const char*>(b), static_cast<size_t>(n)) : 0;
    if (c != 0)
        return c;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// The view borrows the OID text and value bytes of attr rather than owning them, so it is usable
// only while attr stays alive and unchanged; the const_cast is there because CERT_RDN_ATTR holds a
// non-const char pointer.
CERT_RDN_ATTR ViewOf(const RDNAttr& attr) {
    CERT_RDN_ATTR view;
    view.pszObjId = const_cast<char*>(static_cast<const char*>(attr.Type));
    view.dwValueType = attr.ValueType;
    view.Value.cbData = attr.Value.cbData;
    view.Value.pbData = attr.Value.pbData;
    return view;
}

// Calls f(attr) for every attribute in encoding order until it answers true.
template <class F>
bool ForEachAttr(const CertNameInfoWrapper& wrapper, F f) {
    // Walks the RDNs and passes f each attribute with its RDN index and its index inside that RDN;
    // the result tells whether f stopped the walk, which the lookup methods read as "found".
    const CERT_NAME_INFO* info = wrapper;
    for (DWORD r = 0; r < info->cRDN; ++r)
        for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a)
            if (f(info->rgRDN[r].rgRDNAttr[a], r, a))
                return true;
    return false;
}

}  // namespace

// ---- RDNAttr ----

RDNAttr::RDNAttr() : ValueType(0) {}
// A null OID becomes the empty text, as in SetBy.
RDNAttr::RDNAttr(const CERT_RDN_ATTR& attr) : ValueType(0) { SetBy(attr); }
RDNAttr::RDNAttr(const char* oid, DWORD valueType, const IdentObj& value)
    : Type(oid), ValueType(valueType), Value(value) {}
RDNAttr::RDNAttr(const char* type, const char* value) : ValueType(0) { SetBy(type, value); }
RDNAttr::RDNAttr(const RDNAttr& other) = default;
RDNAttr& RDNAttr::operator=(const RDNAttr& other) = default;
RDNAttr::~RDNAttr() = default;

RDNAttr& RDNAttr::operator=(const CERT_RDN_ATTR& attr) {
    SetBy(attr);
    return *this;
}

void RDNAttr::SetBy(const CERT_RDN_ATTR& attr) {
    Type = attr.pszObjId != nullptr ? attr.pszObjId : "";
    ValueType = attr.dwValueType;
    Value.Assign(attr.Value.pbData, attr.Value.cbData);
}

// Builds the attribute by parsing a quoted type=value text into a one-attribute name, so the type
// must be one the encoder accepts; failures raise instead of returning.
void RDNAttr::SetBy(const char* type, const char* value) { X509Name::MakeRDNAttr(type, value, *this); }

void RDNAttr::GetValueString(CZURString& out) const { X509Name::GetRDNAttrValueString(*this, out); }

// ---- SimpleRDN ----

bool SimpleRDN::CompareSimpleRDN::operator()(const SimpleRDN& a, const SimpleRDN& b) const {
    // Strict weak order on type, then value, both byte-wise and case-sensitive; operator== relies
    // on it to sort and to take set differences.
    const int type = CompareText(a.Type, b.Type);
    if (type != 0)
        return type < 0;
    return CompareText(a.Value, b.Value) < 0;
}

SimpleRDN::SimpleRDN() = default;
SimpleRDN::SimpleRDN(const char* type, const char* value) : Type(type), Value(value) {}
SimpleRDN::SimpleRDN(const SimpleRDN& other) = default;
SimpleRDN& SimpleRDN::operator=(const SimpleRDN& other) = default;
SimpleRDN::~SimpleRDN() = default;

bool SimpleRDN::operator<(const SimpleRDN& other) const {
    // Orders only by the priority of the type, so two entries with the same type are neither less
    // nor greater, whatever their values.
    return GetAttrPriority(Type) < GetAttrPriority(other.Type);
}

bool SimpleRDN::operator>(const SimpleRDN& other) const {
    return GetAttrPriority(Type) > GetAttrPriority(other.Type);
}

// ---- X509Name: construction ----

X509Name::X509Name() = default;
// Keeps the DER as given without decoding it; a malformed encoding shows up only when a reading
// method decodes it.
X509Name::X509Name(const IdentObj& der) : IdentObj(der) {}
X509Name::X509Name(const X509Name& other) : IdentObj(other) {}
X509Name::X509Name(const CERT_NAME_INFO& info) { SetBy(info, true); }
X509Name::X509Name(const RDNAttrLists& attrs) { SetBy(attrs, true); }
X509Name::X509Name(const char* text, DWORD options, bool sort) { SetBy(text, options, sort); }
X509Name::X509Name(const std::list<SimpleRDN>& rdns) { SetBy(rdns, true, true); }
X509Name::~X509Name() = default;

X509Name& X509Name::operator=(const X509Name& other) {
    IdentObj::operator=(other);
    return *this;
}

X509Name& X509Name::operator=(const IdentObj& der) {
    IdentObj::operator=(der);
    return *this;
}

X509Name& X509Name::operator=(const CERT_NAME_INFO& info) {
    SetBy(info, true);
    return *this;
}

X509Name& X509Name::operator=(const RDNAttrLists& attrs) {
    SetBy(attrs, true);
    return *this;
}

X509Name& X509Name::operator=(const std::list<SimpleRDN>& rdns) {
    SetBy(rdns, true, true);
    return *this;
}

void X509Name::SetBy(const CERT_NAME_INFO& info, bool utf8) {
    X500NameEncoder encoder;
    // With utf8 both UTF-8 flags go to the encoder, otherwise no options at all; every constructor
    // and assignment passes true.
    encoder.SetEncoderOptions(utf8 ? kNameUtf8 | kNameUtf8Always : 0);
    if (!encoder.Encode(info, *this))
        RaiseBuild("X509Name::SetBy");
}

void X509Name::SetBy(const RDNAttrLists& attrs, bool utf8) {
    X500NameEncoder encoder;
    encoder.SetEncoderOptions(utf8 ? kNameUtf8 | kNameUtf8Always : 0);
    if (!encoder.Encode(attrs, *this))
        RaiseBuild("X509Name::SetBy");
}

void X509Name::SetBy(const std::list<SimpleRDN>& rdns, bool utf8, bool sort) {
    X500NameEncoder encoder;
    encoder.SetEncoderOptions(utf8 ? kNameUtf8 | kNameUtf8Always : 0);
    if (!encoder.Encode(rdns, *this, sort))
        RaiseBuild("X509Name::SetBy");
}

void X509Name::SetBy(const char* text, DWORD options, bool sort) {
    // A null text encodes like the empty text.
    const std::wstring wide = text != nullptr ? AnsiToWide(text, std::strlen(text)) : std::wstring();
    X500NameEncoder encoder;
    // When kNameUtf8 is set, only the kNameUtf8Always bit of options survives and every other bit
    // is dropped; otherwise options pass unchanged. For example kNameUtf8 alone becomes 0.
    encoder.SetEncoderOptions((options & kNameUtf8) ? (options & kNameUtf8Always) : options);
    if (!encoder.Encode(wide, *this, sort))
        RaiseBuild("X509Name::SetBy");
}

// ---- X509Name: reading ----

void X509Name::GetX500String(std::wstring& out, DWORD strType) const {
    out.clear();
    // An empty name yields an empty text without running the decoder, so no error is raised for
    // it.
    if (cbData == 0)
        return;
    X500NameDecoder decoder;
    decoder.SetDecoderOptions(strType);
    if (!decoder.Decode(*this, out, strType)) {
        // Clears any partial text before raising, so the caller never sees half a result.
        out.clear();
        RaiseRead("X509Name::GetX500String");
    }
}

void X509Name::GetX500String(CZURString& out, DWORD strType) const {
    out.Empty();
    std::wstring wide;
    GetX500String(wide, strType);
    out = WideToAnsi(wide).c_str();
}

void X509Name::GetX500String(std::string& out, DWORD strType) const {
    out.clear();
    std::wstring wide;
    GetX500String(wide, strType);
    out = WideToAnsi(wide);
}

bool X509Name::GetSimpleRDN(const char* oid, CZURString& out) const {
    // Output is cleared first, so a false return always leaves it empty.
    out.Empty();
    if (cbData == 0 || oid == nullptr)
        return false;
    CertNameInfoWrapper wrapper;
    DecodeInfo(*this, wrapper, "X509Name::GetSimpleRDN");
    // Only the first attribute whose OID matches exactly is returned, in encoding order, even when
    // several RDNs carry the same type.
    return ForEachAttr(wrapper, [&](const CERT_RDN_ATTR& attr, DWORD, DWORD) {
        if (std::strcmp(attr.pszObjId, oid) != 0)
            return false;
        GetRDNAttrValueString(attr, out);
        return true;
    });
}

bool X509Name::GetSimpleRDN(const char* oid, std::wstring& out) const {
    out.clear();
    if (cbData == 0 || oid == nullptr)
        return false;
    CertNameInfoWrapper wrapper;
    DecodeInfo(*this, wrapper, "X509Name::GetSimpleRDN");
    return ForEachAttr(wrapper, [&](const CERT_RDN_ATTR& attr, DWORD, DWORD) {
        if (std::strcmp(attr.pszObjId, oid) != 0)
            return false;
        GetRDNAttrValueString(attr, out);
        return true;
    });
}

void X509Name::GetSimpleRDNList(std::list<SimpleRDN>& out, bool) const {
    out.clear();
    if (cbData == 0)
        return;
    CertNameInfoWrapper wrapper;
    DecodeInfo(*this, wrapper, "X509Name::GetSimpleRDNList");
    // One SimpleRDN per attribute in encoding order; the grouping of attributes into multi-valued
    // RDNs is lost.
    ForEachAttr(wrapper, [&](const CERT_RDN_ATTR& attr, DWORD, DWORD) {
        SimpleRDN rdn;
        rdn.Type = attr.pszObjId;
        GetRDNAttrValueString(attr, rdn.Value);
        out.push_back(rdn);
        return false;
    });
}

void X509Name::GetSimpleRDNVector(std::vector<SimpleRDN>& out) const {
    out.clear();
    if (cbData == 0)
        return;
    CertNameInfoWrapper wrapper;
    DecodeInfo(*this, wrapper, "X509Name::GetSimpleRDNVector");
    // Reserves one slot per RDN, which is exact only when each RDN holds one attribute; extra
    // attributes just make the vector grow.
    out.reserve(static_cast<const CERT_NAME_INFO*>(wrapper)->cRDN);
    ForEachAttr(wrapper, [&](const CERT_RDN_ATTR& attr, DWORD, DWORD) {
        SimpleRDN rdn;
        rdn.Type = attr.pszObjId;
        GetRDNAttrValueString(attr, rdn.Value);
        out.push_back(rdn);
        return false;
    });
}

void X509Name::GetNameInfo(RDNAttrLists& out) const {
    out.clear();
    if (cbData == 0)
        return;
    CertNameInfoWrapper wrapper;
    DecodeInfo(*this, wrapper, "X509Name::GetNameInfo");
    const CERT_NAME_INFO* info = wrapper;
    // Unlike the SimpleRDN forms, this keeps each RDN as its own list together with the raw type
    // and value bytes, so a multi-valued RDN survives.
    for (DWORD r = 0; r < info->cRDN; ++r) {
        std::list<RDNAttr> rdn;
        for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a)
            rdn.push_back(RDNAttr(info->rgRDN[r].rgRDNAttr[a]));
        out.push_back(rdn);
    }
}

bool X509Name::operator==(const X509Name& other) const {
    // Two names are equal when they hold the same multiset of type/value pairs, regardless of
    // order and RDN grouping: CN=a,O=b equals O=b,CN=a. Duplicates count, so {A, A} against {A}
    // leaves one A in onlyMine and compares unequal. Values are compared as display text, so
    // different string types with the same text compare equal.
    std::vector<SimpleRDN> mine, theirs;
    GetSimpleRDNVector(mine);
    other.GetSimpleRDNVector(theirs);
    const SimpleRDN::CompareSimpleRDN less;
    std::sort(mine.begin(), mine.end(), less);
    std::sort(theirs.begin(), theirs.end(), less);
    std::vector<SimpleRDN> onlyMine, onlyTheirs;
    std::set_difference(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyMine), less);
    std::set_difference(theirs.begin(), theirs.end(), mine.begin(), mine.end(), std::back_inserter(onlyTheirs), less);
    return onlyMine.empty() && onlyTheirs.empty();
}

bool X509Name::operator!=(const X509Name& other) const { return !(*this == other); }

// ---- X509Name: changing one attribute ----

bool X509Name::SetSimpleRDN(const char* oid, const char* value) {
    // False comes back with the name unchanged for an empty name, a null OID, undecodable DER
    // (which also sets the last error) or an OID that is not present; only failures while
    // rebuilding raise.
    if (cbData == 0 || oid == nullptr)
        return false;
    CertNameInfoWrapper wrapper;
    X500NameDecoder decoder;
    if (!decoder.Decode(*this, wrapper)) {
        SetLastError(kNameCorrupt);
        return false;
    }
    DWORD rdnIndex = 0, attrIndex = 0;
    // Records where the first matching attribute sits; only that one is replaced.
    const bool found = ForEachAttr(wrapper, [&](const CERT_RDN_ATTR& attr, DWORD r, DWORD a) {
        if (std::strcmp(attr.pszObjId, oid) != 0)
            return false;
        rdnIndex = r;
        attrIndex = a;
        return true;
    });
    if (!found)
        return false;

    RDNAttr attr;
    MakeRDNAttr(oid, value, attr);
    // The new attribute is encoded as SetBy with the UTF-8 flag encodes it; every other
    // attribute keeps its own bytes, whatever its string type (a NumericString, a value that is
    // no text), instead of being rebuilt from its display text.
    X509Name single;
    // The new attribute is encoded alone as a one-RDN, one-attribute name, then its
    // AttributeTypeAndValue is unpacked from two levels of sequence so it can be spliced into the
    // original.
    single.SetBy(RDNAttrLists{std::list<RDNAttr>{attr}}, true);
    std::list<IdentObj> singleRdns, singleAtvs, rdns, atvs;
    int status = 0;
    ASNTGetSequence(&singleRdns, single.pbData, single.cbData, &status);
    if (status == 0)
        ASNTGetSequence(&singleAtvs, singleRdns.front().pbData, singleRdns.front().cbData, &status);
    // The original name is split into its RDN encodings, and the matching RDN into its attributes,
    // using the indexes found above.
    if (status == 0)
        ASNTGetSequence(&rdns, pbData, cbData, &status);
    auto rdn = rdns.begin();
    std::advance(rdn, rdnIndex);
    if (status == 0)
        ASNTGetSequence(&atvs, rdn->pbData, rdn->cbData, &status);
    if (status != 0)
        RaiseBuild("X509Name::SetSimpleRDN");
    auto atv = atvs.begin();
    std::advance(atv, attrIndex);
    *atv = singleAtvs.front();
    // The attributes of a SET OF stand in DER order.
    std::vector<IdentObj> sorted(atvs.begin(), atvs.end());
    // Compares encodings byte by byte and treats bytes past the end of the shorter one as zero;
    // for example an attribute starting 30 09 sorts before one starting 30 0C at the second byte.
    // stable_sort keeps equal encodings in their old order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const IdentObj& a, const IdentObj& b) {
        const DWORD n = a.cbData > b.cbData ? a.cbData : b.cbData;
        for (DWORD i = 0; i < n; ++i) {
            const BYTE x = i < a.cbData ? a.pbData[i] : 0;
            const BYTE y = i < b.cbData ? b.pbData[i] : 0;
            if (x != y)
                return x < y;
        }
        return false;
    });
    *rdn = ASNTPutSequence(std::list<IdentObj>(sorted.begin(), sorted.end()), ASNT_TAG_SET, &status);
    IdentObj name;
    if (status == 0)
        name = ASNTPutSequence(rdns, ASNT_TAG_SEQUENCE, &status);
    if (status != 0)
        RaiseBuild("X509Name::SetSimpleRDN");
    // The name changes only after both encodings succeed, so a raise leaves the old DER in place.
    IdentObj::operator=(name);
    return true;
}

bool X509Name::SetSimpleRDN(const SimpleRDN& rdn) { return SetSimpleRDN(rdn.Type, rdn.Value); }

// ---- X509Name: static helpers ----

void X509Name::QuoteString(const char* text, CZURString& out) {
    // Wraps the text in double quotes and doubles each inner quote: a"b becomes "a""b". A null
    // text gives a bare pair of quotes.
    std::string s = "\"";
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p == '"')
            s += '"';
        s += *p;
    }
    s += '"';
    out = s.c_str();
}

void X509Name::QuoteString(CZURString& text) {
    // Copies first because source and output are the same object.
    const CZURString source = text;
    QuoteString(source, text);
}

void X509Name::UnquoteString(const char* text, CZURString& out) {
    std::string s;
    // Drops every lone quote, wherever it stands, and turns each doubled quote into one: "a""b"
    // becomes a"b, which reverses QuoteString, while ab"c becomes abc.
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        if (*p != '"') {
            s += *p;
        } else if (p[1] == '"') {
            s += '"';
            ++p;
        }
    }
    out = s.c_str();
}

void X509Name::UnquoteString(CZURString& text) {
    const CZURString source = text;
    UnquoteString(source, text);
}

void X509Name::FormatRDNAttr(const char* type, const char* value, CZURString& out) {
    CZURString quoted;
    QuoteString(value, quoted);
    // Example: type CN with value a"b gives CN="a""b"; a null type leaves just ="...".
    out = CZURString(type != nullptr ? type : "") + "=" + quoted;
}

void X509Name::MakeRDNAttr(const char* type, const char* value, RDNAttr& out) {
    CZURString text;
    FormatRDNAttr(type, value, text);
    X509Name name;
    // Parses the text with the encoder's text parser; the first attribute of the first RDN is
    // taken as the result.
    name.SetBy(text, 2, true);
    CertNameInfoWrapper wrapper;
    DecodeInfo(name, wrapper, "X509Name::MakeRDNAttr");
    const CERT_NAME_INFO* info = wrapper;
    // A text that parses to no attribute raises with kFunctionFailed as the last error rather than
    // kNameCorrupt.
    if (info->cRDN == 0 || info->rgRDN[0].cRDNAttr == 0) {
        SetLastError(kFunctionFailed);
        Raise(ZUR_E_VALUE, "X509Name::MakeRDNAttr");
    }
    out.SetBy(info->rgRDN[0].rgRDNAttr[0]);
}

void X509Name::GetRDNAttrValueString(const RDNAttr& attr, CZURString& out) {
    GetRDNAttrValueString(ViewOf(attr), out);
}

void X509Name::GetRDNAttrValueString(const CERT_RDN_ATTR& attr, CZURString& out) {
    CERT_RDN_VALUE_BLOB value = attr.Value;
    // The first call passes no buffer and asks for the needed length, which includes the
    // terminating null; zero means failure, and out then keeps its old value.
    const DWORD length = CertRDNValueToStrA(attr.dwValueType, &value, nullptr, 0);
    if (length == 0)
        return;
    std::string buffer(length, '\0');
    if (CertRDNValueToStrA(attr.dwValueType, &value, &buffer[0], length) == 0)
        return;
    // Copying through c_str stops at the terminating null.
    out = buffer.c_str();
}

void X509Name::GetRDNAttrValueString(const CERT_RDN_ATTR& attr, std::wstring& out) {
    CERT_RDN_VALUE_BLOB value = attr.Value;
    const DWORD length = CertRDNValueToStrW(attr.dwValueType, &value, nullptr, 0);
    if (length == 0)
        return;
    std::wstring buffer(length, L'\0');
    const DWORD written = CertRDNValueToStrW(attr.dwValueType, &value, &buffer[0], length);
    if (written == 0)
        return;
    // Drops the terminating null that the written count includes.
    buffer.resize(written - 1);
    out = buffer;
}

void X509Name::MergeRDNAtributes(std::list<SimpleRDN>& dst, const std::list<SimpleRDN>& src, const char* oid) {
    // Types match oid case-insensitively; a null oid matches only empty types.
    auto sameType = [oid](const SimpleRDN& r) { return r.Type.CompareNoCase(oid != nullptr ? oid : "") == 0; };
    const auto s = std::find_if(src.begin(), src.end(), sameType);
    const auto d = std::find_if(dst.begin(), dst.end(), sameType);
    // Only the first match in each list counts: if it is found in src only, a copy goes to the
    // front of dst; in dst only, that entry is erased; in both, dst takes the src value; in
    // neither, nothing changes.
    if (s != src.end() && d == dst.end())
        dst.push_front(*s);
    else if (s == src.end() && d != dst.end())
        dst.erase(d);
    else if (s != src.end() && d != dst.end())
        d->Value = s->Value;
}

}  // namespace Velloc
