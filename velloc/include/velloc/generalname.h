// The GeneralName CHOICE of X.509 (RFC 5280): a choice number and one complete DER element.
//
// A factory keeps the element of the name's own type (an IA5String for a DNS name, a Name for
// a directory name, ...); DerDecode keeps the element exactly as it was read, with its
// context-specific identifier. DerEncode gives the element as it stands inside a GeneralName:
// the primitive choices (rfc822Name, dNSName, uniformResourceIdentifier, iPAddress,
// registeredID) with a primitive context-specific identifier (81, 82, 86, 87, 88), otherName,
// x400Address and ediPartyName with a constructed one (A0, A3, A5), and directoryName as an
// explicit [4] around the Name (A4 30 ...), since Name is itself a CHOICE.
#pragma once

#include <asnt/identobj.h>
#include <win32/types.h>

#include <string>

namespace Velloc {

// The choice numbers of RFC 5280.
enum GeneralNameTag : DWORD {
    gnOtherName = 0,
    gnRfc822Name = 1,
    gnDnsName = 2,
    gnX400Address = 3,
    gnDirectoryName = 4,
    gnEdiPartyName = 5,
    gnUri = 6,
    gnIpAddress = 7,
    gnRegisteredId = 8,
};
static_assert(sizeof(GeneralNameTag) == 4, "the choice number is a 32-bit value");

struct EdiPartyName {
    std::wstring nameAssigner;
    std::wstring partyName;
};

class GeneralName {
public:
    // Choice 0 with an empty value: DerEncode of it gives an empty encoding.
    GeneralName();
    // Both taken unchanged.
    GeneralName(GeneralNameTag tag, const IdentObj& value);
    GeneralName(const GeneralName& other);
    GeneralName& operator=(const GeneralName& other);
    ~GeneralName();

    // The text as an IA5String (bytes with bit 8 set become '.').
    static GeneralName CreateRfc822Name(const std::wstring& text);
    static GeneralName CreateDnsName(const std::wstring& text);
    static GeneralName CreateUri(const std::wstring& text);
    // The element unchanged (an ORAddress).
    static GeneralName CreateX400Address(const IdentObj& value);
    // The element unchanged (a DER Name).
    static GeneralName CreateDirectoryName(const IdentObj& name);
    // SEQUENCE { [0] nameAssigner, [1] partyName }, each an explicitly tagged UTF8String; both
    // are always written.
    static GeneralName CreateEdiPartyName(const EdiPartyName& name);
    // An OCTET STRING of the address: IPv4 "192.168.1.1" (4 bytes), six numbers separated by
    // full stops or colons (6 bytes), or an IPv6 text (16 bytes). Anything else raises
    // XZURStatus ZUR_E_ARGUMENT "CreateIpAddress ".
    static GeneralName CreateIpAddress(const std::wstring& text);
    // An OBJECT IDENTIFIER element of the dotted text.
    static GeneralName CreateRegisteredId(const std::string& oid);
    // OtherName: SEQUENCE { type-id, [0] EXPLICIT value }.
    static GeneralName CreateOther(const std::string& oid, const IdentObj& value);

    // The element with its GeneralName identifier (see the top of this file); empty for an
    // empty value. Raises XZURStatus when the value is no DER element.
    IdentObj DerEncode() const;
    // The tag is the element's tag number, whatever its class; the value is the whole element.
    static GeneralName DerDecode(const IdentObj& der);

    // Display text; both arguments are ignored. Malformed DER of choices 1, 2, 5, 6 and 8
    // raises XZURStatus; a wrong IP address length and an unknown choice give a text.
    std::wstring ToString(unsigned int reserved1 = 0, unsigned int reserved2 = 0) const;

    GeneralNameTag GetTag() const { return m_tag; }
    const IdentObj& GetValue() const { return m_value; }

private:
    GeneralNameTag m_tag;
    IdentObj m_value;
};

}  // namespace Velloc
