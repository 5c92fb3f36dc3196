// Last error, errno mapping, message texts and local memory of the platform layer.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>

#include "internal.h"

namespace {

// Per-thread last error code: SetLastError writes it and GetLastError reads it. A thread that
// never called SetLastError reads 0 (ERROR_SUCCESS), and one thread's failures are never seen by
// another thread.
thread_local DWORD t_lastError = 0;

// One row of kErrnoMap. Several errno values may share a code: EACCES, EPERM and EISDIR all give
// ERROR_ACCESS_DENIED. Every lookup scans the rows in order and takes the first match.
struct ErrnoMapping {
    int errnoValue;
    DWORD code;
};

// errno -> Win32. The first row of a code is also the errno whose strerror text stands in for
// a code without a text of its own.
const ErrnoMapping kErrnoMap[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EIO, ERROR_IO_DEVICE},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
    {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {EDEADLK, ERROR_POSSIBLE_DEADLOCK},
    {ENOLCK, ERROR_SHARING_BUFFER_EXCEEDED},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECANCELED, ERROR_CANCELLED},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {E2BIG, ERROR_BAD_ARGUMENTS},
    {EFAULT, ERROR_NOACCESS},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {ENOTTY, ERROR_INVALID_FUNCTION},
    {ENODEV, ERROR_DEV_NOT_EXIST},
    {ENXIO, ERROR_DEV_NOT_EXIST},
    {EMLINK, ERROR_TOO_MANY_LINKS},
    {ERANGE, ERROR_ARITHMETIC_OVERFLOW},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ECONNREFUSED, ERROR_CONNECTION_REFUSED},
    {ENETUNREACH, ERROR_UNEXP_NET_ERR},
    {EHOSTUNREACH, ERROR_UNEXP_NET_ERR},
    {ECONNRESET, ERROR_NETNAME_DELETED},
    {ESTALE, ERROR_NETNAME_DELETED},
    {ENOMEDIUM, ERROR_NOT_READY},
    {EUCLEAN, ERROR_FILE_CORRUPT},
    {ENODATA, ERROR_NO_DATA},
    {ECHILD, ERROR_NO_MORE_ITEMS},
    {ESRCH, ERROR_NOT_FOUND},
};

using MessageText = platform_win32::MessageTableEntry;

// English and Russian texts of the codes the system can produce (Win32 codes and HRESULTs).
const MessageText kMessages[] = {
    {0, "The operation completed successfully.", "Операция успешно завершена."},
    {1, "Incorrect function.", "Неверная функция."},
    {2, "The system cannot find the file specified.", "Не удаётся найти указанный файл."},
    {3, "The system cannot find the path specified.", "Не удаётся найти указанный путь."},
    {4, "The system cannot open the file.", "Не удаётся открыть файл."},
    {5, "Access is denied.", "Отказано в доступе."},
    {6, "The handle is invalid.", "Неверный дескриптор."},
    {8, "Not enough memory resources are available to process this command.",
     "Недостаточно памяти для выполнения этой команды."},
    {10, "The environment is incorrect.", "Неверное окружение."},
    {11, "An attempt was made to load a program with an incorrect format.",
     "Попытка загрузить программу неверного формата."},
    {12, "The access code is invalid.", "Неверный код доступа."},
    {13, "The data is invalid.", "Неверные данные."},
    {14, "Not enough memory resources are available to complete this operation.",
     "Недостаточно памяти для завершения этой операции."},
    {15, "The system cannot find the drive specified.", "Не удаётся найти указанный диск."},
    {16, "The directory cannot be removed.", "Не удаётся удалить папку."},
    {17, "The system cannot move the file to a different disk drive.", "Не удаётся переместить файл на другой диск."},
    {18, "There are no more files.", "Больше файлов нет."},
    // The only source of this code here is EROFS: what the kernel reports is said as it says it.
    {19, "The file system is read-only.", "Файловая система доступна только для чтения."},
    {21, "The device is not ready.", "Устройство не готово."},
    {22, "The device does not recognize the command.", "Устройство не распознаёт команду."},
    {23, "Data error (cyclic redundancy check).", "Ошибка данных (ошибка контрольной суммы)."},
    {24, "The program issued a command but the command length is incorrect.",
     "Программа выдала команду неверной длины."},
    {25, "The drive cannot locate a specific area or track on the disk.",
     "Не удаётся найти нужную область или дорожку на диске."},
    {29, "The system cannot write to the specified device.", "Не удаётся записать на указанное устройство."},
    {30, "The system cannot read from the specified device.", "Не удаётся прочитать с указанного устройства."},
    {31, "A device attached to the system is not functioning.", "Устройство, подключённое к системе, не работает."},
    {32, "The process cannot access the file because it is being used by another process.",
     "Процесс не может получить доступ к файлу, так как файл занят другим процессом."},
    {33, "The process cannot access the file because another process has locked a portion of the file.",
     "Процесс не может получить доступ к файлу, так как часть файла заблокирована другим процессом."},
    {36, "Too many files opened for sharing.", "Слишком много файлов открыто для совместного доступа."},
    {38, "Reached the end of the file.", "Достигнут конец файла."},
    {39, "The disk is full.", "Диск заполнен."},
    {50, "The request is not supported.", "Запрос не поддерживается."},
    {53, "The network path was not found.", "Не найден сетевой путь."},
    {55, "The specified network resource or device is no longer available.",
     "Указанный сетевой ресурс или устройство больше недоступны."},
    {59, "An unexpected network error occurred.", "Непредвиденная сетевая ошибка."},
    {64, "The specified network name is no longer available.", "Указанное сетевое имя больше недоступно."},
    {65, "Network access is denied.", "Отказано в доступе к сети."},
    {67, "The network name cannot be found.", "Не удаётся найти сетевое имя."},
    {80, "The file exists.", "Файл существует."},
    {82, "The directory or file cannot be created.", "Не удаётся создать файл или папку."},
    {86, "The specified network password is not correct.", "Неверный сетевой пароль."},
    {87, "The parameter is incorrect.", "Неверный параметр."},
    {109, "The pipe has been ended.", "Канал был закрыт."},
    {110, "The system cannot open the device or file specified.", "Не удаётся открыть указанное устройство или файл."},
    {111, "The file name is too long.", "Слишком длинное имя файла."},
    {112, "There is not enough space on the disk.", "Недостаточно места на диске."},
    {120, "This function is not supported on this system.", "Эта функция не поддерживается в данной системе."},
    {121, "The semaphore timeout period has expired.", "Истёк срок ожидания семафора."},
    {122, "The data area passed to a system call is too small.",
     "Область данных, переданная системному вызову, слишком мала."},
    {123, "The filename, directory name, or volume label syntax is incorrect.",
     "Неверный синтаксис имени файла, папки или метки тома."},
    {124, "The system call level is not correct.", "Неверный уровень системного вызова."},
    {126, "The specified module could not be found.", "Не найден указанный модуль."},
    {127, "The specified procedure could not be found.", "Не найдена указанная процедура."},
    {131, "An attempt was made to move the file pointer before the beginning of the file.",
     "Попытка переместить указатель файла за его начало."},
    {132, "The file pointer cannot be set on the specified device or file.",
     "Для указанного устройства или файла нельзя установить указатель файла."},
    {145, "The directory is not empty.", "Папка не пуста."},
    {158, "The segment is already unlocked.", "Сегмент уже разблокирован."},
    {160, "One or more arguments are not correct.", "Один или несколько аргументов неверны."},
    {161, "The specified path is invalid.", "Указан неверный путь."},
    {170, "The requested resource is in use.", "Запрошенный ресурс занят."},
    {183, "Cannot create a file when that file already exists.", "Невозможно создать файл, так как он уже существует."},
    {193, "The specified module is not a valid application or library.",
     "Указанный модуль не является приложением или библиотекой."},
    {203, "The system could not find the environment option that was entered.",
     "Системе не удалось найти указанную переменную окружения."},
    {206, "The filename or extension is too long.", "Слишком длинное имя или расширение файла."},
    {212, "The segment is locked and cannot be reallocated.", "Сегмент заблокирован и не может быть перераспределён."},
    // Said of a file read as well as of one written (a file too large to be read into memory,
    // one the file size limit stops), so it says nothing of saving.
    {223, "The file size exceeds the limit allowed.", "Размер файла превышает допустимый предел."},
    {232, "The pipe is being closed.", "Канал закрывается."},
    {234, "More data is available.", "Имеются дополнительные данные."},
    {259, "No more data is available.", "Больше данных нет."},
    {266, "The copy functions cannot be used.", "Функции копирования использовать нельзя."},
    {267, "The directory name is invalid.", "Неверное имя папки."},
    {288, "Attempt to release mutex not owned by caller.", "Попытка освободить мьютекс, не принадлежащий вызывающему."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed.",
     "Запрос ReadProcessMemory или WriteProcessMemory выполнен лишь частично."},
    {317, "The system cannot find message text for the message number in the message file.",
     "Системе не удаётся найти текст сообщения для номера сообщения в файле сообщений."},
    {487, "Attempt to access invalid address.", "Попытка обращения по недопустимому адресу."},
    {534, "Arithmetic result exceeded 32 bits.", "Результат арифметической операции превысил 32 разряда."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.",
     "Операция ввода-вывода прервана из-за завершения потока или по запросу приложения."},
    {998, "Invalid access to memory location.", "Недопустимое обращение к ячейке памяти."},
    {1004, "Invalid flags.", "Неверные флаги."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid.",
     "Том, на котором находится файл, был изменён извне, и открытый файл больше недействителен."},
    {1011, "The configuration registry key could not be opened.", "Не удаётся открыть раздел реестра конфигурации."},
    {1012, "The configuration registry key could not be read.", "Не удаётся прочитать раздел реестра конфигурации."},
    {1013, "The configuration registry key could not be written.", "Не удаётся записать раздел реестра конфигурации."},
    {1060, "The specified service does not exist as an installed service.", "Указанная служба не установлена."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.",
     "Для символа Юникода нет соответствия в целевой многобайтовой кодовой странице."},
    {1114, "A dynamic link library (DLL) initialization routine failed.",
     "Ошибка процедуры инициализации библиотеки динамической компоновки (DLL)."},
    {1117, "The request could not be performed because of an I/O device error.",
     "Запрос не может быть выполнен из-за ошибки ввода-вывода устройства."},
    {1131, "A potential deadlock condition has been detected.", "Обнаружена возможная взаимоблокировка."},
    {1142, "An attempt was made to create more links on a file than the file system supports.",
     "Попытка создать для файла больше ссылок, чем допускает файловая система."},
    {1168, "Element not found.", "Элемент не найден."},
    {1223, "The operation was canceled by the user.", "Операция отменена пользователем."},
    {1225, "The remote computer refused the network connection.", "Удалённый компьютер отклонил сетевое подключение."},
    {1295, "The requested operation could not be completed due to a file system limitation.",
     "Запрошенная операция не может быть выполнена из-за ограничения файловой системы."},
    {1315, "The name provided is not a properly formed account name.",
     "Указанное имя не является правильно сформированным именем учётной записи."},
    {1326, "The user name or password is incorrect.", "Неверное имя пользователя или пароль."},
    {1327, "Account restrictions are preventing this user from signing in.",
     "Ограничения учётной записи не позволяют этому пользователю войти в систему."},
    {1328, "Your account has time restrictions that keep you from signing in right now.",
     "Ограничения по времени для вашей учётной записи не позволяют войти в систему сейчас."},
    {1330, "The password for this account has expired.", "Срок действия пароля этой учётной записи истёк."},
    {1359, "An internal error occurred.", "Внутренняя ошибка."},
    {1361, "The security descriptor structure is invalid.", "Неверная структура дескриптора безопасности."},
    {1392, "The file or directory is corrupted and unreadable.", "Файл или папка повреждены, чтение невозможно."},
    {1393, "The disk structure is corrupted and unreadable.", "Структура диска повреждена, чтение невозможно."},
    {1450, "Insufficient system resources exist to complete the requested service.",
     "Недостаточно системных ресурсов для завершения запрошенной операции."},
    {1460, "This operation returned because the timeout period expired.",
     "Операция завершена из-за истечения времени ожидания."},
    {1627, "Function failed during execution.", "Ошибка при выполнении функции."},
    {1629, "Data supplied is of wrong type.", "Переданы данные неверного типа."},
    {1784, "The supplied user buffer is not valid for the requested operation.",
     "Переданный пользовательский буфер не подходит для запрошенной операции."},
    {1785, "The disk media is not recognized. It may not be formatted.",
     "Носитель диска не распознан. Возможно, он не отформатирован."},
    {1812, "The specified image file did not contain a resource section.",
     "Указанный файл образа не содержит раздела ресурсов."},
    {1813, "The specified resource type cannot be found in the image file.",
     "Указанный тип ресурса не найден в файле образа."},
    {1814, "The specified resource name cannot be found in the image file.",
     "Указанное имя ресурса не найдено в файле образа."},
    {1815, "The specified resource language ID cannot be found in the image file.",
     "Указанный идентификатор языка ресурса не найден в файле образа."},
    {1901, "The specified time is invalid.", "Указано недопустимое время."},
    {1920, "The file cannot be accessed by the system.", "Система не может получить доступ к файлу."},
    {1921, "The name of the file cannot be resolved by the system.", "Система не может разрешить имя файла."},
    {4390, "The file or directory is not a reparse point.", "Файл или папка не является точкой повторного анализа."},
    // HRESULTs of facility 0 (those of the Win32 facility take the Win32 text).
    {0x8000FFFFu, "Catastrophic failure", "Катастрофический сбой"},
    {0x80004001u, "Not implemented", "Не реализовано"},
    {0x80004002u, "No such interface supported", "Интерфейс не поддерживается"},
    {0x80004003u, "Invalid pointer", "Недопустимый указатель"},
    {0x80004004u, "Operation aborted", "Операция прервана"},
    {0x80004005u, "Unspecified error", "Неопознанная ошибка"},
};

// Message tables registered at run time through AddMessageTable, each held as a pointer and an
// entry count. Only the pointer is stored, so a registered table's entries must stay valid for as
// long as lookups can run. The mutex guards the vector for AddMessageTable, FindText and
// KnownMessageCodes.
struct MessageTables {
    std::mutex mutex;
    std::vector<std::pair<const platform_win32::MessageTableEntry*, size_t>> tables;
};
// A function-local static is built on first use. AddMessageTable can therefore be called from
// another file's static initializer without depending on the order in which files are initialized.
MessageTables& ExtraTables() {
    static MessageTables tables;
    return tables;
}

// Searches the built-in kMessages first, then the registered tables in registration order, and
// returns the first match. A built-in code therefore hides the same code in a registered table,
// and an earlier table hides a later one. The lock covers only the registered part. The returned
// pointer points into table memory, and nullptr means no table has the code.
const char* FindText(DWORD code, bool russian) {
    for (const auto& m : kMessages)
        if (m.code == code) return russian ? m.russian : m.text;
    MessageTables& extra = ExtraTables();
    std::lock_guard<std::mutex> lock(extra.mutex);
    for (const auto& t : extra.tables)
        for (size_t i = 0; i < t.second; ++i)
            if (t.first[i].code == code) return russian ? t.first[i].russian : t.first[i].text;
    return nullptr;
}

// The system text of a code in English or Russian, or false when there is none.
bool SystemText(DWORD code, bool russian, std::string& out) {
    // Tries the code as given first. Only if that fails does it treat 0x8007xxxx as an HRESULT of
    // the Win32 facility and look up its low 16 bits. For example, 0x80070005 falls back to 5,
    // "Access is denied.". A table entry for the full HRESULT would win over this.
    const char* text = FindText(code, russian);
    if (!text && (code & 0xFFFF0000u) == 0x80070000u) text = FindText(code & 0xFFFFu, russian);
    // A found text gets a trailing CRLF so that it ends like a system message. The
    // FORMAT_MESSAGE_MAX_WIDTH_MASK pass in ExpandInserts later drops that line end.
    if (text) {
        out = text;
        out += "\r\n";
        return true;
    }
    // Fallback for a code with no text: unwrap a Win32-facility HRESULT the same way, then use the
    // strerror text of the first errno row mapped to that code. The errnoValue != 0 test skips the
    // ERROR_SUCCESS row.
    DWORD win32 = (code & 0xFFFF0000u) == 0x80070000u ? (code & 0xFFFFu) : code;
    for (const auto& m : kErrnoMap) {
        if (m.code == win32 && m.errnoValue != 0) {
            char buf[256];
            // The returned pointer may point into buf or to a string owned by the C library. It is
            // copied into out before buf goes out of scope. A period and CRLF are appended so the
            // text ends like the table texts.
            const char* s = strerror_r(m.errnoValue, buf, sizeof buf);
            out = s;
            out += ".\r\n";
            return true;
        }
    }
    // FormatCore turns this false into ERROR_MR_MID_NOT_FOUND.
    return false;
}

// Matches "ru" alone or followed by a territory, codeset or modifier separator, such as "ru",
// "ru_RU" or "ru.UTF-8", but not "rus". The && chain stops at the terminator: for "r", name[1] is
// '\0' and name[2] is never read.
bool IsRussianName(const char* name) {
    return name[0] == 'r' && name[1] == 'u' && (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

// Same test as IsRussianName, for "en".
bool IsEnglishName(const char* name) {
    return name[0] == 'e' && name[1] == 'n' && (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

// The user's language as gettext finds it: the locale of messages from LC_ALL, LC_MESSAGES or
// LANG (the first one set); in the C locale English whatever LANGUAGE says; otherwise the first
// entry of LANGUAGE that has a table, or, without LANGUAGE, the locale's own language.
bool UserLanguageIsRussian() {
    // An empty variable counts as unset. With LC_ALL="" and LANG=ru_RU.UTF-8, the locale is taken
    // from LANG.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    // No locale at all, "C", any "C." form such as C.UTF-8, and "POSIX" all give English. This is
    // decided before LANGUAGE is read, so LANGUAGE=ru with LANG=C still yields English.
    if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strncmp(locale, "C.", 2) == 0 ||
        std::strcmp(locale, "POSIX") == 0)
        return false;
    // LANGUAGE is a colon-separated list scanned in order. The first entry that is ru or en
    // decides, and entries of other languages are skipped because no table exists for them. For
    // example, "de:ru:en" yields Russian.
    const char* list = std::getenv("LANGUAGE");
    if (list != nullptr && *list != '\0') {
        std::string entries(list);
        size_t pos = 0;
        // The <= lets the loop examine an empty entry after a trailing colon. After the last
        // entry, pos becomes size + 1 and the loop ends. For "fr", the colon search gives 2, the
        // entry is "fr", and pos becomes 3.
        while (pos <= entries.size()) {
            size_t colon = entries.find(':', pos);
            if (colon == std::string::npos) colon = entries.size();
            const std::string entry = entries.substr(pos, colon - pos);
            if (IsRussianName(entry.c_str())) return true;
            if (IsEnglishName(entry.c_str())) return false;
            pos = colon + 1;
        }
        // A non-empty LANGUAGE with neither ru nor en gives English. The locale is not consulted
        // in that case.
        return false;
    }
    // Without LANGUAGE, the locale name itself decides: "ru_RU.UTF-8" gives Russian and anything
    // else gives English.
    return IsRussianName(locale);
}

// The table a language id picks: 0 and the neutral ids the user's language, LANG_RUSSIAN and
// LANG_ENGLISH their own. False with ERROR_RESOURCE_LANG_NOT_FOUND for a language without a table.
bool LanguageOf(DWORD languageId, bool& russian) {
    // PRIMARYLANGID keeps the low 10 bits, so the sublanguage plays no part: English (UK) picks
    // the English table. A languageId of 0 falls under LANG_NEUTRAL.
    switch (PRIMARYLANGID(languageId)) {
    case LANG_NEUTRAL: russian = UserLanguageIsRussian(); return true;
    case LANG_RUSSIAN: russian = true; return true;
    case LANG_ENGLISH: russian = false; return true;
    // Fails before any text is looked up, so FormatCore returns false with this error and writes
    // nothing to out.
    default: SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND); return false;
    }
}

// One argument of an insert: pointer-sized value from the va_list or the array.
struct ArgSource {
    // Set when the caller passed a va_list. Otherwise array is set, for
    // FORMAT_MESSAGE_ARGUMENT_ARRAY. With neither set, every Get fails.
    va_list* list = nullptr;
    const uintptr_t* array = nullptr;
    // va_arg can only move forward. Caching lets inserts refer to arguments out of order or more
    // than once.
    std::vector<uintptr_t> fetched;  // values read so far from the va_list, in order

    // Asking for %3 before %1 reads arguments 1 to 3 from the list in order and caches them; a
    // later %1 then comes from the cache. Each argument is read as one pointer-sized value.
    // ExpandInserts never asks for index 0, because insert numbers start at 1.
    bool Get(unsigned index, uintptr_t& value) {  // index from 1
        if (array) {
            value = array[index - 1];
            return true;
        }
        if (!list) return false;
        while (fetched.size() < index) fetched.push_back(va_arg(*list, uintptr_t));
        value = fetched[index - 1];
        return true;
    }
};

// Formats one insert value with a printf conversion (default "s").
bool FormatInsert(const std::string& conv, uintptr_t value, bool wideStrings, std::string& out) {
    // An insert without a !...! spec is formatted as a string.
    std::string spec = conv.empty() ? "s" : conv;
    char last = spec.back();
    std::string fmt = "%" + spec;
    if (last == 's' || last == 'S') {
        // 'S' flips the calling form's default: in the W form %s is wide and %S narrow, and in the
        // A form the reverse. An 'l' forces wide and an 'h' forces narrow. 'h' is checked last, so
        // it wins when both appear. For example, "ls" in the A form reads a wchar_t*.
        bool wide = (last == 'S') != wideStrings;
        if (spec.find('l') != std::string::npos) wide = true;
        if (spec.find('h') != std::string::npos) wide = false;
        // Drops the length letters so that only flags, width and precision reach the final
        // "%...s". That final conversion formats an already converted 8-bit string.
        std::string flagsWidth;
        for (char c : spec.substr(0, spec.size() - 1))
            if (c != 'l' && c != 'h' && c != 'w') flagsWidth += c;
        std::string s;
        // A null pointer prints as "(null)" and is never dereferenced.
        if (value == 0) {
            s = "(null)";
        } else if (wide) {
            // Wide arguments go to UTF-8, and then to the ANSI page for the A form, so the insert
            // matches the encoding of the rest of out.
            s = platform_win32::WideToUtf8(reinterpret_cast<const wchar_t*>(value));
            if (!wideStrings) s = platform_win32::Utf8ToAnsi(s);
        } else {
            // In the W form a narrow argument is taken as ANSI and turned into UTF-8, because
            // FormatMessageW later converts all of out from UTF-8.
            s = reinterpret_cast<const char*>(value);
            if (wideStrings) s = platform_win32::AnsiToUtf8(s);
        }
        std::string f = "%" + flagsWidth + "s";
        // Two passes: the first snprintf measures, the second fills an exact buffer. Width counts
        // bytes, so "%5s" of a two-letter Cyrillic word (4 UTF-8 bytes) adds one space.
        int n = snprintf(nullptr, 0, f.c_str(), s.c_str());
        if (n < 0) return false;
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        snprintf(buf.data(), buf.size(), f.c_str(), s.c_str());
        out += buf.data();
        return true;
    }
    // A character insert takes the low bits of the value as a wchar_t or char, following the same
    // S/C flip as strings. Flags and width play no part here.
    if (last == 'c' || last == 'C') {
        wchar_t wc[2] = {static_cast<wchar_t>(value), 0};
        std::string s = (last == 'C') != wideStrings
                            ? platform_win32::WideToUtf8(wc)
                            : std::string(1, static_cast<char>(value));
        out += s;
        return true;
    }
    // Integer conversions; I64 and ll take 64 bits, everything else 32 bits as on Windows.
    bool is64 = false;
    std::string clean;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec.compare(i, 3, "I64") == 0) {
            is64 = true;
            i += 2;
            continue;
        }
        if (spec.compare(i, 3, "I32") == 0) {
            i += 2;
            continue;
        }
        if (spec[i] == 'l' || spec[i] == 'h' || spec[i] == 'w' || spec[i] == 'I') {
            if (spec[i] == 'l' && i + 1 < spec.size() && spec[i + 1] == 'l') {
                is64 = true;
                ++i;
            }
            continue;
        }
        clean += spec[i];
    }
    // Only d, i, o, u, x, X and p are accepted. Any other conversion, such as "f", fails, and
    // ExpandInserts reports ERROR_INVALID_PARAMETER.
    if (std::strchr("diouxXp", last) == nullptr) return false;
    char buf[128];
    // %p always prints the full value as 16 uppercase hex digits, whatever flags the spec had.
    if (last == 'p') {
        snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
    } else {
        // The last character of clean is the conversion letter. It is re-emitted after "ll" so
        // that snprintf always receives a long long.
        std::string f = "%" + clean.substr(0, clean.size() - 1) + "ll" + last;
        long long v;
        // For 32-bit d or i, the low 32 bits are read as signed, so 0xFFFFFFFF prints -1. For
        // 32-bit unsigned conversions they are zero-extended, so 0x1FFFFFFFF with %x prints
        // ffffffff.
        if (is64)
            v = static_cast<long long>(value);
        else if (last == 'd' || last == 'i')
            v = static_cast<int32_t>(static_cast<uint32_t>(value));
        else
            v = static_cast<long long>(static_cast<uint32_t>(value));
        snprintf(buf, sizeof buf, f.c_str(), v);
    }
    out += buf;
    return true;
}

// Expands inserts and escapes of a message text (8-bit; wideStrings: %s takes wchar_t*).
bool ExpandInserts(const std::string& text, DWORD flags, ArgSource& args, bool wideStrings,
                   std::string& out) {
    // Only the full mask value acts, joining lines below. Any other width leaves line ends as they
    // are.
    const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
    // With IGNORE_INSERTS the text is kept verbatim, so "%1" and "%n" stay literal. The width pass
    // below still applies.
    if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
        out = text;
    } else {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c != '%') {
                out += c;
                continue;
            }
            // A lone % at the very end of the text is dropped.
            if (i + 1 >= text.size()) break;
            char n = text[++i];
            // Insert numbers take at most two digits, 1 to 99. "%123" is insert 12 followed by a
            // literal "3".
            if (n >= '1' && n <= '9') {
                unsigned index = static_cast<unsigned>(n - '0');
                if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
                    index = index * 10 + static_cast<unsigned>(text[++i] - '0');
                }
                std::string conv;
                // A !conv! spec must be closed by a second '!'; otherwise the whole call fails. i
                // moves to that closing '!', so scanning resumes after it.
                if (i + 1 < text.size() && text[i + 1] == '!') {
                    size_t end = text.find('!', i + 2);
                    if (end == std::string::npos) {
                        SetLastError(ERROR_INVALID_PARAMETER);
                        return false;
                    }
                    conv = text.substr(i + 2, end - i - 2);
                    i = end;
                }
                uintptr_t value;
                // Fails when no argument source was given, for example a null va_list pointer.
                if (!args.Get(index, value)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
                if (!FormatInsert(conv, value, wideStrings, out)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
            } else if (n == '0') {
                // Everything after %0 is discarded, and no line end is added.
                break;  // end of text, no line end
            } else if (n == 'n') {
                // %n writes CRLF, the same line end the table texts carry.
                out += "\r\n";
            } else if (n == 'r') {
                out += '\r';
            } else if (n == 't') {
                out += '\t';
            } else if (n == 'b') {
                // %b writes a single space here.
                out += ' ';
            } else {
                // Any other character after % is written as is.
                out += n;  // %%, %space, %., %!
            }
        }
    }
    // Example: "A\r\nB\r\n" becomes "A B". A lone '\n' is treated like CRLF, but a lone '\r', such
    // as one produced by %r, is kept.
    if (width == FORMAT_MESSAGE_MAX_WIDTH_MASK) {
        // Line ends of the text itself become spaces; a trailing one is dropped.
        std::string t;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') {
                ++i;
                if (i + 1 < out.size()) t += ' ';
            } else if (out[i] == '\n') {
                if (i + 1 < out.size()) t += ' ';
            } else {
                t += out[i];
            }
        }
        out = t;
    }
    return true;
}

// The common part of FormatMessageA/W: the result as 8-bit text (ANSI page for A, UTF-8 for W).
bool FormatCore(DWORD flags, LPCVOID source, DWORD id, DWORD languageId, va_list* args, bool wide, std::string& out) {
    // FROM_STRING is tested first, so it wins when FROM_SYSTEM is also set. A null source fails
    // before anything is read.
    std::string text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The W form receives a wchar_t string and works in UTF-8 internally. The A form uses the
        // caller's bytes as they are.
        text = wide ? platform_win32::WideToUtf8(static_cast<const wchar_t*>(source))
                    : std::string(static_cast<const char*>(source));
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        bool russian = false;
        // A language without a table has already set ERROR_RESOURCE_LANG_NOT_FOUND inside
        // LanguageOf.
        if (!LanguageOf(languageId, russian)) return false;
        if (!SystemText(id, russian, text)) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return false;
        }
        // The tables are UTF-8; the A form answers in the ANSI code page.
        if (!wide) text = platform_win32::Utf8ToAnsi(text);
    } else {
        // Only FROM_HMODULE (or nothing): no message tables on Linux.
        SetLastError((flags & FORMAT_MESSAGE_FROM_HMODULE) ? ERROR_MR_MID_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return false;
    }
    ArgSource src;
    // With ARGUMENT_ARRAY, the Arguments pointer is reinterpreted as an array of pointer-sized
    // values. Otherwise it is taken as a pointer to a va_list.
    if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
        src.array = reinterpret_cast<const uintptr_t*>(args);
    else
        src.list = args;
    return ExpandInserts(text, flags, src, wide, out);
}

}  // namespace

extern "C" {

DWORD GetLastError(void) { return t_lastError; }

// A failure's code also drops the errors OpenSSL queued on this thread: whichever part of the
// layer failed, and however it set its code, a later check of the queue (libcurl's, a caller's)
// never finds the error of an earlier, unrelated call.
void SetLastError(DWORD code) {
    // SetLastError(ERROR_SUCCESS) only resets the code and leaves the OpenSSL queue as it is.
    if (code != ERROR_SUCCESS) ERR_clear_error();
    t_lastError = code;
}

// Rows are scanned in order, so 0 gives ERROR_SUCCESS and the first row of a shared errno decides.
// Any errno in no row gives ERROR_GEN_FAILURE.
DWORD PlatformWin32ErrorFromErrno(int errnoValue) {
    for (const auto& m : kErrnoMap)
        if (m.errnoValue == errnoValue) return m.code;
    // These are tested after the table. Where the C library defines them equal to EAGAIN or
    // ENOTSUP, the table row matches first and the result is the same.
    if (errnoValue == EWOULDBLOCK) return ERROR_LOCK_VIOLATION;
    if (errnoValue == EOPNOTSUPP) return ERROR_NOT_SUPPORTED;
    return ERROR_GEN_FAILURE;
}

// Returns the code as well, so a caller can set it and return it in one step.
DWORD PlatformSetLastErrorFromErrno(int errnoValue) {
    DWORD code = PlatformWin32ErrorFromErrno(errnoValue);
    SetLastError(code);
    return code;
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    // Checked before any work. In ALLOCATE_BUFFER mode lpBuffer is the address of a char* that
    // receives the block, so it must not be null either.
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    if (!FormatCore(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, false, out)) return 0;
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // In allocate mode nSize is a minimum size. Example: a 19-character result with nSize 0
        // gets a 20-byte zeroed block.
        size_t size = out.size() + 1 > nSize ? out.size() + 1 : nSize;
        char* p = static_cast<char*>(LocalAlloc(LPTR, size));
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // The caller releases the block with LocalFree. The returned count excludes the
        // terminator.
        std::memcpy(p, out.c_str(), out.size() + 1);
        *reinterpret_cast<char**>(lpBuffer) = p;
        return static_cast<DWORD>(out.size());
    }
    // nSize must include room for the terminator: a 19-character result needs nSize of at least
    // 20. On failure nothing is written to lpBuffer.
    if (out.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, out.c_str(), out.size() + 1);
    return static_cast<DWORD>(out.size());
}

DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments) {
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string out;
    if (!FormatCore(dwFlags, lpSource, dwMessageId, dwLanguageId, Arguments, true, out)) return 0;
    // Sizes from here on count wchar_t units, not UTF-8 bytes. A Russian text of n letters takes
    // 2n bytes in out but n units here.
    std::wstring w = platform_win32::Utf8ToWide(out);
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // count is in characters, and the byte size passed to LocalAlloc is count times
        // sizeof(wchar_t). nSize is a minimum, as in FormatMessageA.
        size_t count = w.size() + 1 > nSize ? w.size() + 1 : nSize;
        wchar_t* p = static_cast<wchar_t*>(LocalAlloc(LPTR, count * sizeof(wchar_t)));
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
        *reinterpret_cast<wchar_t**>(lpBuffer) = p;
        return static_cast<DWORD>(w.size());
    }
    // Same rule as FormatMessageA, in characters: nSize must cover the text plus its terminator.
    if (w.size() + 1 > nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(w.size());
}

// A zero-byte request allocates one byte, so a successful call never returns null. Only
// LMEM_ZEROINIT is looked at. LPTR includes it, so FormatMessage blocks start zeroed.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(uBytes ? uBytes : 1, 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Releases with free, so it must be given only blocks from LocalAlloc, or null. Returning nullptr
// is the Win32 sign of success.
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

}  // extern "C"

// Converts an errno to its Win32 code, then asks FormatMessageW for that code's system text.
// Language 0 picks the user's language, and the max-width flag joins the text onto one line. Any
// failure gives an empty string.
std::wstring PlatformErrnoText(int errnoValue) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                        nullptr, PlatformWin32ErrorFromErrno(errnoValue), 0,
                                        reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    // LocalFree of a still-null buffer, left that way after a failed call, is harmless because
    // free accepts null.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
}

namespace platform_win32 {

// Lists built-in codes first, then each registered table's codes in registration order. A code
// repeated by a registered table appears twice. Codes that get a text only through the strerror
// fallback are not listed.
std::vector<DWORD> KnownMessageCodes() {
    std::vector<DWORD> codes;
    for (const auto& m : kMessages) codes.push_back(m.code);
    MessageTables& extra = ExtraTables();
    std::lock_guard<std::mutex> lock(extra.mutex);
    for (const auto& t : extra.tables)
        for (size_t i = 0; i < t.second; ++i) codes.push_back(t.first[i].code);
    return codes;
}

// Stores the pointer, not a copy, after all earlier tables, so built-in texts and earlier tables
// win for the same code. A count of 0 adds an entry that contributes nothing.
void AddMessageTable(const MessageTableEntry* table, size_t count) {
    MessageTables& extra = ExtraTables();
    std::lock_guard<std::mutex> lock(extra.mutex);
    extra.tables.emplace_back(table, count);
}

// The base code comes from the errno table. For ENOENT, if stat of ParentOf(path) fails or finds
// something other than a directory, the code becomes ERROR_PATH_NOT_FOUND. An ENOENT for a name
// whose parent is an existing directory keeps ERROR_FILE_NOT_FOUND.
DWORD SetLastErrorForPath(int err, const std::string& path) {
    DWORD code = PlatformWin32ErrorFromErrno(err);
    if (err == ENOENT) {
        std::string parent = ParentOf(path);
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = ERROR_PATH_NOT_FOUND;
    }
    SetLastError(code);
    return code;
}

}  // namespace platform_win32
