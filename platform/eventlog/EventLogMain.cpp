// eventlog.exe: prints the prefix's Application log, one block per record,
// with the message text from the source's message DLL where there is one.
//   eventlog [SOURCE]
// Exit code 0; 1 when the log cannot be read or is damaged; 2 for bad usage.
#include "EventLogFile.h"
#include "EventMessage.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using cvx::eventlog::EventRecord;
using cvx::eventlog::ToWide;

// Prints the log as text: main reads all records or those of one source, PrintRecord adds a block
// for each to a single string, and Write sends that string out in one go. Field lays out the
// labelled lines, while Format serves only short pieces because its buffer is fixed. Texts stay
// UTF-16 until Write, which converts them only when the output is not a console.
std::wstring Widen(const char* s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    if (n <= 1) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(static_cast<std::size_t>(n - 1));
    return w;
}

std::wstring Format(const wchar_t* fmt, ...)
{
    wchar_t buf[256];
    va_list ap;
    va_start(ap, fmt);
    // Yields a negative count when the text does not fit in 255 characters; the buffer then holds
    // the first 255, and the terminator set below makes it usable. Longer texts must be appended
    // without Format, as Field does.
    int n = _vsnwprintf(buf, 255, fmt, ap);
    va_end(ap);
    buf[255] = L'\0';
    return n < 0 ? std::wstring(buf) : std::wstring(buf, static_cast<std::size_t>(n));
}

std::wstring TypeName(std::uint16_t type)
{
    switch (type) {
    case EVENTLOG_SUCCESS: return L"Success";
    case EVENTLOG_ERROR_TYPE: return L"Error";
    case EVENTLOG_WARNING_TYPE: return L"Warning";
    case EVENTLOG_INFORMATION_TYPE: return L"Information";
    case EVENTLOG_AUDIT_SUCCESS: return L"Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return L"Audit Failure";
    default: return Format(L"0x%04x", type);
    }
}

std::wstring TimeText(std::uint32_t since1970)
{
    ULARGE_INTEGER t;
    // The reverse of NowSince1970: seconds become 100 ns units counted from 1601. The ULL factor
    // makes the product 64-bit; 86400 gives 1970-01-02 00:00:00 UTC.
    t.QuadPart = since1970 * 10000000ULL + 116444736000000000ULL;
    FILETIME ft{t.LowPart, t.HighPart};
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st)) return Format(L"%u", since1970);
    return Format(L"%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
}

// As wide as Field's two spaces plus its 11-column label; change them together.
constexpr wchar_t kIndent[] = L"             ";

// A field whose text may span lines; continuation lines line up.
void Field(std::wstring& out, const wchar_t* label, const std::wstring& text)
{
    out += Format(L"  %-11ls", label);
    for (wchar_t c : text) {
        // Dropped because each line feed is written as a full CR LF, so both line-end styles come
        // out alike.
        if (c == L'\r') continue;
        if (c == L'\n')
            (out += L"\r\n") += kIndent;
        else
            out += c;
    }
    out += L"\r\n";
}

void PrintRecord(std::wstring& out, const EventRecord& r)
{
    out += Format(L"Record %u\r\n", r.recordNumber);
    Field(out, L"Generated:", TimeText(r.timeGenerated));
    Field(out, L"Written:", TimeText(r.timeWritten));
    Field(out, L"Source:", ToWide(r.source));
    Field(out, L"Type:", TypeName(r.eventType));
    Field(out, L"Category:", Format(L"%u", r.category));
    Field(out, L"Event ID:", Format(L"%u (0x%08x)", r.eventId, r.eventId));
    Field(out, L"Computer:", ToWide(r.computer));
    // Without a message text the raw strings are shown, each in quotes, so that empty ones and
    // those with spaces stay distinguishable.
    if (auto message = cvx::eventlog::FormatEventMessage(r)) {
        Field(out, L"Message:", *message);
    } else {
        std::wstring strings;
        for (const auto& s : r.strings) strings += (strings.empty() ? L"\"" : L" \"") + ToWide(s) + L"\"";
        Field(out, L"Strings:", strings.empty() ? L"(none)" : strings);
    }
    if (!r.data.empty()) {
        std::wstring hex;
        for (std::size_t i = 0; i < r.data.size(); ++i) {
            // Starts a row every 16 bytes with its offset; Field turns the line feed into an
            // indented line. With 18 bytes, the second row begins "0010:" and holds two.
            if (i % 16 == 0) hex += Format(i ? L"\n%04x:" : L"%04x:", static_cast<unsigned>(i));
            hex += Format(L" %02x", r.data[i]);
        }
        Field(out, L"Data:", hex);
    }
    out += L"\r\n";
}

void Write(DWORD which, const std::wstring& text)
{
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0, done = 0;
    // Fails when output is redirected to a file or pipe, where WriteConsoleW would not work; the
    // text then goes out as bytes in the ANSI code page.
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    // Also the way out for empty text, such as a log without records.
    if (n <= 0) return;
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (!std::strcmp(argv[1], "/?") || !std::strcmp(argv[1], "-h")))) {
        Write(STD_ERROR_HANDLE, L"usage: eventlog [SOURCE]\r\n");
        return argc > 2 ? 2 : 0;
    }
    std::vector<EventRecord> records;
    DWORD e = argc == 2 ? cvx::eventlog::ReadSource(cvx::eventlog::FromWide(Widen(argv[1])), records)
                        : cvx::eventlog::ReadAll(records);
    std::wstring out;
    // Printed before the result is looked at, since a damaged log still delivers its whole
    // records. A source without records prints nothing and is no error.
    for (const auto& r : records) PrintRecord(out, r);
    Write(STD_OUTPUT_HANDLE, out);
    if (e == ERROR_EVENTLOG_FILE_CORRUPT) {
        Write(STD_ERROR_HANDLE, L"eventlog: " + cvx::eventlog::LogPath() + L" holds damaged bytes; the whole records around them are shown\r\n");
        return 1;
    }
    if (e != ERROR_SUCCESS) {
        Write(STD_ERROR_HANDLE, std::wstring(L"eventlog: cannot read ") + cvx::eventlog::LogPath() +
                                    Format(L": error %lu\r\n", static_cast<unsigned long>(e)));
        return 1;
    }
    return 0;
}
