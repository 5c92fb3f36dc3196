/*
 * Turns a certificate context into the text the certificate dialogs show: display names, dates,
 * hex dumps, the rows of the details page and the trust messages of a chain. FieldsOf takes each
 * value from the decoded CERT_INFO. It also walks the raw DER encoding with a small reader
 * (ReadElement, Children, TbsFields), so each row can carry the exact bytes of its field.
 * Extensions pass through ExtensionText, which decodes key usage and basic constraints itself,
 * hands the rest to CryptFormatObject and falls back to hex. Chain wraps a CryptoAPI chain
 * context, and TrustTexts turns its error bits into Russian messages.
 */
#include "certinfo.h"

#include <win32/codepage.h>
#include <win32/errors.h>
#include <win32/timeapi.h>

#include <QLocale>
#include <QStringList>

#include <algorithm>

#include <vector>

namespace ostrelcryptui {

namespace {

QString FromWide(const std::wstring& text) { return QString::fromStdWString(text); }

// The first call only asks for the size. n counts the terminating null, so n <= 1 means the name
// is empty. For a name "CA1", n is 4 and the text is cut back to 3 characters.
QString NameString(PCCERT_CONTEXT cert, DWORD flags) {
    if (cert == nullptr) return QString();
    const DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (n <= 1) return QString();
    std::wstring text(n, L'\0');
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, &text[0], n);
    text.resize(n - 1);
    return FromWide(text);
}

// A Name as text, one attribute per line or all in one line.
QString NameText(const CERT_NAME_BLOB& name, bool multiLine) {
    // CertNameToStrW takes a non-const blob pointer, so a local copy is passed instead of the
    // caller's structure.
    CERT_NAME_BLOB blob = name;
    const DWORD type = CERT_X500_NAME_STR | (multiLine ? CERT_NAME_STR_CRLF_FLAG : 0u);
    const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
    if (n <= 1) return QString();
    std::wstring text(n, L'\0');
    CertNameToStrW(X509_ASN_ENCODING, &blob, type, &text[0], n);
    text.resize(n - 1);
    // The CRLF flag puts each attribute on its own line with "\r\n"; the line ends are turned into
    // plain "\n" for Qt.
    return FromWide(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The name of an object identifier in a group of the layer's table; the identifier itself
// when the table has none.
QString OidName(const char* oid, DWORD group) {
    if (oid == nullptr) return QString();
    // A table entry whose name is null or empty is treated as no entry, so the dotted identifier
    // is shown instead.
    PCCRYPT_OID_INFO info = CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, oid, group);
    if (info != nullptr && info->pwszName != nullptr && *info->pwszName != 0)
        return QString::fromWCharArray(info->pwszName);
    return QString::fromLatin1(oid);
}

// Russian names of the usual extensions; the layer's (English) name for the others.
QString ExtensionName(const char* oid) {
    // This table is checked before the layer's OID table, so its names take precedence. Both
    // basic-constraints identifiers map to the same Russian name.
    static const struct {
        const char* oid;
        const char* name;
    } kNames[] = {
        {"2.5.29.14", "Идентификатор ключа субъекта"},
        {"2.5.29.15", "Использование ключа"},
        {"2.5.29.16", "Период использования закрытого ключа"},
        {"2.5.29.17", "Альтернативное имя субъекта"},
        {"2.5.29.18", "Альтернативное имя издателя"},
        {"2.5.29.19", "Основные ограничения"},
        {"2.5.29.10", "Основные ограничения"},
        {"2.5.29.31", "Точки распространения списков отзыва (CRL)"},
        {"2.5.29.32", "Политики сертификата"},
        {"2.5.29.35", "Идентификатор ключа центра сертификации"},
        {"2.5.29.37", "Улучшенный ключ"},
        {"1.3.6.1.5.5.7.1.1", "Доступ к информации о центрах сертификации"},
        {"1.2.643.100.111", "Средство электронной подписи владельца"},
        {"1.2.643.100.112", "Средства электронной подписи и УЦ издателя"},
    };
    // A null oid matches no entry and reaches OidName, which returns an empty string for it.
    for (const auto& entry : kNames)
        if (oid != nullptr && qstrcmp(oid, entry.oid) == 0) return QString::fromUtf8(entry.name);
    return OidName(oid, CRYPT_EXT_OR_ATTR_OID_GROUP_ID);
}

// ---- A small DER reader: the fields of the certificate as encoded ----

struct Element {
    const BYTE* start = nullptr;  // the identifier octet
    size_t size = 0;              // the whole element
    // content points just past the tag and length octets. length counts only the content, and size
    // adds the header to it.
    const BYTE* content = nullptr;
    size_t length = 0;
    BYTE tag = 0;
};

// Reads one definite-length element. The tag is a single octet; the length is either short form or
// one to four long-form octets. A count of 0 (the indefinite form) is rejected. Example: bytes 30
// 82 01 0A give count 2, length 0x010A = 266, header 4 and size 270.
bool ReadElement(const BYTE* p, size_t n, Element& e) {
    if (n < 2) return false;
    size_t header = 2;
    size_t length = p[1];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        // The n < 2 + count test keeps the loop below from reading length octets past the buffer.
        if (count == 0 || count > 4 || n < 2 + count) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | p[2 + i];
        header += count;
    }
    // Comparing against n - header (header is already known to be at most n) cannot wrap, whereas
    // header + length could overflow for a huge length.
    if (length > n - header) return false;
    e.start = p;
    e.tag = p[0];
    e.content = p + header;
    e.length = length;
    e.size = header + length;
    return true;
}

// The elements inside a constructed element, in order.
std::vector<Element> Children(const Element& parent) {
    // Parsing stops at the first element that does not fit, so broken trailing bytes give a
    // shorter list rather than an error.
    std::vector<Element> out;
    const BYTE* p = parent.content;
    size_t left = parent.length;
    Element e;
    while (left > 0 && ReadElement(p, left, e)) {
        out.push_back(e);
        p += e.size;
        left -= e.size;
    }
    return out;
}

// The DER elements of the TBSCertificate: version (when present), serial, signature algorithm,
// issuer, validity, subject, public-key info; empty when the encoding cannot be read.
std::vector<Element> TbsFields(PCCERT_CONTEXT cert) {
    Element outer, tbs;
    // The Certificate is SEQUENCE { tbsCertificate, signatureAlgorithm, signature }. parts[0] must
    // itself be a SEQUENCE.
    if (!ReadElement(cert->pbCertEncoded, cert->cbCertEncoded, outer) || outer.tag != 0x30) return {};
    const std::vector<Element> parts = Children(outer);
    if (parts.empty() || parts[0].tag != 0x30) return {};
    std::vector<Element> fields = Children(parts[0]);
    // The version is the optional [0] explicit tag 0xA0. When it is absent, a blank Element is
    // inserted so that indexes 0 to 6 always mean version to public-key info. Raw returns an empty
    // string for the blank.
    if (!fields.empty() && fields[0].tag != 0xA0) fields.insert(fields.begin(), Element());
    return fields;
}

// Returns the hex of the whole element, tag and length included, sixteen bytes to a line. An index
// past the end or the blank version slot gives an empty string.
QString Raw(const std::vector<Element>& fields, size_t i) {
    if (i >= fields.size() || fields[i].start == nullptr) return QString();
    return HexText(fields[i].start, static_cast<DWORD>(fields[i].size), true);
}

// The length of the public key in bits: a GOST key's OCTET STRING, an RSA key's modulus.
DWORD KeyBits(const CRYPT_BIT_BLOB& key) {
    Element e;
    if (!ReadElement(key.pbData, key.cbData, e)) return 0;
    // A GOST key's bit string holds an OCTET STRING, so its content length gives the size: 64
    // bytes give 512 bits.
    if (e.tag == 0x04) return static_cast<DWORD>(e.length * 8);
    if (e.tag == 0x30) {
        const std::vector<Element> parts = Children(e);
        // An RSA key is RSAPublicKey SEQUENCE { modulus INTEGER, exponent }, and only the modulus
        // is measured.
        if (parts.empty() || parts[0].tag != 0x02) return 0;
        size_t len = parts[0].length;
        const BYTE* p = parts[0].content;
        // Leading zero octets, such as the sign octet of a positive INTEGER, are skipped. A
        // 257-byte modulus starting with 00 counts as 256 bytes, that is 2048 bits. Any other tag
        // returns 0, and FieldsOf then shows no bit count.
        while (len > 0 && *p == 0) {
            ++p;
            --len;
        }
        return static_cast<DWORD>(len * 8);
    }
    return 0;
}

QString FormatExtension(const CERT_EXTENSION& ext, bool multiLine) {
    const DWORD type = multiLine ? CRYPT_FORMAT_STR_MULTI_LINE : 0u;
    DWORD size = 0;
    // size comes back in bytes. A result shorter than one wide character means there is nothing to
    // show, so the raw hex is used.
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, type, nullptr, ext.pszObjId, ext.Value.pbData, ext.Value.cbData,
                           nullptr, &size) ||
        size < sizeof(wchar_t))
        return HexText(ext.Value.pbData, ext.Value.cbData, multiLine);
    // The buffer is one character longer than size needs, so the text is null-terminated even when
    // the formatter writes no terminator.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!CryptFormatObject(X509_ASN_ENCODING, 0, type, nullptr, ext.pszObjId, ext.Value.pbData, ext.Value.cbData,
                           text.data(), &size))
        return HexText(ext.Value.pbData, ext.Value.cbData, multiLine);
    return QString::fromWCharArray(text.data());
}

QString KeyUsageText(const CERT_EXTENSION& ext, bool multiLine) {
    DWORD size = 0;
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_KEY_USAGE, ext.Value.pbData, ext.Value.cbData, 0, nullptr,
                           &size))
        return FormatExtension(ext, multiLine);
    std::vector<BYTE> buffer(size);
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_KEY_USAGE, ext.Value.pbData, ext.Value.cbData, 0, buffer.data(),
                           &size))
        return FormatExtension(ext, multiLine);
    // The decoded CRYPT_BIT_BLOB points into buffer, so buffer has to outlive every use of bits.
    const CRYPT_BIT_BLOB* bits = reinterpret_cast<const CRYPT_BIT_BLOB*>(buffer.data());
    static const char* const kUsages[] = {
        "Цифровая подпись", "Неотрекаемость", "Шифрование ключей", "Шифрование данных",
        "Согласование ключей", "Подписывание сертификатов", "Подписывание списка отзыва (CRL)",
        "Только шифрование", "Только расшифрование",
    };
    QStringList names;
    // Bits are numbered from the most significant bit of the first byte. Bit 0 (digital signature)
    // is 0x80 of byte 0 and bit 8 (decipher only) is 0x80 of byte 1. Bytes {0xA0} set bits 0 and 2
    // and give "Цифровая подпись, Шифрование ключей (a0)".
    for (DWORD i = 0; i < 9; ++i) {
        const DWORD byte = i / 8;
        if (byte < bits->cbData && (bits->pbData[byte] & (0x80u >> (i % 8)))) names << QString::fromUtf8(kUsages[i]);
    }
    QString text = names.join(multiLine ? QStringLiteral("\n") : QStringLiteral(", "));
    // The raw bit bytes are appended in lower-case hex after the names; an empty blob adds
    // nothing.
    if (bits->cbData > 0)
        text += (multiLine ? QStringLiteral("\n(") : QStringLiteral(" (")) +
                HexText(bits->pbData, bits->cbData).toLower() + QStringLiteral(")");
    return text;
}

QString BasicConstraintsText(const CERT_EXTENSION& ext, bool multiLine) {
    DWORD size = 0;
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext.Value.pbData, ext.Value.cbData, 0,
                           nullptr, &size))
        return FormatExtension(ext, multiLine);
    std::vector<BYTE> buffer(size);
    if (!CryptDecodeObject(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext.Value.pbData, ext.Value.cbData, 0,
                           buffer.data(), &size))
        return FormatExtension(ext, multiLine);
    const CERT_BASIC_CONSTRAINTS2_INFO* info = reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(buffer.data());
    // When the decode succeeds, single-line output looks like "Тип субъекта=ЦС, Ограничение на
    // длину пути=0". The number appears only when fPathLenConstraint is set; otherwise the text
    // says "Отсутствует".
    const QString type = QString::fromUtf8("Тип субъекта=") +
                         QString::fromUtf8(info->fCA ? "ЦС" : "Конечный субъект");
    const QString path = QString::fromUtf8("Ограничение на длину пути=") +
                         (info->fPathLenConstraint ? QString::number(info->dwPathLenConstraint)
                                                   : QString::fromUtf8("Отсутствует"));
    return type + (multiLine ? QStringLiteral("\n") : QStringLiteral(", ")) + path;
}

QString ExtensionText(const CERT_EXTENSION& ext, bool multiLine) {
    // Extensions are chosen by identifier. A null identifier skips both decoders and goes to
    // FormatExtension.
    if (ext.pszObjId != nullptr && qstrcmp(ext.pszObjId, szOID_KEY_USAGE) == 0) return KeyUsageText(ext, multiLine);
    if (ext.pszObjId != nullptr && qstrcmp(ext.pszObjId, szOID_BASIC_CONSTRAINTS2) == 0)
        return BasicConstraintsText(ext, multiLine);
    return FormatExtension(ext, multiLine);
}

QString AlgorithmText(const CRYPT_ALGORITHM_IDENTIFIER& alg, DWORD group) {
    const QString name = OidName(alg.pszObjId, group);
    const QString oid = QString::fromLatin1(alg.pszObjId != nullptr ? alg.pszObjId : "");
    // OidName returns the identifier itself when the table has no name, so equal strings mean no
    // name and only the identifier is shown. Otherwise the text is "name (identifier)".
    return name == oid ? oid : name + QStringLiteral(" (") + oid + QStringLiteral(")");
}

}  // namespace

QString SubjectName(PCCERT_CONTEXT cert) { return NameString(cert, 0); }
QString IssuerName(PCCERT_CONTEXT cert) { return NameString(cert, CERT_NAME_ISSUER_FLAG); }

// The property size is in bytes. The vector gets one spare wide character so the text is always
// terminated.
QString FriendlyName(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (cert == nullptr || !CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) ||
        size < sizeof(wchar_t))
        return QString();
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, text.data(), &size)) return QString();
    return QString::fromWCharArray(text.data());
}

// Only checks that the key-provider-info property exists; the key container itself is not opened.
bool HasPrivateKey(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    return cert != nullptr && CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size);
}

QDateTime LocalTime(const FILETIME& time) {
    // FILETIME counts 100-nanosecond ticks. Dividing by 10000 gives milliseconds, and
    // 11644473600000 ms is the span from the FILETIME epoch to the Unix epoch. So ticks of
    // 116444736000000000 give msecs 0.
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const qint64 msecs = static_cast<qint64>(ticks / 10000) - 11644473600000LL;
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).toLocalTime();
}

QString DateText(const FILETIME& time) { return LocalTime(time).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")); }

QString HexText(const BYTE* data, DWORD size, bool multiLine) {
    static const char kDigits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(static_cast<int>(size) * 3);
    for (DWORD i = 0; i < size; ++i) {
        // Pairs are separated by spaces, but with multiLine every sixteenth byte starts a new line
        // instead. Bytes {0x30, 0x0A} give "30 0A"; size 0 gives an empty string.
        if (i) out += (multiLine && i % 16 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
        out += QLatin1Char(kDigits[data[i] >> 4]);
        out += QLatin1Char(kDigits[data[i] & 15]);
    }
    return out;
}

QVector<Field> FieldsOf(PCCERT_CONTEXT cert) {
    // Rows come in this order: version, serial, signature algorithm, issuer, valid-from, valid-to,
    // subject, public key, the optional key parameters, each extension, the SHA-1 thumbprint and
    // the friendly name. A null certificate or CERT_INFO gives no rows.
    QVector<Field> out;
    if (cert == nullptr || cert->pCertInfo == nullptr) return out;
    const CERT_INFO& info = *cert->pCertInfo;
    const std::vector<Element> der = TbsFields(cert);
    auto add = [&out](const QString& name, const QString& shortValue, const QString& fullValue, const QString& raw) {
        Field f;
        f.name = name;
        f.shortValue = shortValue;
        f.fullValue = fullValue;
        f.raw = raw;
        out.push_back(f);
    };

    // dwVersion starts at zero, so a stored 2 is shown as "V3".
    const QString version = QStringLiteral("V%1").arg(info.dwVersion + 1);
    add(QString::fromUtf8("Версия"), version, version, Raw(der, 0));

    std::vector<BYTE> serial(info.SerialNumber.pbData, info.SerialNumber.pbData + info.SerialNumber.cbData);
    // CERT_INFO holds the serial number least significant byte first. Reversing it shows the bytes
    // in their encoded order.
    std::reverse(serial.begin(), serial.end());
    const QString serialText = HexText(serial.data(), static_cast<DWORD>(serial.size()));
    add(QString::fromUtf8("Серийный номер"), serialText, serialText, Raw(der, 1));

    const QString sigAlg = AlgorithmText(info.SignatureAlgorithm, CRYPT_SIGN_ALG_OID_GROUP_ID);
    add(QString::fromUtf8("Алгоритм подписи"), OidName(info.SignatureAlgorithm.pszObjId, CRYPT_SIGN_ALG_OID_GROUP_ID),
        sigAlg, Raw(der, 2));

    add(QString::fromUtf8("Издатель"), NameText(info.Issuer, false), NameText(info.Issuer, true), Raw(der, 3));
    // Both dates belong to the one Validity SEQUENCE, so the two rows share its raw bytes.
    const QString validityRaw = Raw(der, 4);
    add(QString::fromUtf8("Действителен с"), DateText(info.NotBefore), DateText(info.NotBefore), validityRaw);
    add(QString::fromUtf8("Действителен по"), DateText(info.NotAfter), DateText(info.NotAfter), validityRaw);
    add(QString::fromUtf8("Субъект"), NameText(info.Subject, false), NameText(info.Subject, true), Raw(der, 5));

    const CERT_PUBLIC_KEY_INFO& key = info.SubjectPublicKeyInfo;
    const DWORD bits = KeyBits(key.PublicKey);
    QString keyName = OidName(key.Algorithm.pszObjId, CRYPT_PUBKEY_ALG_OID_GROUP_ID);
    // With a 2048-bit RSA key the short value reads, for example, "RSA (2048 бит)"; with no known
    // size only the name is shown.
    if (bits != 0) keyName += QString::fromUtf8(" (%1 бит)").arg(bits);
    add(QString::fromUtf8("Открытый ключ"), keyName,
        AlgorithmText(key.Algorithm, CRYPT_PUBKEY_ALG_OID_GROUP_ID) + QStringLiteral("\n") +
            HexText(key.PublicKey.pbData, key.PublicKey.cbData, true),
        Raw(der, 6));
    // This row appears only when the algorithm has parameters. Its raw column repeats the
    // parameter hex because it has no DER index of its own.
    if (key.Algorithm.Parameters.cbData != 0) {
        const QString params = HexText(key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData, true);
        add(QString::fromUtf8("Параметры открытого ключа"),
            HexText(key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData), params, params);
    }

    for (DWORD i = 0; i < info.cExtension; ++i) {
        const CERT_EXTENSION& ext = info.rgExtension[i];
        Field f;
        f.name = ExtensionName(ext.pszObjId);
        f.shortValue = ExtensionText(ext, false);
        f.fullValue = ExtensionText(ext, true);
        // The critical marker goes first and the identifier last, after a blank line. The raw
        // column holds only the extension value octets, not the whole Extension element.
        if (ext.fCritical) f.fullValue = QString::fromUtf8("Критическое расширение\n") + f.fullValue;
        f.fullValue += QStringLiteral("\n\n") + QString::fromLatin1(ext.pszObjId);
        f.raw = HexText(ext.Value.pbData, ext.Value.cbData, true);
        f.critical = ext.fCritical != 0;
        f.extension = true;
        out.push_back(f);
    }

    BYTE sha1[20];
    DWORD size = sizeof sha1;
    // The thumbprint row is added only when the property query succeeds; size then holds the
    // number of bytes written.
    if (CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, sha1, &size)) {
        const QString thumb = HexText(sha1, size);
        add(QString::fromUtf8("Отпечаток (SHA-1)"), thumb, thumb, thumb);
    }
    const QString friendly = FriendlyName(cert);
    if (!friendly.isEmpty()) add(QString::fromUtf8("Понятное имя"), friendly, friendly, QString());
    return out;
}

QStringList TrustTexts(DWORD errorStatus) {
    static const struct {
        DWORD bit;
        const char* text;
    } kTexts[] = {
        {CERT_TRUST_IS_NOT_TIME_VALID, "Срок действия сертификата истек или еще не наступил."},
        {CERT_TRUST_IS_NOT_TIME_NESTED, "Срок действия сертификата выходит за срок действия его издателя."},
        {CERT_TRUST_IS_REVOKED, "Сертификат отозван его издателем."},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "Подпись сертификата неверна."},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "Сертификат не предназначен для этого применения."},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, "Корневой сертификат не является доверенным."},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "Не удалось проверить, не отозван ли сертификат."},
        {CERT_TRUST_IS_CYCLIC, "Цепочка сертификатов замкнута в цикл."},
        {CERT_TRUST_INVALID_EXTENSION, "Сертификат содержит недопустимое расширение."},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "Нарушены ограничения политик."},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "Нарушены основные ограничения."},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "Нарушены ограничения имен."},
        {CERT_TRUST_IS_PARTIAL_CHAIN, "Не удалось построить цепочку до доверенного корневого центра сертификации."},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, "Сервер отзыва недоступен или список отзыва устарел."},
        {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "Сертификат содержит неподдерживаемое критическое расширение."},
    };
    QStringList out;
    // Each listed bit that is set adds one text, in table order.
    for (const auto& entry : kTexts)
        if (errorStatus & entry.bit) out << QString::fromUtf8(entry.text);
    DWORD known = 0;
    for (const auto& entry : kTexts) known |= entry.bit;
    // Set bits outside the table are combined and reported once, as eight zero-padded hex digits.
    // A status of 0 gives only the text of a valid certificate.
    if (errorStatus & ~known)
        out << QString::fromUtf8("Ошибка проверки сертификата (0x%1).")
                   .arg(errorStatus & ~known, 8, 16, QLatin1Char('0'));
    if (out.isEmpty()) out << QString::fromUtf8("Этот сертификат действителен.");
    return out;
}

Chain::Chain(PCCERT_CONTEXT cert, const QVector<HCERTSTORE>& extraStores, bool revocation) {
    // The collection gathers the certificate's own store and the non-null extra stores, and is
    // passed as the chain's additional store. cert must not be null, since its hCertStore is read.
    HCERTSTORE collection = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    if (collection != nullptr) {
        if (cert->hCertStore != nullptr) CertAddStoreToCollection(collection, cert->hCertStore, 0, 0);
        for (HCERTSTORE store : extraStores)
            if (store != nullptr) CertAddStoreToCollection(collection, store, 0, 0);
    }
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    const DWORD flags = revocation ? CERT_CHAIN_REVOCATION_CHECK_CHAIN : 0u;
    // Uses the default chain engine. On failure the last error is kept and chain_ stays null, so
    // built() reports false.
    if (!CertGetCertificateChain(nullptr, cert, nullptr, collection, &para, flags, nullptr, &chain_)) {
        error_ = GetLastError();
        chain_ = nullptr;
    }
    // The temporary collection is closed right after the build; the chain context is freed
    // separately in the destructor.
    if (collection != nullptr) CertCloseStore(collection, 0);
}

Chain::~Chain() {
    if (chain_ != nullptr) CertFreeCertificateChain(chain_);
}

// Returns 0 for a chain that was not built, so callers check built() first.
DWORD Chain::errorStatus() const { return chain_ != nullptr ? chain_->TrustStatus.dwErrorStatus : 0; }

int Chain::size() const {
    if (chain_ == nullptr || chain_->cChain == 0) return 0;
    // Only the first simple chain is counted; its element 0 is the end certificate.
    return static_cast<int>(chain_->rgpChain[0]->cElement);
}

// There is no bounds or null check, so callers need built() and 0 <= i < size().
PCCERT_CONTEXT Chain::element(int i) const { return chain_->rgpChain[0]->rgpElement[i]->pCertContext; }

DWORD Chain::elementStatus(int i) const {
    DWORD status = chain_->rgpChain[0]->rgpElement[i]->TrustStatus.dwErrorStatus;
    // The last element of a chain that ends short of a root carries the chain's own finding.
    if (i == size() - 1) status |= chain_->rgpChain[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN;
    return status;
}

}  // namespace ostrelcryptui
