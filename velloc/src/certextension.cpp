// Certificate extensions: the DER codec of one Extension, the value codec through CryptoAPI,
// and the ordered list.
#include <velloc/certextension.h>

#include <asnt/record.h>
#include <asnt/sequence.h>
#include <win32/cryptname.h>
#include <zurkit/errors.h>
#include <zurkit/file.h>
#include <zurkit/string.h>

#include <cstring>

namespace Velloc {

namespace {

// The same encoding pair goes to CryptEncodeObject in EncodeData and CryptDecodeObject in
// DecodeData, so a value written by one is read back by the other.
const DWORD kEncodingTypes = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The wrong-shape error: an Extension with other than two or three elements, a first element that
// is not an OBJECT IDENTIFIER, or a BOOLEAN with nothing after it.
const int kAsn1Corrupt = static_cast<int>(CRYPT_E_ASN1_CORRUPT);

int Win32OfStatus(int status) { return static_cast<int>(ZUR::StatusToWin32(status)); }

// Reports the outcome of ReadData / WriteData: the error through err and, when there is one,
// as the thread's last error.
void Report(int error, int* err) {
    // err is set on success too (to 0), so a caller that passes it always sees the outcome of this
    // call.
    if (err != nullptr)
        *err = error;
    // A success leaves the thread's last error as it was.
    if (error != 0)
        SetLastError(static_cast<DWORD>(error));
}

// Fills ext from the elements of an Extension SEQUENCE; returns the error (0 on success).
int ReadElements(const std::list<IdentObj>& elements, CertExtension& ext) {
    // Two elements are an identifier and a value; three are an identifier, a BOOLEAN and a value.
    if (elements.size() != 2 && elements.size() != 3)
        return kAsn1Corrupt;
    auto it = elements.begin();
    CASNTBaseRecord record;
    int status = 0;
    record.Read(it->pbData, it->cbData, &status);
    if (status != 0)
        return Win32OfStatus(status);
    // The tag byte is checked only after the record has read cleanly, so pbData[0] is the
    // identifier's first octet.
    if (it->pbData[0] != ASNT_TAG_OBJECT_IDENTIFIER)
        return kAsn1Corrupt;
    ext.ExtnId = record.GetValue(&status);
    if (status != 0)
        return Win32OfStatus(status);

    ++it;
    CASNTBaseRecord next;
    next.Read(it->pbData, it->cbData, &status);
    if (status != 0)
        return Win32OfStatus(status);
    if (it->pbData[0] == ASNT_TAG_BOOLEAN) {
        const IdentObj& flag = next.GetValue(&status);
        if (status != 0)
            return Win32OfStatus(status);
        DWORD value = 0;
        // At most four content bytes go into a zeroed DWORD: a one-byte DER TRUE (FF) gives a
        // nonzero Critical and FALSE (00) gives 0; bytes past the fourth are ignored.
        std::memcpy(&value, flag.pbData, flag.cbData < 4 ? flag.cbData : 4);
        ext.Critical = static_cast<BOOL>(value);
        if (++it == elements.end())
            return kAsn1Corrupt;  // a critical flag without a value
        // A fresh record, so nothing from the BOOLEAN's read carries into the value's read.
        next = CASNTBaseRecord();
        next.Read(it->pbData, it->cbData, &status);
        if (status != 0)
            return Win32OfStatus(status);
    } else {
        // Without a BOOLEAN the second element is the value, matching the DEFAULT FALSE of the
        // flag.
        ext.Critical = FALSE;
    }
    ext.Value = next.GetValue(&status);
    if (status != 0)
        return Win32OfStatus(status);
    return 0;
}

}  // namespace

CertExtension::CertExtension() : Critical(FALSE) {}

CertExtension::CertExtension(const CertExtension& other)
    : ExtnId(other.ExtnId), Critical(other.Critical), Value(other.Value) {}

CertExtension::CertExtension(const CERT_EXTENSION& ext) : Critical(FALSE) { *this = ext; }

CertExtension::~CertExtension() = default;

CertExtension& CertExtension::operator=(const CertExtension& other) {
    if (this != &other) {
        ExtnId = other.ExtnId;
        Critical = other.Critical;
        Value = other.Value;
    }
    return *this;
}

CertExtension& CertExtension::operator=(const CERT_EXTENSION& ext) {
    if (ext.pszObjId != nullptr)
        ExtnId = ext.pszObjId;
    else
        ExtnId.Clear();
    Critical = ext.fCritical;
    Value.Assign(ext.Value.pbData, ext.Value.cbData);
    return *this;
}

bool CertExtension::operator==(const CertExtension& other) const {
    return ExtnId == other.ExtnId && Critical == other.Critical && Value == other.Value;
}

bool CertExtension::operator!=(const CertExtension& other) const { return !(*this == other); }

bool CertExtension::operator<(const CertExtension& other) const {
    // Example: a smaller identifier with an equal flag is neither less nor greater, so two
    // different extensions can be unordered.
    return ExtnId < other.ExtnId && Critical < other.Critical && Value < other.Value;
}

bool CertExtension::operator>(const CertExtension& other) const {
    return ExtnId > other.ExtnId && Critical > other.Critical && Value > other.Value;
}

// Example: a 9-byte identifier and a 5-byte value give 9 + 5 + 12 = 26.
DWORD CertExtension::GetObjectSize() const { return ExtnId.cbData + Value.cbData + 12; }

bool CertExtension::EncodeData(void* structInfo, const char* structType) {
    DWORD size = 0;
    // A null output buffer asks CryptoAPI for the size only; the second call fills the buffer and
    // may report fewer bytes, which the resize below trims away.
    if (!CryptEncodeObject(kEncodingTypes, structType, structInfo, nullptr, &size))
        return false;
    Value.Alloc(size);
    if (!CryptEncodeObject(kEncodingTypes, structType, structInfo, Value.pbData, &size))
        return false;
    if (size < Value.cbData)
        Value.Resize(size);
    return true;
}

bool CertExtension::DecodeData(IdentObj& out, const char* structType) const {
    DWORD size = 0;
    // Same two-step pattern as EncodeData: the first call only asks for the size out needs.
    if (!CryptDecodeObject(kEncodingTypes, structType, Value.pbData, Value.cbData, 0, nullptr, &size))
        return false;
    // The decoded structure points into its own buffer, so the buffer is never moved after
    // the second call.
    out.Alloc(size);
    return CryptDecodeObject(kEncodingTypes, structType, Value.pbData, Value.cbData, 0, out.pbData,
                             &size) != FALSE;
}

DWORD CertExtension::ReadData(const void* data, DWORD size, int* err) {
    // Null or empty input consumes nothing and reports error 0, so err is 0 even though the result
    // is 0.
    if (data == nullptr || size == 0) {
        Report(0, err);
        return 0;
    }
    std::list<IdentObj> elements;
    int status = 0;
    const DWORD consumed = ASNTGetSequence(&elements, static_cast<const BYTE*>(data), size, &status);
    // The toolkit's status wins when the SEQUENCE cannot be split; otherwise the elements decide.
    // A failure can leave this object partly filled, with ExtnId set before a later element fails.
    const int error = status != 0 ? Win32OfStatus(status) : ReadElements(elements, *this);
    Report(error, err);
    // The consumed count covers the whole SEQUENCE, letting a caller step to the next extension in
    // a buffer.
    return error == 0 ? consumed : 0;
}

DWORD CertExtension::ReadData(CZURFile& file, DWORD, int* err) {
    std::list<IdentObj> elements;
    int status = 0;
    const DWORD consumed = ASNTGetSequence(&elements, file, &status);
    const int error = status != 0 ? Win32OfStatus(status) : ReadElements(elements, *this);
    Report(error, err);
    return error == 0 ? consumed : 0;
}

IdentObj CertExtension::WriteData(int* err) const {
    std::list<IdentObj> tlvs;
    int status = 0;

    CASNTBaseRecord id;
    id.SetTag(static_cast<DWORD>(ASNT_TAG_OBJECT_IDENTIFIER));
    id.SetValue(ExtnId);
    tlvs.push_back(id.Write(&status));
    // A non-critical extension omits the BOOLEAN, as DER requires for a DEFAULT value; a critical
    // one writes the four bytes of the DWORD as they lie in memory.
    if (status == 0 && Critical != 0) {
        CASNTBaseRecord flag;
        flag.SetTag(static_cast<DWORD>(ASNT_TAG_BOOLEAN));
        const DWORD value = static_cast<DWORD>(Critical);
        flag.SetValue(reinterpret_cast<const BYTE*>(&value), sizeof(value));
        tlvs.push_back(flag.Write(&status));
    }
    if (status == 0) {
        CASNTBaseRecord octets;
        octets.SetTag(static_cast<DWORD>(ASNT_TAG_OCTET_STRING));
        octets.SetValue(Value);
        tlvs.push_back(octets.Write(&status));
    }
    IdentObj der;
    // The three elements are wrapped in a SEQUENCE only when every one of them was written.
    if (status == 0)
        der = ASNTPutSequence(tlvs, ASNT_TAG_SEQUENCE, &status);
    if (status != 0) {
        Report(Win32OfStatus(status), err);
        // A failure gives an empty buffer, which the file overload takes as nothing to write.
        return IdentObj();
    }
    Report(0, err);
    return der;
}

DWORD CertExtension::WriteData(CZURFile& file, int* err) const {
    const IdentObj der = WriteData(err);
    // err and the last error were already set by the overload above.
    if (der.cbData == 0)
        return 0;
    return file.Write(der.pbData, der.cbData);
}

CertExtensionList::CertExtensionList() = default;

CertExtensionList::CertExtensionList(const CertExtensionList& other) : std::list<CertExtension>(other) {}

CertExtensionList& CertExtensionList::operator=(const CertExtensionList& other) {
    if (this != &other) {
        clear();
        insert(end(), other.begin(), other.end());
    }
    return *this;
}

CertExtensionList::~CertExtensionList() = default;

DWORD CertExtensionList::GetObjectSize() const {
    DWORD size = 4;
    for (const CertExtension& e : *this)
        size += e.GetObjectSize();
    return size;
}

bool CertExtensionList::FindExtension(CZURString oid, CertExtension& out) const {
    out.ExtnId.Clear();
    for (const CertExtension& e : *this) {
        // Only the first match counts; a later element with the same identifier is never returned.
        if (e.ExtnId == oid) {
            out = e;
            return true;
        }
    }
    return false;
}

bool CertExtensionList::Update(const CertExtension& ext) {
    for (CertExtension& e : *this) {
        // With duplicates already in the list, only the first element of an identifier is ever
        // replaced.
        if (e.ExtnId == ext.ExtnId) {
            if (e == ext)
                return false;
            e = ext;
            return true;
        }
    }
    push_back(ext);
    return true;
}

void CertExtensionList::MergeLists(const CertExtensionList& other) {
    if (this == &other)
        return;  // every element would equal itself
    // Elements of other apply in order, so when other holds two extensions with one identifier,
    // the later one wins.
    for (const CertExtension& e : other)
        Update(e);
}

}  // namespace Velloc
