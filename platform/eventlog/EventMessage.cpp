// Formats an event's message from its source's message DLLs. The DLLs are
// loaded as data files only, so no code of theirs runs and a 32-bit message
// DLL serves a 64-bit reader too.
#include "EventMessage.h"

#include "EventLogFile.h"

#include <windows.h>

#include <array>
#include <vector>

namespace cvx::eventlog {
namespace {

// FormatMessage's inserts run from %1 to %99.
constexpr std::size_t kMaxInserts = 99;

std::optional<std::wstring> MessageFiles(const std::u16string& source)
{
    std::wstring keyPath = std::wstring(kApplicationLogKey) + L"\\" + ToWide(source);
    HKEY key = nullptr;
    if (source.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, bytes = 0;
    std::wstring value;
    LONG rc = RegQueryValueExW(key, L"EventMessageFile", nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
        std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1, L'\0');
        rc = RegQueryValueExW(key, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
        if (rc == ERROR_SUCCESS) value = buf.data();
    }
    RegCloseKey(key);
    if (value.empty()) return std::nullopt;
    // Event viewers expand the value whichever of the two string types it has.
    DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    if (n == 0) return value;
    std::vector<wchar_t> expanded(n + 1, L'\0');
    ExpandEnvironmentStringsW(value.c_str(), expanded.data(), n + 1);
    return std::wstring(expanded.data());
}

std::optional<std::wstring> FormatFrom(const std::wstring& dll, const EventRecord& r)
{
    HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return std::nullopt;

    // Every insert the message may name gets an argument: the record's
    // string, or the insert's own placeholder when the event carried fewer.
    std::vector<std::wstring> texts;
    texts.reserve(kMaxInserts);
    for (std::size_t i = 0; i < kMaxInserts; ++i)
        texts.push_back(i < r.strings.size() ? ToWide(r.strings[i]) : L"%" + std::to_wstring(i + 1));
    std::array<DWORD_PTR, kMaxInserts> args{};
    for (std::size_t i = 0; i < kMaxInserts; ++i) args[i] = reinterpret_cast<DWORD_PTR>(texts[i].c_str());

    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                 FORMAT_MESSAGE_ALLOCATE_BUFFER,
                             module, r.eventId, 0, reinterpret_cast<wchar_t*>(&text), 0,
                             reinterpret_cast<va_list*>(args.data()));
    std::optional<std::wstring> result;
    if (n && text) {
        std::wstring s(text, n);
        while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r')) s.pop_back();
        result = std::move(s);
    }
    if (text) LocalFree(text);
    FreeLibrary(module);
    return result;
}

}  // namespace

std::optional<std::wstring> FormatEventMessage(const EventRecord& record)
{
    auto files = MessageFiles(record.source);
    if (!files) return std::nullopt;
    // The value may name several DLLs, separated by ';'.
    std::size_t start = 0;
    while (start <= files->size()) {
        std::size_t end = files->find(L';', start);
        if (end == std::wstring::npos) end = files->size();
        std::wstring dll = files->substr(start, end - start);
        while (!dll.empty() && dll.front() == L' ') dll.erase(dll.begin());
        while (!dll.empty() && dll.back() == L' ') dll.pop_back();
        if (!dll.empty())
            if (auto text = FormatFrom(dll, record)) return text;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace cvx::eventlog
