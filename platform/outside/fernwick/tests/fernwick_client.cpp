// A client of "Fernwick.QTine" for the tests, made as the scanning service
// makes its quarantine-log client (ProgID, contexts 1|2|4, OleRun, main
// interface) in a single-threaded apartment. Runs the operations on its
// command line in order and prints "hr=0x%08X" for each:
//   db PATH
//   add TICKET VIRUS FILE BLOCKED DATAFILE EXTRA SENDERS RECIPIENTS
//   thread-add ...   the same, from another thread through a marshalled interface
//   extent FILE OFFSET
// "<null>" passes a null text (or, as DATAFILE, no stream). Exit code 3 when
// the object cannot be made (its HRESULT is printed as "create=0x%08X").
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Fernwick.h"

namespace {

// With a length of -1 the count includes the terminator: "abc" gives 4, and the last resize brings
// the string back to 3.
std::wstring Wide(const char* s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(std::size_t(n - 1));
    return w;
}

// Keeps a null text apart from an empty one. The pointer from get() lasts only as long as this
// object, so the object must outlive the call it is passed to.
struct Text {
    explicit Text(const char* s) : null(std::string(s) == "<null>"), value(null ? L"" : Wide(s)) {}
    LPCWSTR get() const { return null ? nullptr : value.c_str(); }
    // Must stay declared before value: members are initialised in this order, and the initialiser
    // of value reads null.
    bool null;
    std::wstring value;
};

// The caller owns the returned reference. A file that cannot be opened gives a null stream, just
// as "<null>" does.
IStream* StreamOnFile(const char* path)
{
    if (std::string(path) == "<null>") return nullptr;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return nullptr;
    DWORD size = GetFileSize(f, nullptr);
    // An empty file still gets one byte, since a movable block of size 0 has no memory to lock.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    DWORD got = 0;
    ReadFile(f, GlobalLock(mem), size, &got, nullptr);
    GlobalUnlock(mem);
    CloseHandle(f);
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it on its last release.
    if (FAILED(CreateStreamOnHGlobal(mem, TRUE, &stream))) return nullptr;
    ULARGE_INTEGER length{};
    length.QuadPart = got;
    // The block may be larger than asked for, and the stream takes its first size from the block,
    // so the length is set to the bytes really read.
    stream->SetSize(length);
    return stream;
}

// The arguments follow the command line, where BLOCKED and DATAFILE (a[3] and a[4]) stand before
// EXTRA. The Text objects live to the end of the function, so their pointers hold throughout the
// call.
HRESULT Add(IQtineLog* log, char** a)
{
    Text ticket(a[0]), virus(a[1]), file(a[2]), extra(a[5]), senders(a[6]), recipients(a[7]);
    IStream* data = StreamOnFile(a[4]);
    HRESULT hr = log->AddItem(ticket.get(), virus.get(), file.get(), (unsigned short)std::atoi(a[3]), data, extra.get(),
                              senders.get(), recipients.get());
    if (data) data->Release();
    return hr;
}

// Lives on the stack of RunThreadAdd, which waits for the thread before it reads hr and returns.
struct ThreadAdd {
    IStream* marshalled;
    char** args;
    HRESULT hr;
};

DWORD WINAPI ThreadAddMain(void* p)
{
    auto* job = static_cast<ThreadAdd*>(p);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IQtineLog* log = nullptr;
    // Turns the stream into an interface pointer usable in this thread's apartment and releases
    // the stream as well.
    job->hr = CoGetInterfaceAndReleaseStream(job->marshalled, IID_IQtineLog, reinterpret_cast<void**>(&log));
    if (SUCCEEDED(job->hr)) {
        job->hr = Add(log, job->args);
        // The pointer has to be released before CoUninitialize closes the apartment it belongs to.
        log->Release();
    }
    CoUninitialize();
    return 0;
}

HRESULT RunThreadAdd(IQtineLog* log, char** args)
{
    ThreadAdd job{nullptr, args, E_FAIL};
    HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IQtineLog, log, &job.marshalled);
    if (FAILED(hr)) return hr;
    HANDLE thread = CreateThread(nullptr, 0, ThreadAddMain, &job, 0, nullptr);
    if (!thread) return HRESULT_FROM_WIN32(GetLastError());
    // This apartment keeps its messages going while the other thread works.
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        // Calls into a single-threaded apartment arrive as window messages, so a plain wait could
        // block the other thread for good. The queue is emptied each time because the wait wakes
        // only for new input.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    CloseHandle(thread);
    return job.hr;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text mode would turn each newline into two bytes, and the tests compare the output exactly.
    _setmode(_fileno(stdout), _O_BINARY);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid;
    IUnknown* unknown = nullptr;
    HRESULT hr = CLSIDFromProgID(L"Fernwick.QTine", &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, reinterpret_cast<void**>(&unknown));
    IQtineLog* log = nullptr;
    if (SUCCEEDED(hr)) hr = OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IQtineLog, reinterpret_cast<void**>(&log));
    // The IQtineLog pointer holds its own reference, so this one can go whether or not the steps
    // above succeeded.
    if (unknown) unknown->Release();
    if (FAILED(hr)) {
        std::printf("create=0x%08lX\n", static_cast<unsigned long>(hr));
        CoUninitialize();
        return 3;
    }
    int i = 1;
    // Each operation moves past its name and operands: 2 for db, 9 for the adds, 3 for extent. The
    // bounds test the last operand, so add needs argv[i + 8] to exist.
    while (i < argc) {
        std::string op = argv[i];
        hr = E_INVALIDARG;
        if (op == "db" && i + 1 < argc) {
            IQtineDatabase* db = nullptr;
            hr = log->QueryInterface(IID_IQtineDatabase, reinterpret_cast<void**>(&db));
            if (SUCCEEDED(hr)) {
                // The temporary Text lives until the end of the full statement, so its pointer is
                // valid during the call.
                hr = db->SetDatabase(Text(argv[i + 1]).get());
                db->Release();
            }
            i += 2;
        } else if ((op == "add" || op == "thread-add") && i + 8 < argc) {
            hr = op == "add" ? Add(log, argv + i + 1) : RunThreadAdd(log, argv + i + 1);
            i += 9;
        } else if (op == "extent" && i + 2 < argc) {
            IQtineExtentLog* ext = nullptr;
            hr = log->QueryInterface(IID_IQtineExtentLog, reinterpret_cast<void**>(&ext));
            if (SUCCEEDED(hr)) {
                hr = ext->AddItemFromExtent(Text(argv[i + 1]).get(), DWORD(std::strtoul(argv[i + 2], nullptr, 10)));
                ext->Release();
            }
            i += 3;
        } else {
            // An operation with too few operands ends up here too. The remaining ones are not run,
            // but the exit code stays 0.
            std::printf("bad operation %s\n", op.c_str());
            break;
        }
        std::printf("hr=0x%08lX\n", static_cast<unsigned long>(hr));
    }
    std::fflush(stdout);
    log->Release();
    CoUninitialize();
    return 0;
}
