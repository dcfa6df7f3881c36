// Fernwick.exe: the local COM server of the quarantine-log object
// "Fernwick.QTine" and the logging object "Fernwick.ZYTLogging".
// "/RegServer" and "/UnregServer" write and remove their registration (with
// FernwickPS.dll's proxies); started by COM ("-Embedding") it serves objects
// from a multithreaded apartment until none is left. Objects may be called
// from any RPC thread; the databases and the logging record are kept under locks.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ExtentRecord.h"
#include "Fernwick.h"
#include "QtineDbFile.h"

namespace {

using fernwick::QuarantineItem;
using fernwick::StoredItem;

// Runs a local COM server, or writes and removes its registration, depending on the command line.
// Serve publishes two static factories whose objects are called on RPC threads. The quarantine
// object collects an item from a stream or an extent file and hands it to the process-wide
// database writers; the extent route acknowledges the record afterwards. The logging object
// appends its calls to a text file. Objects and server locks raise and lower a shared live count,
// and an event wakes the main thread to judge whether the process may end.
const wchar_t kProgId[] = L"Fernwick.QTine";
const wchar_t kDescription[] = L"Fernwick quarantine log";
const wchar_t kDefaultDatabase[] = L"Quarantine.fqd";

// Objects and server locks alive; the main thread ends the server when this
// has been 0 for a while.
LONG g_live = 0;
// References to the class factories beyond this file's own: the class
// registrations and the stubs of clients that hold a factory.
LONG g_factoryRefs = 0;
// Auto-reset event created by Serve before the factories are registered. A signal sent while
// nobody waits is kept for the next wait, so a change between testing a count and waiting is not
// lost.
HANDLE g_changed = nullptr;

void LiveUp()
{
    // The count changes before the signal, so the woken main thread sees the new value. Signalling
    // on the way up matters too: it moves Serve from its timed idle wait to the endless one.
    InterlockedIncrement(&g_live);
    SetEvent(g_changed);
}

void LiveDown()
{
    if (InterlockedDecrement(&g_live) == 0) SetEvent(g_changed);
}

std::wstring ModuleFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    // Keeps the trailing backslash so that callers can append a file name directly. With no
    // backslash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty.
    return p.substr(0, p.rfind(L'\\') + 1);
}

void Trace(const wchar_t* what, const std::wstring& detail, HRESULT hr)
{
    wchar_t line[600];
    // The detail is cut to 400 characters so that the result code after it still fits. _snwprintf
    // writes no terminator when the buffer fills up, hence the explicit one below.
    _snwprintf(line, 599, L"Fernwick: %ls %.400ls: 0x%08lX\n", what, detail.c_str(), static_cast<unsigned long>(hr));
    line[599] = 0;
    OutputDebugStringW(line);
}

// One writer per database file, shared by every object of the process.
class Databases {
public:
    HRESULT Append(const std::wstring& path, const StoredItem& item)
    {
        // Held through both the opening and the append, so two threads cannot create separate
        // writers for one key, nor use a writer at the same time. Appends to different databases
        // wait for each other as well.
        std::lock_guard<std::mutex> lock(m_lock);
        std::wstring key = path;
        // The key ignores letter case, as Windows file names normally do: "C:\Q.fqd" and
        // "c:\q.fqd" share one writer. The file is still opened under the spelling the caller
        // gave.
        std::transform(key.begin(), key.end(), key.begin(), [](wchar_t c) { return wchar_t(towlower(c)); });
        auto it = m_writers.find(key);
        if (it == m_writers.end()) {
            auto writer = std::make_unique<fernwick::DbWriter>();
            HRESULT hr = writer->Open(path);
            // A writer enters the map only after it opened, so a failed open is tried afresh on
            // the next call. Nothing removes an entry later; an opened writer stays for the life
            // of the process.
            if (FAILED(hr)) {
                Trace(L"cannot open database", path, hr);
                return hr;
            }
            it = m_writers.emplace(key, std::move(writer)).first;
        }
        HRESULT hr = it->second->Append(item);
        if (FAILED(hr)) Trace(L"cannot store in database", path, hr);
        return hr;
    }

private:
    std::mutex m_lock;
    std::map<std::wstring, std::unique_ptr<fernwick::DbWriter>> m_writers;
};

Databases g_databases;

std::u16string Text(LPCWSTR s)
{
    // A null string counts as an empty text. The cast relies on wchar_t being 16 bits wide, as it
    // is on Windows.
    return s ? std::u16string(reinterpret_cast<const char16_t*>(s)) : std::u16string();
}

std::uint32_t Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    // FILETIME counts 100 ns steps from 1601; the subtraction moves the start to 1970 and the
    // division gives seconds. A count of 116444736010000000 thus becomes 1.
    return std::uint32_t((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

HRESULT ReadStream(IStream* stream, std::vector<std::uint8_t>& out)
{
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);  // a stream that cannot seek is read from where it is
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk.data(), ULONG(chunk.size()), &got);
        if (FAILED(hr)) return hr;
        // Only a read of 0 bytes ends the loop, because a stream may deliver less than asked
        // before its end. Data is appended to out, so the caller passes an empty vector.
        if (got == 0) return S_OK;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
}

HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD share, DWORD disposition)
{
    // The service holds its files only briefly: wait for it, within bounds.
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a sharing violation is worth waiting for; other errors return at once, with the
        // last error intact for the caller. 100 attempts with 99 pauses of 100 ms give up after
        // about ten seconds.
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == 99) return h;
        Sleep(100);
    }
}

HRESULT ReadExtentRecord(const std::wstring& path, DWORD offset, fernwick::ExtentDecoded& out)
{
    // Sharing only for reading means the open fails while someone has the file open for writing,
    // and keeps new writers out while the record is read.
    HANDLE file = OpenShared(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    HRESULT hr = S_OK;
    LARGE_INTEGER size{};
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    std::vector<std::uint8_t> bytes;
    // Everything from the offset to the end of the file is read, since the record's length is
    // known only after decoding. An offset at or past the end is a bad record, and the upper limit
    // keeps the remaining length within ReadFile's 32-bit count.
    if (!GetFileSizeEx(file, &size)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
    } else if (size.QuadPart <= at.QuadPart) {
        hr = FWK_E_BADRECORD;
    } else if (size.QuadPart - at.QuadPart > 0x7FFFFFFF) {
        hr = E_OUTOFMEMORY;
    } else if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
    } else {
        // Caught here rather than in the caller so that the file handle is still closed below.
        try {
            bytes.resize(std::size_t(size.QuadPart - at.QuadPart));
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        std::size_t done = 0;
        while (SUCCEEDED(hr) && done < bytes.size()) {
            DWORD got = 0;
            if (!ReadFile(file, bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr))
                hr = HRESULT_FROM_WIN32(GetLastError());
            else if (got == 0)
                break;
            done += got;
        }
        // Drops the part of the buffer that was never filled. Otherwise the decoder would take its
        // zero bytes for file content instead of reporting a truncated record.
        bytes.resize(done);
    }
    CloseHandle(file);
    if (FAILED(hr)) return hr;
    out = fernwick::DecodeExtentRecord(bytes);
    return out.error == fernwick::ExtentError::None ? S_OK : FWK_E_BADRECORD;
}

HRESULT Acknowledge(const std::wstring& extentPath, fernwick::FinEntry entry)
{
    // FILE_APPEND_DATA puts the entry at the end of the file, and OPEN_ALWAYS creates the file for
    // the first one. Without write sharing, two acknowledgements cannot have the file open
    // together; the second waits in OpenShared.
    HANDLE fin = OpenShared(extentPath + L".fin", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_ALWAYS);
    if (fin == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    auto bytes = fernwick::EncodeFinEntry(entry);
    DWORD put = 0;
    HRESULT hr = S_OK;
    // The flush is part of success: the caller is told of an acknowledgement only after Windows
    // was asked to put it on disk.
    if (!WriteFile(fin, bytes.data(), DWORD(bytes.size()), &put, nullptr) || put != bytes.size() || !FlushFileBuffers(fin))
        hr = HRESULT_FROM_WIN32(GetLastError());
    CloseHandle(fin);
    return hr;
}

// Test hooks: DWORD values under HKLM "SOFTWARE\Fernwick\QTine"; non-zero
// makes the objects made afterwards lack that interface, as older builds of
// the object did, for tests of clients that must do without it.
bool TestHook(const wchar_t* name)
{
    DWORD value = 0, size = sizeof value;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Fernwick\\QTine", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // A missing value, or one larger than a DWORD, makes the query fail and counts as 0, so the
    // interface stays available.
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) value = 0;
    RegCloseKey(key);
    return value != 0;
}

// Each object has its own database path, while the writers behind the paths are shared through
// g_databases. Methods may run at the same time on several threads, and m_lock guards only
// m_database. No exception may leave a method, since COM callers understand only result codes.
class QTine final : public IQtineLog, public IQtineExtentLog, public IQtineDatabase {
public:
    QTine()
        : m_database(ModuleFolder() + kDefaultDatabase),
          m_withExtentLog(!TestHook(L"TestWithoutExtentLog")),
          m_withDatabase(!TestHook(L"TestWithoutDatabase"))
    {
        LiveUp();
    }
    ~QTine() { LiveDown(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        // IUnknown is answered through the same base on every call, because COM clients compare
        // that pointer to tell whether two interfaces belong to one object.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQtineLog))
            *out = static_cast<IQtineLog*>(this);
        else if (IsEqualIID(iid, IID_IQtineExtentLog) && m_withExtentLog)
            *out = static_cast<IQtineExtentLog*>(this);
        else if (IsEqualIID(iid, IID_IQtineDatabase) && m_withDatabase)
            *out = static_cast<IQtineDatabase*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local variable because m_refs is gone once the object has
        // deleted itself.
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return ULONG(n);
    }

    STDMETHODIMP AddItem(LPCWSTR ticket, LPCWSTR virusName, LPCWSTR fileName, unsigned short blocked, IStream* data,
                         LPCWSTR extraText, LPCWSTR senders, LPCWSTR recipients) override
    {
        try {
            StoredItem s;
            s.source = fernwick::ItemSource::Direct;
            s.storedTime = Now();
            s.item = {Text(ticket), Text(virusName), Text(fileName), Text(extraText), Text(senders), Text(recipients),
                      blocked, {}};
            if (data) {
                // The stream is read to its end before anything is stored, so a failing read
                // leaves no partial item in the database. A null stream gives an item with empty
                // data.
                HRESULT hr = ReadStream(data, s.item.data);
                if (FAILED(hr)) {
                    // Trace takes a std::wstring, which must not be built from a null pointer, so
                    // a null ticket is replaced by an empty string.
                    Trace(L"cannot read the data stream of", Text(ticket).empty() ? L"" : ticket, hr);
                    return hr;
                }
            }
            return g_databases.Append(Database(), s);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    STDMETHODIMP AddItemFromExtent(LPCWSTR extentFile, DWORD recordOffset) override
    {
        if (!extentFile || !*extentFile) return E_INVALIDARG;
        try {
            fernwick::ExtentDecoded record;
            HRESULT hr = ReadExtentRecord(extentFile, recordOffset, record);
            if (FAILED(hr)) {
                Trace(L"refused extent record of", extentFile, hr);
                return hr;
            }
            // The acknowledgement holds the size in 32 bits; this test precedes storing, so no
            // item is stored whose record could not be acknowledged.
            if (record.size > 0xFFFFFFFFu) return FWK_E_BADRECORD;
            // Only the item is moved out; record.size stays valid for the acknowledgement below.
            StoredItem s{fernwick::ItemSource::Extent, Now(), std::move(record.item)};
            HRESULT stored = g_databases.Append(Database(), s);
            if (FAILED(stored)) return stored;
            // Acknowledged only once the item is safely stored; a retry after a
            // failed acknowledgement finds the ticket stored and acknowledges then.
            hr = Acknowledge(extentFile, {recordOffset, std::uint32_t(record.size)});
            if (FAILED(hr)) {
                Trace(L"cannot acknowledge in", std::wstring(extentFile) + L".fin", hr);
                return hr;
            }
            // Returns the code from the append rather than a plain S_OK, so a success code other
            // than S_OK still reaches the client.
            return stored;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

    STDMETHODIMP SetDatabase(LPCWSTR databaseName) override
    {
        if (!databaseName || !*databaseName) return E_INVALIDARG;
        try {
            std::lock_guard<std::mutex> lock(m_lock);
            // Only the name changes here. The file is opened at the next append, so a path that
            // cannot be opened shows up there, and a call that has already fetched the old name
            // finishes with it.
            m_database = databaseName;
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    std::wstring Database()
    {
        // The name is copied under the lock and used after its release, so a slow append does not
        // block SetDatabase.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_database;
    }

    // Starts at 1, the reference of whoever creates the object; CreateInstance gives it up after
    // its query.
    LONG m_refs = 1;
    std::mutex m_lock;
    std::wstring m_database;
    // Fixed at construction: COM expects an object to keep giving the same answer for an
    // interface, so a registry change affects new objects only.
    const bool m_withExtentLog;
    const bool m_withDatabase;
};

// The logging object: every call becomes one line of "ZytLogging.calls"
// beside the program (UTF-8: the method's name and its arguments, separated
// by tabs, CR LF), flushed before the call answers.
class ZytLogging final : public IZytLogging, public IZytLoggingName {
public:
    ZytLogging() { LiveUp(); }
    ~ZytLogging() { LiveDown(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IZytLogging))
            *out = static_cast<IZytLogging*>(this);
        else if (IsEqualIID(iid, IID_IZytLoggingName))
            *out = static_cast<IZytLoggingName*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return ULONG(n);
    }

    STDMETHODIMP LogAppRecord(DWORD timeLow, DWORD timeHigh, LPCWSTR text1, LONG number, LPCWSTR text2,
                              LPCWSTR text3) override
    {
        return Record({L"LogAppRecord", Num(timeLow), Num(timeHigh), W(text1), Num(number), W(text2), W(text3)});
    }
    STDMETHODIMP SetIdentity(LPCWSTR text1, LPCWSTR text2) override
    {
        return Record({L"SetIdentity", W(text1), W(text2)});
    }
    STDMETHODIMP LogTrace(DWORD timeLow, DWORD timeHigh, LPCWSTR textA, LONG numberC, LPCWSTR textF, LONG numberE,
                          LPCWSTR textB, LPCWSTR textD) override
    {
        return Record({L"LogTrace", Num(timeLow), Num(timeHigh), W(textA), Num(numberC), W(textF), Num(numberE),
                       W(textB), W(textD)});
    }
    STDMETHODIMP Control1(LONG value) override { return Record({L"Control1", Num(value)}); }
    STDMETHODIMP Control2(LONG value) override { return Record({L"Control2", Num(value)}); }
    STDMETHODIMP Control4(LONG value) override { return Record({L"Control4", Num(value)}); }
    STDMETHODIMP SetName(LPCWSTR name) override { return Record({L"SetName", W(name)}); }

private:
    // LONGLONG holds both argument types without change: a DWORD of 4294967295 stays positive and
    // a LONG of -1 stays -1.
    static std::wstring Num(LONGLONG n) { return std::to_wstring(n); }
    // A null text becomes an empty field, so the fields after it keep their positions.
    static std::wstring W(LPCWSTR text) { return text ? text : L""; }

    static HRESULT Record(std::initializer_list<std::wstring> fields)
    {
        try {
            std::wstring line;
            for (const std::wstring& f : fields) {
                // The test for an empty line works as a test for the first field because callers
                // pass the method's name first, and that is not empty.
                if (!line.empty()) line += L'\t';
                // Separators inside an argument become spaces, so one call stays one line with a
                // fixed number of fields: SetName with "a", a tab and "b" is logged as SetName, a
                // tab, "a b".
                for (wchar_t c : f) line += (c == L'\t' || c == L'\r' || c == L'\n') ? L' ' : c;
            }
            line += L"\r\n";
            // The first conversion only measures. Because the length is passed explicitly, n
            // counts no terminator and none is written to the file.
            int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
            std::string bytes(size_t(n), '\0');
            WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), bytes.data(), n, nullptr, nullptr);
            // One lock for all logging objects of the process, so lines from different threads
            // follow each other whole.
            static std::mutex lock;
            std::lock_guard<std::mutex> guard(lock);
            HANDLE f = CreateFileW((ModuleFolder() + L"ZytLogging.calls").c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
            if (f == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
            DWORD put = 0;
            BOOL ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr) && FlushFileBuffers(f);
            HRESULT hr = ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
            CloseHandle(f);
            return hr;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    LONG m_refs = 1;
};

// The factories are static objects, so Release never deletes them. Both count their references in
// g_factoryRefs, and the returned counts add 1 for the static object itself.
template <class Object>
class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&g_factoryRefs)) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&g_factoryRefs);
        if (n == 0) SetEvent(g_changed);
        return ULONG(n) + 1;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Object* object = new (std::nothrow) Object;
        if (!object) return E_OUTOFMEMORY;
        // The new object starts with one reference. A successful query makes it 2 and the Release
        // below leaves the client's 1; a refused interface takes it from 1 to 0, which deletes the
        // object.
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        // A server lock counts like a live object, so a client can keep the process running
        // without holding one.
        if (lock)
            LiveUp();
        else
            LiveDown();
        return S_OK;
    }
};

Factory<QTine> g_factory;
Factory<ZytLogging> g_loggingFactory;

const wchar_t kLoggingProgId[] = L"Fernwick.ZYTLogging";
const wchar_t kLoggingDescription[] = L"Fernwick logging";

std::wstring GuidText(REFGUID id)
{
    wchar_t text[40];
    StringFromGUID2(id, text, 40);
    return text;
}

LONG SetKey(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY k;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // A null name writes the key's default value. The length is in bytes and includes the
    // terminator, as REG_SZ data expects.
    rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
    return rc;
}

HRESULT CallProxyDll(const char* entry)
{
    HMODULE ps = LoadLibraryW((ModuleFolder() + L"FernwickPS.dll").c_str());
    if (!ps) return HRESULT_FROM_WIN32(GetLastError());
    auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(ps, entry)));
    // A DLL without the wanted entry point yields an error code instead of a call through a null
    // pointer.
    HRESULT hr = fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(ps);
    return hr;
}

LONG RegisterClass(REFCLSID id, const wchar_t* progId, const wchar_t* description, const std::wstring& server)
{
    const std::wstring clsid = GuidText(id);
    const std::wstring key = L"CLSID\\" + clsid;
    LONG rc = SetKey(progId, nullptr, description);
    if (rc == ERROR_SUCCESS) rc = SetKey(std::wstring(progId) + L"\\CLSID", nullptr, clsid);
    if (rc == ERROR_SUCCESS) rc = SetKey(key, nullptr, description);
    // The quotes keep a path with spaces together as one program name when COM starts the server.
    // Each step runs only if the one before it succeeded.
    if (rc == ERROR_SUCCESS) rc = SetKey(key + L"\\LocalServer32", nullptr, L"\"" + server + L"\"");
    if (rc == ERROR_SUCCESS) rc = SetKey(key + L"\\ProgID", nullptr, progId);
    return rc;
}

HRESULT Register()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    LONG rc = RegisterClass(CLSID_QTine, kProgId, kDescription, path);
    if (rc == ERROR_SUCCESS) rc = RegisterClass(CLSID_ZYTLogging, kLoggingProgId, kLoggingDescription, path);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    return CallProxyDll("DllRegisterServer");
}

HRESULT Unregister()
{
    // Results of the deletions are ignored, so a key that is already gone does not stop the rest;
    // only the proxy DLL's answer is reported.
    SHDeleteKeyW(HKEY_CLASSES_ROOT, kProgId);
    SHDeleteKeyW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_QTine)).c_str());
    SHDeleteKeyW(HKEY_CLASSES_ROOT, kLoggingProgId);
    SHDeleteKeyW(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(CLSID_ZYTLogging)).c_str());
    return CallProxyDll("DllUnregisterServer");
}

int Serve()
{
    // Must exist before the factories are registered, because clients can create objects on RPC
    // threads from then on, and that signals the event.
    g_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_changed || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    DWORD cookie = 0, loggingCookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_QTine, &g_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (SUCCEEDED(hr))
        hr = CoRegisterClassObject(CLSID_ZYTLogging, &g_loggingFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &loggingCookie);
    if (FAILED(hr)) {
        // The cookie is non-zero only if the first registration succeeded, so this undoes it when
        // the second one failed.
        if (cookie) CoRevokeClassObject(cookie);
        CoUninitialize();
        return 1;
    }
    // Linger after the last object goes, so a client that comes right back
    // (the service makes one at start and another in its quarantine thread)
    // finds this process instead of racing its exit.
    DWORD linger = 30000;
    for (;;) {
        if (g_live == 0) {
            // The count is tested again after the timeout because an object may have been created
            // just as the wait ran out. A signal before the timeout starts a new wait.
            if (WaitForSingleObject(g_changed, linger) == WAIT_TIMEOUT && g_live == 0) break;
        } else {
            WaitForSingleObject(g_changed, INFINITE);
        }
        // The 30 seconds apply only to the first wait, which gives the activating client time to
        // create its object; later idle periods last 10 seconds.
        linger = 10000;
    }
    CoRevokeClassObject(cookie);
    CoRevokeClassObject(loggingCookie);
    // A client whose activation found the registration just before it went
    // still holds a factory and creates its object through it: serve it, and
    // end only after a quiet second with no object and no factory held
    // (bounded, in case the COM layer keeps a reference of its own).
    const DWORD until = GetTickCount() + 10000;
    for (;;) {
        if (g_live != 0) {
            WaitForSingleObject(g_changed, INFINITE);
            continue;
        }
        // The signed difference stays right when the tick counter wraps: with until = 5 and a tick
        // count of 0xFFFFFFFF it is -6, so the deadline is still ahead.
        if (g_factoryRefs == 0 || LONG(GetTickCount() - until) >= 0) {
            if (WaitForSingleObject(g_changed, 1000) == WAIT_TIMEOUT && g_live == 0) break;
        } else {
            // The short timeout makes the loop look at the deadline again even if no signal comes.
            WaitForSingleObject(g_changed, 200);
        }
    }
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // tolower needs a value in the range of unsigned char, so a negative char is converted by
        // the parameter type first.
        std::transform(arg.begin(), arg.end(), arg.begin(), [](unsigned char c) { return char(tolower(c)); });
        if (arg == "/regserver" || arg == "-regserver") return SUCCEEDED(Register()) ? 0 : 1;
        if (arg == "/unregserver" || arg == "-unregserver") return SUCCEEDED(Unregister()) ? 0 : 1;
    }
    // Arguments that match no switch, such as the one COM passes, are skipped and lead here; so
    // does an empty command line.
    return Serve();
}
