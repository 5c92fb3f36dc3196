// Message texts (English and Russian) of the WinHTTP codes and of the HTTP statuses that callers
// turn into errors, added to the table that FormatMessage answers from.
#include "../internal/messagetable.h"
#include "win32/winhttp.h"

namespace {

// Each entry pairs a code with its English text and then its Russian text. In the entries whose
// text names an HTTP status, the code's low bits are that status in hexadecimal: for example,
// 0x80190194 ends in 0x194, which is 404, and 0x801901F4 ends in 0x1F4, which is 500. A new status
// entry keeps that pattern, and new entries need no count updated anywhere, since the count is
// taken from the array's size when the table is registered.
const platform_win32::MessageTableEntry kWinHttpMessages[] = {
    {ERROR_WINHTTP_OUT_OF_HANDLES, "No more handles could be generated at this time.",
     "Сейчас невозможно создать новые дескрипторы."},
    {ERROR_WINHTTP_TIMEOUT, "The operation timed out.", "Истекло время ожидания операции."},
    {ERROR_WINHTTP_INTERNAL_ERROR, "An internal error occurred in the HTTP stack.", "Внутренняя ошибка HTTP-стека."},
    {ERROR_WINHTTP_INVALID_URL, "The URL is invalid.", "Неверный URL-адрес."},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "The URL does not use a supported scheme (http or https).",
     "URL-адрес использует неподдерживаемую схему (поддерживаются http и https)."},
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved.",
     "Не удаётся разрешить имя или адрес сервера."},
    {ERROR_WINHTTP_INVALID_OPTION, "The option is not valid.", "Неверный параметр."},
    {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was cancelled.", "Операция отменена."},
    {ERROR_WINHTTP_OPTION_NOT_SETTABLE, "The option cannot be set.", "Этот параметр нельзя установить."},
    {ERROR_WINHTTP_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for this operation.",
     "Тип дескриптора не подходит для этой операции."},
    {ERROR_WINHTTP_INCORRECT_HANDLE_STATE, "The handle is not in the right state for this operation.",
     "Состояние дескриптора не допускает этой операции."},
    {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established.",
     "Не удаётся установить соединение с сервером."},
    {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was ended abnormally.",
     "Соединение с сервером было прервано."},
    {ERROR_WINHTTP_HEADER_NOT_FOUND, "The requested header was not found.", "Запрошенный заголовок не найден."},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid or unrecognized response.",
     "Сервер вернул неверный или нераспознанный ответ."},
    {ERROR_WINHTTP_SECURE_FAILURE,
     "The secure connection failed: the server's certificate was not accepted or the TLS handshake failed.",
     "Ошибка защищённого соединения: сертификат сервера не принят или согласование TLS не удалось."},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, "The server's response headers exceed the allowed size.",
     "Заголовки ответа сервера превышают допустимый размер."},
    {ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW, "The server's response exceeds the allowed size.",
     "Ответ сервера превышает допустимый размер."},
    {PLATFORM_ERROR_WINHTTP_INVALID_PROXY,
     "The proxy's address is invalid: it needs a host name, and a port after it must be a number from 1 to 65535.",
     "Неверный адрес прокси-сервера: нужно имя узла, а порт после него должен быть числом от 1 до 65535."},
    {PLATFORM_ERROR_WINHTTP_PROXY_SCHEME,
     "The proxy's address names a scheme that no proxy uses (http, https, socks4, socks4a, socks5 and socks5h can "
     "be used).",
     "Адрес прокси-сервера указывает схему, которой не пользуется прокси-сервер (допустимы http, https, socks4, "
     "socks4a, socks5 и socks5h)."},
    {PLATFORM_ERROR_WINHTTP_USERINFO_DELIMITER,
     "A user name or password in the address holds '@', '/', '?' or '#', which end it: write them as %40, %2F, %3F "
     "and %23 (an '@' after the host name, too, as %40).",
     "Имя пользователя или пароль в адресе содержат символы «@», «/», «?» или «#», на которых они обрываются: "
     "запишите их как %40, %2F, %3F и %23 (символ «@» после имени узла — тоже как %40)."},
    {PLATFORM_ERROR_WINHTTP_USERINFO_CHARACTER,
     "A user name or password in the address holds a blank, a control character or %00 (in a proxy's address, %01 "
     "to %1F too): write a blank as %20.",
     "Имя пользователя или пароль в адресе содержат пробел, управляющий символ или %00 (в адресе прокси-сервера — "
     "и %01–%1F): пробел записывается как %20."},
    {PLATFORM_ERROR_WINHTTP_PROXY_LIST_AMBIGUOUS,
     "The proxy list can be read two ways: a ';' of a user name or password may also separate the list's entries; "
     "write it as %3B.",
     "Список прокси-серверов можно прочитать двояко: символ «;» в имени пользователя или пароле может и разделять "
     "записи списка; запишите его как %3B."},
    {PLATFORM_ERROR_WINHTTP_URL_CHARACTER,
     "The address holds a blank or a control character (a line break, a tab), which an address cannot hold: write a "
     "blank as %20 and leave the others out.",
     "Адрес содержит пробел или управляющий символ (перевод строки, табуляцию), которых в адресе быть не может: "
     "пробел записывается как %20, остальные удалите."},
    {PLATFORM_ERROR_WINHTTP_PROXY_CHARACTER,
     "The proxy's address holds a blank or a control character (a line break, a tab), which an address cannot hold: "
     "name one proxy; the entries of a list of proxies are separated by ';'.",
     "Адрес прокси-сервера содержит пробел или управляющий символ (перевод строки, табуляцию), которых в адресе быть "
     "не может: укажите один прокси-сервер; записи списка прокси-серверов разделяются символом «;»."},
    {0x80190001u, "The server answered with an unexpected HTTP status.",
     "Сервер ответил непредвиденным HTTP-статусом."},
    {0x80190190u, "The server refused the request as malformed (HTTP 400).",
     "Сервер отклонил запрос как неправильно сформированный (HTTP 400)."},
    {0x80190191u, "The server requires authorization (HTTP 401).", "Сервер требует авторизации (HTTP 401)."},
    {0x80190193u, "The server refused access (HTTP 403).", "Сервер отказал в доступе (HTTP 403)."},
    {0x80190194u, "The server did not find the requested object (HTTP 404).",
     "Сервер не нашёл запрошенный объект (HTTP 404)."},
    {0x80190195u, "The server does not allow this method (HTTP 405).", "Сервер не допускает этот метод (HTTP 405)."},
    {0x80190197u, "The proxy requires authorization (HTTP 407).", "Прокси-сервер требует авторизации (HTTP 407)."},
    {0x8019019Fu, "The server does not accept the content type of the request (HTTP 415).",
     "Сервер не принимает тип содержимого запроса (HTTP 415)."},
    {0x801901F4u, "The server met an internal error (HTTP 500).", "Внутренняя ошибка сервера (HTTP 500)."},
    {0x801901F5u, "The server does not support this request (HTTP 501).",
     "Сервер не поддерживает этот запрос (HTTP 501)."},
    {0x801901F6u, "The gateway or proxy received an invalid answer (HTTP 502).",
     "Шлюз или прокси-сервер получил неверный ответ (HTTP 502)."},
    {0x801901F7u, "The service is unavailable (HTTP 503).", "Служба недоступна (HTTP 503)."},
    {0x801901F8u, "The gateway or proxy timed out (HTTP 504).",
     "Истекло время ожидания шлюза или прокси-сервера (HTTP 504)."},
};

// A type whose only work is done by its constructor, with one instance, g_registrar, defined at
// namespace scope. Constructing that object during this unit's dynamic initialization adds the
// table, so no caller has to register it. Lookups of these codes can find their texts only once
// this unit has been initialized. The C++ language leaves the order of initialization across
// translation units unspecified, so code that runs from another unit's static initializers cannot
// count on these texts being present.
struct Registrar {
    // Runs exactly once, for g_registrar, before any code that could otherwise look up one of
    // these codes through this unit's own functions.
    Registrar() {
        // The count is the array's size divided by one entry's size; with the entries currently in
        // the table, that is the number of rows above. The array has static storage duration, so
        // the pointer handed over stays valid for the whole program, whether or not
        // AddMessageTable keeps a copy of the entries.
        platform_win32::AddMessageTable(kWinHttpMessages, sizeof kWinHttpMessages / sizeof kWinHttpMessages[0]);
    }
} g_registrar;

}  // namespace
