#include "report/signatureinfo.h"

#include "core/ostrelutils.h"
#include "core/ostrelutils_cert.h"

#include <win32/certstore.h>
#include <win32/cryptapi.h>
#include <win32/errors.h>

namespace ostrel {

boost::shared_ptr<Kestrum::Certificate> DecodeCertificate(const unsigned char* der, std::size_t size)
{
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
    if (signature.timeStampToken.empty())
        return TimeStampState::Absent;
    if (signature.timeStampInfo.status != Kestrum::tsOk)
        return TimeStampState::Invalid;
    return signature.signatureStatus == 0 ? TimeStampState::Valid : TimeStampState::NotChecked;
}

}  // namespace ostrel
