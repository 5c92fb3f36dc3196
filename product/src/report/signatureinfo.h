// What the result dialog and the report read from one checked signature: the signer's
// certificate decoded from its DER bytes, and date-time texts of the signature's times.
#pragma once

#include <kestrum/certificate.h>
#include <kestrum/signresult.h>

#include <win32/types.h>

#include <boost/shared_ptr.hpp>

#include <QString>

#include <cstddef>

namespace ostrel {

// The certificate of the DER bytes (X.509 and PKCS #7 encoding); null when they do not decode.
boost::shared_ptr<Kestrum::Certificate> DecodeCertificate(const unsigned char* der, std::size_t size);
// The signer's certificate of a checked signature; null when it has none or it does not decode.
boost::shared_ptr<Kestrum::Certificate> GetSignerCertificate(const Kestrum::SignCheckingResult& signature);
// A FILETIME (UTC) as the interface's date-time text: local time, the system locale's short
// format. A time that was never set (zero) or lies beyond the system's dates has no text.
QString FileTimeToText(const FILETIME& time);

// The signing-time attribute of the signer, read once.
struct SigningTime {
    enum State { Present, Absent, Unreadable };
    State state;
    FILETIME time;
};
SigningTime GetSigningTime(const Kestrum::SignCheckingResult& signature);

// What can be said of the signer's time-stamp token. The library looks at a token only once the
// signature value has verified, and a token it looked at and refused always has a status other
// than success: a token beside a signature that did not verify, with the record's initial
// status, was never checked, and its record holds nothing of it (no time, no authority).
enum class TimeStampState { Absent, NotChecked, Valid, Invalid };
TimeStampState GetTimeStampState(const Kestrum::SignCheckingResult& signature);

// The verdict on one signature, as the result list and the report give it: correct; not checked,
// being made with an algorithm whose signatures can be forged; not accepted, its value having
// verified but its time stamp having been refused; or not correct.
enum class SignatureVerdict { Correct, WeakAlgorithm, TimeStampRefused, NotCorrect };
SignatureVerdict GetSignatureVerdict(const Kestrum::SignCheckingResult& signature);

// The kind of cause that refused a checked token: the token itself is not correct (its
// signature, its imprint, its time, a nonce or a policy); its service's certificate is not
// accepted (not found, not trusted, revoked, not valid at the stamp's time or now, not meant for
// time stamps); or its signature is made with a forgeable algorithm and was not checked.
enum class TimeStampCause { NotCorrect, CertificateNotAccepted, WeakAlgorithm };
TimeStampCause GetTimeStampCause(int status);

// The text of a checked token's status, as the details, the result list and the report show it:
// the cause that refused the token ("TSA server certificate not found"); empty for a value
// outside the known ones.
QString TimeStampStatusText(int status);
// Why a signature whose value verified was refused because of its time stamp ("The time stamp
// of the signature was not accepted. Reason: <status text>"); empty unless the state is Invalid.
QString TimeStampRefusalText(const Kestrum::SignCheckingResult& signature);
// The time-stamping service's name as a person reads it: a directory name (the usual form of a
// token's name) as a distinguished name with short attribute names ("CN=TSA, O=Example"), any
// other kind of name as the token's text, and, where the token names no service, the subject of
// the service's certificate.
QString TimeStampAuthorityName(const Kestrum::SignedDataTimeStampInfo& info);

}  // namespace ostrel
