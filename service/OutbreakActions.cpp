// COutbreakActions (see OutbreakActions.h). The pipe is open to the local
// system account and the Administrators group only.
#include "OutbreakActions.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OnAccessBlock.h"
#include "PropTags.h"
#include "ScannerCommands.h"
#include "TraceLib.h"

#include "OutbreakPipe.h"

#include <sddl.h>

namespace {

const ULONG kTagBlock = PR_MBSBLOCKOPT, kTagOAAction = PR_MBSCANACTION, kTagODAction = PR_ODSCANACTION;
const ULONG kTagOAOptions = PR_MBSCANOPT, kTagODOptions = PR_ODSCANOPT, kTagOAFiles = PR_MBSCANSELFILE,
            kTagODFiles = PR_ODSCANSELFILE;
// The order is part of the exchange with the client: the kDecNot reply lists the old values in
// this order, and UndoOutbreak puts fields 2 to 8 back by the same index.
const ULONG kNotifyTags[7] = {PR_MSGOPTSOAADMIN,     PR_MSGOPTQTINE,   PR_MSGOPTSQTATTACH, PR_MSGOPTSDISINFECT,
                              PR_MSGOPTSDISINFECTQT, PR_MSGOPTSDELMSG, PR_MSGOPTSLOGCONT};
const LONG kDeleteAllMacros = CVX_SCANOPT_DELETE_ALL_MACROS, kFindAllMacros = CVX_SCANOPT_FIND_ALL_MACROS;

std::string Line(std::vector<std::string> fields) { return outbreak::FormatLine(fields); }
std::string Num(LONG l) { return outbreak::FormatNumber(static_cast<std::int32_t>(l)); }
std::string Failed() { return Line({outbreak::kFailed}); }

// Holds the critical section for a scope, so each return and exception in DoCommand leaves it. A
// null pointer means no locking. Copies are forbidden because a second destructor would leave the
// section twice.
class CLock {
public:
    explicit CLock(CRITICAL_SECTION* p) : m_p(p) { if (m_p) EnterCriticalSection(m_p); }
    ~CLock() { if (m_p) LeaveCriticalSection(m_p); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

private:
    CRITICAL_SECTION* m_p;
};

std::vector<std::string> Items(const CStringList& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back((LPCSTR)list.GetNext(pos));
    return out;
}

// Replaces the whole list with the items from index first on. When there are none, the list ends
// up empty.
void SetItems(CStringList& list, const std::vector<std::string>& items, size_t first) {
    list.RemoveAll();
    for (size_t i = first; i < items.size(); ++i) list.AddTail(CString(items[i].c_str()));
}

// Gives CreateThread the signature it expects and passes the object pointer through to RunServer.
DWORD WINAPI ServerThread(LPVOID p) { return COutbreakActions::RunServer(p); }

} // namespace

COutbreakActions::COutbreakActions(const COutbreakLinks& links) : m_links(links)
{
    MTRACE("<COutbreakActions::COutbreakActions>START");
    MTRACE("<COutbreakActions::COutbreakActions>END");
}

COutbreakActions::~COutbreakActions()
{
    MTRACE("<COutbreakActions::~COutbreakActions>START");
    // Closing the handle does not end the thread, which goes on using this object. The owner must
    // set the listener stop event and see Wait succeed before destroying it.
    if (m_hThread) CloseHandle(m_hThread);
    MTRACE("<COutbreakActions::~COutbreakActions>END");
}

BOOL COutbreakActions::StartServer()
{
    // The new thread gets this as its parameter and may run before m_hThread is assigned. Call
    // this once per object, since there is room for one handle.
    m_hThread = CreateThread(nullptr, 0, ServerThread, this, 0, nullptr);
    return m_hThread != nullptr;
}

BOOL COutbreakActions::Wait(DWORD dwMs)
{
    // A server that was never started counts as ended. A time of 0 only looks at the state without
    // waiting.
    return !m_hThread || WaitForSingleObject(m_hThread, dwMs) == WAIT_OBJECT_0;
}

LONG COutbreakActions::Get(ULONG ulTag)
{
    // Starts at 0 so that a missing configuration reads as 0. The cast keeps the bits, which
    // matters for the option masks.
    ULONG ul = 0;
    if (m_links.pConfig) m_links.pConfig->GetProperty(ulTag, &ul);
    return static_cast<LONG>(ul);
}

void COutbreakActions::Set(ULONG ulTag, LONG lValue)
{
    if (m_links.pConfig) m_links.pConfig->SetProperty(ulTag, static_cast<ULONG>(lValue));
}

// The commands that change settings end here, with the settings lock already held by DoCommand.
// Without a callback the answer is false, which the client sees as a failed command.
bool COutbreakActions::SaveAndPublish()
{
    if (!m_links.pfnSaveAndPublish) return false;
    HRESULT hr = m_links.pfnSaveAndPublish(m_links.pContext);
    if (FAILED(hr)) MTRACE("<COutbreakActions::SaveAndPublish>failed <%x>", static_cast<unsigned>(hr));
    return SUCCEEDED(hr);
}

bool COutbreakActions::StartProgram(LPCSTR pszProgram, LPCSTR pszArgs, BOOL bHidden, DWORD dwWaitMs)
{
    // The name is appended directly, so the program folder must end with a backslash. The quotes
    // keep a path with spaces together, and pszArgs has to bring its own leading space.
    CString path = m_links.strProgramFolder + pszProgram;
    CString cmd = "\"" + path + "\"" + pszArgs;
    STARTUPINFOA si{sizeof si};
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = bHidden ? SW_HIDE : SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // The command line is passed as a writable buffer, as the function's parameter demands. The
    // path is also given separately, so the program is not searched for by splitting the command
    // line.
    BOOL ok = CreateProcessA(path, cmd.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                             &si, &pi);
    if (!ok) return false;
    // The outcome of the wait is not looked at: true means the program was started, not that it
    // finished or succeeded. With 0 the call returns at once.
    if (dwWaitMs) WaitForSingleObject(pi.hProcess, dwWaitMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// Field 0 is the undo word, field 1 the command to take back, and the old values start at field 2.
// Each branch checks the field count before its first Set, so a request that is too short changes
// nothing.
std::string COutbreakActions::UndoOutbreak(const std::vector<std::string>& t)
{
    if (t.size() < 2) return Failed();
    auto n = [&](size_t i) { return static_cast<LONG>(outbreak::ParseNumber(t[i])); };
    const std::string& cmd = t[1];
    if (cmd == outbreak::kIncScan) {
        if (t.size() < 6) return Failed();
        Set(kTagOAOptions, n(2));
        Set(kTagODOptions, n(3));
        Set(kTagOAFiles, n(4));
        Set(kTagODFiles, n(5));
    } else if (cmd == outbreak::kDecNot) {
        // Nine fields are the undo word, the command and seven values; value i is in field 2 + i.
        if (t.size() < 9) return Failed();
        for (size_t i = 0; i < 7; ++i) Set(kNotifyTags[i], n(2 + i));
    } else if (cmd == outbreak::kDelete) {
        if (t.size() < 6) return Failed();
        Set(kTagOAAction, n(2));
        Set(kTagODAction, n(3));
        // The kDelete command only cleared this bit, so only this bit comes back, and only if it
        // was set before and the find-all option is still set now. Other options changed in the
        // meantime are kept.
        if ((n(4) & kDeleteAllMacros) && (Get(kTagOAOptions) & kFindAllMacros))
            Set(kTagOAOptions, Get(kTagOAOptions) | kDeleteAllMacros);
        if ((n(5) & kDeleteAllMacros) && (Get(kTagODOptions) & kFindAllMacros))
            Set(kTagODOptions, Get(kTagODOptions) | kDeleteAllMacros);
    } else if (cmd == outbreak::kBlockAll) {
        if (t.size() < 3) return Failed();
        Set(kTagBlock, n(2));
    } else if (cmd == outbreak::kBlockItem) {
        if (t.size() < 3) return Failed();
        Set(kTagBlock, n(2));
        // A request of three fields restores the flags alone. With a kind, the items from field 4
        // on replace that list, and a kind without items empties it.
        if (t.size() > 3 && m_links.pConfig) {
            LONG kind = n(3);
            if (kind & outbreak::kKindExt) SetItems(m_links.pConfig->m_BlockExtList, t, 4);
            else if (kind & outbreak::kKindFile) SetItems(m_links.pConfig->m_BlockNameList, t, 4);
        }
    }
    return SaveAndPublish() ? Line({outbreak::kOk}) : Failed();
}

// Runs one request and returns its reply line. An empty string, for no fields or an unknown
// command, makes WritePipeReply send nothing.
std::string COutbreakActions::DoCommand(const std::vector<std::string>& t)
{
    if (t.empty()) return {};
    const std::string& cmd = t[0];
    try {
        // Covers reading the old values, changing them and publishing, so no other holder of the
        // lock sees a half-made change. The same thread may enter a critical section again, so the
        // publishing callback can take it too. It is left before a catch block below runs.
        CLock lock(m_links.pSettingsLock);
        if (cmd == outbreak::kBlockAll) {
            LONG old = Get(kTagBlock);
            // The VSBLOCK_KEPT bits survive and the other old bits are replaced by VSBLOCK_ALL.
            // The reply carries the complete old value for a later undo.
            Set(kTagBlock, (old & VSBLOCK_KEPT) | VSBLOCK_ALL);
            if (!SaveAndPublish()) return Failed();
            return Line({outbreak::kOk, Num(old)});
        }
        if (cmd == outbreak::kBlockItem) {
            const bool file = t.size() > 1 && t[1] == outbreak::kItemFile;
            const bool ext = t.size() > 1 && t[1] == outbreak::kItemExt;
            if ((!file && !ext) || t.size() < 3 || !m_links.pConfig) return Failed();
            LONG old = Get(kTagBlock);
            std::vector<std::string> oldItems;
            int kind = outbreak::kKindNone;  // all attachments blocked: no list changes
            // When bit 0x01 is already set, nothing is changed or saved, and the reply says so
            // through its kind while still reporting success.
            if (!(old & 0x01)) {
                CStringList& list = file ? m_links.pConfig->m_BlockNameList : m_links.pConfig->m_BlockExtList;
                const LONG bit = file ? 0x04 : 0x02;
                kind = file ? outbreak::kKindFile : outbreak::kKindExt;
                oldItems = Items(list);
                // If this kind of blocking was off, its list holds items that were not in force;
                // they are dropped so that switching the bit on does not bring them back. If it
                // was on, the new items join the existing ones. oldItems was copied first, for the
                // reply.
                if (!(old & bit)) list.RemoveAll();
                // Going backwards with AddHead keeps the order of the request. For fields
                // {command, type, a, b}, i takes 3 and then 2, so b and then a go to the front,
                // giving a, b and the older items.
                for (size_t i = t.size(); i-- > 2;) list.AddHead(CString(t[i].c_str()));
                Set(kTagBlock, old | bit);
                if (!SaveAndPublish()) return Failed();
            }
            std::vector<std::string> fields = {outbreak::kOk, Num(old), Num(kind)};
            std::string reply = Line(fields);
            // Takes off the closing newline so that items can follow on the same line; the return
            // below puts it back.
            reply.pop_back();
            for (const std::string& item : oldItems) {
                // The 3 counts the two brackets and the final newline. A reply of 20 characters
                // and an item of 5 need 28. The first item that does not fit ends the list.
                if (reply.size() + item.size() + 3 > outbreak::kReplyBuffer) break;  // whole items only
                reply += "<" + item + ">";
            }
            return reply + "\n";
        }
        if (cmd == outbreak::kOnDemandScan) {
            bool ok = StartProgram("Brelm.exe", " " CVX_SCANNER_NOGUI " " CVX_SCANNER_DEFAULT " ", TRUE, 0);
            MTRACE("<COutbreakActions::DoOnDemandScan>CreateProcess returns: %d", ok ? 1 : 0);
            return ok ? Line({outbreak::kOk}) : Failed();
        }
        if (cmd == outbreak::kUpdate) {
            // Waits up to 600000 ms, ten minutes. When that runs out the answer is still success,
            // because StartProgram reports only the start.
            bool ok = StartProgram("VOMEX32.EXE", "", FALSE, 600000);
            MTRACE("<COutbreakActions::DoUpdate>CreateProcess returns: %d", ok ? 1 : 0);
            return ok ? Line({outbreak::kOk}) : Failed();
        }
        if (cmd == outbreak::kDelete) {
            LONG oa = Get(kTagOAAction), od = Get(kTagODAction);
            Set(kTagOAAction, 0x8000);
            Set(kTagODAction, 0x8000);
            LONG oaOpt = Get(kTagOAOptions), odOpt = Get(kTagODOptions);
            Set(kTagOAOptions, oaOpt & ~kDeleteAllMacros);
            Set(kTagODOptions, odOpt & ~kDeleteAllMacros);
            if (!SaveAndPublish()) return Failed();
            // Both actions are returned whole, but of the options only the delete-all bit, which
            // is all that the undo branch reads from these two fields.
            return Line({outbreak::kOk, Num(oa), Num(od), Num(oaOpt & kDeleteAllMacros), Num(odOpt & kDeleteAllMacros)});
        }
        if (cmd == outbreak::kDecNot) {
            std::vector<std::string> fields = {outbreak::kOk};
            for (ULONG tag : kNotifyTags) {
                // Each value is read before it is cleared in the same pass, so the reply holds the
                // state from before the command.
                fields.push_back(Num(Get(tag)));
                Set(tag, 0);
            }
            if (!SaveAndPublish()) return Failed();
            return Line(fields);
        }
        if (cmd == outbreak::kIncScan) {
            LONG a = Get(kTagOAOptions), b = Get(kTagOAFiles), c = Get(kTagODOptions), d = Get(kTagODFiles);
            Set(kTagOAOptions, 0x0408000F);
            Set(kTagOAFiles, 0);
            Set(kTagODOptions, 0x0408000F);
            Set(kTagODFiles, 0);
            if (!SaveAndPublish()) return Failed();
            return Line({outbreak::kOk, Num(a), Num(b), Num(c), Num(d)});
        }
        if (cmd == outbreak::kUndo) return UndoOutbreak(t);
        if (cmd == outbreak::kGetAdmin) {
            CString address;
            // Only the first entry of the list is used, cut to 255 characters. Without one the
            // reply is still a success, with an empty address field.
            if (m_links.pConfig && !m_links.pConfig->m_NotifyList.IsEmpty()) {
                auto* p = static_cast<CNotifyObject*>(m_links.pConfig->m_NotifyList.GetHead());
                if (p) address = p->m_strEmailAddress.Left(255);
            }
            std::string a = (LPCSTR)address;
            // Angle brackets enclose the fields of a reply and a newline ends it, so inside the
            // address they become blanks: "a<b" is sent as "a b".
            for (char& c : a)
                if (c == '<' || c == '>' || c == '\n') c = ' ';
            return Line({outbreak::kOk, a});
        }
    } catch (CException* e) {
        // MFC exceptions are caught by pointer, and whoever catches one has to delete it.
        e->Delete();
        MTRACE("<COutbreakActions::DoCommand>Excepted");
        return Failed();
    } catch (...) {
        MTRACE("<COutbreakActions::DoCommand>Excepted");
        return Failed();
    }
    return {};
}

// Reads single bytes so that nothing after the newline is consumed. True means a newline, the
// length limit or an empty read ended the line; a read error still yields true when some
// characters came before it. A stop request gives false.
bool COutbreakActions::ReadPipeCommand(std::string& line, OVERLAPPED& ov)
{
    line.clear();
    while (line.size() < outbreak::kMaxRequest) {
        char c = 0;
        DWORD got = 0;
        ResetEvent(ov.hEvent);
        if (!ReadFile(m_hPipe, &c, 1, &got, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return !line.empty();
            HANDLE hs[2] = {ov.hEvent, m_links.hListenerStop};
            // Index 0 is the finished read and index 1 the stop event. Without a stop event the
            // count is 1, because a null handle would make the whole wait fail. If both are
            // signalled, the lower index wins and the read is taken.
            if (WaitForMultipleObjects(m_links.hListenerStop ? 2 : 1, hs, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(m_hPipe);
                return false;
            }
            if (!GetOverlappedResult(m_hPipe, &ov, &got, FALSE)) return !line.empty();
        }
        if (got == 0) break;
        line += c;
        if (c == '\n') break;
    }
    return true;
}

// Waits for the write together with the stop event, so a client that does not read its reply
// cannot hold up the wait here once a stop is asked. The outcome is not reported, since the
// conversation ends either way.
void COutbreakActions::WritePipeReply(const std::string& reply, OVERLAPPED& ov)
{
    if (reply.empty()) return;
    DWORD put = 0;
    ResetEvent(ov.hEvent);
    if (!WriteFile(m_hPipe, reply.data(), static_cast<DWORD>(reply.size()), &put, &ov) &&
        GetLastError() == ERROR_IO_PENDING) {
        HANDLE hs[2] = {ov.hEvent, m_links.hListenerStop};
        if (WaitForMultipleObjects(m_links.hListenerStop ? 2 : 1, hs, FALSE, INFINITE) != WAIT_OBJECT_0)
            CancelIo(m_hPipe);
        else
            GetOverlappedResult(m_hPipe, &ov, &put, FALSE);
    }
}

void COutbreakActions::ProcessCommand(OVERLAPPED& ov)
{
    // An exception must not get past this point, or one bad request would end the server thread;
    // here it costs only that client its reply.
    try {
        std::string line;
        if (!ReadPipeCommand(line, ov)) {
            MTRACE("<COutbreakActions::ProcessCommand>ReadCommand failed");
            return;
        }
        MTRACE("<COutbreakActions::ProcessCommand>Command=%s", line.c_str());
        auto tokens = outbreak::ParseRequest(
            std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
        WritePipeReply(DoCommand(tokens), ov);
    } catch (...) {
        MTRACE("<COutbreakActions::ProcessCommand>Excepted");
    }
}

// Serves one client at a time on a single pipe instance: connect, one command, one reply,
// disconnect, and round again until the listener stop event is set.
UINT COutbreakActions::RunServer(LPVOID pParam)
{
    auto* self = static_cast<COutbreakActions*>(pParam);
    HRESULT hrOle = OleInitialize(nullptr);
    PSECURITY_DESCRIPTOR pSD = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;GA;;;SY)(A;;GA;;;BA)", SDDL_REVISION_1, &pSD,
                                                         nullptr);
    SECURITY_ATTRIBUTES sa{sizeof sa, pSD, FALSE};
    // Overlapped mode lets connect, read and write be waited for together with the stop event. The
    // system takes its own copy of the descriptor, so it can be freed right after the call.
    self->m_hPipe = CreateNamedPipeA(outbreak::kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 255, outbreak::kReplyBuffer,
                                     outbreak::kMaxRequest, outbreak::kPipeTimeoutMs, pSD ? &sa : nullptr);
    if (pSD) LocalFree(pSD);
    if (self->m_hPipe == INVALID_HANDLE_VALUE) {
        MTRACE("<COutbreakActions::RunServer>Couldn't create pipe");
        if (SUCCEEDED(hrOle)) OleUninitialize();
        return static_cast<UINT>(-1);
    }
    MTRACE("<COutbreakActions::RunServer>Server Running");
    // A manual-reset event shared in turn by connect, read and write, each of which resets it
    // before starting. That works because only one operation is under way at a time.
    HANDLE hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    for (bool bStop = false; !bStop;) {
        OVERLAPPED ov{};
        ov.hEvent = hEvent;
        ResetEvent(hEvent);
        bool connected = false;
        // In overlapped mode a connect normally returns zero, so the error code decides: pending
        // means wait for a client, already connected means one is there.
        if (ConnectNamedPipe(self->m_hPipe, &ov)) {
            connected = true;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            HANDLE hs[2] = {hEvent, self->m_links.hListenerStop};
            DWORD w = WaitForMultipleObjects(self->m_links.hListenerStop ? 2 : 1, hs, FALSE, INFINITE);
            if (w == WAIT_OBJECT_0) {
                DWORD dummy = 0;
                connected = GetOverlappedResult(self->m_hPipe, &ov, &dummy, FALSE) != FALSE;
            } else {
                CancelIo(self->m_hPipe);
                bStop = true;
            }
        } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
            // A client that came before the call is served too.
            connected = true;
        }
        if (connected && !bStop) {
            MTRACE("<COutbreakActions::RunServer>Command accepted");
            self->ProcessCommand(ov);
            // Disconnecting throws away what the client has not read yet, so this first waits
            // until the reply has been taken.
            FlushFileBuffers(self->m_hPipe);
        }
        // Done in every round, also after a failed connect, because the instance must be
        // disconnected before it can accept another client.
        DisconnectNamedPipe(self->m_hPipe);
        // A stop seen while a command was being read or answered is not reported back by
        // ProcessCommand, so it is looked for again here. This relies on the event staying
        // signalled after the earlier wait.
        if (self->m_links.hListenerStop && WaitForSingleObject(self->m_links.hListenerStop, 0) == WAIT_OBJECT_0)
            bStop = true;
    }
    CloseHandle(hEvent);
    CloseHandle(self->m_hPipe);
    self->m_hPipe = INVALID_HANDLE_VALUE;
    MTRACE("<COutbreakActions::RunServer>END");
    if (SUCCEEDED(hrOle)) OleUninitialize();
    return 0;
}
