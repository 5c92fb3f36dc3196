// Message texts (English and Russian) of the CryptoAPI codes the stand-in and its callers produce,
// added to the table that FormatMessage answers from.
#include "../internal/messagetable.h"

namespace {

// Each row pairs a CryptoAPI result code with its English text and then its Russian text, in that
// order. The codes run in ascending order with gaps, so a code that has no row gets no text from
// this table. Every row fills both languages with a whole sentence ending in a period. A row is
// split over two source lines only when it is too long for one. To add a code, append a row with
// the code and both texts; no other line needs to change.
const platform_win32::MessageTableEntry kCryptMessages[] = {
    {0x80090001u, "The provider was given a bad identifier.", "Поставщику передан неверный идентификатор."},
    {0x80090002u, "The hash is not valid.", "Неверный хэш."},
    {0x80090003u, "The key is not valid.", "Неверный ключ."},
    {0x80090004u, "The length is not valid.", "Неверная длина."},
    {0x80090005u, "The data is not valid.", "Неверные данные."},
    {0x80090006u, "The signature is not valid.", "Неверная подпись."},
    {0x80090007u, "The provider's version is not valid.", "Неверная версия поставщика."},
    {0x80090008u, "The algorithm is not valid or not supported.", "Алгоритм неверен или не поддерживается."},
    {0x80090009u, "The flags are not valid.", "Неверные флаги."},
    {0x8009000Au, "The type is not valid.", "Неверный тип."},
    {0x8009000Bu, "The key cannot be used in this state.", "Ключ не может быть использован в этом состоянии."},
    {0x8009000Cu, "The hash cannot be used in this state.", "Хэш не может быть использован в этом состоянии."},
    {0x8009000Du, "The key does not exist.", "Ключ не существует."},
    {0x8009000Eu, "The provider ran out of memory.", "Поставщику не хватило памяти."},
    {0x8009000Fu, "The object already exists.", "Объект уже существует."},
    {0x80090010u, "Access was denied.", "Отказано в доступе."},
    {0x80090011u, "The object was not found.", "Объект не найден."},
    {0x80090013u, "The provider is not valid.", "Неверный поставщик."},
    {0x80090014u, "The provider type is not valid.", "Неверный тип поставщика."},
    {0x80090015u, "The public key is not valid.", "Неверный открытый ключ."},
    {0x80090016u, "The key container does not exist.", "Контейнер ключа не существует."},
    {0x80090017u, "The provider type is not defined.", "Тип поставщика не определён."},
    {0x80090019u, "The key container is not defined.", "Контейнер ключа не определён."},
    {0x8009001Au, "The key container is damaged.", "Контейнер ключа повреждён."},
    {0x8009001Du, "The provider could not be loaded.", "Не удалось загрузить поставщика."},
    {0x8009001Fu, "The key container parameter is not valid.", "Неверный параметр контейнера ключа."},
    {0x80090020u, "An internal error occurred in the provider.", "Внутренняя ошибка поставщика."},
    {0x80090021u, "The provider met an operating-system error.",
     "Поставщик столкнулся с ошибкой операционной системы."},
    {0x80090022u, "The provider would have to ask the user, which this context does not allow.",
     "Поставщику пришлось бы обратиться к пользователю, а этот контекст этого не допускает."},
    {0x80091002u, "The cryptographic algorithm is unknown.", "Неизвестный криптографический алгоритм."},
    {0x80091003u, "The object identifier is badly formatted.", "Идентификатор объекта имеет неверный формат."},
    {0x80091004u, "The cryptographic message type is not valid.", "Неверный тип криптографического сообщения."},
    {0x80091008u, "The index or position is out of range.", "Индекс или позиция вне допустимого диапазона."},
    {0x8009100Au, "The content cannot be decrypted with any certificate of its recipients.",
     "Содержимое не удаётся расшифровать ни одним сертификатом его получателей."},
    {0x8009100Bu, "The enveloped data has no recipient matching the certificate.",
     "В зашифрованных данных нет получателя, соответствующего сертификату."},
    {0x80092002u, "The encoding of the certificate or CRL is not valid.",
     "Неверная кодировка сертификата или списка отзыва."},
    {0x80092003u, "An error occurred while reading or writing a file.", "Ошибка при чтении или записи файла."},
    {0x80092004u, "The object or property was not found.", "Объект или свойство не найдены."},
    {0x80092005u, "The object or property already exists.", "Объект или свойство уже существуют."},
    {0x8009200Bu, "The certificate has no link to a private key.", "У сертификата нет ссылки на закрытый ключ."},
    {0x8009200Fu, "The store was closed while some of its certificates were still in use.",
     "Хранилище закрыто, когда часть его сертификатов ещё использовалась."},
    {0x80092010u, "The certificate has been revoked by its issuer.", "Сертификат отозван его издателем."},
    {0x80093103u, "The ASN.1 data is corrupt.", "Данные ASN.1 повреждены."},
    {0x8009310Bu, "The ASN.1 data has an unexpected tag.", "Неожиданный тег в данных ASN.1."},
    {0x80096002u, "The signer's certificate was not found.", "Сертификат подписавшего не найден."},
    {0x80096004u, "The signature of the certificate cannot be verified.", "Не удаётся проверить подпись сертификата."},
    {0x800B0101u, "The certificate is expired or not yet valid.",
     "Срок действия сертификата истёк или ещё не наступил."},
    {0x800B0109u, "The certificate chain ends in a root that is not trusted.",
     "Цепочка сертификатов заканчивается корневым сертификатом, которому нет доверия."},
    {0x800B010Au, "The certificate chain cannot be built up to a trusted root.",
     "Не удаётся построить цепочку сертификатов до доверенного корневого сертификата."},
    {0x8010006Bu, "The PIN is wrong.", "Неверный PIN-код."},
    {0x8010006Eu, "The user cancelled the PIN entry.", "Ввод PIN-кода отменён пользователем."},
};

// Registrar exists only for its constructor. The object g_registrar is defined at namespace scope,
// so it is built while this file's globals are initialized, and building it hands the table over
// without any caller having to ask.
struct Registrar {
    // Because it sits in an unnamed namespace, neither the type nor the object can be named from
    // another file. This constructor is the only code that ever runs for them.
    Registrar() {
        // The count is the array's size divided by one row's size, so rows added to the table are
        // counted with no other change. kCryptMessages has static storage, so the pointer stays
        // valid for the whole run, whatever the table does with it. C++ sets no order between the
        // initialization of globals in different files. Code that formats these codes from another
        // file's static initializer may therefore run before this table is added.
        platform_win32::AddMessageTable(kCryptMessages, sizeof kCryptMessages / sizeof kCryptMessages[0]);
    }
} g_registrar;

}  // namespace
