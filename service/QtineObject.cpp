// CQtineObject: reading the header, filing, the log record and the removal
// of the work files (ProcessHeaderFile and its pieces, in that order). The
// order keeps every item safe across a crash: the data is filed first (a
// move, or a database item whose ticket the object refuses twice), then the
// log record and the alert, and only then the header goes; a ".wrk" found
// again is filed again without doubling.
#include "QtineObject.h"
#include "QtLogClient.h"
#include "ConfigObject.h"
#include "DirExists.h"
#include "PropTags.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "WaitTimes.h"

#include "Edk.h"

#include <mapiutil.h>
#include <mapitags.h>

#include <string>

namespace {

bool FileExists(const CString& str)
{
    DWORD a = GetFileAttributesA(str);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

CString NoTrailingBackslash(CString str)
{
    while (str.GetLength() > 1 && str[str.GetLength() - 1] == '\\') str = str.Left(str.GetLength() - 1);
    return str;
}

// A party entry's three fields at single tabs; missing ones stay empty.
void SplitParty(const CString& entry, CString& name, CString& type, CString& address)
{
    name.Empty();
    type.Empty();
    address.Empty();
    int a = entry.Find('\t');
    if (a < 0) {
        name = entry;
        return;
    }
    name = entry.Left(a);
    int b = entry.Find('\t', a + 1);
    if (b < 0) {
        type = entry.Mid(a + 1);
        return;
    }
    type = entry.Mid(a + 1, b - a - 1);
    int c = entry.Find('\t', b + 1);
    address = c < 0 ? entry.Mid(b + 1) : entry.Mid(b + 1, c - b - 1);
}

// The whole file replaced at once: a crash leaves the old file or the new
// one, never a part. The temporary ("%s.tmp") goes with the file.
BOOL ReplaceWholeFile(const CString& strFile, const std::string& text, const FILETIME* pftWrite)
{
    const CString temp = strFile + ".tmp";
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD put = 0;
    BOOL bOk = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size() &&
               FlushFileBuffers(h);
    if (bOk && pftWrite) SetFileTime(h, nullptr, nullptr, pftWrite);
    DWORD err = GetLastError();
    CloseHandle(h);
    bOk = bOk && MoveFileExA(temp, strFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!bOk) {
        err = GetLastError();
        DeleteFileA(temp);
        SetLastError(err);
    }
    return bOk;
}

} // namespace

CString TicketOfHeader(LPCSTR pszHeader)
{
    CString str(pszHeader ? pszHeader : "");
    int slash = str.ReverseFind('\\');
    if (slash >= 0) str = str.Mid(slash + 1);
    int dot = str.ReverseFind('.');
    if (dot >= 0) str = str.Left(dot);
    str.MakeUpper();
    return str;
}

CString QuarantineDayName(const SYSTEMTIME& st)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    CString str;
    str.Format("%02d-%s-%04d", st.wDay, kMonths[(st.wMonth >= 1 && st.wMonth <= 12) ? st.wMonth - 1 : 0], st.wYear);
    return str;
}

void WipeFile(LPCSTR pszFile)
{
    if (!pszFile || !*pszFile) return;
    HANDLE h = CreateFileA(pszFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        static const BYTE kZero[16384] = {};
        LARGE_INTEGER size{};
        GetFileSizeEx(h, &size);
        LONGLONG done = 0;
        while (done < size.QuadPart) {
            DWORD put = 0;
            if (!WriteFile(h, kZero, sizeof kZero, &put, nullptr) || put == 0) break;
            done += put;
        }
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    DeleteFileA(pszFile);
}

HRESULT ResolveAdmin(IMAPISession* pSession, LPCSTR pszName, CString& strType, CString& strAddress)
{
    if (!pSession) return E_FAIL;
    LPADRBOOK pAB = nullptr;
    HRESULT hr = pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, &pAB);
    if (FAILED(hr)) {
        MTRACE("<AddRptMsgRecipByName (ResolveAdmin) > - OpenAddrBook failed <%x>", static_cast<unsigned>(hr));
        return hr;
    }
    LPADRLIST pList = nullptr;
    hr = MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&pList));
    if (FAILED(hr)) {
        MTRACE("<AddRptMsgRecipByName (ResolveAdmin) > MAPIAllocateBuffer 1 failed <%x>", static_cast<unsigned>(hr));
        pAB->Release();
        return hr;
    }
    ZeroMemory(pList, CbNewADRLIST(1));
    hr = MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&pList->aEntries[0].rgPropVals));
    if (FAILED(hr)) {
        MTRACE("<AddRptMsgRecipByName (ResolveAdmin) > MAPIAllocateBuffer 2 failed <%x>", static_cast<unsigned>(hr));
        FreePadrlist(pList);
        pAB->Release();
        return hr;
    }
    CString strName(pszName ? pszName : "");
    pList->cEntries = 1;
    pList->aEntries[0].cValues = 1;
    pList->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_A;
    pList->aEntries[0].rgPropVals[0].Value.lpszA = strName.GetBuffer(0);
    std::string eid;
    if (SUCCEEDED(pAB->ResolveName(0, 0, nullptr, pList))) {
        for (ULONG i = 0; i < pList->aEntries[0].cValues; ++i) {
            const SPropValue& v = pList->aEntries[0].rgPropVals[i];
            if (v.ulPropTag == PR_ENTRYID) eid.assign(reinterpret_cast<const char*>(v.Value.bin.lpb), v.Value.bin.cb);
            else if (v.ulPropTag == PR_EMAIL_ADDRESS_A && v.Value.lpszA) strAddress = v.Value.lpszA;
            else if (v.ulPropTag == PR_ADDRTYPE_A && v.Value.lpszA) strType = v.Value.lpszA;
        }
    }
    if (eid.empty()) {
        MTRACE("<AddRptMsgRecipByName (ResolveAdmin) >  cbEID = 0");
        hr = E_FAIL;
    } else {
        LPSTR pszSmtp = nullptr;
        hr = HrGetProxyAddress(pAB, static_cast<ULONG>(eid.size()), reinterpret_cast<LPENTRYID>(eid.data()), "SMTP",
                               &pszSmtp);
        if (SUCCEEDED(hr) && pszSmtp) {
            strAddress = pszSmtp;
            strType = "SMTP";
        }
        if (pszSmtp) MAPIFreeBuffer(pszSmtp);
    }
    FreePadrlist(pList);
    pAB->Release();
    return hr;
}

CQtineObject::CQtineObject(LPCSTR pszHeader, LPCSTR pszProgramFolder, LPCSTR pszWorkFolder, const CQtineLinks& links)
    : m_links(links)
{
    lstrcpynA(m_szHeader, pszHeader ? pszHeader : "", MAX_PATH);
    lstrcpynA(m_szProgramFolder, pszProgramFolder ? pszProgramFolder : "", MAX_PATH);
    lstrcpynA(m_szWorkFolder, pszWorkFolder ? pszWorkFolder : "", MAX_PATH);
}

CQtineObject::~CQtineObject()
{
    m_pLogClient = nullptr;
    m_pSession = nullptr;
    m_pStore = nullptr;
}

CString CQtineObject::DataFileName(LPCSTR pszTicket) const
{
    CString str;
    str.Format("%s%s.qtn", m_szWorkFolder, pszTicket);
    return str;
}

CString CQtineObject::FormatAddressList(LPCSTR pszList)
{
    CString list(pszList ? pszList : ""), result;
    int pos = 0;
    while (pos <= list.GetLength()) {
        int end = list.Find("\t\t", pos);
        CString entry = end < 0 ? list.Mid(pos) : list.Mid(pos, end - pos);
        pos = end < 0 ? list.GetLength() + 1 : end + 2;
        if (entry.IsEmpty()) continue;
        CString name, type, address;
        SplitParty(entry, name, type, address);
        if (address.IsEmpty() || type.CompareNoCase("ex") == 0) {
            if (FAILED(ResolveAdmin(m_pSession, name, type, address))) name.Empty();
        }
        result += name;
        if (!address.IsEmpty()) result += " <" + address + ">; ";
    }
    if (result.GetLength() >= 2 && result.Right(2) == "; ") result = result.Left(result.GetLength() - 2);
    return result;
}

// The header as it was read, with its time; a header not read whole is
// copied from its file.
BOOL CQtineObject::CopyHeader(const CString& strTo)
{
    if (!m_bHeaderWhole) return CopyFileA(m_szHeader, strTo, FALSE);
    return ReplaceWholeFile(strTo, m_headerText, m_bHeaderTime ? &m_ftHeader : nullptr);
}

BOOL CQtineObject::QtineToDirectory(LPCSTR pszTicket, LPCSTR pszFileName)
{
    MTRACE("CQtineObject::QtineToDirectory -START");
    CString root = NoTrailingBackslash(m_strQtineFolder);
    if (root.IsEmpty()) root.Format("%sQuarantine", m_szProgramFolder);
    // The day is the header's own (it keeps its time through the claim), so
    // a retry after a crash finds the item folder of the first try.
    SYSTEMTIME st{};
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    FILETIME local{};
    if (!m_bHeaderTime && GetFileAttributesExA(m_szHeader, GetFileExInfoStandard, &fa)) {
        m_ftHeader = fa.ftLastWriteTime;
        m_bHeaderTime = TRUE;
    }
    if (!(m_bHeaderTime && FileTimeToLocalFileTime(&m_ftHeader, &local) && FileTimeToSystemTime(&local, &st)))
        GetLocalTime(&st);
    CString day, item, details, data = DataFileName(pszTicket);
    day.Format("%s\\%s", (LPCSTR)root, (LPCSTR)QuarantineDayName(st));
    item.Format("%s\\%s", (LPCSTR)day, pszTicket);
    details.Format("%s\\details.hdr", (LPCSTR)item);
    BOOL bFiled = FALSE;
    CString leaf = cvxwork::SafeLeafName(pszFileName ? pszFileName : "").c_str();
    CString asNamed, asTicket;
    asNamed.Format("%s\\%s", (LPCSTR)item, (LPCSTR)leaf);
    asTicket.Format("%s\\%s.qtn", (LPCSTR)item, pszTicket);
    // The item folder is made with the day and root folders it lacks.
    if (!DirExists(item, TRUE)) {
        MTRACE("CQtineObject::QtineToDirectory - cannot create <%s>", (LPCSTR)item);
    } else if (!CopyHeader(details)) {
        MTRACE("CQtineObject::QtineToDirectory - header not copied <%x>", GetLastError());
    } else {
        // No data after a failed move: moved by an earlier try, or the
        // writer left none.
        bFiled = (!leaf.IsEmpty() && MoveFileA(data, asNamed)) || MoveFileA(data, asTicket) || !FileExists(data);
        if (!bFiled) MTRACE("CQtineObject::QtineToDirectory - data not moved <%x>", GetLastError());
        m_bDataGone = bFiled;
    }
    if (!bFiled && FileExists(data)) {
        // Nothing half-filed (a full disk leaves a part of a copy): the
        // item folder goes while its data waits in the work folder.
        const DWORD err = GetLastError();
        if (!leaf.IsEmpty()) DeleteFileA(asNamed);
        DeleteFileA(asTicket);
        DeleteFileA(details);
        RemoveDirectoryA(item);
        RemoveDirectoryA(day);
        SetLastError(err);
    }
    MTRACE("CQtineObject::QtineToDirectory -End");
    return bFiled;
}

CString QtineDamagedFolder(LPCSTR pszProgramFolder)
{
    CString str;
    str.Format("%sQtineDamaged\\", pszProgramFolder ? pszProgramFolder : "");
    return str;
}

const char* HeaderDamage(const std::string& text, const cvxwork::HeaderValues& v)
{
    if (text.empty()) return "empty";
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return "binary";
    // Every writer ends each line with a line feed and writes "TYPE=".
    if (text.back() != '\n' || !(text.rfind("TYPE=", 0) == 0 || text.find("\nTYPE=") != std::string::npos))
        return "cut short";
    if (v.reason != "INFECTED" && v.reason != "BLOCKED") return "no reason";
    return nullptr;
}

int HeaderAlertTries(const std::string& text)
{
    static const char kKey[] = "\nALERTTRIES=";
    size_t at = text.rfind(kKey);
    return at == std::string::npos ? 0 : atoi(text.c_str() + at + sizeof kKey - 1);
}

BOOL CQtineObject::MoveAside(LPCSTR pszWhy)
{
    m_bMovedAside = TRUE;
    CString leaf(m_szHeader);
    int slash = leaf.ReverseFind('\\');
    if (slash >= 0) leaf = leaf.Mid(slash + 1);
    int dot = leaf.ReverseFind('.');
    CString base = dot > 0 ? leaf.Left(dot) : leaf;
    const CString dir = QtineDamagedFolder(m_szProgramFolder);
    CString data, asideData, asideHeader;
    data.Format("%s%s.qtn", m_szWorkFolder, (LPCSTR)base);
    asideData.Format("%s%s.qtn", (LPCSTR)dir, (LPCSTR)base);
    asideHeader.Format("%s%s.hdr", (LPCSTR)dir, (LPCSTR)base);
    // Data first: a header left behind by a crash is moved on its next try.
    BOOL bOk = DirExists(NoTrailingBackslash(dir), TRUE);
    if (bOk && FileExists(data)) bOk = MoveFileExA(data, asideData, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (bOk && GetFileAttributesA(m_szHeader) != INVALID_FILE_ATTRIBUTES)
        bOk = MoveFileExA(m_szHeader, asideHeader, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    MTRACE("CQtineObject::MoveAside <%s> (%s) to <%s>: %s <%x>", (LPCSTR)leaf, pszWhy, (LPCSTR)dir,
           bOk ? "moved" : "not moved", bOk ? 0u : static_cast<unsigned>(GetLastError()));
    if (bOk) {
        GeneralLogData items;
        items << base << CString(pszWhy) << dir;
        CSystemLogging::glSysLog(kLogError, 0, kEventCaseMovedAside, m_links.Text(108), m_links.Text(147), items);
    }
    return bOk;
}

int CQtineObject::ProcessHeaderFile()
{
    const DWORD dwStart = GetTickCount();
    MTRACE("CQtineObject::ProcessHeaderFile -START");
    m_bAlertPending = FALSE;
    m_bMovedAside = FALSE;
    CString ticket = TicketOfHeader(m_szHeader);
    if (!cvxwork::IsSafeTicket((LPCSTR)ticket)) {
        MTRACE("CQtineObject::ProcessHeaderFile -Ticket not usable <%s>", (LPCSTR)ticket);
        MoveAside("unsafe ticket name");
        return 0;
    }
    std::string text;
    if (!ReadHeaderText(text)) return 0;
    const cvxwork::HeaderValues v = cvxwork::ParseHeader(text);
    // A damaged case is kept whole for a person to look at, never destroyed.
    if (const char* pszDamage = HeaderDamage(text, v)) {
        MTRACE("CQtineObject::ProcessHeaderFile -Damaged header <%s>: %s", m_szHeader, pszDamage);
        MoveAside(pszDamage);
        return 0;
    }
    const int nAlertTries = HeaderAlertTries(text);
    const long lEventId = cvxwork::HeaderEventId(v);
    const CaseTexts t = DescribeCase(v, lEventId);

    // Filing comes first: an item that cannot be filed stays for a later round.
    int nQuarantined = 0;
    if (v.action == "REPLACE" || v.action == "SUBJBLOCKED") {
        if (!FileCase(ticket, v, t)) return 0;
        nQuarantined = 1;
    }

    // Logged once: a case kept for another try of its alert was logged at its first.
    if (nAlertTries == 0) LogCase(v, lEventId, t);

    if (m_links.ConfigLong(PR_MSGOPTSOAADMIN) != 0 &&
        !SendAlert(ticket, v.fileName.c_str(), v.sender.c_str(), v.recipients.c_str(), t.senders, t.recipients,
                   t.subject, v.sent.c_str(), v.action.c_str(), v.reason.c_str(), v.virus.c_str(), nQuarantined,
                   cvxwork::IsMessageType(v.type)) &&
        KeepForAnotherAlert(ticket, nAlertTries))
        return 1;

    RemoveWorkFiles(ticket);
    MTRACE("CQtineObject::ProcessHeaderFile - Time Taken=%d", static_cast<int>(GetTickCount() - dwStart));
    MTRACE("CQtineObject::ProcessHeaderFile -End");
    return 1;
}

// The header as the scan DLL wrote it; a header held open a moment (being
// written) is tried again, six times.
BOOL CQtineObject::ReadHeaderText(std::string& text)
{
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 6; ++tries) {
        h = CreateFileA(m_szHeader, GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FALSE;
        if (tries < 5) Sleep(CvxWaitMs(500));
    }
    if (h == INVALID_HANDLE_VALUE) {
        MTRACE("CQtineObject::ProcessHeaderFile -Couldn't open header file");
        return FALSE;
    }
    // A header is a few lines, read by its size; more than 1 MiB is not read.
    // (GetFileInformationByHandle would also ask the volume, far slower.)
    LARGE_INTEGER li{};
    const BOOL bSize = GetFileSizeEx(h, &li);
    const LONGLONG size = bSize ? li.QuadPart : 1 << 20;
    m_bHeaderTime = GetFileTime(h, nullptr, nullptr, &m_ftHeader);
    text.assign(static_cast<size_t>(size < (1 << 20) ? size : (1 << 20)), '\0');
    DWORD got = 0;
    BOOL bRead = ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(h);
    if (!bRead) {
        MTRACE("CQtineObject::ProcessHeaderFile -Couldn't read header file <%x>", GetLastError());
        return FALSE;
    }
    text.resize(got);
    m_headerText = text;
    m_bHeaderWhole = bSize && m_bHeaderTime && LONGLONG(got) == size;
    return TRUE;
}

CQtineObject::CaseTexts CQtineObject::DescribeCase(const cvxwork::HeaderValues& v, long lEventId)
{
    CaseTexts t;
    const CString unknown = m_links.Text(149);
    t.senders = FormatAddressList(v.sender.c_str());
    t.recipients = FormatAddressList(v.recipients.c_str());
    // A message whose names were never resolved (it was not delivered) says so.
    if (t.senders.IsEmpty()) t.senders = unknown;
    if (t.recipients.IsEmpty()) t.recipients = unknown;
    t.subject = v.subject.empty() && v.sender.empty() && v.recipients.empty() ? unknown : CString(v.subject.c_str());

    const CString yes = m_links.Text(117), no = m_links.Text(118);
    CString cleaned = no, replaced = no, deleted = no, blocked = no;
    if (v.action == "CLEANED") cleaned = yes, t.dwActionCode = 50;
    if (v.action == "DELETED") deleted = yes, t.dwActionCode = 52;
    if (v.reason == "BLOCKED") blocked = yes, t.wBlocked = 1, t.dwActionCode = 57;
    if (v.action == "REPLACE") replaced = yes, t.dwActionCode = 57;
    CString format = lEventId != -1 ? m_links.Text(static_cast<UINT>(lEventId)) : CString();
    if (format.IsEmpty()) format = m_links.Text(116);
    const CString sent = v.sent.c_str();
    std::vector<CString> args;
    if (lEventId == 1704)
        args = {t.subject, t.senders, t.recipients, sent, cleaned, replaced, deleted, blocked};
    else
        args = {lEventId == 1702 ? v.fileName.c_str() : v.virus.c_str(), t.senders, t.recipients, t.subject,
                sent, cleaned, replaced, deleted, blocked};
    t.message = QtineFormat(format, args);
    if (lEventId == 1702)
        t.reasonLine = v.reasonText.empty() ? m_links.Text(144) : m_links.Text(145) + v.reasonText.c_str();
    else if (lEventId == 1703 && !v.reasonText.empty())
        t.reasonLine = m_links.Text(145) + v.reasonText.c_str();
    else if (lEventId == 1704)
        t.reasonLine = m_links.Text(146);
    if (t.reasonLine.IsEmpty()) t.reasonLine = m_links.Text(119);
    return t;
}

// Into the dated quarantine folder or the quarantine database, as configured.
BOOL CQtineObject::FileCase(const CString& ticket, const cvxwork::HeaderValues& v, const CaseTexts& t)
{
    if (m_links.ConfigLong(PR_QTINE_TYPE) == CVX_QTINE_DIRECTORY) {
        m_strQtineFolder = m_links.ConfigText(PR_QTINE_DIRNAME);
        // A full disk is said once, until a case is filed again.
        static volatile LONG s_lFullSaid = 0;
        if (QtineToDirectory(ticket, v.fileName.c_str())) {
            InterlockedExchange(&s_lFullSaid, 0);
            return TRUE;
        }
        const DWORD err = GetLastError();
        if ((err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL) && InterlockedExchange(&s_lFullSaid, 1) == 0) {
            GeneralLogData items;
            items << ticket << m_strQtineFolder;
            CSystemLogging::glSysLog(kLogError, 1721, kEventQuarantineFull, m_links.Text(108), m_links.Text(150), items);
        }
        return FALSE;
    }
    return FileIntoDatabase(ticket, v, t);
}

BOOL CQtineObject::FileIntoDatabase(const CString& ticket, const cvxwork::HeaderValues& v, const CaseTexts& t)
{
    CString db = m_links.ConfigText(PR_QTINE_DBNAME);
    if (!m_pLogClient || !m_pLogClient->HasObject()) {
        MTRACE("CQtineObject::ProcessHeaderFile -No quarantine log client");
        return FALSE;
    }
    m_pLogClient->SetDatabaseName(db);
    CString data = DataFileName(ticket);
    LPSTREAM pStream = nullptr;
    if (FileExists(data)) {
        HRESULT hr = OpenStreamOnFile(MAPIAllocateBuffer, MAPIFreeBuffer, STGM_READ, const_cast<LPSTR>((LPCSTR)data),
                                      nullptr, &pStream);
        if (FAILED(hr) || !pStream) {
            MTRACE("CQtineObject::ProcessHeaderFile -Data stream not opened <%x>", static_cast<unsigned>(hr));
            return FALSE;
        }
    }
    BOOL bTaken = m_pLogClient->AddQuarantineItem(ticket, v.virus.c_str(), v.fileName.c_str(), t.wBlocked, pStream,
                                                  nullptr, t.senders, t.recipients);
    if (pStream) pStream->Release();
    if (!bTaken) MTRACE("CQtineObject::ProcessHeaderFile -Quarantine database did not take <%s>", (LPCSTR)ticket);
    return bTaken;
}

void CQtineObject::LogCase(const cvxwork::HeaderValues& v, long lEventId, const CaseTexts& t)
{
    GeneralLogData items;
    CString code;
    code.Format("%d", static_cast<int>(t.dwActionCode));
    items << "OAS" << CString(v.fileName.c_str()) << CString(v.virus.c_str()) << t.senders << t.recipients
          << t.subject << CString(v.sent.c_str()) << code << CString(v.engineVersion.c_str())
          << CString(v.datVersion.c_str()) << "";
    CSystemLogging::glSysLog(kLogInformation, lEventId == -1 ? 1722 : static_cast<DWORD>(lEventId), 0, t.reasonLine,
                             t.message, items);
}

// Kept (filed already) for a later round with a fresh session, until the
// tries are used up; then an event says the alert was given up.
BOOL CQtineObject::KeepForAnotherAlert(const CString& ticket, int nAlertTries)
{
    const int nTries = nAlertTries + 1;
    if (nTries < kQtineAlertTries) {
        if (RecordAlertTry(nTries)) {
            m_bAlertPending = TRUE;
            MTRACE("CQtineObject::ProcessHeaderFile -Alert kept for another try <%s> (%d)", (LPCSTR)ticket, nTries);
            return TRUE;
        }
        MTRACE("CQtineObject::ProcessHeaderFile -Alert try not recorded <%s> <%x>", (LPCSTR)ticket,
               GetLastError());
    }
    GeneralLogData items;
    CString tries;
    tries.Format("%d", nTries);
    items << ticket << tries;
    CSystemLogging::glSysLog(kLogError, 1712, kEventAlertGivenUp, m_links.Text(108), m_links.Text(148), items);
    MTRACE("CQtineObject::ProcessHeaderFile -Alert given up <%s> after %d tries", (LPCSTR)ticket, nTries);
    return FALSE;
}

// Data first (a header without data is filed again harmlessly), then the header.
void CQtineObject::RemoveWorkFiles(const CString& ticket)
{
    if (!m_bDataGone) WipeFile(DataFileName(ticket));
    // Left by a try of the alert that ended before its replace.
    DeleteFileA(CString(m_szHeader) + ".tmp");
    if (!DeleteFileA(m_szHeader) && GetLastError() != ERROR_FILE_NOT_FOUND)
        MTRACE("CQtineObject::ProcessHeaderFile -Header not removed <%s> <%x>", m_szHeader, GetLastError());
}

// One "ALERTTRIES=" line, its value replaced with the whole header; the
// header keeps its time, which names the item's day folder at every try.
BOOL CQtineObject::RecordAlertTry(int nTries)
{
    if (!m_bHeaderWhole) return FALSE;
    std::string text;
    size_t pos = 0;
    while (pos < m_headerText.size()) {
        size_t end = m_headerText.find('\n', pos);
        end = end == std::string::npos ? m_headerText.size() : end + 1;
        if (m_headerText.compare(pos, 11, "ALERTTRIES=") != 0) text.append(m_headerText, pos, end - pos);
        pos = end;
    }
    text += "ALERTTRIES=" + std::to_string(nTries) + "\n";
    return ReplaceWholeFile(m_szHeader, text, &m_ftHeader);
}
