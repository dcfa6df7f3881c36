// The worker's scanning set-up over the stand-in server (see ScanKit.h).
#include <winsock2.h>
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#define USES_IID_IMessage
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include "ScanKit.h"

#include "BsCaller.h"
#include "ConfigObject.h"
#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "OnAccessBlock.h"
#include "StoreTestKit.h"
#include "ZytLogDb.h"
#include "ZytShMem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace scankit {

// Sets up a product installation for tests, starts a real worker process on it and reads back what
// the worker did. InstallProduct builds the folder that StartWorker launches from, while an
// OnAccess object keeps the shared scan settings mapped as long as it lives. Results are then
// gathered through LogWatch for the log, ReadInbox for the messages a client sees and
// WorkFileTexts for the work files.
void SetProductValue(const char* name, DWORD value)
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane\\Corvane Exchange", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

// Every step runs even after one has failed; ok ends true only if all succeeded, and the folder is
// returned either way. File names are appended to it directly, so it must end with a separator.
std::string InstallProduct(bool& ok)
{
    ok = true;
    std::string folder = BsMakeInstallFolder("Corvane");
    for (const char* f : {"CvxVS.dll", "CVXV0409.dll", "Tendo32.exe", "TNDO0409.DLL", "jotwell.dll", "ZytLogDB.dll"})
        ok &= CopyFileA((BsBinFolder() + f).c_str(), (folder + f).c_str(), FALSE) != FALSE;
    ok &= storekit::SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, folder + "CvxVS.dll");
    ok &= storekit::SetString(exchange::kPestscanKey, exchange::kPestscanParameters, "");
    ok &= storekit::SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0);  // the store scans nothing itself
    ok &= InstallZytShMem(BsBinFolder()) != FALSE;
    return folder;
}

OnAccess::OnAccess()
{
    BOOL existed = FALSE;
    DWORD code = 0;
    m_block = OpenVsConfig(&m_map, &existed, &code);
    if (!m_block) return;
    m_block->Actions = VSACT_QM;
    // Copies 14 bytes with the terminator, which the field must have room for.
    std::strcpy(m_block->QuarantineLocation, "C:\\Quarantine");
    m_block->MsgScanMethod = VSMETHOD_MAPI;
    m_block->BodyScan = 0x400000;
    // Manual-reset and signalled from the start, so it stays set for every waiter while the handle
    // is open. It is not created when the block could not be opened.
    m_running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
}

OnAccess::~OnAccess()
{
    if (m_running) CloseHandle(m_running);
    if (m_block) UnmapViewOfFile(m_block);
    if (m_map) CloseHandle(m_map);
}

HRESULT SaveMapiScanConfig()
{
    CConfigObject cfg;
    cfg.m_strServerName = TestComputerName().c_str();
    cfg.SetProperty(PR_OA_ATT_SCANOPT, 3);
    cfg.SetProperty(PR_OA_MSG_SCANOPT, 3);
    // The same value that OnAccess puts into the block's BodyScan.
    cfg.SetProperty(PR_OA_MSG_BDYFLAGS, 0x400000);
    return cfg.SaveConfig();
}

bool StartWorker(gadrelin::MonitorWorker& worker, const std::string& folder)
{
    IMAPISession* alice = nullptr;
    if (FAILED(LogOn("alice", &alice))) return false;  // her mailbox exists from here on
    alice->Release();
    const std::string list = folder + "list.txt";
    FILE* f = std::fopen(list.c_str(), "wb");
    if (!f) return false;
    // One mailbox per line, the DN first. Binary mode keeps the bare line feed.
    std::fprintf(f, "%s ZYTDisplayName=Alice\n", MailboxDN("alice").c_str());
    std::fclose(f);
    if (!worker.Start(folder + "Tendo32.exe", 1, 1, list)) return false;
    std::string line;
    // Other lines before RUNNING are read and dropped, and the 120000 ms apply to each line, not
    // to the whole wait. The started event is awaited second because the worker signals it after
    // writing RUNNING.
    while (worker.ReadLine(line, 120000))
        if (line == "RUNNING") return worker.WaitStarted(30000);
    return false;
}

LogWatch::LogWatch(bool recordHook)
{
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    m_path = std::string(dir) + "\\ZytLog\\Application.log";
    // Starts at 0 with the largest possible maximum, so releases add up while nobody is waiting.
    // Without the hook m_sem is null and WaitFor polls instead.
    if (recordHook) m_sem = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, ZYTLOGDB_RECORD_SEMAPHORE);
}

LogWatch::~LogWatch()
{
    if (m_sem) CloseHandle(m_sem);
}

const std::string& LogWatch::Text()
{
    FILE* f = std::fopen(m_path.c_str(), "rb");
    if (!f) return m_text;
    // The text held so far doubles as the file offset: with 1000 bytes held and 1300 in the file,
    // only the last 300 are read. This relies on the log only growing and on the binary mode
    // above.
    std::fseek(f, static_cast<long>(m_text.size()), SEEK_SET);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) m_text.append(buf, n);
    std::fclose(f);
    return m_text;
}

// Each part's count goes on from where its last look ended, so a wait on a
// growing log costs only what was appended.
int LogWatch::Count(const std::string& part)
{
    const std::string& t = Text();
    Tally& c = m_counts[part];
    // The search goes on one character after each hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (size_t p = t.find(part, c.from); p != std::string::npos; p = t.find(part, p + 1)) {
        ++c.n;
        c.from = p + 1;
    }
    // Skips the starts already ruled out but keeps those where a hit may still be completed. With
    // 100 characters of text and a part of 10, the next look begins at 91, the first start whose
    // match would run past the present end. The first test keeps the unsigned subtraction from
    // wrapping on a short text.
    if (t.size() + 1 > part.size() && c.from < t.size() + 1 - part.size()) c.from = t.size() + 1 - part.size();
    return c.n;
}

// n is the total since the beginning of the log, not the number of new hits since the call. The
// count comes before the time check, so even ms = 0 looks once.
bool LogWatch::WaitFor(const std::string& part, int n, DWORD ms)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        if (Count(part) >= n) return true;
        // Unsigned subtraction stays right when the tick counter wraps.
        DWORD spent = GetTickCount() - begin;
        if (spent >= ms) return false;
        if (m_sem)
            WaitForSingleObject(m_sem, ms - spent);
        else
            Sleep(std::min<DWORD>(50, ms - spent));
    }
}

namespace {
std::string Narrow(const SPropValue& v)
{
    // MAPI returns a column it cannot supply with type PT_ERROR, which becomes an empty string
    // here.
    return PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA ? v.Value.lpszA : "";
}

// Subject, body and attachments as a client reads them; an embedded message
// opened and read the same way.
void ReadMessage(IMessage* m, Seen& seen)
{
    LPSPropValue v = nullptr;
    if (SUCCEEDED(HrGetOneProp(m, PR_SUBJECT_A, &v))) seen.subject = v->Value.lpszA;
    MAPIFreeBuffer(v);
    // Reset after the free, so that a failed second read cannot lead to freeing the first buffer
    // again.
    v = nullptr;
    if (SUCCEEDED(HrGetOneProp(m, PR_BODY_A, &v))) seen.body = v->Value.lpszA;
    MAPIFreeBuffer(v);
    IMAPITable* at = nullptr;
    LPSRowSet arows = nullptr;
    // The order of these columns fixes the indexes 0, 1 and 2 used on lpProps below.
    SizedSPropTagArray(3, acols) = {3, {PR_ATTACH_NUM, PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_METHOD}};
    if (SUCCEEDED(m->GetAttachmentTable(0, &at)) &&
        SUCCEEDED(HrQueryAllRows(at, reinterpret_cast<LPSPropTagArray>(&acols), nullptr, nullptr, 0, &arows)))
        for (ULONG a = 0; a < arows->cRows; ++a) {
            IAttach* att = nullptr;
            std::string data;
            if (SUCCEEDED(m->OpenAttach(arows->aRow[a].lpProps[0].Value.l, nullptr, MAPI_BEST_ACCESS, &att))) {
                LPSPropValue bin = nullptr;
                if (SUCCEEDED(HrGetOneProp(att, PR_ATTACH_DATA_BIN, &bin)))
                    data.assign(reinterpret_cast<char*>(bin->Value.bin.lpb), bin->Value.bin.cb);
                MAPIFreeBuffer(bin);
                IMessage* inner = nullptr;
                if (arows->aRow[a].lpProps[2].ulPropTag == PR_ATTACH_METHOD &&
                    arows->aRow[a].lpProps[2].Value.l == ATTACH_EMBEDDED_MSG &&
                    SUCCEEDED(att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                                reinterpret_cast<LPUNKNOWN*>(&inner)))) {
                    // The reference from back() stays valid during the recursion, which adds only
                    // to the inner message's own vector.
                    seen.embedded.emplace_back();
                    ReadMessage(inner, seen.embedded.back());
                    inner->Release();
                }
                att->Release();
            }
            // Added for every row, so an attachment that will not open still appears, with empty
            // data.
            seen.attachments.push_back({Narrow(arows->aRow[a].lpProps[1]), data});
        }
    if (arows) FreeProws(arows);
    if (at) at->Release();
}
}  // namespace

// Keyed by subject: messages with the same subject share one entry, where a later subject and body
// replace the earlier ones and attachments pile up. A failed logon or open gives an empty map.
std::map<std::string, Seen> ReadInbox()
{
    std::map<std::string, Seen> out;
    IMAPISession* s = nullptr;
    if (FAILED(LogOn("alice", &s))) return out;
    IMsgStore* box = nullptr;
    IMAPIFolder* inbox = nullptr;
    IMAPITable* contents = nullptr;
    LPSRowSet rows = nullptr;
    ULONG cb = 0, type = 0;
    LPENTRYID id = nullptr;
    if (SUCCEEDED(HrOpenExchangePrivateStore(s, &box)) &&
        SUCCEEDED(box->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr)) &&
        SUCCEEDED(box->OpenEntry(cb, id, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&inbox))) &&
        SUCCEEDED(inbox->GetContentsTable(0, &contents))) {
        SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_SUBJECT_A}};
        HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
    }
    MAPIFreeBuffer(id);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
        IMessage* m = nullptr;
        // Refers to memory owned by rows, which is therefore freed only after the loop.
        const SBinary& eid = rows->aRow[i].lpProps[0].Value.bin;
        if (FAILED(box->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                                  reinterpret_cast<LPUNKNOWN*>(&m))))
            continue;
        ReadMessage(m, out[Narrow(rows->aRow[i].lpProps[1])]);
        m->Release();
    }
    if (rows) FreeProws(rows);
    if (contents) contents->Release();
    if (inbox) inbox->Release();
    if (box) box->Release();
    s->Release();
    return out;
}

std::vector<std::string> WorkFileTexts(const std::string& folder, const char* ext)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((folder + "QtineWrk\\*" + ext).c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    // FindFirstFile has already delivered the first match, hence the test at the end. cFileName
    // carries no path, so the folder is put in front again.
    do out.push_back(storekit::ReadFileText(folder + "QtineWrk\\" + fd.cFileName));
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

int CountWith(const std::vector<std::string>& texts, const std::string& part)
{
    int n = 0;
    // Counts texts, not occurrences: a text holding the part twice adds 1.
    for (const auto& t : texts) n += t.find(part) != std::string::npos;
    return n;
}

std::string TextMail(const std::string& subject, const std::string& body, const std::string& to)
{
    // The empty line ends the headers. The body follows unchanged, so its line ends are up to the
    // caller.
    return "From: Carol Outside <carol@outside.example>\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

}  // namespace scankit
