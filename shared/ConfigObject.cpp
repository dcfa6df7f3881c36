// CConfigObject: construction, the tag table, GetProperty/SetProperty, list
// clean-up, directory error records and ReplaceTextNoCase.
#include "ConfigObject.h"

#include "ConfigNames.h"

#include "ConfigTrace.h"
#include "DapiError.h"
#include "MapiInit.h"

#include <dapi.h>

#include <clocale>
#include <mutex>

// Holds one server's settings in memory and finds each numeric or text value by its property tag.
// A tag's position in one of the two tables here is the index of its value in the matching member
// array, and NumberSlot and TextSlot do that lookup for GetProperty, SetProperty, Number and Text.
// The records and the quarantine entry id are owned through raw pointers; CleanUpLists frees them,
// both on request and from the destructor, which first ends the directory session and gives back
// MAPI.
const ULONG CConfigObject::s_numberTags[45] = {
    PR_QTINE_TYPE, PR_MSGOPTQTINE, PR_MSGOPTSQTATTACH, PR_MSGOPTSDISINFECT, PR_MSGOPTSDISINFECTQT,
    PR_MSGOPTSOAADMIN, PR_MSGOPTSDELMSG, PR_MSGOPTSLOGCONT, PR_MBSOABLOCKFLAGS, PR_MBSODBLOCKFLAGS,
    PR_MBSCANOPT, PR_MBSCANACTION, PR_MBSCANSELFILE, PR_MBSBLOCKOPT, PR_MBSBLOCKSIZE,
    PR_OA_ATT_SCANOPT, PR_OA_MSG_SCANOPT, PR_OA_MSG_BDYFLAGS, PR_OA_MSG_SCANACTION, PR_FLDSCANWHAT,
    PR_FLDSCANOPT, PR_FLDSCANACTION, PR_FOLDSCANSELFILE, PR_ODSCANWHAT, PR_ODSCANOPT,
    PR_ODSCANACTION, PR_ODSCANSELFILE, PR_ODSCANINC, PR_ODSCANINCSINCE, PR_ODSCANDOREPORT,
    PR_OD_MSG_BDYFLAGS, PR_OD_MSG_SCANACTION, PR_TRUST_TYPE, PR_TRUST_PGP, PR_LOG_SYS,
    PR_LOG_ERROR, PR_LOG_WARN, PR_LOG_INFO, PR_LOG_SERV, PR_LOG_USER,
    PR_LOG_SERVER, PR_LOG_SIZE, PR_ALERTING, PR_UPD_SOURCE, PR_UPD_INSTALL,
};

// Runs parallel to m_strTexts: the tag at index i names the text at index i. A new tag needs both
// array sizes in the header raised together, because TextSlot takes its loop limit from this table
// and would otherwise point past the texts.
const ULONG CConfigObject::s_textTags[22] = {
    PR_INSTALL_PATH, PR_PALOMIR_PATH, PR_QTINEEID_NAME, PR_TEMPPATH, PR_QTINE_DIRNAME, PR_QTINE_DBNAME,
    PR_MSGQTINE, PR_MSGQTATTACH, PR_MSGDISINFECT, PR_MSGDISINFECTQT, PR_MSGREPLACEATTACH,
    PR_MSGREPLACEATTACH_G, PR_MSGREPLACEATTACH_E, PR_MSGREPLACEATTACH_U, PR_MSGREPLACEMSG_V,
    PR_MSGREPLACEMSG_G, PR_MSGREPLACEMSG_E, PR_MSGREPLACEMSG_U, PR_MSGDELMSG, PR_MSGLOGCONT,
    PR_LOG_PATH, PR_UPD_SOURCEDIR,
};

namespace {
const char kModule[] = "ConfigObject";

// The locale is set once, while the program or DLL starts (before its
// threads): setlocale is not safe while other threads use the run time.
struct LocaleAtStart {
    LocaleAtStart() { CvxSetProcessLocale(); }
} g_localeAtStart;
}  // namespace

void CvxSetProcessLocale() {
    static std::once_flag once;
    // LC_ALL with an empty name selects the user's default locale. The once flag lets programs
    // call this at start even though the static object above has already done so; later calls
    // change nothing.
    std::call_once(once, [] { std::setlocale(LC_ALL, ""); });
}

CConfigObject::CConfigObject()
    : m_NotifyList(10), m_OASubjectList(10), m_ODSubjectList(10), m_OAMailboxList(10), m_OAExtList(10),
      m_BlockExtList(10), m_BlockNameList(10), m_FolderList(10), m_FolderExtList(10), m_ODList(10),
      m_ODExtList(10), m_EventList(10), m_TrustList(10), m_UpdateServerList(10) {
    // The array has no initialiser of its own, so it is cleared before any slot is set. The
    // quarantine type is then written without a null check, which holds only while PR_QTINE_TYPE
    // stays in s_numberTags.
    for (ULONG& v : m_dwNumbers) v = 0;
    *NumberSlot(PR_QTINE_TYPE) = CVX_QTINE_NONE;
}

CConfigObject::~CConfigObject() {
    CFGTRACE("CConfigObject::~CConfigObject START");
    try {
        if (m_hDAPISession) {
            DAPIEnd(&m_hDAPISession);
            m_hDAPISession = nullptr;
        }
        // RemoveScan may have initialised MAPI on this object's behalf. The flag pairs that one
        // initialisation with one uninitialise and leaves alone a MAPI that others set up.
        if (m_bMapiFromRemoveScan) {
            CvxMapiUninitialize();
            m_bMapiFromRemoveScan = false;
        }
        CleanUpLists();
    }
    CFG_CATCH_ALL(kModule, return)
    CFGTRACE("CConfigObject::~CConfigObject END");
}

// The lists hold plain pointers and do not delete their elements. Each record is taken off the
// list before it is destroyed, and CObject's virtual destructor lets one helper serve all the
// record types.
void CConfigObject::DeleteAll(CObList& list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// Empties the lists and drops the entry id but leaves numbers and texts as they are. Record
// pointers taken from the lists earlier are dangling afterwards. Calling it twice is harmless,
// since the pointer is nulled and the lists are empty.
HRESULT CConfigObject::CleanUpLists() {
    CFGTRACE("CConfigObject::CleanUpLists START");
    try {
        delete[] m_pQtineEID;
        m_pQtineEID = nullptr;
        m_cbQtineEID = 0;
        DeleteAll(m_TrustList);
        DeleteAll(m_NotifyList);
        DeleteAll(m_OAMailboxList);
        DeleteAll(m_FolderList);
        DeleteAll(m_EventList);
        DeleteAll(m_ODList);
        // String lists own their texts, so RemoveAll is enough here; the record lists above need
        // DeleteAll.
        m_ODExtList.RemoveAll();
        m_FolderExtList.RemoveAll();
        m_OAExtList.RemoveAll();
        m_BlockExtList.RemoveAll();
        m_BlockNameList.RemoveAll();
        m_OASubjectList.RemoveAll();
        m_ODSubjectList.RemoveAll();
        m_UpdateServerList.RemoveAll();
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
    CFGTRACE("CConfigObject::CleanUpLists END");
    return S_OK;
}

// Linear search; an unknown tag, or one that belongs to the text table, gives null. The returned
// pointer leads straight into m_dwNumbers, so writing through it changes the setting.
ULONG* CConfigObject::NumberSlot(ULONG ulTag) {
    for (size_t i = 0; i < std::size(s_numberTags); ++i)
        if (s_numberTags[i] == ulTag) return &m_dwNumbers[i];
    return nullptr;
}

CString* CConfigObject::TextSlot(ULONG ulTag) {
    for (size_t i = 0; i < std::size(s_textTags); ++i)
        if (s_textTags[i] == ulTag) return &m_strTexts[i];
    return nullptr;
}

// An unknown tag reads as 0, which cannot be told from a stored 0; GetProperty reports that case
// as E_FAIL. The const_cast only lets the const reader share the lookup.
ULONG CConfigObject::Number(ULONG ulTag) const {
    ULONG* p = const_cast<CConfigObject*>(this)->NumberSlot(ulTag);
    return p ? *p : 0;
}

CString CConfigObject::Text(ULONG ulTag) const {
    CString* p = const_cast<CConfigObject*>(this)->TextSlot(ulTag);
    return p ? *p : CString();
}

HRESULT CConfigObject::SetProperty(ULONG ulTag, ULONG ulValue) {
    try {
        CFGTRACE("<CConfigObject::SetProperty(ULONG)>START %#lx = %ld", ulTag, static_cast<long>(ulValue));
        ULONG* p = NumberSlot(ulTag);
        // The overload follows the value's type, not the tag: passing a number for a text tag ends
        // here with E_FAIL and changes nothing.
        if (!p) return E_FAIL;
        *p = ulValue;
        CFGTRACE("<CConfigObject::SetProperty(ULONG)>END");
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

HRESULT CConfigObject::GetProperty(ULONG ulTag, ULONG* pulValue) {
    try {
        CFGTRACE("<CConfigObject::GetProperty(ULONG)>START");
        ULONG* p = NumberSlot(ulTag);
        // On an unknown tag the caller's variable keeps its old value, so the result must be
        // checked before it is used.
        if (!p) return E_FAIL;
        *pulValue = *p;
        CFGTRACE("<CConfigObject::GetProperty(ULONG)>END %#lx = 0x%lx", ulTag, *p);
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

HRESULT CConfigObject::SetProperty(ULONG ulTag, CString strValue) {
    try {
        CFGTRACE("<CConfigObject::SetProperty(STRING)>START %#lx = %s", ulTag, static_cast<LPCSTR>(strValue));
        CString* p = TextSlot(ulTag);
        if (!p) return E_FAIL;
        *p = strValue;
        CFGTRACE("<CConfigObject::SetProperty(STRING)>END");
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

HRESULT CConfigObject::GetProperty(ULONG ulTag, CString& strValue) {
    try {
        CFGTRACE("<CConfigObject::GetProperty(STRING)>START");
        CString* p = TextSlot(ulTag);
        if (!p) return E_FAIL;
        strValue = *p;
        CFGTRACE("<CConfigObject::GetProperty(STRING)>END %#lx = %s", ulTag, static_cast<LPCSTR>(*p));
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

void CConfigObject::SetInstallBlob(const BYTE* pBytes, ULONG cb) {
    BYTE* p = nullptr;
    // The copy is made before the old buffer goes, so a failed allocation keeps the old id and a
    // caller may pass the current buffer itself. A null pointer or zero length clears the id,
    // keeping pointer and count in step.
    if (pBytes && cb) {
        p = new BYTE[cb];
        memcpy(p, pBytes, cb);
    }
    delete[] m_pQtineEID;
    m_pQtineEID = p;
    m_cbQtineEID = p ? cb : 0;
}

// ---- directory errors

void CConfigObject::RecordDapiError(_DAPI_EVENTA* pEvent) {
    // A null event means there is nothing to record. Otherwise this function takes the event over:
    // it is freed after the try block, even if building or tracing the text throws, and callers
    // must not touch it again.
    if (!pEvent) return;
    try {
        CString text = CvxDapiErrorText(pEvent);
        CFGTRACE("DAPI Call Failed failed <%lx> - %s", pEvent->dwDAPIError, static_cast<LPCSTR>(text));
    }
    CFG_CATCH_ALL(kModule, (void)0)
    DAPIFreeMemory(pEvent);
}

// ---- text replacement

void ReplaceTextNoCase(CString& strTarget, CString strFind, CString strReplacement) {
    // An empty search text would be found at every position, so it leaves the target unchanged.
    if (strFind.IsEmpty()) return;
    CString lowerFind = strFind;
    lowerFind.MakeLower();
    CString result;
    int from = 0;
    for (;;) {
        // The lower-case copy is rebuilt on each turn because the replacement shifts the text.
        // Positions found in it are used on the original, which relies on lower-casing keeping the
        // length.
        CString lowerTarget = strTarget;
        lowerTarget.MakeLower();
        int at = lowerTarget.Find(lowerFind, from);
        if (at < 0) break;
        strTarget = strTarget.Left(at) + strReplacement + strTarget.Mid(at + strFind.GetLength());
        // Skipping the inserted text prevents endless replacement when it contains the search
        // text. With "a%X%b", "%x%" and "%X%Z", the match at 1 gives "a%X%Zb" and the search
        // resumes at 5, where nothing more is found.
        from = at + strReplacement.GetLength();
    }
}

// The entries are in upper case and only roughly alphabetical ("COM" precedes "CNV"), so a binary
// search would miss some. The size is repeated in the header; raising it without adding an entry
// would leave a null pointer at the end.
const char* const g_cvxDefaultEngineExtensions[84] = {
    "??_", "00?", "386", "ACM", "ADT", "APP", "ARC", "ARJ", "ASP", "AX?", "BAT", "BIN", "BO?", "CAB",
    "CBT", "CDR", "CHM", "CLA", "CMD", "COM", "CNV", "CPL", "CSC", "DL?", "DEV", "DOC", "DOT", "DRV",
    "EXE", "GMS", "GZ?", "HLP", "HT?", "ICE", "IM?", "INI", "JS?", "LZH", "MB?", "MD?", "MPD", "MPP",
    "MPT", "MSI", "MSG", "MSM", "MSO", "MSP", "MST", "OBD", "OBT", "OCX", "OLE", "OV?", "PCI", "POT",
    "PP?", "QLB", "QPW", "RAR", "REG", "RTF", "SCR", "SHS", "SMM", "SYS", "TAR", "TD0", "TLB", "TSP",
    "VBS", "VS?", "VWP", "VXD", "WBK", "WIZ", "WPC", "WPD", "WSI", "XL?", "XML", "XSL", "XTP", "ZIP",
};
