// WrapCompressedRTFStream (the shared compressed-RTF codec over a body
// stream) and OpenStreamOnFile (an IStream over a file).
#include "MapiCom.h"
#include "MemStream.h"

#include "CompressedRtf.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <cstring>
#include <string>

namespace {

// A stream over an open file; closes it (and deletes it when asked) at the end.
class FileStream : public mapicom::ComObject<IStream> {
public:
    // Takes over an already open handle: the destructor closes it, so the code that opened it must
    // not. The path is kept only for the delete at the end.
    FileStream(HANDLE h, std::string path, bool writable, bool deleteOnRelease)
        : m_h(h), m_path(std::move(path)), m_writable(writable), m_delete(deleteOnRelease) {}

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override
    {
        DWORD got = 0;
        // Reading at the end of the file succeeds with got at 0, so callers see S_OK and zero
        // bytes there, not an error; CopyTo relies on this to stop.
        if (!ReadFile(m_h, pv, cb, &got, nullptr)) return STG_E_READFAULT;
        if (read) *read = got;
        return S_OK;
    }
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override
    {
        // Cleared before any check, so a refused or failed write reports 0 bytes.
        if (written) *written = 0;
        if (!m_writable) return STG_E_ACCESSDENIED;
        DWORD done = 0;
        if (!WriteFile(m_h, pv, cb, &done, nullptr)) return STG_E_WRITEFAULT;
        if (written) *written = done;
        return S_OK;
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override
    {
        LARGE_INTEGER to;
        if (origin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
        // The origin goes straight through because STREAM_SEEK_SET, CUR and END have the same
        // values 0, 1 and 2 as FILE_BEGIN, FILE_CURRENT and FILE_END. A target before the start of
        // the file makes the call fail.
        if (!SetFilePointerEx(m_h, move, &to, origin)) return STG_E_INVALIDFUNCTION;
        if (pos) pos->QuadPart = static_cast<ULONGLONG>(to.QuadPart);
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        if (!m_writable) return STG_E_ACCESSDENIED;
        LARGE_INTEGER here{}, zero{}, to;
        // SetEndOfFile cuts or extends at the file pointer, so the pointer has to move to the new
        // size and then back. With the pointer at 100 and a new size of 40, the file ends at 40
        // and the pointer returns to 100.
        SetFilePointerEx(m_h, zero, &here, FILE_CURRENT);
        to.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        bool ok = SetFilePointerEx(m_h, to, nullptr, FILE_BEGIN) && SetEndOfFile(m_h);
        SetFilePointerEx(m_h, here, nullptr, FILE_BEGIN);
        return ok ? S_OK : STG_E_MEDIUMFULL;
    }
    // Copies from the current position in blocks of at most 16384 bytes and leaves the position
    // after the last block read. A cb of 40000 is read as 16384, 16384 and 7232. The two totals
    // are filled in only on success.
    STDMETHODIMP CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override
    {
        if (!dest) return STG_E_INVALIDPOINTER;
        ULONGLONG left = cb.QuadPart, in = 0, out = 0;
        char buf[16384];
        while (left) {
            ULONG n = 0;
            HRESULT hr = Read(buf, static_cast<ULONG>(left < sizeof buf ? left : sizeof buf), &n);
            if (FAILED(hr)) return hr;
            // A cb larger than the rest of the file is allowed; the first empty read ends the
            // copy.
            if (!n) break;
            in += n;
            left -= n;
            ULONG w = 0;
            if (FAILED(hr = dest->Write(buf, n, &w))) return hr;
            out += w;
        }
        if (read) read->QuadPart = in;
        if (written) written->QuadPart = out;
        return S_OK;
    }
    // Flushing needs write access, so on a read-only handle the failure is expected and counts as
    // success.
    STDMETHODIMP Commit(DWORD) override { return FlushFileBuffers(m_h) || !m_writable ? S_OK : STG_E_WRITEFAULT; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* st, DWORD) override
    {
        if (!st) return STG_E_INVALIDPOINTER;
        // Zeroing also leaves pwcsName null, so the caller has no name to free, whatever the flag
        // asks for.
        std::memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        LARGE_INTEGER size{};
        GetFileSizeEx(m_h, &size);
        st->cbSize.QuadPart = static_cast<ULONGLONG>(size.QuadPart);
        st->grfMode = m_writable ? STGM_READWRITE : STGM_READ;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

protected:
    ~FileStream() override
    {
        // The handle must go first: it was opened without delete sharing, so DeleteFileA would
        // fail while it is open.
        CloseHandle(m_h);
        if (m_delete) DeleteFileA(m_path.c_str());
    }
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IStream, &IID_ISequentialStream}); }

private:
    HANDLE m_h;
    std::string m_path;
    bool m_writable, m_delete;
};

} // namespace

// Settles the path, derives access and disposition from the STGM bits in ulFlags, and hands the
// open handle to a FileStream. The two allocator arguments are not used.
STDMETHODIMP OpenStreamOnFile(LPALLOCATEBUFFER, LPFREEBUFFER, ULONG ulFlags, LPTSTR lpszFileName, LPTSTR lpszPrefix,
                              LPSTREAM* lppStream)
{
    if (!lppStream) return MAPI_E_INVALID_PARAMETER;
    *lppStream = nullptr;
    std::string path = lpszFileName ? lpszFileName : "";
    if (ulFlags & SOF_UNIQUEFILENAME) {
        // lpszFileName names the folder (the temporary folder when empty).
        char dir[MAX_PATH] = {}, name[MAX_PATH] = {};
        if (path.empty()) GetTempPathA(MAX_PATH, dir);
        else lstrcpynA(dir, path.c_str(), MAX_PATH);
        // The number 0 makes Windows pick an unused name and create an empty file under it, which
        // reserves the name.
        if (!GetTempFileNameA(dir, lpszPrefix && *lpszPrefix ? lpszPrefix : "SOF", 0, name))
            return MAPI_E_NOT_FOUND;
        path = name;
        // The file now exists and has to be filled by the caller, so it is reopened with create
        // and write access whatever the flags said.
        ulFlags |= STGM_CREATE | STGM_READWRITE;
    }
    if (path.empty()) return MAPI_E_INVALID_PARAMETER;
    // STGM_READ is 0 and cannot be tested as a bit, so a stream is read-only when neither write
    // bit is present.
    bool writable = (ulFlags & (STGM_WRITE | STGM_READWRITE)) != 0;
    DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    DWORD disposition = (ulFlags & STGM_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;
    // While the stream lives, others may open the file for reading but not for writing or
    // deleting.
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? MAPI_E_NOT_FOUND
               : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? MAPI_E_NO_ACCESS
                                                                          : MAPI_E_CALL_FAILED;
    }
    *lppStream = new FileStream(h, path, writable, (ulFlags & STGM_DELETEONRELEASE) != 0);
    return S_OK;
}

// With MAPI_MODIFY the result is an empty writable stream that packs its content into the given
// one; without it, the result is a read-only stream over the text already unpacked.
STDAPI_(HRESULT) WrapCompressedRTFStream(LPSTREAM lpCompressedRTFStream, ULONG ulFlags,
                                         LPSTREAM* lpUncompressedRTFStream)
{
    if (!lpCompressedRTFStream || !lpUncompressedRTFStream) return MAPI_E_INVALID_PARAMETER;
    *lpUncompressedRTFStream = nullptr;
    if (ulFlags & MAPI_MODIFY) {
        // Written RTF goes back compressed when the wrapper is committed or released.
        auto keep = mapicom::Ref<IStream>::Share(lpCompressedRTFStream);
        bool raw = (ulFlags & STORE_UNCOMPRESSED_RTF) != 0;
        // The lambda carries its own copy of keep, so the target stream stays referenced for as
        // long as the wrapper can still commit. It gets the full text each time.
        auto commit = [keep, raw](const std::vector<uint8_t>& rtfText) -> HRESULT {
            std::vector<uint8_t> packed = raw ? rtf::StoreUncompressed(rtfText) : rtf::Compress(rtfText);
            LARGE_INTEGER zero{};
            ULARGE_INTEGER size;
            size.QuadPart = 0;
            // The old content is dropped before the write, since a shorter packed body would
            // otherwise leave old bytes behind it. Each step runs only if the one before
            // succeeded.
            HRESULT hr = keep->Seek(zero, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(hr)) hr = keep->SetSize(size);
            ULONG done = 0;
            if (SUCCEEDED(hr)) hr = keep->Write(packed.data(), static_cast<ULONG>(packed.size()), &done);
            if (SUCCEEDED(hr)) hr = keep->Commit(0);
            return hr;
        };
        *lpUncompressedRTFStream = mapicom::MemStream::Create({}, commit);
        return S_OK;
    }
    std::vector<uint8_t> packed, text;
    // Reading starts at the stream's current position, so the caller must have it at the start of
    // the compressed data.
    HRESULT hr = mapicom::ReadAll(lpCompressedRTFStream, packed);
    if (FAILED(hr)) return hr;
    if (rtf::Decompress(packed, text) != rtf::RtfStatus::Ok) return MAPI_E_CORRUPT_DATA;
    *lpUncompressedRTFStream = mapicom::MemStream::Create(std::move(text));
    return S_OK;
}
