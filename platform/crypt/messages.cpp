// Message texts of the CryptoAPI codes the stand-in and its callers produce, added to the
// table that FormatMessage answers from.
#include "../internal/messagetable.h"

namespace {

const platform_win32::MessageTableEntry kCryptMessages[] = {
    {0x80090001u, "The provider was given a bad identifier."},
    {0x80090002u, "The hash is not valid."},
    {0x80090003u, "The key is not valid."},
    {0x80090004u, "The length is not valid."},
    {0x80090005u, "The data is not valid."},
    {0x80090006u, "The signature is not valid."},
    {0x80090007u, "The provider's version is not valid."},
    {0x80090008u, "The algorithm is not valid or not supported."},
    {0x80090009u, "The flags are not valid."},
    {0x8009000Au, "The type is not valid."},
    {0x8009000Bu, "The key cannot be used in this state."},
    {0x8009000Cu, "The hash cannot be used in this state."},
    {0x8009000Du, "The key does not exist."},
    {0x8009000Eu, "The provider ran out of memory."},
    {0x8009000Fu, "The object already exists."},
    {0x80090010u, "Access was denied."},
    {0x80090011u, "The object was not found."},
    {0x80090013u, "The provider is not valid."},
    {0x80090014u, "The provider type is not valid."},
    {0x80090015u, "The public key is not valid."},
    {0x80090016u, "The key container does not exist."},
    {0x80090017u, "The provider type is not defined."},
    {0x80090019u, "The key container is not defined."},
    {0x8009001Au, "The key container is damaged."},
    {0x8009001Du, "The provider could not be loaded."},
    {0x8009001Fu, "The key container parameter is not valid."},
    {0x80090020u, "An internal error occurred in the provider."},
    {0x80090021u, "The provider met an operating-system error."},
    {0x80090022u, "The provider would have to ask the user, which this context does not allow."},
    {0x80091002u, "The cryptographic algorithm is unknown."},
    {0x80091003u, "The object identifier is badly formatted."},
    {0x80091004u, "The cryptographic message type is not valid."},
    {0x80091008u, "The index or position is out of range."},
    {0x8009100Au, "The content cannot be decrypted with any certificate of its recipients."},
    {0x8009100Bu, "The enveloped data has no recipient matching the certificate."},
    {0x80092002u, "The encoding of the certificate or CRL is not valid."},
    {0x80092003u, "An error occurred while reading or writing a file."},
    {0x80092004u, "The object or property was not found."},
    {0x80092005u, "The object or property already exists."},
    {0x8009200Bu, "The certificate has no link to a private key."},
    {0x8009200Fu, "The store was closed while some of its certificates were still in use."},
    {0x80092010u, "The certificate has been revoked by its issuer."},
    {0x80093103u, "The ASN.1 data is corrupt."},
    {0x8009310Bu, "The ASN.1 data has an unexpected tag."},
    {0x80096002u, "The signer's certificate was not found."},
    {0x80096004u, "The signature of the certificate cannot be verified."},
    {0x800B0101u, "The certificate is expired or not yet valid."},
    {0x800B0109u, "The certificate chain ends in a root that is not trusted."},
    {0x800B010Au, "The certificate chain cannot be built up to a trusted root."},
    {0x8010006Bu, "The PIN is wrong."},
};

struct Registrar {
    Registrar() {
        platform_win32::AddMessageTable(kCryptMessages, sizeof kCryptMessages / sizeof kCryptMessages[0]);
    }
} g_registrar;

}  // namespace
