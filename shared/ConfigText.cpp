// The configuration text file: CConfigObject::ExportToIni and ImportFromIni.
//   1. the key table (sections, keys, syntaxes, in the file's order)
//   2. placeholders and registry values
//   3. export: the whole file is built in memory, written to a new file in
//      the target's folder and moved over the target
//   4. import: the file is read whole and applied to a copy of the settings;
//      only a fully accepted file reaches the object and the registry
#include "ConfigObject.h"
#include "LogRetention.h"
#include "ProductKey.h"

#include "ConfigNames.h"
#include "ConfigTrace.h"
#include "IniText.h"
#include "OnAccessBlock.h"
#include "PropTags.h"

#include <oleauto.h>

#include <cstdlib>
#include <ctime>
#include <memory>

using cvxini::IniDoc;
using cvxini::IniWriter;
using cvxini::Lower;

namespace {

const char kModule[] = "ConfigText";

// ---- 1. key table

enum Syntax { kText, kFlag, kInteger, kRecipients, kList, kRecords, kAttAction, kMsgAction, kChoice, kScanWhat,
              kDateTime, kEngineTimeout, kLogLimit, kLogDays };
enum Records { kNotify, kTrust, kTargets };

struct ChoiceWord {
    const char* word;
    ULONG value;
};
struct Choice {
    ChoiceWord written[4];
    int nWritten;
    const char* defaultWord;  // for values not in written (null: write the number)
    bool contains;            // import searches the value instead of comparing it whole
    ChoiceWord read[3];
    int nRead;
    const char* accepted;
};

const Choice kQuarantine{{{"Directory", CVX_QTINE_DIRECTORY}}, 1, "Database", true,
                         {{"directory", CVX_QTINE_DIRECTORY}, {"database", CVX_QTINE_DATABASE}}, 2,
                         "Directory, Database"};
const Choice kAttMethod{{{"AVAPI", VSMETHOD_AVAPI}, {"ESE", VSMETHOD_ESE}, {"MAPI", VSMETHOD_MAPI}}, 3, nullptr, true,
                        {{"ese", VSMETHOD_ESE}, {"mapi", VSMETHOD_MAPI}, {"avapi", VSMETHOD_AVAPI}}, 3,
                        "ESE, MAPI, AVAPI"};
const Choice kMsgMethod{{{"NONE", VSMETHOD_NONE}, {"AVAPI", VSMETHOD_AVAPI}, {"ESE", VSMETHOD_ESE}, {"MAPI", VSMETHOD_MAPI}},
                        4, nullptr, true, {{"ese", VSMETHOD_ESE}, {"mapi", VSMETHOD_MAPI}, {"none", VSMETHOD_NONE}}, 3,
                        "NONE, ESE, MAPI"};
const Choice kOAFiles{{{"All", 0}}, 1, "Extensions", true, {{"extensions", 1}, {"all", 0}}, 2, "Extensions, All"};
const Choice kODFiles{{{"All", 0}}, 1, "Extensions", false, {{"all", 0}, {"extensions", 1}}, 2, "ALL, EXTENSIONS"};
const Choice kIncSince{{{"None", 0}, {"LastScan", 1}, {"SinceTime", 2}}, 3, nullptr, false,
                       {{"none", 0}, {"lastscan", 1}, {"sincetime", 2}}, 3, "None, LastScan, SinceTime"};
const Choice kTrustType{{{"EVERYONE", 0}, {"NOONE", 1}}, 2, "SELECTED", false,
                        {{"everyone", 0}, {"noone", 1}, {"selected", 2}}, 3, "EVERYONE, NOONE, SELECTED"};
const Choice kUpdSource{{{"INTERNET", 0}, {"OTHER", 1}}, 2, "LOCAL", false,
                        {{"internet", 0}, {"other", 1}, {"local", 2}}, 3, "INTERNET, OTHER, LOCAL"};

const ChoiceWord kAttActions[] = {
    {"QA", VSACT_QA}, {"CQA", VSACT_CQA}, {"DA", VSACT_DA}, {"CDA", VSACT_CDA}, {"LC", VSACT_LC}};
const ChoiceWord kMsgActions[] = {
    {"QM", VSACT_QM}, {"CQM", VSACT_CQM}, {"DM", VSACT_DM}, {"CDM", VSACT_CDM}, {"LC", VSACT_LC}};

// What a key does beyond its syntax.
enum Rule {
    kPlain,
    kBlockAll,       // written TRUE when every block bit but the kept one is set
    kServerLog,      // written TRUE for value 2 too (the event log alone)
    kDeleteMacros,   // deleting all macros also finds them
    kJokes,          // not scanning for jokes keeps the malware scan on
    kLogDest,        // the log destinations end at 2
    kMethodPair,     // checked against the attachment scan method
    kEngineDefault,  // an empty list is written as the engine's extensions
};

struct Key {
    const char* section;
    const char* key;
    Syntax syntax;
    ULONG tag = 0;
    ULONG mask = 0;
    bool inverted = false;
    const Choice* choice = nullptr;
    CStringList CConfigObject::*list = nullptr;
    Records records = kNotify;
    CObList CConfigObject::*recordList = nullptr;
    ULONG lo = 0, hi = 0;
    Rule rule = kPlain;
    ULONG optTag = 0;  // attachment actions: the scan options they adjust
};

Key Txt(const char* s, const char* k, ULONG tag) { return Key{s, k, kText, tag}; }
Key Flg(const char* s, const char* k, ULONG tag, ULONG mask, bool inv = false) {
    Key x{s, k, kFlag, tag};
    x.mask = mask;
    x.inverted = inv;
    return x;
}
Key Rcp(const char* s, const char* k, ULONG tag) { return Key{s, k, kRecipients, tag}; }
Key Chc(const char* s, const char* k, ULONG tag, const Choice& c) {
    Key x{s, k, kChoice, tag};
    x.choice = &c;
    return x;
}
Key Lst(const char* s, const char* k, CStringList CConfigObject::*list) {
    Key x{s, k, kList};
    x.list = list;
    return x;
}
Key Rec(const char* s, const char* k, Records r, CObList CConfigObject::*list) {
    Key x{s, k, kRecords};
    x.records = r;
    x.recordList = list;
    return x;
}
Key Int(const char* s, const char* k, ULONG tag, ULONG lo, ULONG hi) {
    Key x{s, k, kInteger, tag};
    x.lo = lo;
    x.hi = hi;
    return x;
}
Key Syn(const char* s, const char* k, Syntax syn, ULONG tag = 0) { return Key{s, k, syn, tag}; }
Key Act(const char* s, const char* k, ULONG tag, ULONG optTag) {
    Key x{s, k, kAttAction, tag};
    x.optTag = optTag;
    return x;
}
Key With(Key k, Rule r) {
    k.rule = r;
    return k;
}

const char kAdm[] = "Administration", kNtf[] = "Notification", kOA[] = "On-Access", kOD[] = "On-Demand",
           kLog[] = "Logging", kAlert[] = "Alerting", kEnc[] = "Encryption", kUpd[] = "Updating";

const std::vector<Key>& Keys() {
    static const std::vector<Key> keys = {
        Rec(kAdm, "Mailboxes", kNotify, &CConfigObject::m_NotifyList),
        Chc(kAdm, "QuarantineLocation", PR_QTINE_TYPE, kQuarantine),
        Txt(kAdm, "DatabasePath", PR_QTINE_DBNAME),
        Txt(kAdm, "DirectoryName", PR_QTINE_DIRNAME),
        Syn(kAdm, CVX_ENGINE_TIMEOUT_VALUE, kEngineTimeout),
        Txt(kNtf, "ReplacedAttTextVirus", PR_MSGREPLACEATTACH),
        Txt(kNtf, "ReplacedAttTextGeneral", PR_MSGREPLACEATTACH_G),
        Txt(kNtf, "ReplacedAttTextEncrypted", PR_MSGREPLACEATTACH_E),
        Txt(kNtf, "ReplacedAttTextUpdateFailure", PR_MSGREPLACEATTACH_U),
        Txt(kNtf, "ReplacedMsgTextVirus", PR_MSGREPLACEMSG_V),
        Txt(kNtf, "ReplacedMsgTextGeneral", PR_MSGREPLACEMSG_G),
        Txt(kNtf, "ReplacedMsgTextEncrypted", PR_MSGREPLACEMSG_E),
        Txt(kNtf, "ReplacedMsgTextUpdateFailure", PR_MSGREPLACEMSG_U),
        Rcp(kNtf, "OANotify", PR_MSGOPTSOAADMIN),
        Txt(kNtf, "ODDisinfectQtText", PR_MSGDISINFECTQT),
        Txt(kNtf, "ODDisinfectText", PR_MSGDISINFECT),
        Txt(kNtf, "ODQtAttachText", PR_MSGQTATTACH),
        Txt(kNtf, "ODMsgQtText", PR_MSGQTINE),
        Txt(kNtf, "ODMsgDelText", PR_MSGDELMSG),
        Txt(kNtf, "ODLogContText", PR_MSGLOGCONT),
        Rcp(kNtf, "ODDisinfectQtNotify", PR_MSGOPTSDISINFECTQT),
        Rcp(kNtf, "ODDisinfectNotify", PR_MSGOPTSDISINFECT),
        Rcp(kNtf, "ODQtAttachNotify", PR_MSGOPTSQTATTACH),
        Rcp(kNtf, "ODMsgQtNotify", PR_MSGOPTQTINE),
        Rcp(kNtf, "ODMsgDelNotify", PR_MSGOPTSDELMSG),
        Rcp(kNtf, "ODLogContNotify", PR_MSGOPTSLOGCONT),
        Chc(kOA, "OAAttScanMethod", PR_OA_ATT_SCANOPT, kAttMethod),
        Flg(kOA, "OAFileHeuristics", PR_MBSCANOPT, CVX_SCANOPT_HEURISTICS),
        Flg(kOA, "OAFindAllMacros", PR_MBSCANOPT, CVX_SCANOPT_FIND_ALL_MACROS),
        Flg(kOA, "OAMacroHeuristics", PR_MBSCANOPT, CVX_SCANOPT_MACRO_HEURISTICS),
        With(Flg(kOA, "OADeleteAllMacros", PR_MBSCANOPT, CVX_SCANOPT_DELETE_ALL_MACROS), kDeleteMacros),
        Flg(kOA, "OAExpandArchives", PR_MBSCANOPT, CVX_SCANOPT_ARCHIVES),
        Flg(kOA, "OAExpandCompressed", PR_MBSCANOPT, CVX_SCANOPT_COMPRESSED),
        Flg(kOA, "OAMalware", PR_MBSCANOPT, CVX_SCANOPT_MALWARE),
        With(Flg(kOA, "OAJokes", PR_MBSCANOPT, CVX_SCANOPT_JOKES, true), kJokes),
        Chc(kOA, "OAScanFilesType", PR_MBSCANSELFILE, kOAFiles),
        With(Lst(kOA, "OAExtensions", &CConfigObject::m_OAExtList), kEngineDefault),
        Act(kOA, "OAAttScanAction", PR_MBSCANACTION, PR_MBSCANOPT),
        Lst(kOA, "OABlockAttExtensions", &CConfigObject::m_BlockExtList),
        Lst(kOA, "OABlockAttFilenames", &CConfigObject::m_BlockNameList),
        With(Flg(kOA, "OABlockAll", PR_MBSBLOCKOPT, VSBLOCK_ALL), kBlockAll),
        Flg(kOA, "OABlockOnExt", PR_MBSBLOCKOPT, VSBLOCK_EXTENSION),
        Flg(kOA, "OABlockOnName", PR_MBSBLOCKOPT, VSBLOCK_NAME),
        Flg(kOA, "OABlockOnSize", PR_MBSBLOCKOPT, VSBLOCK_SIZE),
        Flg(kOA, "OABlockEncryptedArchives", PR_MBSBLOCKOPT, VSBLOCK_ENCRYPTED),
        Int(kOA, "OABlockSize", PR_MBSBLOCKSIZE, 1, 1023998976),
        With(Chc(kOA, "OAMsgScanMethod", PR_OA_MSG_SCANOPT, kMsgMethod), kMethodPair),
        Flg(kOA, "OABlockOnSubject", PR_MBSOABLOCKFLAGS, VSSUBJ_BLOCK),
        Lst(kOA, "OASubjects", &CConfigObject::m_OASubjectList),
        Flg(kOA, "OAQuarantineOnSubject", PR_MBSOABLOCKFLAGS, VSSUBJ_QUARANTINE),
        Flg(kOA, "OAScanMessageBodies", PR_OA_MSG_BDYFLAGS, CVX_BODYFLAG_SCAN),
        Syn(kOA, "OAMsgScanAction", kMsgAction, PR_OA_MSG_SCANACTION),
        Syn(kOD, "ODScanWhat", kScanWhat, PR_ODSCANWHAT),
        Rec(kOD, "ODScanFolders", kTargets, &CConfigObject::m_ODList),
        Flg(kOD, "ODFileHeuristics", PR_ODSCANOPT, CVX_SCANOPT_HEURISTICS),
        Flg(kOD, "ODFindAllMacros", PR_ODSCANOPT, CVX_SCANOPT_FIND_ALL_MACROS),
        Flg(kOD, "ODMacroHeuristics", PR_ODSCANOPT, CVX_SCANOPT_MACRO_HEURISTICS),
        With(Flg(kOD, "ODDeleteAllMacros", PR_ODSCANOPT, CVX_SCANOPT_DELETE_ALL_MACROS), kDeleteMacros),
        Flg(kOD, "ODExpandArchives", PR_ODSCANOPT, CVX_SCANOPT_ARCHIVES),
        Flg(kOD, "ODExpandCompressed", PR_ODSCANOPT, CVX_SCANOPT_COMPRESSED),
        Flg(kOD, "ODMalware", PR_ODSCANOPT, CVX_SCANOPT_MALWARE),
        With(Flg(kOD, "ODJokes", PR_ODSCANOPT, CVX_SCANOPT_JOKES, true), kJokes),
        Chc(kOD, "ODScanFilesType", PR_ODSCANSELFILE, kODFiles),
        With(Lst(kOD, "ODExtensions", &CConfigObject::m_ODExtList), kEngineDefault),
        Act(kOD, "ODAttScanAction", PR_ODSCANACTION, PR_ODSCANOPT),
        Flg(kOD, "ODSendReport", PR_ODSCANDOREPORT, 0x1),
        Chc(kOD, "ODIncScanSince", PR_ODSCANINC, kIncSince),
        Syn(kOD, "ODScanIncSinceTime", kDateTime, PR_ODSCANINCSINCE),
        Flg(kOD, "ODBlockOnSubject", PR_MBSODBLOCKFLAGS, VSSUBJ_BLOCK),
        Lst(kOD, "ODSubjects", &CConfigObject::m_ODSubjectList),
        Flg(kOD, "ODQuarantineOnSubject", PR_MBSODBLOCKFLAGS, VSSUBJ_QUARANTINE),
        Flg(kOD, "ODScanMessageBodies", PR_OD_MSG_BDYFLAGS, CVX_BODYFLAG_SCAN),
        Syn(kOD, "ODMsgScanAction", kMsgAction, PR_OD_MSG_SCANACTION),
        Flg(kLog, "LogSystemFailure", PR_LOG_SYS, 0x1),
        Flg(kLog, "LogErrors", PR_LOG_ERROR, 0x1),
        Flg(kLog, "LogWarnings", PR_LOG_WARN, 0x1),
        Flg(kLog, "LogInformational", PR_LOG_INFO, 0x1),
        With(Flg(kLog, "LogAVServer", PR_LOG_SERVER, 0x1), kServerLog),
        Flg(kLog, "LogServerAdmin", PR_LOG_SERV, 0x1),
        With(Flg(kLog, "LogEventLog", PR_LOG_SERVER, 0x2), kLogDest),
        Int(kLog, "LogMaxRecords", PR_LOG_SIZE, 1, 99999999),
        Syn(kLog, "LogLimitRecords", kLogLimit),
        Syn(kLog, "LogMaxDays", kLogDays),
        Txt(kLog, "LogPath", PR_LOG_PATH),
        Flg(kAlert, "EnableAlarion", PR_ALERTING, 0x1),
        Chc(kEnc, "EncTrustType", PR_TRUST_TYPE, kTrustType),
        Rec(kEnc, "EncTrustMailboxes", kTrust, &CConfigObject::m_TrustList),
        Flg(kEnc, "EncTrustPGP", PR_TRUST_PGP, 0x1),
        Chc(kUpd, "UpdSource", PR_UPD_SOURCE, kUpdSource),
        Txt(kUpd, "UpdSourceLocation", PR_UPD_SOURCEDIR),
        Lst(kUpd, "UpdServers", &CConfigObject::m_UpdateServerList),
    };
    return keys;
}

CString Dec(ULONG v) {
    CString s;
    s.Format("%d", static_cast<int>(v));
    return s;
}

// ---- 2. registry values (HKEY_LOCAL_MACHINE of the object's server)

class ServerRegistry {
public:
    explicit ServerRegistry(const CString& server) {
        CString name = server.IsEmpty() ? CString() : "\\\\" + server;
        if (RegConnectRegistryA(server.IsEmpty() ? nullptr : name.GetBuffer(0), HKEY_LOCAL_MACHINE, &m_hklm) !=
            ERROR_SUCCESS)
            m_hklm = nullptr;
    }
    ~ServerRegistry() {
        if (m_hklm) RegCloseKey(m_hklm);
    }
    bool ReadDword(LPCSTR key, LPCSTR value, DWORD& out) const {
        HKEY h;
        if (!m_hklm || RegOpenKeyExA(m_hklm, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
        DWORD type = 0, cb = sizeof out;
        LONG rc = RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&out), &cb);
        RegCloseKey(h);
        return rc == ERROR_SUCCESS && type == REG_DWORD && cb == sizeof out;
    }
    bool ReadString(LPCSTR key, LPCSTR value, CString& out) const {
        HKEY h;
        if (!m_hklm || RegOpenKeyExA(m_hklm, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
        DWORD type = 0, cb = 0;
        LONG rc = RegQueryValueExA(h, value, nullptr, &type, nullptr, &cb);
        if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::vector<BYTE> buf(cb + 1, 0);
            rc = RegQueryValueExA(h, value, nullptr, &type, buf.data(), &cb);
            if (rc == ERROR_SUCCESS) out = reinterpret_cast<LPCSTR>(buf.data());
        } else if (rc == ERROR_SUCCESS) {
            rc = ERROR_INVALID_DATA;
        }
        RegCloseKey(h);
        return rc == ERROR_SUCCESS;
    }
    bool WriteDword(LPCSTR key, LPCSTR value, DWORD v) const {
        HKEY h;
        if (!m_hklm || RegCreateKeyExA(m_hklm, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
            return false;
        LONG rc = RegSetValueExA(h, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
        RegCloseKey(h);
        return rc == ERROR_SUCCESS;
    }
    void Delete(LPCSTR key, LPCSTR value) const {
        HKEY h;
        if (!m_hklm || RegOpenKeyExA(m_hklm, key, 0, KEY_WRITE, &h) != ERROR_SUCCESS) return;
        RegDeleteValueA(h, value);
        RegCloseKey(h);
    }
    // The log database keep time: days, when days, hours and minutes are all there.
    bool ReadKeepDays(DWORD& days) const {
        DWORD h, m;
        return ReadDword(CVX_LOGDB_KEY, CVX_KEEP_DAYS_VALUE, days) &&
               ReadDword(CVX_LOGDB_KEY, CVX_KEEP_HOURS_VALUE, h) && ReadDword(CVX_LOGDB_KEY, CVX_KEEP_MINUTES_VALUE, m);
    }

private:
    HKEY m_hklm = nullptr;
};

// Registry changes of an import, applied only after the whole file passed.
struct PendingRegistry {
    bool engineTimeout = false;
    DWORD dwEngineTimeout = 0;
    enum { none, records, days } limit = none;
    DWORD dwDays = 0;
};

}  // namespace

// ---- placeholders and the two operations (friend of CConfigObject)

class CConfigText {
public:
    explicit CConfigText(CConfigObject& cfg) : m_cfg(cfg) {}

    CString ToFile(CString text) const;    // export placeholders
    CString FromFile(CString text) const;  // import placeholders
    HRESULT Export(LPCSTR pszFile);
    HRESULT Import(const IniDoc& doc, CVX_IMPORT_ERROR& err, PendingRegistry& reg);

private:
    static CString SiteName(const CString& siteDN, bool bToCn);
    CString InstallPath() const { return m_cfg.Text(PR_INSTALL_PATH); }
    HRESULT Num(ULONG tag, ULONG& v) { return m_cfg.GetProperty(tag, &v); }

    // Export, one routine per syntax (or group of syntaxes).
    HRESULT ExportText(const Key& k, IniWriter& ini);
    HRESULT ExportNumber(const Key& k, IniWriter& ini);
    void ExportList(const Key& k, IniWriter& ini, const ServerRegistry& reg);
    void ExportRecords(const Key& k, IniWriter& ini);
    static void ExportEngineTimeout(const Key& k, IniWriter& ini, const ServerRegistry& reg);
    static void ExportLogLimit(const Key& k, IniWriter& ini, const ServerRegistry& reg);

    // Import, one routine per syntax (or group of syntaxes); each fills err
    // when it refuses the value.
    struct Input {
        const IniDoc& doc;
        const std::string& raw;
        const std::string& lower;
        CVX_IMPORT_ERROR& err;
        PendingRegistry& reg;
    };
    HRESULT Store(const Key& k, ULONG tag, ULONG v, CVX_IMPORT_ERROR& err);
    HRESULT ImportText(const Key& k, Input& in);
    HRESULT ImportFlag(const Key& k, Input& in);
    HRESULT ImportInteger(const Key& k, Input& in);
    HRESULT ImportRecipients(const Key& k, Input& in);
    void ImportList(const Key& k, Input& in);
    void ImportRecords(const Key& k, Input& in);
    HRESULT ImportAction(const Key& k, Input& in);
    HRESULT ImportChoice(const Key& k, Input& in);
    HRESULT ImportScanWhat(const Key& k, Input& in);
    HRESULT ImportDateTime(const Key& k, Input& in);
    static void ImportEngineTimeout(Input& in);
    static HRESULT ImportLogLimit(const Key& k, Input& in);

    CConfigObject& m_cfg;
};

CString CConfigText::SiteName(const CString& siteDN, bool bToCn) {
    CString lower = siteDN;
    lower.MakeLower();
    int at = lower.Find("/ou=");
    if (at < 0) return CString();
    CString rest = lower.Mid(at + 4);
    int end = bToCn ? rest.Find("/cn=") : rest.Find('/');
    return end < 0 ? rest : rest.Left(end);
}

namespace {
// The network form of a long path "...UNC\server\share\...": "\\server\share\...".
bool UncForm(const CString& path, CString& out) {
    CString lower = path;
    lower.MakeLower();
    int at = lower.Find("unc\\");
    if (at < 0) return false;
    out = "\\" + path.Mid(at + 3);
    return true;
}
}  // namespace

CString CConfigText::ToFile(CString text) const {
    CString install = InstallPath();
    if (!install.IsEmpty()) {
        ReplaceTextNoCase(text, install, "<%%InstallDir%%>");
        CString unc;
        if (UncForm(install, unc)) ReplaceTextNoCase(text, unc, "<%%InstallDir%%>");
        int dollar = install.Find('$');
        if (install.Left(2) == "\\\\" && dollar > 0) {
            CString local = install.Mid(dollar - 1, 1) + ":" + install.Mid(dollar + 1);
            ReplaceTextNoCase(text, local, "<%%InstallDir%%>");
        }
    }
    if (!m_cfg.m_strServerName.IsEmpty()) ReplaceTextNoCase(text, m_cfg.m_strServerName, "<%%Computername%%>");
    CString lowerDN = m_cfg.m_strSiteDN;
    lowerDN.MakeLower();
    if (lowerDN.Find("/ou=") >= 0) {
        CString site = SiteName(m_cfg.m_strSiteDN, false);
        if (!site.IsEmpty()) ReplaceTextNoCase(text, site + "#", "<%%Sitename%%>#");
    }
    return text;
}

CString CConfigText::FromFile(CString text) const {
    CString install = InstallPath(), unc;
    if (UncForm(install, unc)) install = unc;
    ReplaceTextNoCase(text, "<%%InstallDir%%>", install);
    ReplaceTextNoCase(text, "<%%Computername%%>", m_cfg.m_strServerName);
    CString lowerDN = m_cfg.m_strSiteDN;
    lowerDN.MakeLower();
    if (lowerDN.Find("/ou=") >= 0) ReplaceTextNoCase(text, "<%%Sitename%%>#", SiteName(m_cfg.m_strSiteDN, true) + "#");
    return text;
}

// ---- 3. export

namespace {

CString EncodeCrLf(CString s) {
    s.Replace("\r\n", "\\r\\n");
    return s;
}

CString ChoiceText(const Choice& c, ULONG v) {
    for (int i = 0; i < c.nWritten; ++i)
        if (c.written[i].value == v) return c.written[i].word;
    // A value outside the table is written as its number.
    return c.defaultWord ? CString(c.defaultWord) : Dec(v);
}

CString ActionText(const ChoiceWord (&words)[5], ULONG v) {
    for (const auto& w : words)
        if (w.value == v) return w.word;
    return Dec(v);
}

// The number the export writes for a value without a word: read back only
// where the export would have written it, so a file of ours always imports.
bool NumberWithoutWord(const std::string& text, const ChoiceWord* words, int n, ULONG& v) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long x = std::strtoull(text.c_str(), nullptr, 10);
    if (x > 0xFFFFFFFFull) return false;
    for (int i = 0; i < n; ++i)
        if (words[i].value == x) return false;
    v = static_cast<ULONG>(x);
    return true;
}

// Writes the whole text to a new file beside the target, then moves it over
// the target, so no key of an older file survives and a failed write leaves
// the old file whole.
HRESULT WriteWholeFile(LPCSTR pszFile, const std::string& text) {
    CString target = pszFile;
    int slash = target.ReverseFind('\\');
    CString folder = slash >= 0 ? target.Left(slash + 1) : CString(".\\");
    char temp[MAX_PATH];
    if (!GetTempFileNameA(folder, "CVX", 0, temp)) return HRESULT(0x80070000 | GetLastError());
    HANDLE h = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        DeleteFileA(temp);
        return HRESULT(0x80070000 | err);
    }
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size() &&
              FlushFileBuffers(h);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (ok && !MoveFileExA(temp, pszFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = FALSE;
        err = GetLastError();
    }
    if (!ok) {
        DeleteFileA(temp);
        return HRESULT(0x80070000 | (err ? err : ERROR_WRITE_FAULT));
    }
    return S_OK;
}

}  // namespace

namespace {

void Put(IniWriter& ini, const Key& k, const CString& v) {
    ini.Set(k.section, k.key, std::string(static_cast<LPCSTR>(v)));
}

bool FlagOn(const Key& k, ULONG v) {
    if (k.rule == kBlockAll) return (v & ~VSBLOCK_KEPT) == VSBLOCK_ALL;
    ULONG mask = k.rule == kServerLog ? (v == 2 ? 0x2 : 0x1) : k.mask;
    bool on = (v & mask) == mask;
    return k.inverted ? !on : on;
}

CString RecipientsText(ULONG v) {
    CString s;
    if (v & CVX_NOTIFY_SENDER) s += "Sender,";
    if (v & CVX_NOTIFY_RECIPIENTS) s += "Recipient,";
    if (v & CVX_NOTIFY_ADMINS) s += "Administrator,";
    if (!s.IsEmpty()) s = s.Left(s.GetLength() - 1);
    return s;
}

CString ScanWhatText(ULONG v) {
    static const char* const words[4] = {"ALL", "SEL", "EXPT", "NONE"};
    CString s = (v & 0x10) ? "RESOLVE " : (v & 0x20) ? "SCANRESOLVE " : "SCAN ";
    return s + words[v & 0x3];
}

// The text of a key whose value is one number of the settings.
CString NumberText(const Key& k, ULONG v) {
    switch (k.syntax) {
    case kFlag: return FlagOn(k, v) ? "TRUE" : "FALSE";
    case kRecipients: return RecipientsText(v);
    case kAttAction: return ActionText(kAttActions, v);
    case kMsgAction: return ActionText(kMsgActions, v);
    case kChoice: return ChoiceText(*k.choice, v);
    case kScanWhat: return ScanWhatText(v);
    case kDateTime: return CTime(static_cast<__time64_t>(v)).Format("%c");
    default: return Dec(v);
    }
}

// The engine's own extensions ("a|b|c" in the registry), else the built-in ones.
void AddEngineExtensions(CStringList& list, const ServerRegistry& reg) {
    CString engine;
    if (reg.ReadString(CVX_PRODUCT_KEY, CVX_ENGINE_EXTENSIONS_VALUE, engine)) {
        int from = 0;
        while (from <= engine.GetLength()) {
            int bar = engine.Find('|', from);
            CString piece = bar < 0 ? engine.Mid(from) : engine.Mid(from, bar - from);
            if (!piece.IsEmpty()) list.AddTail(piece);
            if (bar < 0) break;
            from = bar + 1;
        }
    }
    if (list.IsEmpty())
        for (const char* e : g_cvxDefaultEngineExtensions) list.AddTail(e);
}

}  // namespace

HRESULT CConfigText::ExportText(const Key& k, IniWriter& ini) {
    CString s;
    HRESULT hr = m_cfg.GetProperty(k.tag, s);
    if (FAILED(hr)) return hr;
    Put(ini, k, ToFile(EncodeCrLf(s)));
    return S_OK;
}

HRESULT CConfigText::ExportNumber(const Key& k, IniWriter& ini) {
    ULONG v = 0;
    HRESULT hr = Num(k.tag, v);
    if (FAILED(hr)) return hr;
    Put(ini, k, NumberText(k, v));
    return S_OK;
}

void CConfigText::ExportList(const Key& k, IniWriter& ini, const ServerRegistry& reg) {
    CStringList& list = m_cfg.*k.list;
    if (list.IsEmpty() && k.rule == kEngineDefault) AddEngineExtensions(list, reg);
    CString s;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        if (!s.IsEmpty()) s += ",";
        s += ToFile(list.GetNext(pos));
    }
    Put(ini, k, EncodeCrLf(s));
}

void CConfigText::ExportRecords(const Key& k, IniWriter& ini) {
    CObList& list = m_cfg.*k.recordList;
    CString s;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        CObject* p = list.GetNext(pos);
        if (k.records == kTargets) {
            auto* t = static_cast<CScanObject*>(p);
            s += t->m_strName;
            if (t->m_bSubFolders && t->m_nType != 6) s += ":Sub";
        } else {
            s += static_cast<CAddressRecord*>(p)->m_strDisplayName;
        }
        s += ",";
    }
    if (!s.IsEmpty()) s = s.Left(s.GetLength() - 1);
    Put(ini, k, s);
}

// Written only when the registry holds it.
void CConfigText::ExportEngineTimeout(const Key& k, IniWriter& ini, const ServerRegistry& reg) {
    DWORD t;
    if (reg.ReadDword(CVX_PRODUCT_KEY, CVX_ENGINE_TIMEOUT_VALUE, t)) Put(ini, k, Dec(t < 60000 ? 3600000 : t));
}

// Also writes LogMaxDays.
void CConfigText::ExportLogLimit(const Key& k, IniWriter& ini, const ServerRegistry& reg) {
    DWORD days;
    bool byDays = reg.ReadKeepDays(days);
    Put(ini, k, byDays ? "FALSE" : "TRUE");
    ini.Set(kLog, "LogMaxDays", byDays ? std::string(static_cast<LPCSTR>(Dec(days))) : "0");
}

HRESULT CConfigText::Export(LPCSTR pszFile) {
    IniWriter ini;
    ini.Set("Product", "Code", CVX_INI_MARKER);
    ini.Set("Product", "Revision", "1");
    ini.Set("Product", "CreatorVersion", "5.0");
    ServerRegistry reg(m_cfg.m_strServerName);
    for (const Key& k : Keys()) {
        HRESULT hr = S_OK;
        switch (k.syntax) {
        case kText: hr = ExportText(k, ini); break;
        case kList: ExportList(k, ini, reg); break;
        case kRecords: ExportRecords(k, ini); break;
        case kEngineTimeout: ExportEngineTimeout(k, ini, reg); break;
        case kLogLimit: ExportLogLimit(k, ini, reg); break;
        case kLogDays: break;  // written with LogLimitRecords
        default: hr = ExportNumber(k, ini); break;
        }
        if (FAILED(hr)) return hr;
    }
    return WriteWholeFile(pszFile, ini.Text());
}

// ---- 4. import

namespace {

CString DecodeCrLf(CString s) {
    s.Replace("\\r\\n", "\r\n");
    return s;
}

bool Contains(const std::string& lower, const char* word) { return lower.find(word) != std::string::npos; }

std::vector<std::string> SplitList(const std::string& v) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= v.size()) {
        size_t comma = v.find(',', from);
        std::string piece = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!piece.empty()) out.push_back(piece);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return out;
}

// The decimal number at the start of a value, as a 32-bit number.
ULONG LeadingNumber(const std::string& v) { return static_cast<ULONG>(std::strtol(v.c_str(), nullptr, 10)); }

// A date and time in the user's default locale, as local time; false when
// it cannot be read.
bool ParseLocalTime(const std::string& v, ULONG& out) {
    int n = MultiByteToWideChar(CP_ACP, 0, v.c_str(), -1, nullptr, 0);
    if (n <= 0) return false;
    std::vector<WCHAR> w(n);
    if (!MultiByteToWideChar(CP_ACP, 0, v.c_str(), -1, w.data(), n)) return false;
    DATE d = 0;
    if (FAILED(VarDateFromStr(w.data(), LOCALE_USER_DEFAULT, 0, &d))) return false;
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(d, &st) || st.wYear < 1970 || st.wYear > 2105) return false;
    CTime t(st);
    if (t.GetTime() < 0 || t.GetTime() > 0xFFFFFFFFll) return false;
    out = static_cast<ULONG>(t.GetTime());
    return true;
}

}  // namespace

namespace {

HRESULT Fail(CVX_IMPORT_ERROR& err, ULONG kind, const char* key, const CString& accepted) {
    err.ulKind = kind;
    err.strKey = key;
    err.strAccepted = accepted;
    return E_FAIL;
}

HRESULT Refused(CVX_IMPORT_ERROR& err, const Key& k, HRESULT hr) {
    Fail(err, CVX_IMPORT_ERROR::kindRefused, k.key, CString());
    return hr;
}

// The side rules of a flag on the scan options and the log destinations.
ULONG FlagRule(const Key& k, ULONG v) {
    switch (k.rule) {
    case kDeleteMacros:
        if (v & CVX_SCANOPT_DELETE_ALL_MACROS) v |= CVX_SCANOPT_FIND_ALL_MACROS;
        break;
    case kJokes:
        if (!(v & CVX_SCANOPT_JOKES)) v |= CVX_SCANOPT_MALWARE;
        break;
    case kLogDest:
        if (v > 2) v = 2;
        break;
    default: break;
    }
    return v;
}

bool ReadScanWhat(std::string s, ULONG& v) {
    auto strip = [&](const char* word) {
        size_t n = strlen(word);
        if (s.compare(0, n, word) != 0) return false;
        s.erase(0, n);
        while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.erase(0, 1);
        return true;
    };
    v = 0;
    if (strip("resolve")) v |= 0x10;
    if (strip("scanresolve")) v |= 0x20;
    strip("scan");
    if (s == "all") return true;
    if (s == "sel") v |= 0x1;
    else if (s == "expt") v |= 0x2;
    else if (s == "none") v |= 0x3;
    else return false;
    return true;
}

}  // namespace

HRESULT CConfigText::Store(const Key& k, ULONG tag, ULONG v, CVX_IMPORT_ERROR& err) {
    HRESULT hr = m_cfg.SetProperty(tag, v);
    return FAILED(hr) ? Refused(err, k, hr) : S_OK;
}

HRESULT CConfigText::ImportText(const Key& k, Input& in) {
    HRESULT hr = m_cfg.SetProperty(k.tag, FromFile(DecodeCrLf(CString(in.raw.c_str()))));
    return FAILED(hr) ? Refused(in.err, k, hr) : S_OK;
}

HRESULT CConfigText::ImportFlag(const Key& k, Input& in) {
    ULONG v = 0;
    HRESULT hr = Num(k.tag, v);
    if (FAILED(hr)) return Refused(in.err, k, hr);
    bool set;
    if (Contains(in.lower, "true"))
        set = !k.inverted;
    else if (Contains(in.lower, "false"))
        set = k.inverted;
    else
        return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, "True, False");
    v = set ? (v | k.mask) : (v & ~k.mask);
    return Store(k, k.tag, FlagRule(k, v), in.err);
}

HRESULT CConfigText::ImportInteger(const Key& k, Input& in) {
    ULONG v = LeadingNumber(in.raw);
    if (v < k.lo || v > k.hi) {
        CString accepted;
        accepted.Format("Integer %lu - %lu", k.lo, k.hi);
        return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, accepted);
    }
    return Store(k, k.tag, v, in.err);
}

HRESULT CConfigText::ImportRecipients(const Key& k, Input& in) {
    ULONG v = 0;
    if (Contains(in.lower, "author") || Contains(in.lower, "sender")) v |= CVX_NOTIFY_SENDER;
    if (Contains(in.lower, "administrator")) v |= CVX_NOTIFY_ADMINS;
    if (Contains(in.lower, "recipient")) v |= CVX_NOTIFY_RECIPIENTS;
    return Store(k, k.tag, v, in.err);
}

void CConfigText::ImportList(const Key& k, Input& in) {
    CStringList& list = m_cfg.*k.list;
    list.RemoveAll();
    for (const auto& piece : SplitList(in.raw)) list.AddTail(FromFile(CString(piece.c_str())));
}

void CConfigText::ImportRecords(const Key& k, Input& in) {
    CObList& list = m_cfg.*k.recordList;
    while (!list.IsEmpty()) delete list.RemoveHead();
    for (const auto& piece : SplitList(in.raw)) {
        CString name = FromFile(CString(piece.c_str()));
        // Imported records carry no entry id: the file has none.
        if (k.records == kTargets) {
            ULONG sub = 0;
            CString lowerName = name;
            lowerName.MakeLower();
            if (lowerName.GetLength() >= 4 && lowerName.Right(4) == ":sub") {
                name = name.Left(name.GetLength() - 4);
                sub = 1;
            }
            list.AddHead(new CScanObject(name, nullptr, 0, 0, sub));
        } else if (k.records == kNotify) {
            list.AddHead(new CNotifyObject("", name, "", nullptr, 0, ""));
        } else {
            list.AddHead(new CTrustObject("", name, "", nullptr, 0, ""));
        }
    }
}

// An attachment action that keeps the macros clears "delete all macros".
HRESULT CConfigText::ImportAction(const Key& k, Input& in) {
    const bool att = k.syntax == kAttAction;
    const auto& words = att ? kAttActions : kMsgActions;
    ULONG v = 0;
    bool found = false;
    for (const auto& w : words)
        if (in.lower == Lower(w.word)) {
            v = w.value;
            found = true;
        }
    if (!found) found = NumberWithoutWord(in.lower, words, 5, v);
    if (!found)
        return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, att ? "QA, CQA, DA, CDA, LC" : "QM, CQM, DM, CDM, LC");
    HRESULT hr = Store(k, k.tag, v, in.err);
    if (FAILED(hr)) return hr;
    if (att && (v == VSACT_QA || v == VSACT_DA || v == VSACT_LC)) {
        ULONG opt = 0;
        if (FAILED(hr = Num(k.optTag, opt))) return Refused(in.err, k, hr);
        return Store(k, k.optTag, opt & ~CVX_SCANOPT_DELETE_ALL_MACROS, in.err);
    }
    return S_OK;
}

HRESULT CConfigText::ImportChoice(const Key& k, Input& in) {
    const Choice& c = *k.choice;
    ULONG v = 0;
    bool found = false;
    for (int i = 0; i < c.nRead && !found; ++i)
        if (c.contains ? Contains(in.lower, c.read[i].word) : in.lower == c.read[i].word) {
            v = c.read[i].value;
            found = true;
        }
    if (!found && !c.defaultWord) found = NumberWithoutWord(in.lower, c.written, c.nWritten, v);
    if (!found) return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, c.accepted);
    HRESULT hr = Store(k, k.tag, v, in.err);
    if (FAILED(hr) || k.rule != kMethodPair) return hr;
    // The message scan method must suit the attachment scan method.
    ULONG att = 0, msg = v;
    if (FAILED(hr = Num(PR_OA_ATT_SCANOPT, att))) return Refused(in.err, k, hr);
    if (att == 1 && msg != 0 && msg != 3) return Fail(in.err, CVX_IMPORT_ERROR::kindMethods, k.key, "AVAPI; NONE/MAPI");
    if (att == 2 && msg != 2) return Fail(in.err, CVX_IMPORT_ERROR::kindMethods, k.key, "ESE; ESE");
    if (att == 3 && msg != 3) return Fail(in.err, CVX_IMPORT_ERROR::kindMethods, k.key, "MAPI; MAPI");
    return S_OK;
}

HRESULT CConfigText::ImportScanWhat(const Key& k, Input& in) {
    ULONG v = 0;
    if (!ReadScanWhat(in.lower, v))
        return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, "[SCAN | RESOLVE | SCANRESOLVE] ALL, SEL, EXPT");
    return Store(k, k.tag, v, in.err);
}

HRESULT CConfigText::ImportDateTime(const Key& k, Input& in) {
    ULONG v = 0;
    if (!ParseLocalTime(in.raw, v)) return Fail(in.err, CVX_IMPORT_ERROR::kindDateTime, k.key, CString());
    return Store(k, k.tag, v, in.err);
}

void CConfigText::ImportEngineTimeout(Input& in) {
    in.reg.engineTimeout = true;
    in.reg.dwEngineTimeout = LeadingNumber(in.raw);
}

// Also reads LogMaxDays.
HRESULT CConfigText::ImportLogLimit(const Key& k, Input& in) {
    if (cvxini::EqualNoCase(in.raw, "TRUE")) {
        in.reg.limit = PendingRegistry::records;
    } else if (cvxini::EqualNoCase(in.raw, "FALSE")) {
        in.reg.limit = PendingRegistry::days;
        auto days = in.doc.Get(kLog, "LogMaxDays", 50);
        in.reg.dwDays = days ? LeadingNumber(*days) : 0;
        if (!in.reg.dwDays) in.reg.dwDays = 1;
    } else {
        return Fail(in.err, CVX_IMPORT_ERROR::kindValue, k.key, "TRUE, FALSE");
    }
    return S_OK;
}

HRESULT CConfigText::Import(const IniDoc& doc, CVX_IMPORT_ERROR& err, PendingRegistry& reg) {
    HRESULT hrLast = S_OK;
    for (const Key& k : Keys()) {
        size_t buffer = k.syntax == kInteger ? 50 : 5000;
        std::optional<std::string> got = doc.Get(k.section, k.key, buffer);
        if (k.syntax == kLogDays) continue;  // read with LogLimitRecords
        if (!got || got->empty()) {
            hrLast = S_FALSE;
            continue;
        }
        hrLast = S_OK;
        const std::string lower = Lower(*got);
        Input in{doc, *got, lower, err, reg};
        HRESULT hr = S_OK;
        switch (k.syntax) {
        case kText: hr = ImportText(k, in); break;
        case kFlag: hr = ImportFlag(k, in); break;
        case kInteger: hr = ImportInteger(k, in); break;
        case kRecipients: hr = ImportRecipients(k, in); break;
        case kList: ImportList(k, in); break;
        case kRecords: ImportRecords(k, in); break;
        case kAttAction:
        case kMsgAction: hr = ImportAction(k, in); break;
        case kChoice: hr = ImportChoice(k, in); break;
        case kScanWhat: hr = ImportScanWhat(k, in); break;
        case kDateTime: hr = ImportDateTime(k, in); break;
        case kEngineTimeout: ImportEngineTimeout(in); break;
        case kLogLimit: hr = ImportLogLimit(k, in); break;
        case kLogDays: break;
        }
        if (FAILED(hr)) {
            err.ulLine = static_cast<ULONG>(doc.LineOf(k.section, k.key));
            return hr;
        }
    }
    return hrLast;
}

// ---- the two operations

HRESULT CConfigObject::ExportToIni(LPCSTR pszFile, ULONG) {
    try {
        CFGTRACE("CConfigObject::ExportToIni START");
        if (!pszFile || !*pszFile) return E_INVALIDARG;
        HRESULT hr = CConfigText(*this).Export(pszFile);
        CFGTRACE("CConfigObject::ExportToIni END %#lx", static_cast<unsigned long>(hr));
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

namespace {

void CopyRecords(CObList& to, const CObList& from) {
    while (!to.IsEmpty()) delete to.RemoveHead();
    for (POSITION pos = from.GetHeadPosition(); pos;) {
        CObject* p = from.GetNext(pos);
        if (auto* n = DYNAMIC_DOWNCAST(CNotifyObject, p)) to.AddTail(new CNotifyObject(*n));
        else if (auto* t = DYNAMIC_DOWNCAST(CTrustObject, p)) to.AddTail(new CTrustObject(*t));
        else if (auto* e = DYNAMIC_DOWNCAST(CEventObject, p)) to.AddTail(new CEventObject(*e));
        else if (auto* s = DYNAMIC_DOWNCAST(CScanObject, p)) to.AddTail(new CScanObject(*s));
    }
}

void CopyTexts(CStringList& to, const CStringList& from) {
    to.RemoveAll();
    to.AddTail(&from);
}

}  // namespace

HRESULT CConfigObject::ImportFromIni(LPCSTR pszFile, ULONG, CVX_IMPORT_ERROR& error) {
    try {
        CFGTRACE("CConfigObject::ImportFromIni START");
        error = CVX_IMPORT_ERROR();
        std::vector<uint8_t> bytes;
        {
            HANDLE h = pszFile ? CreateFileA(pszFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                               : INVALID_HANDLE_VALUE;
            if (h != INVALID_HANDLE_VALUE) {
                LARGE_INTEGER size{};
                // A configuration text is small; a huge file is no configuration.
                if (GetFileSizeEx(h, &size) && size.QuadPart < (64ll << 20)) {
                    bytes.resize(static_cast<size_t>(size.QuadPart));
                    DWORD got = 0;
                    if (!bytes.empty() && (!ReadFile(h, bytes.data(), DWORD(bytes.size()), &got, nullptr)))
                        got = 0;
                    bytes.resize(got);
                }
                CloseHandle(h);
            }
        }
        IniDoc doc = IniDoc::Parse(bytes);
        auto code = doc.Get("Product", "Code");
        if (!code || !cvxini::EqualNoCase(*code, CVX_INI_MARKER)) {
            error.ulKind = CVX_IMPORT_ERROR::kindValue;
            error.strKey = "Product Code";
            error.strAccepted = CVX_INI_MARKER;
            error.ulLine = static_cast<ULONG>(doc.LineOf("Product", "Code"));
            CFGTRACE("CConfigObject::ImportFromIni END - wrong code");
            return E_FAIL;
        }

        // The import works on a copy; the object takes it only when every key passed.
        CConfigObject stage;
        stage.m_strSiteDN = m_strSiteDN;
        stage.m_strServerName = m_strServerName;
        for (size_t i = 0; i < std::size(m_dwNumbers); ++i) stage.m_dwNumbers[i] = m_dwNumbers[i];
        for (size_t i = 0; i < std::size(m_strTexts); ++i) stage.m_strTexts[i] = m_strTexts[i];
        CStringList CConfigObject::*const texts[] = {
            &CConfigObject::m_OASubjectList, &CConfigObject::m_ODSubjectList, &CConfigObject::m_OAExtList,
            &CConfigObject::m_BlockExtList,  &CConfigObject::m_BlockNameList, &CConfigObject::m_FolderExtList,
            &CConfigObject::m_ODExtList,     &CConfigObject::m_UpdateServerList};
        CObList CConfigObject::*const records[] = {&CConfigObject::m_NotifyList, &CConfigObject::m_ODList,
                                                   &CConfigObject::m_TrustList};
        for (auto m : texts) CopyTexts(stage.*m, this->*m);
        for (auto m : records) CopyRecords(stage.*m, this->*m);

        PendingRegistry reg;
        HRESULT hr = CConfigText(stage).Import(doc, error, reg);
        if (FAILED(hr)) {
            CFGTRACE("CConfigObject::ImportFromIni END - key %s refused", static_cast<LPCSTR>(error.strKey));
            return hr;
        }
        for (size_t i = 0; i < std::size(m_dwNumbers); ++i) m_dwNumbers[i] = stage.m_dwNumbers[i];
        for (size_t i = 0; i < std::size(m_strTexts); ++i) m_strTexts[i] = stage.m_strTexts[i];
        for (auto m : texts) CopyTexts(this->*m, stage.*m);
        for (auto m : records) CopyRecords(this->*m, stage.*m);

        // The registry values of the file; their failures are not reported.
        ServerRegistry r(m_strServerName);
        if (reg.engineTimeout) r.WriteDword(CVX_PRODUCT_KEY, CVX_ENGINE_TIMEOUT_VALUE, reg.dwEngineTimeout);
        if (reg.limit != PendingRegistry::none) {
            // The product key follows the log database's key once that took the rule.
            const bool bByDays = reg.limit == PendingRegistry::days;
            const DWORD dwLimit = bByDays ? reg.dwDays : DWORD(Number(PR_LOG_SIZE));
            auto rule = [&](LPCSTR key) {
                return CvxWriteLogRetention(
                    bByDays, dwLimit, [&](LPCSTR v, DWORD n) { return r.WriteDword(key, v, n); },
                    [&](LPCSTR v) { r.Delete(key, v); });
            };
            if (rule(CVX_LOGDB_KEY)) rule(CVX_PRODUCT_KEY);
        }
        CFGTRACE("CConfigObject::ImportFromIni END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}
