// Error objects and the conversions between status codes, Win32 codes and HRESULTs.
//
// Every virtual function is defined here, out of line: this file holds the classes' virtual
// tables and type information once, so that an error thrown in one shared library is caught
// by type in another.
#include <zurkit/errors.h>

#include <algorithm>
#include <cstring>
#include <iterator>

// ---------------------------------------------------------------------------------------------
// XZURBaseMsg, XZURMsg

XZURBaseMsg::~XZURBaseMsg() = default;

// m_raise holds 1 or 0, and ThrowIfEnabled throws only when it is 1.
XZURMsg::XZURMsg(bool raise) : m_raise(raise ? 1 : 0) {}

XZURMsg::XZURMsg(const CZURString& text, bool raise) : m_raise(raise ? 1 : 0), m_text(text) {}

XZURMsg::~XZURMsg() = default;

void XZURMsg::ThrowIfEnabled() const {
    if (m_raise == 1)
        Throw();
}

void XZURMsg::SetText(const char* text) {
    m_text = text;
}

// ---------------------------------------------------------------------------------------------
// XZURStatus

XZURStatus::XZURStatus(int status, bool raise) : XZURMsg(raise), m_status(status) {}

XZURStatus::XZURStatus(int status, const char* text, bool raise)
    : XZURMsg(CZURString(text), raise), m_status(status) {}

XZURStatus::~XZURStatus() = default;

// Only the status counts here; a nonzero status means an error.
bool XZURStatus::IsError() const {
    return m_status != 0;
}

// Built from the status number alone, for example "Status = 5"; m_text is not used.
CZURString XZURStatus::GetText() const {
    return ZUR::Format("Status = %d", m_status);
}

// Resets only the status.
void XZURStatus::Clear() {
    m_status = 0;
}

void XZURStatus::Throw() const {
    throw XZURStatus(*this);
}

// The status is stored before ThrowIfEnabled runs, so the thrown copy carries it. A status of 0
// never throws.
void XZURStatus::SetStatus(int status) {
    m_status = status;
    if (status != 0)
        ThrowIfEnabled();
}

// ---------------------------------------------------------------------------------------------
// XZURErrno

XZURErrno::XZURErrno(int errnoValue, bool raise) : XZURStatus(0, raise), m_errno(errnoValue) {}

XZURErrno::~XZURErrno() = default;

// Only m_errno counts here; any status inherited from XZURStatus is ignored.
bool XZURErrno::IsError() const {
    return m_errno != 0;
}

CZURString XZURErrno::GetText() const {
    // strerror_r of the GNU library may return a static text instead of filling the array.
    char buf[256] = {0};
    const char* text = strerror_r(m_errno, buf, sizeof buf);
    return CZURString(text);
}

// Resets only m_errno; the status is left as it is.
void XZURErrno::Clear() {
    m_errno = 0;
}

void XZURErrno::Throw() const {
    throw XZURErrno(*this);
}

// Stored before the throw, just as in SetStatus; 0 never throws.
void XZURErrno::SetErrno(int errnoValue) {
    m_errno = errnoValue;
    if (errnoValue != 0)
        ThrowIfEnabled();
}

// ---------------------------------------------------------------------------------------------
// XZURFile

XZURFile::XZURFile(bool raise) : XZURErrno(0, raise) {}

XZURFile::~XZURFile() = default;

// Either field being nonzero makes this an error.
bool XZURFile::IsError() const {
    return m_status != 0 || m_errno != 0;
}

CZURString XZURFile::GetText() const {
    return ZUR::Format("Status = %d", m_status);
}

// Resets both fields, unlike the Clear of either base.
void XZURFile::Clear() {
    m_status = 0;
    m_errno = 0;
}

void XZURFile::Throw() const {
    throw XZURFile(*this);
}

void XZURFile::SetError(int status, int errnoValue) {
    // Clear comes first, so a throw from SetStatus carries the new status with errno 0 rather than
    // an old value. With status 0, only SetErrno can throw.
    Clear();
    SetStatus(status);
    SetErrno(errnoValue);
}

// ---------------------------------------------------------------------------------------------
// Status conversions

namespace {

// One entry of a table mapping one code to another. Each table must stay sorted by from and hold
// each from only once, because Lookup binary-searches it.
struct CodePair {
    uint32_t from;
    uint32_t to;
};

// Status -> Win32 error code or HRESULT, sorted by status.
const CodePair kStatusToWin32[] = {
    {0, 0},           {1, 1326},        {2, 86},          {3, 12},          {4, 2},
    {5, 0x80092003},  {6, 0x80092003},  {8, 3},           {9, 1057},        {10, 1223},
    {11, 1223},       {16, 8},          {17, 110},        {18, 123},        {19, 12},
    {21, 25},         {22, 1358},       {23, 1358},       {24, 1358},       {25, 1358},
    {26, 259},        {27, 259},        {28, 160},        {29, 1216},       {30, 1629},
    {31, 18},         {32, 0x8009000D}, {33, 1629},       {35, 112},        {37, 0x80091008},
    {52, 2},          {55, 123},        {58, 0x80090003}, {61, 82},         {63, 82},
    {64, 266},        {67, 259},        {68, 259},        {73, 0x80091002}, {74, 1392},
    {81, 8348},       {83, 1358},       {84, 1358},       {85, 1358},       {90, 259},
    {97, 259},        {98, 0x80096004}, {101, 259},       {102, 1358},      {103, 1358},
    {104, 1358},      {110, 30},        {115, 120},       {117, 120},       {121, 80},
    {131, 13},        {134, 1358},      {136, 0x80340004}, {138, 259},      {140, 0x80090005},
    {141, 0x80090006}, {144, 21},       {146, 1114},      {147, 127},       {148, 1223},
    {170, 87},        {171, 31},        {172, 31},        {173, 31},        {174, 31},
    {175, 31},        {176, 31},        {177, 31},        {178, 0x8010000C}, {179, 30},
    {180, 29},        {182, 1785},      {192, 0x80070005}, {193, 0x80070005}, {194, 259},
    {195, 0x8009000F}, {200, 0x80070005}, {201, 0x80070005}, {202, 0x80096004}, {203, 0x800B0101},
    {204, 13},        {205, 0x8009310B}, {206, 0x80093103}, {217, 0x8010002A}, {221, 0x80310036},
    {222, 0x80290119}, {226, 0x8010006C}, {227, 0x8010006C}, {229, 0x80090023}, {232, 1060},
    {233, 0x8009000B}, {236, 1330},     {237, 1330},      {501, 5},         {1038, 0x80090019},
    {1039, 0x80090022}, {1040, 0x800B0110}, {1041, 0x800B010E},
};

// Win32 error code or HRESULT -> status, sorted by code.
const CodePair kWin32ToStatus[] = {
    {0, 0},           {2, 4},           {3, 8},           {5, 501},         {6, 71},
    {8, 16},          {29, 6},          {30, 5},          {31, 174},        {82, 61},
    {86, 2},          {110, 17},        {112, 35},        {120, 115},       {123, 55},
    {126, 4},         {127, 147},       {160, 28},        {170, 156},       {183, 195},
    {206, 225},       {234, 132},       {266, 64},        {1060, 232},      {1114, 146},
    {1168, 194},      {1223, 148},      {1330, 236},      {1785, 182},      {8344, 106},
    {0x80004001, 115}, {0x8007000E, 16}, {0x80070057, 28}, {0x80090001, 28}, {0x80090003, 58},
    {0x80090006, 141}, {0x80090008, 73}, {0x80090009, 28}, {0x8009000A, 28}, {0x8009000C, 71},
    {0x8009000D, 32}, {0x8009000E, 16}, {0x8009000F, 195}, {0x80090011, 194}, {0x80090014, 28},
    {0x80090016, 1038}, {0x80090017, 28}, {0x80090019, 1038}, {0x8009001A, 7}, {0x8009001C, 146},
    {0x8009001D, 42}, {0x8009001E, 146}, {0x80090020, 106}, {0x80090022, 1039}, {0x80090023, 229},
    {0x80091002, 73}, {0x80091003, 38}, {0x80091004, 131}, {0x80091008, 37}, {0x80092003, 17},
    {0x80093103, 206}, {0x8009310B, 205}, {0x80096004, 98}, {0x80096019, 202}, {0x800B0005, 206},
    {0x800B0006, 206}, {0x800B0101, 203}, {0x800B0102, 202}, {0x800B010A, 98}, {0x800B010E, 1041},
    {0x800B0110, 1040}, {0x80100001, 198}, {0x80100006, 16}, {0x8010000C, 178}, {0x8010002A, 217},
    {0x8010006C, 226}, {0x8010006E, 148}, {0x8010006F, 217}, {0x80280043, 136}, {0x80290119, 222},
    {0x80310036, 222}, {0x80340004, 136},
};

// The entry counts are fixed here, so adding or removing a table row also requires changing this
// count.
static_assert(std::size(kStatusToWin32) == 103, "status to Win32 table");
static_assert(std::size(kWin32ToStatus) == 82, "Win32 to status table");

template <size_t N>
bool Lookup(const CodePair (&table)[N], uint32_t from, uint32_t* to) {
    const CodePair* end = table + N;
    const CodePair* hit = std::lower_bound(table, end, from,
                                           [](const CodePair& p, uint32_t v) { return p.from < v; });
    if (hit == end || hit->from != from)
        return false;
    *to = hit->to;
    return true;
}

const uint32_t kUnknownStatusWin32 = 1627;  // ERROR_FUNCTION_FAILED
// StatusFromWin32 returns this for codes not in the table, and StatusFromHResult compares against
// it to decide whether to try the full value.
const int kUnknownWin32Status = ZUR_E_UNKNOWN_WIN32;
// Selects the facility field, bits 16-28, of an HRESULT. kFacilityInterface is facility 4.
const uint32_t kFacilityMask = 0x1FFF0000;
const uint32_t kFacilityInterface = 0x00040000;
// The severity bit combined with facility 7, which is how a Win32 code is wrapped in an HRESULT.
const uint32_t kWin32HResultBase = 0x80070000;

}  // namespace

namespace ZUR {

// A negative or unlisted status gives 1627. The result may already be an HRESULT: status 3 gives
// 12, but status 5 gives 0x80092003.
DWORD StatusToWin32(int status) {
    uint32_t code = 0;
    if (status < 0 || !Lookup(kStatusToWin32, static_cast<uint32_t>(status), &code))
        return kUnknownStatusWin32;
    return code;
}

// Matches the whole DWORD. For example, 5 gives 501, and an unlisted code gives
// kUnknownWin32Status.
int StatusFromWin32(DWORD code) {
    uint32_t status = 0;
    if (!Lookup(kWin32ToStatus, code, &status))
        return kUnknownWin32Status;
    return static_cast<int>(status);
}

// Values below 1 are returned unchanged. Otherwise only the low 16 bits are kept, so 5 becomes
// 0x80070005.
HRESULT Win32ToHResult(int code) {
    if (code < 1)
        return code;
    return static_cast<HRESULT>(kWin32HResultBase | (static_cast<uint32_t>(code) & 0xFFFF));
}

// Only a plain Win32 code from 1 to 0xFFFF is wrapped. Status 501 maps to 5 and becomes
// 0x80070005. Status 5 maps to an HRESULT, 0x80092003, which is returned as it is, and status 0
// gives 0.
HRESULT StatusToHResult(int status) {
    DWORD code = StatusToWin32(status);
    if (code >= 1 && code <= 0xFFFF)
        return static_cast<HRESULT>(kWin32HResultBase | code);
    return static_cast<HRESULT>(code);
}

int StatusFromHResult(HRESULT hr) {
    const uint32_t value = static_cast<uint32_t>(hr);
    const uint32_t low = value & 0xFFFF;
    // For interface-facility HRESULTs the low word is the status itself. For example, 0x80040123
    // gives 0x123.
    if ((value & kFacilityMask) == kFacilityInterface)
        return static_cast<int>(low);
    // When bits above the low word are set, the low word is first tried as a Win32 code. That way
    // 0x80070005 gives 5 and then 501.
    if (value != low) {
        int status = StatusFromWin32(low);
        if (status != kUnknownWin32Status)
            return status;
    }
    // Falls back to the whole value. For 0x8009000D, the low word 13 is not listed, so the full
    // value maps to 32.
    return StatusFromWin32(value);
}

void ThrowIfNull(const void* p) {
    // Throws with raise set, whatever the caller's own raise setting.
    if (!p)
        throw XZURStatus(ZUR_E_NO_OBJECT, true);
}

}  // namespace ZUR
