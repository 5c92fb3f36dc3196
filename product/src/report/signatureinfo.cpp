/*
 * Turns the library's record of one checked signature into what the interface shows: certificates
 * decoded from DER, the signing time, the state of the time-stamp token, a verdict and translated
 * texts. GetTimeStampState drives both GetSignatureVerdict and TimeStampRefusalText, so the two
 * agree on when a time stamp was refused. TimeStampAuthorityName undoes the library's hexadecimal
 * rendering of a directory name with the two local helpers, and returns the library's text
 * unchanged if any step of that fails.
 */
#include "report/signatureinfo.h"

#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"

#include <velloc/x500namedecoder.h>
#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

#include <QCoreApplication>
#include <QStringList>

#include <vector>

namespace ostrel {

namespace {

// All time-stamp texts here share one translation context.
QString TimeStampText(const char* source) { return QCoreApplication::translate("ostrel::TimeStampDetails", source); }

// The bytes of a text of hexadecimal pairs separated by blanks ("A4 2A 30 28"); false for any
// other text.
bool HexPairsToBytes(const QString& text, std::vector<unsigned char>& bytes) {
    // "A4 2A 30" gives {0xA4, 0x2A, 0x30}. "A42A" fails because each piece must be exactly two
    // digits, and a text of blanks only has no pieces and fails. After a failure the vector may
    // already hold some bytes.
    const QStringList pairs = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pairs.isEmpty()) return false;
    bytes.clear();
    for (const QString& pair : pairs) {
        bool ok = false;
        const uint value = pair.toUInt(&ok, 16);
        if (pair.size() != 2 || !ok) return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// The Name inside a directory name [4] (A4, its length, then the Name's SEQUENCE), when the
// element is exactly that; empty otherwise.
std::vector<unsigned char> NameOfDirectoryName(const std::vector<unsigned char>& element) {
    if (element.size() < 4 || element[0] != 0xA4) return {};
    std::size_t at = 1;
    // The length octet is read in DER form: below 0x80 it is the length itself, and 0x81 to 0x84
    // give the count of big-endian length octets that follow. With A4 2A 30 …, the Name starts at
    // index 2 and the element must be 44 bytes long. With A4 81 90 30 …, the length is 0x90 = 144,
    // the Name starts at index 3 and the element must be 147 bytes long.
    std::size_t length = element[at++];
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || at + octets > element.size()) return {};
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | element[at++];
    }
    if (at + length != element.size() || element[at] != 0x30) return {};
    return std::vector<unsigned char>(element.begin() + static_cast<std::ptrdiff_t>(at), element.end());
}

}  // namespace

boost::shared_ptr<Kestrum::Certificate> DecodeCertificate(const unsigned char* der, std::size_t size)
{
    // Sizes beyond a DWORD are refused before the narrowing cast. The context made here is
    // released once the wrapper has been built from it.
    if (der == nullptr || size == 0 || size > 0xFFFFFFFFu)
        return boost::shared_ptr<Kestrum::Certificate>();
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, static_cast<DWORD>(size));
    if (context == nullptr)
        return boost::shared_ptr<Kestrum::Certificate>();
    boost::shared_ptr<Kestrum::Certificate> certificate(new Kestrum::Certificate(context));
    CertFreeCertificateContext(context);
    return certificate;
}

boost::shared_ptr<Kestrum::Certificate> GetSignerCertificate(const Kestrum::SignCheckingResult& signature)
{
    return DecodeCertificate(signature.signerCertificate.pbData, signature.signerCertificate.cbData);
}

QString FileTimeToText(const FILETIME& time)
{
    // Zero is the value of a time nobody set (1 January 1601); a value with the top bit set is
    // not a date the system converts.
    if ((time.dwLowDateTime == 0 && time.dwHighDateTime == 0) || (time.dwHighDateTime & 0x80000000u) != 0)
        return QString();
    return utils::DateTimeToString(utils::FileTimeToQDateTime(time));
}

SigningTime GetSigningTime(const Kestrum::SignCheckingResult& signature)
{
    int error = 0;
    SigningTime result;
    // The outcome comes through the error out-parameter: zero means the attribute was read,
    // ERROR_NOT_FOUND means the signer has none, and any other code marks it unreadable.
    result.time = signature.signerInfo.GetSigningData(&error);
    if (error == 0)
        result.state = SigningTime::Present;
    else if (error == static_cast<int>(ERROR_NOT_FOUND))
        result.state = SigningTime::Absent;
    else
        result.state = SigningTime::Unreadable;
    return result;
}

TimeStampState GetTimeStampState(const Kestrum::SignCheckingResult& signature)
{
    // Checked in this order: no token, then a refusal (any status but success), and only then
    // whether the signature value verified. That last test separates a checked token from one left
    // at its initial success status.
    if (signature.timeStampToken.empty())
        return TimeStampState::Absent;
    if (signature.timeStampInfo.status != Kestrum::tsOk)
        return TimeStampState::Invalid;
    return signature.signatureStatus == 0 ? TimeStampState::Valid : TimeStampState::NotChecked;
}

SignatureVerdict GetSignatureVerdict(const Kestrum::SignCheckingResult& signature) {
    // Order matters: a weak algorithm is reported ahead of a refused time stamp, and a signature
    // with neither is not correct.
    if (signature.signatureStatus == 0) return SignatureVerdict::Correct;
    if (signature.signatureStatus == Kestrum::SignStatusWeakAlgorithm) return SignatureVerdict::WeakAlgorithm;
    // The library checks a token only once the value has verified, and fails the signature when
    // it refuses the token: a refused token means the value itself was in order.
    if (GetTimeStampState(signature) == TimeStampState::Invalid) return SignatureVerdict::TimeStampRefused;
    return SignatureVerdict::NotCorrect;
}

TimeStampCause GetTimeStampCause(int status) {
    switch (status) {
    case Kestrum::tsNoTsaCertificate:
    case Kestrum::tsTsaCertificateUntrusted:
    case Kestrum::tsTsaCertificateRevoked:
    case Kestrum::tsTsaCertificateNotValidAtTime:
    case Kestrum::tsNotTimeStampingCertificate:
    case Kestrum::tsTsaCertificateOutOfPeriod: return TimeStampCause::CertificateNotAccepted;
    case Kestrum::tsWeakAlgorithm: return TimeStampCause::WeakAlgorithm;
    // Every status not listed above, success included, counts as the token itself not being
    // correct.
    default: return TimeStampCause::NotCorrect;
    }
}

QString TimeStampStatusText(int status) {
    switch (status) {
    case Kestrum::tsOk: return TimeStampText("Success");
    case Kestrum::tsBadSignature: return TimeStampText("The signature of the time stamp is not correct");
    case Kestrum::tsNotThisSign: return TimeStampText("The time stamp does not match this signature");
    case Kestrum::tsBadTime: return TimeStampText("The time of the time stamp is impossible");
    case 4: return TimeStampText("Nonce verification failed");
    case 8: return TimeStampText("Policy verification failed");
    case Kestrum::tsNoTsaCertificate: return TimeStampText("TSA server certificate not found");
    case Kestrum::tsTsaCertificateUntrusted:
        return TimeStampText("The certificate of the time-stamping service is not trusted (certificate chain)");
    case Kestrum::tsTsaCertificateRevoked:
        return TimeStampText("The certificate of the time-stamping service is revoked");
    case Kestrum::tsTsaCertificateNotValidAtTime:
        return TimeStampText("The certificate of the time-stamping service is not valid at the time of the stamp");
    case Kestrum::tsNotTimeStampingCertificate:
        return TimeStampText("The certificate of the time-stamping service is not meant for time stamps");
    case Kestrum::tsTsaCertificateOutOfPeriod:
        return TimeStampText(
            "The validity period of the time-stamping service's certificate or of its key is over or has not begun");
    case Kestrum::tsWeakAlgorithm:
        return TimeStampText("The time stamp is signed with a weak algorithm and was not checked");
    // Statuses without a text here give an empty string, which TimeStampRefusalText turns into its
    // shorter sentence without a reason.
    default: return QString();
    }
}

QString TimeStampRefusalText(const Kestrum::SignCheckingResult& signature) {
    if (GetTimeStampState(signature) != TimeStampState::Invalid) return QString();
    const QString reason = TimeStampStatusText(signature.timeStampInfo.status);
    return reason.isEmpty() ? TimeStampText("The time stamp of the signature was not accepted.")
                            : TimeStampText("The time stamp of the signature was not accepted. Reason: %1").arg(reason);
}

QString TimeStampAuthorityName(const Kestrum::SignedDataTimeStampInfo& info) {
    const QString text = utils::ws2qs(info.tsaName);
    // When the token names no service, the subject of its certificate is used; with neither a name
    // nor a certificate the result is empty.
    if (text.isEmpty()) {
        if (info.tsaCertificate.empty()) return QString();
        return utils::GetCertSubjectName(DecodeCertificate(info.tsaCertificate.data(), info.tsaCertificate.size()));
    }
    // The library shows a directory name as the hexadecimal pairs of its element.
    std::vector<unsigned char> element;
    // Each failing step returns the library's text unchanged: not hex pairs, not a directory name,
    // a decoder failure or empty result, or an exception.
    if (!HexPairsToBytes(text, element)) return text;
    const std::vector<unsigned char> name = NameOfDirectoryName(element);
    if (name.empty()) return text;
    std::wstring readable;
    try {
        Velloc::X500NameDecoder decoder;
        if (!decoder.Decode(IdentObj(name.data(), static_cast<DWORD>(name.size())), readable, 3) || readable.empty())
            return text;
    } catch (...) {
        return text;
    }
    return utils::ws2qs(readable);
}

}  // namespace ostrel
