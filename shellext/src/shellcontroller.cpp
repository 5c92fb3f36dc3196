#include "shellcontroller.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "commandrule.h"
#include "internal.h"
#include "ostrel/shellcontract.h"
#include "tarnic/filetype.h"
#include "win32/codepage.h"
#include "win32/errors.h"
#include "win32/fileapi.h"
#include "win32/resources.h"

namespace ostrel::shellext {

namespace {

using contract::kCommandCount;

std::atomic<long> g_objects{0};

// A position of the popup: a command by its offset (its switch and verb in the contract's
// table), or a separator.
struct MenuEntry {
    UINT stringId;  // 0 for a separator
    UINT offset;
};

// The popup by position.
const MenuEntry kMenu[] = {
    {108, 0}, {109, 1}, {110, 2}, {0, 0}, {111, 3}, {112, 4}, {113, 5}, {0, 0}, {117, 6}, {0, 0}, {114, 7},
};

// A name as the user reads it in a message, by the contract's rule that the program's messages
// follow too: a byte that is no text of the code page (the host keeps such bytes apart as lone
// surrogates, U+DC80 to U+DCFF) as "\xFF", a character that cannot be shown as "\u202E", a
// backslash as "\\".
std::wstring Shown(const std::wstring& path) {
    std::wstring out;
    for (const wchar_t c : path) {
        if (c >= 0xDC80 && c <= 0xDCFF)
            contract::AppendShownByte(out, static_cast<unsigned char>(c - 0xDC00));
        else
            contract::AppendShownCharacter(out, static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace

namespace detail {

// A path in the code page's bytes as the user reads it: each character of the code page by
// Shown's rule, each byte that is no part of one as "\xFF".
std::wstring ShownBytes(const std::string& path) {
    std::wstring out;
    const int length = static_cast<int>(path.size());
    for (int at = 0; at < length;) {
        // The shortest run from here that is a whole character of the code page, if any.
        int n = 1, wide = 0;
        for (; n <= 4 && at + n <= length; ++n) {
            wide = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, path.data() + at, n, nullptr, 0);
            if (wide > 0) break;
        }
        if (wide <= 0) {
            contract::AppendShownByte(out, static_cast<unsigned char>(path[static_cast<size_t>(at)]));
            ++at;
            continue;
        }
        std::wstring text(static_cast<size_t>(wide), L'\0');
        MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, path.data() + at, n, &text[0], wide);
        out += Shown(text);
        at += n;
    }
    return out;
}

// The module's boxes carry the product's name in their title.
void ShowMessage(const std::wstring& text) {
    MessageBoxW(nullptr, text.c_str(), ModuleString(107).c_str(), MB_ICONERROR);
}

// The module's text with its "%s" slots filled in order.
std::wstring Filled(UINT stringId, std::initializer_list<std::wstring> values) {
    std::wstring text = ModuleString(stringId);
    size_t from = 0;
    for (const std::wstring& value : values) {
        const size_t slot = text.find(L"%s", from);
        if (slot == std::wstring::npos) break;
        text.replace(slot, 2, value);
        from = slot + value.size();
    }
    return text;
}

namespace {

// The program's Russian texts of the work folder's reasons (its catalogue's context
// "WorkFolder"), by their English source texts; made at build time by CatalogueTexts.cmake.
struct CatalogueText {
    const char* source;
    const wchar_t* translation;
};
const CatalogueText kWorkFolderTexts[] = {
#include "workfoldertexts.inc"
};
// ... and of why no window can be shown (the context "Display").
const CatalogueText kDisplayTexts[] = {
#include "displaytexts.inc"
};

// The program's Russian text of an English source text of a table; the English text (ASCII)
// where the catalogue has none.
template <size_t N>
std::wstring Translated(const CatalogueText (&table)[N], const char* source) {
    for (const CatalogueText& known : table)
        if (std::strcmp(known.source, source) == 0) return known.translation;
    return std::wstring(source, source + std::strlen(source));
}

// The text with its slots "%1" and "%2" filled in one pass: a value that holds either stays as
// it is.
std::wstring WithSlots(const std::wstring& text, const std::wstring& first, const std::wstring& second) {
    std::wstring filled;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == L'%' && at + 1 < text.size() && (text[at + 1] == L'1' || text[at + 1] == L'2')) {
            filled += text[at + 1] == L'1' ? first : second;
            ++at;
        } else {
            filled += text[at];
        }
    }
    return filled;
}

}  // namespace

std::wstring WorkFolderReasonText(const contract::WorkFolderState& state) {
    const contract::WorkFolderReason reason = contract::ReasonOf(state);
    return WithSlots(Translated(kWorkFolderTexts, reason.text), ShownBytes(state.folder),
                     reason.systemError ? PlatformErrnoText(state.error) : ShownBytes(reason.name));
}

std::wstring DisplayProblemText(const contract::DisplayState& state) {
    std::wstring reasons;
    for (const contract::DisplayReason& reason : contract::ReasonsOf(state))
        reasons += (reasons.empty() ? L"" : L" ") + WithSlots(Translated(kDisplayTexts, reason.text),
                                                              ShownBytes(reason.name),
                                                              std::to_wstring(contract::kDisplayAnswerSeconds));
    return ModuleString(180) + L"\n\n" + reasons + L"\n\n" +
           Translated(kDisplayTexts, contract::DisplayAdviceOf(state));
}

}  // namespace detail

namespace {

using detail::Filled;
using detail::ShowMessage;
using detail::ShownBytes;

// The name of the thread's code page, as the program names the locale's character set.
std::wstring CodePageName() {
    const UINT page = GetACP();
    return page == CP_UTF8 ? L"UTF-8" : L"CP" + std::to_wstring(page);
}

void ShowError(UINT stringId, const std::string& path) {
    ShowMessage(ModuleString(stringId) + L" " + ShownBytes(path));
}

// A work folder that cannot be used: the box names it, then what stands in the way and why, in
// the program's words for the same state (contract::ReasonOf, translated as the program's
// catalogue translates it).
void ShowWorkFolderProblem(const std::string& path, const contract::WorkFolderState& state) {
    if (state.problem == contract::WorkFolderProblem::None) return;
    ShowMessage(ModuleString(124) + (path.empty() ? std::wstring() : L" " + ShownBytes(path)) + L"\n\n" +
                detail::WorkFolderReasonText(state));
}

// The text in UTF-8, as the platform layer writes a box's text to the error output.
std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

// A refusal names at most this many files, and how many more there are.
constexpr size_t kRefusalsShown = 10;

}  // namespace

namespace detail {

bool NarrowPath(const std::wstring& path, std::string* out) {
    out->clear();
    if (path.empty()) return true;
    const UINT page = GetACP();
    const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : 0;
    BOOL usedDefault = FALSE;
    BOOL* used = page == CP_UTF8 ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(CP_THREAD_ACP, flags, path.data(), static_cast<int>(path.size()),
                                nullptr, 0, nullptr, used);
    if (n <= 0) return false;
    std::string text(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, flags, path.data(), static_cast<int>(path.size()),
                            &text[0], n, nullptr, used) != n || usedDefault)
        return false;
    // The way back must give the same path (no best-fit substitutions).
    int m = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (m <= 0) return false;
    std::wstring back(static_cast<size_t>(m), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, text.data(), n, &back[0], m);
    if (back != path) return false;
    *out = std::move(text);
    return true;
}

}  // namespace detail

namespace {

// The module's string table, registered with the platform layer while the module is loaded.
const PLATFORM_STRING_RESOURCE kStrings[] = {
    {106, L"OstrelShellExt"},
    {107, L"Orvix Ostrel"},
    {108, L"Подписать..."},
    {109, L"Зашифровать..."},
    {110, L"Подписать и зашифровать..."},
    {111, L"Проверить подпись..."},
    {112, L"Извлечь и проверить подпись..."},
    {113, L"Расшифровать..."},
    {114, L"Настройки..."},
    {115, L"Зашифрованный файл"},
    {116, L"Файл подписи"},
    {117, L"Надежно удалить..."},
    {118, L"Ошибка открытия файла для записи:"},
    {119, L"Ошибка запуска файла:"},
    {120, L"Ошибка"},
    {122, L"Файл отсоединённой подписи"},
    {123, L"Команда «%s» не подходит для выбранных файлов:"},
    {124, L"Рабочая папка недоступна:"},
    {125, L"в имени есть перевод строки, такое имя нельзя передать программе. Переименуйте файл"},
    {126,
     L"в имени есть знаки вне кодировки системы, такое имя нельзя передать программе без изменений. Переименуйте "
     L"файл"},
    {127, L"путь длиннее, чем допускает система"},
    {128, L"файл не найден"},
    {129, L"это папка, а не файл"},
    {130, L"файл пуст"},
    {131, L"файл не зашифрован"},
    {132, L"это отсоединённая подпись, подписанных данных в ней нет"},
    {133, L"ZIP-архив без окончания «.zip» в имени: программа узнаёт архивы по имени"},
    {134, L"это не зашифрованный файл, не подпись с данными и не ZIP-архив"},
    {135, L"Других файлов, к которым команда не подходит:"},
    {144, L"Ни один из выбранных файлов не обработан."},
    // A name that the file manager could not decode, handed over with U+FFFD for its lost bytes;
    // a name that reads like such a name beside it.
    {145,
     L"файловый менеджер потерял байты имени, недопустимые в кодировке системы (%s), и заменил их знаками "
     L"«\uFFFD»; файла с таким именем нет. Переименуйте файл"},
    {146,
     L"настоящее имя — %s, недопустимое в кодировке системы (%s): файловый менеджер заменил его байты знаками "
     L"«\uFFFD». Переименуйте его"},
    {147,
     L"имя читается так же, как имя %s рядом с ним, недопустимое в кодировке системы (%s): какой из файлов "
     L"имелся в виду, не определить. Переименуйте файл с недопустимым именем"},
    // Registration's record that is not read: the record, then what stands in the way and why.
    {148, L"Запись о регистрации расширения не прочитана, ничего не изменено:"},
    {149, L"это ссылка"},
    {150, L"это не обычный файл"},
    {151, L"это не папка"},
    {152, L"принадлежит другому пользователю (%s)"},
    {153, L"файл больше 1 МиБ, это не запись о регистрации"},
    {154, L"это не обычный файл (канал, устройство или файл /proc и /sys)"},
    // Registration into a folder that another user could change: what was refused, then the
    // folder in the way and why, with what to do (the variable that names the folder it is on
    // the way to). The work folder's check tells the same states in the program's words.
    {155, L"Расширение не зарегистрировано, ничего не изменено:"},
    {156, L"Регистрация расширения не снята, ничего не изменено:"},
    {157,
     L"«%s» принадлежит другому пользователю: он может подменить файлы, которые записывает регистрация, и так "
     L"выполнять свой код от вашего имени. Укажите в %s свою папку."},
    {158,
     L"В папку «%s» могут писать участники группы «%s», а не только вы: они могут подменить файлы, которые "
     L"записывает регистрация, и так выполнять свой код от вашего имени. Отнимите у них право записи (chmod g-w) "
     L"или укажите в %s свою папку."},
    {159,
     L"В папку «%s» может писать любой пользователь, а бита sticky (как у /tmp) у нее нет: любой может подменить "
     L"файлы, которые записывает регистрация, и так выполнять свой код от вашего имени. Отнимите у других право "
     L"записи (chmod o-w) или укажите в %s свою папку."},
    {160,
     L"Список доступа папки «%s» разрешает писать в нее пользователю «%s»: он может подменить файлы, которые "
     L"записывает регистрация, и так выполнять свой код от вашего имени. Уберите его из списка (setfacl -x u:%s) "
     L"или укажите в %s свою папку."},
    {161,
     L"Папки, в которые пишет регистрация, нельзя проверить без /proc, а она здесь не смонтирована или недоступна "
     L"для чтения. Смонтируйте ее (mount -t proc proc /proc) и повторите попытку."},
    // Registration or unregistration that failed: what was refused, then what failed, where and
    // why (164 to 169), then what became of what it had changed (170, 171; 179 where
    // unregistration could not finish).
    {162, L"Расширение не зарегистрировано."},
    {163, L"Регистрация расширения не снята."},
    {164, L"Не удалось создать папку «%s»: %s"},
    {165, L"Не удалось записать файл «%s»: %s"},
    {166, L"Не удалось прочитать файл «%s»: %s"},
    {167, L"Не удалось удалить файл «%s»: %s"},
    {168, L"Программа %s завершилась с ошибкой (код %s)."},
    {169, L"Не удалось запустить программу %s: %s"},
    {170, L"Все изменения, сделанные до ошибки, отменены."},
    {171, L"Не все изменения удалось отменить: «%s» не возвращен как был: %s"},
    // A folder whose every file a file manager or a database of the desktop takes, in which
    // others may add files (172 with the others: 173 to 175).
    {172,
     L"В папку «%s» разрешено добавлять файлы не только вам, но и %s, и бит sticky этому не мешает: файловые "
     L"менеджеры и базы данных рабочего стола берут из нее каждый файл, так что чужой файл или ссылка в ней "
     L"выполняли бы чужой код от вашего имени или испортили бы ваши файлы. Отнимите у других право записи "
     L"(chmod go-w, setfacl -b) или укажите в %s свою папку."},
    {173, L"любому пользователю"},
    {174, L"участникам группы «%s»"},
    {175, L"пользователю «%s» (по списку доступа папки)"},
    {176,
     L"Папка «%s» внутри папки %s принадлежит другому пользователю: он мог подменить в ней файлы "
     L"регистрации, поэтому снятие регистрации их не трогает. Удалите эту папку или верните ее себе от имени "
     L"root (chown -R), затем снимите регистрацию снова."},
    {177,
     L"На месте папки «%s», которую регистрация только что создала, оказалось другое: ссылка, не папка, папка "
     L"другого пользователя, папка, в которую могут писать другие, или папка с файлами. Повторите регистрацию."},
    {178, L"В шаблоне «%s» осталось незаполненное поле: он не подходит к этому модулю. Установите программу заново."},
    {179,
     L"Файлы регистрации удалены, а запись о ней оставлена: снимите регистрацию еще раз, когда причина ошибки "
     L"будет устранена."},
    // A command the program cannot run, since it can show no window here (the reasons are the
    // program's, DisplayProblemText).
    {180, L"Команда не выполнена: программа не может показать свои окна."},
};

HMODULE OwnModule() {
    Dl_info info;
    if (!dladdr(static_cast<const void*>(kStrings), &info)) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

struct StringRegistration {
    StringRegistration() : module(OwnModule()) {
        if (module) PlatformRegisterStrings(module, kStrings, sizeof kStrings / sizeof kStrings[0]);
    }
    ~StringRegistration() {
        if (module) PlatformUnregisterStrings(module);
    }
    HMODULE module;
};
const StringRegistration g_strings;

}  // namespace

std::wstring ModuleString(UINT id) {
    const wchar_t* text = nullptr;
    int n = LoadStringW(g_strings.module, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::wstring(text, static_cast<size_t>(n)) : std::wstring();
}

bool ListFileLine(const std::wstring& path, std::string* line) {
    return ClassifyName(path, line) == FileFacts::Name::Carried && !line->empty();
}

std::string ModuleDirectory() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    char resolved[PATH_MAX];
    if (::realpath(file.c_str(), resolved)) file = resolved;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

void ModuleLock() { ++g_objects; }
void ModuleUnlock() { --g_objects; }
long ModuleObjects() { return g_objects.load(); }

ShellController::ShellController() { ModuleLock(); }
ShellController::~ShellController() { ModuleUnlock(); }

HRESULT ShellController::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellExtInit)
        *ppv = static_cast<IShellExtInit*>(this);
    else if (riid == IID_IContextMenu)
        *ppv = static_cast<IContextMenu*>(this);
    else if (riid == IID_IPersistFile)
        *ppv = static_cast<IPersistFile*>(this);
    else if (riid == IID_IExtractIconA)
        *ppv = static_cast<IExtractIconA*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG ShellController::AddRef() { return refs_.Add(); }

ULONG ShellController::Release() {
    ULONG left = refs_.Drop();
    if (left == 0) delete this;
    return left;
}

HRESULT ShellController::Initialize(LPCITEMIDLIST, IDataObject* data, HKEY_SHELL) {
    if (!data) return E_INVALIDARG;
    const UINT count = data->FileCount();
    if (count == 0) return E_INVALIDARG;
    paths_.clear();
    for (UINT i = 0; i < count; ++i) {
        std::wstring path;
        // Kept whole and as given: a cut or re-quoted path would name another file.
        if (!data->QueryFile(i, &path)) return E_INVALIDARG;
        paths_.push_back(std::move(path));
    }
    return S_OK;
}

HRESULT ShellController::QueryContextMenu(HMENU menu, UINT index, UINT idFirst, UINT, UINT flags) {
    if (flags & CMF_DEFAULTONLY) return S_OK;
    HMENU popup = CreatePopupMenu();
    idFirst_ = idFirst;
    std::vector<FileFacts> facts;
    for (const std::wstring& p : paths_) facts.push_back(ExamineFile(p));
    UINT position = 0;
    for (const MenuEntry& e : kMenu) {
        if (e.stringId == 0) {
            InsertMenuW(popup, position++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
            continue;
        }
        // A command refused only for a name not valid in the code page stays offered: the file
        // manager shows no hint of that, so the choice tells it (Refuse), as for a file manager
        // that offers commands by type.
        UINT state = 0;
        for (const FileFacts& f : facts)
            if (GreyedInPopup(e.offset, f)) state = MF_GRAYED;
        InsertMenuW(popup, position++, MF_BYPOSITION | MF_STRING | state, idFirst + e.offset,
                    ModuleString(e.stringId).c_str());
    }
    InsertMenuW(menu, index, MF_SEPARATOR, 0, nullptr);
    InsertMenuW(menu, index + 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(popup),
                ModuleString(107).c_str());
    return static_cast<HRESULT>(kCommandCount);
}

bool ShellController::Refuse(UINT offset) const {
    std::wstring lines;
    size_t unfit = 0;
    for (const std::wstring& p : paths_) {
        const FileFacts facts = ExamineFile(p);
        const Unfit reason = CommandFit(offset, facts);
        if (reason == Unfit::Fits) continue;
        if (++unfit > kRefusalsShown) continue;
        // The names alike, each escaped as it is, beside the name as the file manager gave it.
        std::wstring alike;
        for (const std::string& name : facts.alike) alike += (alike.empty() ? L"«" : L", «") + ShownBytes(name) + L"»";
        const UINT id = UnfitStringId(reason, !alike.empty());
        const std::wstring why = reason == Unfit::NameLost && alike.empty() ? Filled(id, {CodePageName()})
                                 : reason == Unfit::NameLost || reason == Unfit::ReadsAlike
                                     ? Filled(id, {alike, CodePageName()})
                                     : ModuleString(id);
        lines += L"\n" + Shown(p) + L": " + why;
    }
    if (unfit == 0) return false;
    if (unfit > kRefusalsShown) lines += L"\n" + ModuleString(135) + L" " + std::to_wstring(unfit - kRefusalsShown);
    // The command runs on all the selected files or on none: the files that fit are not
    // processed either.
    if (paths_.size() > 1) lines += L"\n\n" + ModuleString(144);
    // The command as the menu names it: "«Расшифровать»".
    std::wstring label;
    for (const MenuEntry& e : kMenu)
        if (e.stringId != 0 && e.offset == offset) label = ModuleString(e.stringId);
    if (label.size() > 3 && label.compare(label.size() - 3, 3, L"...") == 0) label.resize(label.size() - 3);
    ShowMessage(Filled(123, {label}) + lines);
    return true;
}

bool ShellController::WriteListFile(int folder, const std::string& name, const std::string& path) const {
    std::string content;
    for (const std::wstring& p : paths_) {
        std::string line;
        if (!ListFileLine(p, &line)) continue;
        content += line;
        content += contract::kListFileLineEnd;
    }
    int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ShowError(118, path);
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == content.size();
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlinkat(folder, name.c_str(), 0);
        ShowError(118, path);
    }
    return ok;
}

HRESULT ShellController::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    if (!info || !IS_INTRESOURCE(info->lpVerb)) return E_INVALIDARG;
    const UINT offset = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(info->lpVerb));
    const char* switchText = contract::SwitchOf(offset);
    if (!switchText) return E_INVALIDARG;
    // A file manager that offers commands by the files' types alone (the service menus) may
    // offer one that does not fit: the user is told which files and why.
    if (Refuse(offset)) return E_FAIL;
    const std::string moduleFolder = ModuleDirectory();
    if (moduleFolder.empty()) return E_INVALIDARG;
    // The work folder is checked now, and the list file made through the descriptor that check
    // opened: what was checked is where it goes.
    const std::string workFolder = contract::WorkFolderPath();
    contract::WorkFolderState state;
    const int work = contract::OpenWorkFolder(workFolder, &state);
    if (work < 0) {
        ShowWorkFolderProblem(workFolder, state);
        return E_FAIL;
    }
    // The program shows windows: where it can show none (no display, or one that does not
    // answer), it is not started and no list file is written. No box of this process could be
    // shown there either: the error output says why.
    const contract::DisplayState display = contract::CheckDisplay();
    if (!display.opens) {
        ::close(work);
        const std::string told = Utf8(ModuleString(107) + L": " + detail::DisplayProblemText(display) + L"\n");
        std::fwrite(told.data(), 1, told.size(), stderr);
        std::fflush(stderr);
        return E_FAIL;
    }
    GUID guid;
    if (!ShellNewGuid(&guid)) {
        ::close(work);
        ShowError(118, workFolder + "/" + contract::ListFileName(""));
        return E_FAIL;
    }
    const std::wstring guidText = ShellGuidString(guid);
    const std::string listName = contract::ListFileName(std::string(guidText.begin(), guidText.end()));
    const std::string listFile = workFolder + "/" + listName;
    const bool written = WriteListFile(work, listName, listFile);
    ::close(work);
    if (!written) return E_FAIL;
    const std::string program = moduleFolder + "/" + contract::kProgramName;
    if (ShellStartProgram(program, {switchText, listFile}) != 0) {
        ShowError(119, program);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ShellController::GetCommandString(UINT_PTR idCmd, UINT type, UINT*, LPSTR name, UINT cchMax) {
    if (idCmd != 0 || (type != GCS_HELPTEXTA && type != GCS_HELPTEXTW) || !name || cchMax == 0)
        return E_INVALIDARG;
    static const char kHelp[] = "Ostrel 4.0 extension's help";
    if (type == GCS_HELPTEXTW) {
        LPWSTR out = reinterpret_cast<LPWSTR>(name);
        UINT i = 0;
        for (; i + 1 < cchMax && kHelp[i]; ++i) out[i] = static_cast<wchar_t>(kHelp[i]);
        out[i] = L'\0';
    } else {
        UINT i = 0;
        for (; i + 1 < cchMax && kHelp[i]; ++i) name[i] = kHelp[i];
        name[i] = '\0';
    }
    return S_OK;
}

HRESULT ShellController::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT ShellController::IsDirty() { return E_NOTIMPL; }
HRESULT ShellController::Save(LPCWSTR, BOOL) { return E_NOTIMPL; }
HRESULT ShellController::SaveCompleted(LPCWSTR) { return E_NOTIMPL; }
HRESULT ShellController::GetCurFile(LPWSTR*) { return E_NOTIMPL; }

HRESULT ShellController::Load(LPCWSTR fileName, DWORD) {
    // Kept whole: a cut name would be another file. A name the code page cannot carry gets
    // no icon of ours.
    iconFile_.clear();
    if (fileName && !detail::NarrowPath(fileName, &iconFile_)) iconFile_.clear();
    return S_OK;
}

HRESULT ShellController::GetIconLocation(UINT, LPSTR, UINT, int*, UINT* outFlags) {
    const std::string& f = iconFile_;
    // The registered endings only, whatever the program's settings say: the file types, their
    // icons and associations are registered for these two.
    const auto endsWith = [&f](const std::string& ending) {
        return f.size() >= ending.size() && f.compare(f.size() - ending.size(), ending.size(), ending) == 0;
    };
    if (endsWith(contract::kDefaultEncExtension)) {
        iconKind_ = 1;
    } else if (endsWith(contract::kDefaultSigExtension)) {
        tarnic::CmsFileType kind = tarnic::GetFileTypeByContent(f.c_str());
        iconKind_ = kind == tarnic::CmsSignedDetached ? 3 : 2;
    } else {
        iconKind_ = 0;
        return S_FALSE;
    }
    if (outFlags) *outFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
    return S_OK;
}

HRESULT ShellController::Extract(LPCSTR, UINT, HICON* large, HICON* small, UINT) {
    const char* name = nullptr;
    switch (iconKind_) {
    case 1: name = "ostrel-encrypted"; break;
    case 2: name = "ostrel-signature-attached"; break;
    case 3: name = "ostrel-signature-detached"; break;
    default: return S_FALSE;
    }
    if (large) *large = ShellCreateIcon(name);
    if (small) *small = ShellCreateIcon(name);
    return S_OK;
}

}  // namespace ostrel::shellext
