// CLocalScanner and its stream (see LocalScanner.h). Divided into: the
// engine's object; the scan and the engine's messages;
// alert texts; actions and blocks; work files.
#include "LocalScanner.h"
#include "AlertRecord.h"
#include "BlockRules.h"
#include "BsTrace.h"
#include "ScanSupport.h"
#include "WorkFiles.h"
#include <cstdio>
#include <cstring>
#include <ctime>

// ---- The engine's object -----------------------------------------------------

VStreamHeap::VStreamHeap(const char* pszName, IStream* pStream)
    : m_strName((pszName && *pszName) ? pszName : "dummy.exe"), m_pStream(pStream)
{
    // The object holds a reference of its own, given back in the destructor. DisinfectFile keeps
    // another, so the stream is still there after the object is deleted.
    m_pStream->AddRef();
}

VStreamHeap::~VStreamHeap()
{
    m_pStream->Release();
}

HRESULT VStreamHeap::Commit()
{
    // With nothing written, or on a read-only stream, there is nothing to commit and that counts
    // as success. The flag is cleared before the attempt, so a second call does not commit again.
    if (!m_bModified || m_bReadOnly)
        return S_OK;
    m_bModified = FALSE;
    return m_pStream->Commit(0);
}

// Answers one file operation of the engine on the stream. r->arg carries the input and then the
// answer: a read comes in with the wanted length and goes out with the bytes got, while arg2 holds
// the buffer.
void VStreamHeap::Request(AVObjectRequest* r)
{
    auto seek = [&](LONGLONG to) {
        // A target before the start is refused with 0, and the position stays. m_pos follows only
        // after a successful seek, because tell, end-of-file and relative seeks are answered from
        // it and not from the stream.
        if (to < 0)
            return DWORD_PTR(0);
        LARGE_INTEGER li;
        li.QuadPart = to;
        if (FAILED(m_pStream->Seek(li, STREAM_SEEK_SET, nullptr)))
            return DWORD_PTR(0);
        m_pos = static_cast<ULONGLONG>(to);
        return DWORD_PTR(1);
    };
    auto size = [&]() -> ULONGLONG {
        STATSTG st;
        // A failed Stat counts as size 0, which makes the end-of-file request answer 1.
        return SUCCEEDED(m_pStream->Stat(&st, STATFLAG_NONAME)) ? st.cbSize.QuadPart : 0;
    };
    // Copies into the engine's buffers keep to the sizes of the interface.
    switch (r->wType) {
    case AVO_NOT: r->arg = !r->arg; break;
    case AVO_NAME:
        if (r->arg) {
            // Only the part behind the last backslash is given. One place of the engine's buffer
            // is kept for the closing zero.
            size_t slash = m_strName.rfind('\\');
            std::string leaf = cvxwork::FitName(slash == std::string::npos ? m_strName : m_strName.substr(slash + 1),
                                              AV_OBJECTNAME_MAX - 1);
            std::snprintf(reinterpret_cast<char*>(r->arg), AV_OBJECTNAME_MAX, "%s", leaf.c_str());
        }
        break;
    case AVO_FULLNAME:
        if (r->arg) {
            // The "c:\" in front takes three places and the closing zero one, hence the 4.
            std::string full = "c:\\" + cvxwork::FitName(m_strName, AV_OBJECTNAME_MAX - 4);
            std::snprintf(reinterpret_cast<char*>(r->arg), AV_OBJECTNAME_MAX, "%s", full.c_str());
        }
        break;
    case AVO_SIZE: r->arg = static_cast<DWORD_PTR>(size()); break;
    case 6: case 9: case 14: case 15: r->arg = 0; break;
    case AVO_OPENREAD: seek(0); r->arg = 1; break;
    case AVO_OPENWRITE: {
        seek(0);
        STATSTG st;
        // The access mode is the lowest two bits of grfMode, where STGM_READ is 0. A read-only
        // stream is still opened with 1, but the mark makes Commit do nothing later.
        if (FAILED(m_pStream->Stat(&st, STATFLAG_NONAME)))
            r->arg = 0;
        else if ((st.grfMode & 3) == STGM_READ) {
            m_bReadOnly = TRUE;
            r->arg = 1;
        } else
            r->arg = (st.grfMode & (STGM_WRITE | STGM_READWRITE)) ? 1 : 0;
        break;
    }
    // The stream stays open: its content is still needed after the scan, when OverwriteStream
    // copies it into the item.
    case AVO_CLOSE: break;
    case AVO_READ: {
        ULONG got = 0;
        // A missing buffer or a failed read is answered as 0 bytes, so the position does not move.
        if (!r->arg2 || FAILED(m_pStream->Read(reinterpret_cast<void*>(r->arg2), static_cast<ULONG>(r->arg), &got)))
            got = 0;
        m_pos += got;
        r->arg = got;
        break;
    }
    case AVO_WRITE: {
        ULONG put = 0;
        if (!r->arg2 || FAILED(m_pStream->Write(reinterpret_cast<const void*>(r->arg2), static_cast<ULONG>(r->arg), &put)))
            put = 0;
        m_pos += put;
        // Without this mark Commit would return at once and the engine's changes would not be
        // committed.
        m_bModified = TRUE;
        r->arg = put;
        break;
    }
    case AVO_SETSIZE: {
        ULARGE_INTEGER u;
        u.QuadPart = r->arg;
        m_bModified = TRUE;
        r->arg = SUCCEEDED(m_pStream->SetSize(u)) ? 1 : 0;
        break;
    }
    case AVO_SEEKSET: r->arg = seek(static_cast<LONG>(r->arg)); break;
    // The offset is a signed 32-bit number inside a wider unsigned field. The cast restores its
    // sign: 0xFFFFFFFC is -4, so from position 100 the target is 96.
    case AVO_SEEKCUR: r->arg = seek(static_cast<LONGLONG>(m_pos) + static_cast<LONG>(r->arg)); break;
    // The offset counts backwards from the end: 10 on a stream of 100 bytes goes to 90.
    case AVO_SEEKEND: r->arg = seek(static_cast<LONGLONG>(size()) - static_cast<LONG>(r->arg)); break;
    case AVO_TELL: r->arg = static_cast<DWORD_PTR>(m_pos); break;
    case AVO_EOF: r->arg = m_pos >= size() ? 1 : 0; break;
    case AVO_EXTENSION: {
        if (!r->arg)
            break;
        char* out = reinterpret_cast<char*>(r->arg);
        // Only the last dot counts: "a.tar.gz" gives "gz". A name without a dot gives an empty
        // text and still the answer 1.
        size_t dot = m_strName.rfind('.');
        std::snprintf(out, AV_EXTENSION_MAX, "%s", dot == std::string::npos ? "" : m_strName.c_str() + dot + 1);
        r->arg = 1;
        break;
    }
    default: break;
    }
}

// ---- The scan and the engine's messages --------------------------------------

std::string ItemNameFromWide(const WCHAR* pwszName)
{
    if (!pwszName)
        return {};
    // The first call only asks for the length with its closing zero, so 1 means an empty name and
    // 0 a failure.
    int cb = WideCharToMultiByte(CP_ACP, 0, pwszName, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 1)
        return {};
    std::string name(static_cast<size_t>(cb), '\0');
    if (!WideCharToMultiByte(CP_ACP, 0, pwszName, -1, name.data(), cb, nullptr, nullptr))
        return {};
    // Drops the closing zero that the conversion wrote, as the string keeps its own.
    name.resize(static_cast<size_t>(cb) - 1);
    return cvxwork::FitName(name, cvxalert::kFileNameMax);
}

CLocalScanner::CLocalScanner(CGScanner* pScanner, const char* pszItem, const char* pszSubject, const char* pszSender,
                             const char** ppszRecipients, DWORD dwCount, IMessage* pSource, DavodIruzSupport* pSupport)
    : m_strItem(pszItem ? pszItem : ""), m_pszSubject(pszSubject), m_pszSender(pszSender), m_pSource(pSource),
      m_pSupport(pSupport), m_pScanner(pScanner)
{
    // A null list or a null entry is skipped, so fewer recipients than dwCount may be kept.
    for (DWORD i = 0; ppszRecipients && i < dwCount; ++i)
        if (ppszRecipients[i])
            m_recipients.emplace_back(ppszRecipients[i]);
}

void CLocalScanner::CopyOptions()
{
    CGScanner* s = m_pScanner;
    // DisinfectFile reads these by position: 0 Heur, 1 Macro, 2 Zips, 3 Lite, 4 FAM, 5 DAM, 6
    // MAPP, 7 Jokes. A change of order here must be made there as well.
    DWORD v[8] = {s->Heur(), s->Macro(), s->Zips(), s->Lite(), s->FAM(), s->DAM(), s->MAPP(), s->Jokes()};
    std::memcpy(m_dwOptions, v, sizeof v);
    BsTrace("Zips=%d Lite=%d Heur=%d Macro=%d FAM=%d DAM=%d MAPP=%d Jokes=%d\n", int(v[2]), int(v[3]), int(v[0]),
            int(v[1]), int(v[4]), int(v[5]), int(v[6]), int(v[7]));
}

DWORD WINAPI CLocalScanner::StaticCallBack(void* pUser, WORD wMessage, WORD wWord, DWORD_PTR dwValue)
{
    // pUser is the object DisinfectFile passed with AVT_USERDATA. Without it no outcome can be
    // recorded, so the answer is 1, as on a timeout.
    if (!pUser) {
        BsReportEvent(EVENTLOG_ERROR_TYPE, 0xC0000BC8, "callback");
        return 1;
    }
    return static_cast<CLocalScanner*>(pUser)->CallBack(wMessage, wWord, dwValue);
}

// Collects the engine's messages into m_outcome while the scan runs. An object's infection is held
// in dwObjectInfected and moves to dwFileInfected when the object ends, unless a repair came in
// between. An archive whose one infected member was repaired thus ends as altered but not
// infected.
DWORD CLocalScanner::CallBack(WORD wMessage, WORD wWord, DWORD_PTR dwValue)
{
    Outcome& o = m_outcome;
    auto setVirus = [&](const std::string& s) { std::snprintf(o.szVirus, sizeof o.szVirus, "%s", s.c_str()); };
    switch (wMessage) {
    case AVM_COMPONENTFAILURE: {
        const char* text = dwValue ? reinterpret_cast<const char*>(dwValue) : "";
        BsTrace("<ScannerThread::CallBack> AVM_COMPONENTFAILURE error message = %s", text);
        BsReportEvent(EVENTLOG_ERROR_TYPE, 0xC0000BC8, text);
        break;
    }
    case AVM_BADPARAMETER:
        BsTrace("<ScannerThread::CallBack>AVM_BADPARAMETER <%#x>", wWord);
        BsReportEvent(EVENTLOG_ERROR_TYPE, 0xC0000BC9);
        break;
    case AVM_CONTINUE:
    case AVM_STILLSCANNING:
    case AVM_IDLE:
        // The unsigned difference survives a wrap of the tick counter: start 0xFFFFFF00 and now
        // 0x100 make 512 ms. A timeout is counted as a denial, which the caller turns into a
        // block.
        if (GetTickCount() - m_dwScanStart > g_dwEngineTimeout) {
            ++o.dwCallerDenied;
            return 1;
        }
        break;
    case AVM_FILEALTERED: o.dwFileAltered = 1; break;
    case AVM_OBJECTSTART: o.dwObjectInfected = 0; break;
    case AVM_OBJECTNOTSCANNED:
    case AVM_OBJECTNOTREPAIRED: {
        // The reason is in the low word. Denied and encrypted are counted apart, because the
        // caller blocks for them by different rules.
        WORD reason = LOWORD(dwValue);
        if (reason) {
            BsTrace("<CLocalScanner::CallBack>AVM_OBJECTNOT* <%#x> <%#x>", wMessage, reason);
            if (reason == AVR_DENIED)
                ++o.dwCallerDenied;
            if (reason == AVR_ENCRYPTED)
                ++o.dwEncrypted;
        }
        break;
    }
    case AVM_OBJECTFOUND: {
        const auto* rec = reinterpret_cast<const AVFoundRecord*>(dwValue);
        if (!rec)
            break;
        // The name field may fill its array without a closing zero, so the length is bounded by
        // the array.
        std::string name(rec->szName, strnlen(rec->szName, sizeof rec->szName));
        // A find without a name gets a language text instead, so that the alert does not stay
        // blank. Kinds AVK_NONE and AVK_SUSPECT neither set a name nor mark the object.
        if (rec->wKind == AVK_UNNAMED && name.empty()) {
            setVirus(BsLanguageText(25));
            o.dwObjectInfected = 1;
        } else if (rec->wKind != AVK_NONE && rec->wKind != AVK_SUSPECT) {
            setVirus(name);
            o.dwObjectInfected = 1;
        }
        break;
    }
    case AVM_OBJECTREPAIRED:
        o.dwFileAltered = 1;
        if (o.dwObjectInfected)
            o.dwObjectInfected = 0;
        else
            BsTrace("<CLocalScanner::CallBack>AVM_OBJECTREPAIRED for uninfected object");
        break;
    case AVM_OBJECTEND:
        // The object's mark is passed to the file and cleared, so it cannot leak into the next
        // object.
        if (o.dwObjectInfected)
            o.dwFileInfected = 1;
        o.dwObjectInfected = 0;
        break;
    case AVM_VIRTUALOBJECT: {
        // pObject is the VStreamHeap given with AVT_VIRTUALOBJECT. The answer goes back inside the
        // same request.
        auto* r = reinterpret_cast<AVObjectRequest*>(dwValue);
        if (r && r->pObject)
            static_cast<VStreamHeap*>(r->pObject)->Request(r);
        break;
    }
    case AVM_MACROFOUND:
        // Found and deleted macros are counted separately and compared in IsInfected: 3 found and
        // 2 deleted still mean infected.
        ++o.dwMacrosFound;
        setVirus(BsLanguageText(7));
        break;
    case AVM_MACRODELETED:
        o.dwFileAltered = 1;
        ++o.dwMacrosDeleted;
        o.dwObjectInfected = 0;
        break;
    default: break;
    }
    return 0;
}

// Copies the item into a memory stream, so that the engine repairs the copy and the item changes
// only in OverwriteStream. The caller has to release the stream; null means it could not be
// created or filled.
CHeapStream* CLocalScanner::Dump()
{
    BsTrace("<CLocalScanner::DumpStream>START");
    DWORD dwStart = GetTickCount();
    // Sized for the item as the caller gives it, and read in large pieces:
    // the body is copied once, however long it is.
    CHeapStream* s = nullptr;
    if (FAILED(CHeapStream::Create(&s, m_pSupport->pfnSize ? m_pSupport->pfnSize() : 0)))
        return nullptr;
    std::vector<BYTE> buf(64 * 1024);
    DWORD total = 0;
    for (;;) {
        DWORD got = 0;
        DWORD rc = m_pSupport->pfnRead(buf.data(), static_cast<DWORD>(buf.size()), &got);
        // The count comes from the caller's function, so it is held to the buffer before it is
        // used as a length.
        if (got > buf.size())
            got = static_cast<DWORD>(buf.size());
        if (got == 0)
            break;
        ULONG put = 0;
        if (FAILED(s->Write(buf.data(), got, &put))) {
            BsTrace("<CLocalScanner::DumpStream>Exception Caught");
            s->Release();
            return nullptr;
        }
        total += got;
        // Tested after the write, so the bytes that came with a nonzero code are kept.
        if (rc != 0)
            break;
    }
    // Goes back by what was read, because the quarantine reads the item once more later. IsPgp and
    // ReadItem do the same.
    if (total)
        m_pSupport->pfnSeek(1, -static_cast<LONG>(total));
    BsTrace("Written %d bytes in %d ms\n", static_cast<int>(total), static_cast<int>(GetTickCount() - dwStart));
    BsTrace("<CLocalScanner::DumpStream>END");
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return s;
}

BOOL CLocalScanner::DisinfectFile()
{
    BsTrace("CScanner::DisinfectFile - Start\n");
    // From here on each return must be paired with EndScan.
    if (!m_pSupport || !m_pScanner->BeginScan())
        return 0;
    CHeapStream* s = Dump();
    if (s) {
        std::memset(&m_outcome, 0, sizeof m_outcome);
        std::memset(m_result, 0, sizeof m_result);
        // The result block begins with its own size as a 16-bit value.
        WORD w = AV_RESULT_SIZE;
        std::memcpy(m_result, &w, 2);
        VStreamHeap* obj = new VStreamHeap(m_strItem.c_str(), s);
        // At most 17 tags are added below. The helper does not check the bound, so a new tag must
        // keep the total within 20.
        AVTagEntry e[20] = {};
        WORD n = 0;
        auto tag = [&](WORD t, DWORD len = 0, DWORD_PTR data = 0) { e[n++] = {sizeof(AVTagEntry), t, len, data}; };
        DWORD eff = m_pScanner->Actions();
        // Deleting all macros changes the item too, so it asks for repair even if the action does
        // not.
        if ((eff & VSACT_REPAIRING) || m_dwOptions[5])
            tag(AVT_REPAIR);
        tag(AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(this));
        tag(AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&CLocalScanner::StaticCallBack));
        tag(AVT_OPTION_412);
        tag(AVT_OPTION_411);
        tag(AVT_OPTION_502);
        if (m_dwOptions[2]) tag(AVT_ARCHIVES);
        if (m_dwOptions[3]) tag(AVT_COMPRESSED);
        tag(AVT_OPTION_5);
        if (m_dwOptions[0]) tag(AVT_HEURISTICS);
        if (m_dwOptions[1]) tag(AVT_MACROHEURISTICS);
        if (m_dwOptions[4]) tag(AVT_FINDALLMACROS);
        if (m_dwOptions[5]) tag(AVT_DELETEALLMACROS);
        tag(AVT_OPTION_561);
        if (m_dwOptions[6]) tag(AVT_UNWANTED);
        if (m_dwOptions[7]) tag(AVT_JOKES);
        tag(AVT_VIRTUALOBJECT, 0, reinterpret_cast<DWORD_PTR>(obj));
        AVTagList list{sizeof(AVTagList), n, e};
        // CallBack measures the timeout from this moment, so it must be set before the engine is
        // called.
        m_dwScanStart = GetTickCount();
        BsTrace("CScanner::DisinfectFile - starting scan\n");
        // The callbacks come during this call; m_outcome is complete once it returns.
        DWORD st = m_pScanner->m_pfnScan(m_pScanner->m_dwEngine, &list, m_result);
        if (LOWORD(st) != 0 && LOWORD(st) != 9)
            BsTrace("<CLocalScanner::MapAVErrorToBOOL>Error <%#x>", static_cast<unsigned>(st));
        const Outcome& o = m_outcome;
        BsTrace("Callback Error = %d FileAltered=%d FileInfected=%d ObjectInfected=%d CallerDenied=%d Encrypted=%d "
                "MacrosDeleted=%d MacrosFound=%d\n",
                0, int(o.dwFileAltered), int(o.dwFileInfected), int(o.dwObjectInfected), int(o.dwCallerDenied),
                int(o.dwEncrypted), int(o.dwMacrosDeleted), int(o.dwMacrosFound));
        // An item whose cleaned data did not reach it fails the scan, so the
        // caller blocks it instead of reporting it cleaned.
        bool bWritten = true;
        if (o.dwFileAltered) {
            // Commit comes first, so that OverwriteStream reads the engine's finished changes from
            // the stream.
            const HRESULT hrCommit = obj->Commit();
            if (FAILED(hrCommit)) {
                BsTrace("<CLocalScanner::DisinfectFile>Commit failed <%#x>", static_cast<unsigned>(hrCommit));
                bWritten = false;
            } else {
                BsTrace("<CLocalScanner::DisinfectFile>Overwriting Stream");
                bWritten = OverwriteStream(s);
            }
        }
        static const DWORD kAt[5] = {AV_RESULT_REPAIRED, AV_RESULT_INFECTED, AV_RESULT_TESTED, AV_RESULT_TROJANS,
                                     AV_RESULT_JOKES};
        DWORD r[5];
        for (int i = 0; i < 5; ++i)
            std::memcpy(&r[i], m_result + kAt[i], 4);
        BsTrace("Repaired = %d Infected = %d, Tests = %d, Trojans = %d, Jokes =%d\n", int(r[0]), int(r[1]), int(r[2]),
                int(r[3]), int(r[4]));
        // Both references end here, after OverwriteStream has read the stream for the last time.
        delete obj;
        s->Release();
        if (!bWritten) {
            m_pScanner->EndScan();
            BsTrace("CScanner::DisinfectFile - End, the cleaned data not written\n");
            return 0;
        }
    }
    m_pScanner->EndScan();
    BsTrace("CScanner::DisinfectFile - End\n");
    return 1;
}

bool CLocalScanner::IsInfected()
{
    // A denied scan has no verdict, so it counts as infected. The virus name is overwritten with a
    // language text that then appears in alert and header.
    if (m_outcome.dwCallerDenied) {
        BsTrace("<CLocalScanner::IsInfected>CallerDenied");
        std::snprintf(m_outcome.szVirus, sizeof m_outcome.szVirus, "%s", BsLanguageText(6).c_str());
        return true;
    }
    return m_outcome.dwFileInfected || m_outcome.dwMacrosDeleted < m_outcome.dwMacrosFound;
}

bool CLocalScanner::IsPgp()
{
    BsTrace("<DavodIruzAndClean>Trusting No PGP");
    std::vector<uint8_t> buf;
    try {
        buf.assign(cvxbs::kPgpProbeSize, 0);
    } catch (...) {
        // Without memory for the probe the body counts as not PGP and goes on to the scan.
        return false;
    }
    DWORD got = 0;
    m_pSupport->pfnRead(buf.data(), static_cast<DWORD>(buf.size()), &got);
    if (got > buf.size())
        got = static_cast<DWORD>(buf.size());
    if (got == 0)
        return false;
    // Puts the item back where it was, so that the scan reads it from the same place.
    m_pSupport->pfnSeek(1, -static_cast<LONG>(got));
    return cvxbs::HasPgpMarker(std::span<const uint8_t>(buf.data(), got));
}

// ---- Alert texts -------------------------------------------------------------

namespace {

// A value put into RTF: its own braces and backslashes must not change the
// text around it, nor may it carry line breaks.
std::string RtfValue(const std::string& s)
{
    // For example, a{b} becomes a\{b\}.
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '{' || c == '}')
            out += '\\';
        out += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return out;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text. Otherwise replacing "\n" by "\r\n" would find
    // its own line feed again and not end. An empty search text must not be passed.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

// Tokens are compared exactly, including case, and an unknown one stays in the text as it is.
// Those about the message itself all give the same language text, and a reason left empty falls
// back to the virus name.
void CAttScanner::ExpandToken(std::string& token)
{
    BsTrace("<CAttScanner::ExpandToken>START");
    auto now = [](const char* fmt) {
        char buf[128];
        std::time_t t = std::time(nullptr);
        std::strftime(buf, sizeof buf, fmt, std::localtime(&t));
        return std::string(buf);
    };
    if (token == "<virus>") token = RtfValue(m_strVirus);
    else if (token == "<attfile>" || token == "<attname>") token = RtfValue(m_strAttName);
    else if (token == "<from>" || token == "<to>" || token == "<subject>" || token == "<time>" ||
             token == "<messagestore>" || token == "<folder>")
        token = RtfValue(BsLanguageText(5));
    else if (token == "<qtine>") token = RtfValue(m_strQtine);
    else if (token == "<ticket>") token = RtfValue(m_strTicket);
    else if (token == "<reason>") token = RtfValue(m_strReason.empty() ? m_strVirus : m_strReason);
    else if (token == "<timenow>") token = now("%X");
    else if (token == "<datenow>") token = now("%x");
    BsTrace("<CAttScanner::ExpandToken>END");
}

// Cuts the next piece from the rest: "Hi <virus>!" gives "Hi ", then the virus name, then "!".
// Each call removes at least one character, so the caller's loop ends at the empty rest.
int CAttScanner::GetAndExpandFirstToken(std::string& rest, std::string& piece)
{
    BsTrace("<CAttScanner::GetAndExpandFirstToken>START");
    if (rest.empty())
        return 0;
    if (rest[0] == '<') {
        size_t close = rest.find('>');
        // A '<' that is not closed is no token; the whole rest is passed on as plain text.
        if (close == std::string::npos) {
            piece = rest;
            rest.clear();
        } else {
            piece = rest.substr(0, close + 1);
            rest.erase(0, close + 1);
            ExpandToken(piece);
        }
    } else {
        size_t open = rest.find('<');
        piece = rest.substr(0, open);
        rest.erase(0, open == std::string::npos ? rest.size() : open);
    }
    return 1;
}

int CAttScanner::ExpandTokensInBlurb()
{
    BsTrace("<CAttScanner::ExpandTokensInBlurb>START");
    if (m_strAttName == "%s")
        m_strAttName.clear();
    std::string rest = m_strText, piece, out;
    // Expanded pieces go to the output and not back into the rest, so a virus or file name that
    // looks like a token is not expanded.
    while (GetAndExpandFirstToken(rest, piece))
        out += piece;
    BsTrace("<CAttScanner::ExpandTokensInBlurb>Replace text");
    // Old carriage returns go first; otherwise "\r\n" would become "\r\r\n".
    ReplaceAll(out, "\r", "");
    ReplaceAll(out, "\n", "\r\n");
    m_strText = out;
    BsTrace("<CAttScanner::ExpandTokensInBlurb>END");
    return 0;
}

std::string CLocalScanner::BuildAlertText(UINT nTextId, const std::string& ticket, const std::string& virus,
                                          const std::string& reason)
{
    // The date as "%A, %B %d, %Y %X %Z" in the system's default locale,
    // without switching the C library's locale of the process we run in.
    SYSTEMTIME st;
    GetLocalTime(&st);
    char day[128] = {}, time[64] = {};
    GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, "dddd, MMMM dd, yyyy", day, sizeof day);
    GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, time, sizeof time);
    TIME_ZONE_INFORMATION tz{};
    DWORD tzid = GetTimeZoneInformation(&tz);
    char zone[64] = {};
    // One byte less than the buffer is offered, so the zero at its end stays.
    WideCharToMultiByte(CP_ACP, 0, tzid == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightName : tz.StandardName, -1, zone,
                        sizeof zone - 1, nullptr, nullptr);
    std::string date = std::string(day) + " " + time + " " + zone;
    // The language text takes the date in its "%s"; it is never used as a
    // format of its own.
    std::string head = BsLanguageText(2);
    size_t at = head.find("%s");
    if (at != std::string::npos)
        head.replace(at, 2, date);
    CAttScanner a;
    a.m_strText = m_pScanner->TextById(nTextId);
    a.m_strVirus = virus;
    a.m_strQtine = m_pScanner->QuarantineLocation();
    // An empty location is replaced by a language text, so that the token does not leave a gap in
    // the sentence.
    if (a.m_strQtine.empty())
        a.m_strQtine = BsLanguageText(9);
    a.m_strAttName = m_strItem;
    a.m_strTicket = ticket;
    a.m_strReason = reason;
    a.ExpandTokensInBlurb();
    // Only the head is escaped here. The values in the text were escaped one by one, and escaping
    // the whole would break RTF codes the text itself carries.
    std::string text = RtfValue(head) + "\r\n" + a.m_strText;
    ReplaceAll(text, "\r\n", "\\par ");
    if (text.empty() || text[0] != '{')
        text = "{\\rtf1 " + text + "}";
    return text;
}

// ---- Actions and blocks --------------------------------------------------------

bool CLocalScanner::Replace(const std::string& name)
{
    std::wstring w(name.size() + 1, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, w.data(), static_cast<int>(w.size()));
    // A name that cannot be converted is passed as an empty one.
    if (n <= 0)
        w.assign(1, L'\0');
    return m_pSupport->pfnReplace(w.c_str()) == 0;
}

// The caller keeps an item name of SCAN_ITEMNAME_MAX characters: a long
// item loses the end of its name before its extension, not the extension
// nor the whole work name.
std::string CLocalScanner::WorkName(const char* pszPrefix, const std::string& ticket)
{
    std::string head = pszPrefix + ticket + "#";
    // If prefix and ticket already fill the limit, the room is 0 rather than a wrapped, huge
    // number.
    size_t room = head.size() < SCAN_ITEMNAME_MAX ? SCAN_ITEMNAME_MAX - head.size() : 0;
    return head + cvxwork::FitName(m_strItem, room);
}

void CLocalScanner::WriteAlert(const std::string& text)
{
    // The closing zero is written with the text.
    m_pSupport->pfnWrite(text.c_str(), static_cast<DWORD>(text.size() + 1));
}

int CLocalScanner::DealWithInfection()
{
    try {
        std::string ticket = m_pScanner->CreateTicketNumber("1");
        std::string alertName = cvxwork::kAlertPrefix + ticket + "#.txt";
        std::string virus = m_outcome.szVirus;
        std::string text = BuildAlertText(m_nVirusTextId, ticket, virus, "");
        DWORD eff = m_pScanner->Actions();
        // No message action must not leave the infection in place while the
        // caller is told the item changed: the block's creation default
        // (delete) applies.
        if (eff == 0)
            eff = VSACT_DM;
        BsTrace("<DealWithInfection>QtineAction=%d", static_cast<int>(eff));
        switch (eff) {
        case VSACT_QM:
        case VSACT_CQM:
            // QuarantineAttachment has already replaced the item under the alert's name, so only
            // the text is left to write. That happens after a failed quarantine too; just the
            // counter differs, 6 for success and 22 for failure.
            m_pScanner->IncCounter(QuarantineAttachment(virus, ticket, "INFECTED", "", alertName) ? 6 : 22, 1);
            WriteAlert(text);
            break;
        case VSACT_DM:
        case VSACT_CDM:
            // The replacement comes before the text, which is written into the renamed item.
            Replace(alertName);
            WriteAlert(text);
            WriteHeader(virus, ticket, "DELETED", "INFECTED");
            m_pScanner->IncCounter(8, 1);
            break;
        case VSACT_LC:
            // Logging gives the item a work name and writes a header, but no alert text.
            Replace("0" + WorkName(cvxwork::kCleanPrefix, ticket));
            WriteHeader(virus, ticket, "LOG", "INFECTED");
            break;
        default: break;
        }
        return 1;
    } catch (...) {
        BsTrace("<CLocalScanner::DealWithInfection>Exception Caught");
        return 0;
    }
}

BOOL CLocalScanner::ReplaceAttachWithBlock(UINT nTextId, const std::string& reason, bool bFile)
{
    try {
        std::string ticket = m_pScanner->CreateTicketNumber("3");
        std::string alertName = cvxwork::kAlertPrefix + ticket + "#.txt";
        std::string text = BuildAlertText(nTextId, ticket, m_outcome.szVirus, reason);
        // Without filing, the item is only replaced: no .qtn or .hdx file is written, yet the
        // alert text still follows.
        if (bFile)
            m_pScanner->IncCounter(QuarantineAttachment(m_outcome.szVirus, ticket, "BLOCKED", reason, alertName) ? 6 : 22, 1);
        else
            Replace(alertName);
        WriteAlert(text);
        return 1;
    } catch (...) {
        BsTrace("<CLocalScanner::ReplaceAttachWithBlock>Exception Caught");
        return 0;
    }
}

bool CLocalScanner::OverwriteStream(IStream* pStream)
{
    try {
        std::string ticket = m_pScanner->CreateTicketNumber("2");
        // This must succeed before anything is written, since the cleaned bytes belong in the
        // replaced item.
        if (!Replace(WorkName(cvxwork::kCleanPrefix, ticket))) {
            BsTrace("<CLocalScanner::OverwriteStream>Replace failed");
            return false;
        }
        LARGE_INTEGER zero{};
        // The engine left the stream at some position; without the rewind only the part behind it
        // would be copied.
        HRESULT hr = pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        BYTE buf[2048];
        for (ULONG got = 0; SUCCEEDED(hr); ) {
            hr = pStream->Read(buf, sizeof buf, &got);
            if (FAILED(hr) || got == 0)
                break;
            if (m_pSupport->pfnWrite(buf, got) != 0)
                hr = E_FAIL;
        }
        if (FAILED(hr)) {
            BsTrace("<CLocalScanner::OverwriteStream>the cleaned data not written <%#x>", static_cast<unsigned>(hr));
            return false;
        }
        // A header saying CLEANED is written only if nothing infected is left. Otherwise the
        // caller deals with the item and files it under another ticket.
        if (!IsInfected())
            WriteHeader(m_outcome.szVirus, ticket, "CLEANED", "INFECTED");
        return true;
    } catch (...) {
        BsTrace("<CLocalScanner::OverwriteStream>Exception Caught");
        return false;
    }
}

// ---- Work files ----------------------------------------------------------------

std::vector<BYTE> CLocalScanner::ReadItem()
{
    std::vector<BYTE> data;
    BYTE buf[2048];
    for (;;) {
        DWORD got = 0;
        DWORD rc = m_pSupport->pfnRead(buf, sizeof buf, &got);
        if (got > sizeof buf)
            got = sizeof buf;
        if (got == 0)
            break;
        data.insert(data.end(), buf, buf + got);
        if (rc != 0)
            break;
    }
    if (!data.empty())
        m_pSupport->pfnSeek(1, -static_cast<LONG>(data.size()));
    return data;
}

BOOL CLocalScanner::QuarantineCopy(const std::string& path)
{
    // During a quarantine the item has been replaced already, so reading it again would not give
    // the original; the copy taken beforehand is used.
    const std::vector<BYTE> data = m_pItemCopy ? *m_pItemCopy : ReadItem();
    return WriteNewWorkFile(path, data.data(), data.size());
}

std::string CLocalScanner::Header(const std::string& virus, const char* pszAction, const char* pszReason,
                                  const std::string& reasonText)
{
    cvxwork::HeaderFields f;
    // File name and type are filled in only for an attachment without a source message.
    if (m_bAttachment && !m_pSource) {
        // The shim's placeholders for a nameless attachment name nothing.
        f.fileName = m_strItem == "%s" || m_strItem.find_first_not_of(' ') == std::string::npos ? "" : m_strItem;
        f.type = cvxwork::kTypeAttachment;
    }
    f.datVersion = m_pScanner->m_dwDatVersion;
    f.engineVersion = m_pScanner->m_szEngineVersion;
    f.virus = virus;
    f.action = pszAction;
    f.reason = pszReason;
    f.sender = m_pszSender;
    f.recipients = m_recipients;
    f.subject = m_pszSubject;
    f.sent = SentNowUtc();
    f.eventId = m_dwEventId;
    f.reasonText = reasonText;
    return cvxwork::BuildHeader(f);
}

BOOL CLocalScanner::QuarantineAttachment(const std::string& virus, const std::string& ticket, const char* pszReason,
                                         const std::string& reasonText, const std::string& replacement)
{
    // The event number is the one the caller set before the block.
    const char* pszAction = m_dwEventId == 1704 ? "SUBJBLOCKED" : "REPLACE";
    m_pScanner->CreateQtineDir();
    std::string dir = m_pScanner->WorkFolder();
    std::string qtn = dir + ticket + ".qtn";
    BsTrace("<CLocalScanner::QuarantineAttachment>File=%s", qtn.c_str());
    // The caller hears the case's name (the replacement's) before any file
    // of the case exists, so a caller killed during the call knows which
    // files were its own; the item is read first, as the replacement empties it.
    std::vector<BYTE> item = ReadItem();
    m_pItemCopy = &item;
    Replace(replacement);
    const HRESULT hrCopy = QuarantineToMSGFile(qtn, TRUE, nullptr, 0);
    // The pointer refers to a local vector, so it is cleared before this method returns.
    m_pItemCopy = nullptr;
    if (FAILED(hrCopy)) {
        BsTrace("<CLocalScanner::QuarantineAttachment>Exception Caught");
        return 0;
    }
    std::string h = Header(virus, pszAction, pszReason, reasonText);
    // The header comes second, and if it fails the .qtn file is deleted, so no case is left with
    // data but no header.
    if (!WriteNewWorkFile(dir + ticket + ".hdx", h.data(), h.size())) {
        DeleteFileA(qtn.c_str());
        return 0;
    }
    return 1;
}

BOOL CLocalScanner::WriteHeader(const std::string& virus, const std::string& ticket, const char* pszAction,
                                const char* pszReason)
{
    // Used where the original is not kept: deleted, logged and cleaned items get a header without
    // a .qtn file.
    std::string path = m_pScanner->WorkFolder() + ticket + ".hdx";
    BsTrace("<CLocalScanner::WriteHeader>File=%s", path.c_str());
    std::string h = Header(virus, pszAction, pszReason, "");
    if (!WriteNewWorkFile(path, h.data(), h.size())) {
        BsTrace("<CLocalScanner::WriteHeader>Open Failed");
        return 0;
    }
    return 1;
}
