// The records of verification.
#include <kestrum/signresult.h>

namespace Kestrum {

// A default record has status 0, a zero generation time and zero accuracy in seconds, milliseconds
// and microseconds.
SignedDataTimeStampInfo::SignedDataTimeStampInfo()
    : status(0), genTime{0, 0}, accuracySeconds(0), accuracyMillis(0), accuracyMicros(0) {}

SignedDataTimeStampInfo::SignedDataTimeStampInfo(const SignedDataTimeStampInfo& other) = default;
SignedDataTimeStampInfo& SignedDataTimeStampInfo::operator=(const SignedDataTimeStampInfo& other) = default;
SignedDataTimeStampInfo::~SignedDataTimeStampInfo() = default;

SignStruct::SignStruct() : signingTime{0, 0} {}
SignStruct::SignStruct(const SignStruct& other) = default;
SignStruct& SignStruct::operator=(const SignStruct& other) = default;
SignStruct::~SignStruct() = default;

// A result starts with signature status 0 and both certificate check values 0, whether it is empty
// or built from a signer.
SignCheckingResult::SignCheckingResult() : signatureStatus(0), certificateCheck{0, 0} {}

SignCheckingResult::SignCheckingResult(const tarnic::WholeSignature& signer)
    : tarnic::WholeSignature(signer), signatureStatus(0), certificateCheck{0, 0} {}

// Copying runs the default constructor and then assignment, so the list of copied members lives in
// operator= alone.
SignCheckingResult::SignCheckingResult(const SignCheckingResult& other) : SignCheckingResult() { *this = other; }

// Assignment copies the signer base first and then each result field. A field added to the class
// has to be added here, or copies will drop it.
SignCheckingResult& SignCheckingResult::operator=(const SignCheckingResult& other) {
    if (this == &other)
        return *this;
    tarnic::WholeSignature::operator=(other);
    contentHash = other.contentHash;
    timeStampToken = other.timeStampToken;
    signatureStatus = other.signatureStatus;
    timeStampInfo = other.timeStampInfo;
    certificateCheck = other.certificateCheck;
    text = other.text;
    return *this;
}

SignCheckingResult::~SignCheckingResult() = default;

// Equality compares the signer info, signer certificate, content hash, status and text. Results
// that differ only in the time-stamp token, time-stamp info or certificate check compare equal,
// and operator!= follows the same rule.
bool SignCheckingResult::operator==(const SignCheckingResult& other) const {
    return signerInfo == other.signerInfo && signerCertificate == other.signerCertificate &&
           contentHash == other.contentHash && signatureStatus == other.signatureStatus && text == other.text;
}

bool SignCheckingResult::operator!=(const SignCheckingResult& other) const { return !(*this == other); }

// The certificate DER compares shorter first, then by the first differing byte; an empty one
// is less than any other (the order of IdentObj).
bool SignCheckingResult::operator<(const SignCheckingResult& other) const {
    // True only when each of the five fields of this result is less than the other's. If any one
    // field is equal or greater, the answer is false.
    return signerInfo < other.signerInfo && signerCertificate < other.signerCertificate &&
           contentHash < other.contentHash && signatureStatus < other.signatureStatus && text < other.text;
}

// This mirrors operator<: every one of the same five fields must be greater.
bool SignCheckingResult::operator>(const SignCheckingResult& other) const {
    return signerInfo > other.signerInfo && signerCertificate > other.signerCertificate &&
           contentHash > other.contentHash && signatureStatus > other.signatureStatus && text > other.text;
}

}  // namespace Kestrum
