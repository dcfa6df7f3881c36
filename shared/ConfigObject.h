// CConfigObject: the whole configuration of one Exchange server. Numbers and
// texts are addressed by property tag (GetProperty/SetProperty); record and
// text lists are public members. Loads from and saves to the server's
// configuration object in the directory (ConfigDirectory.cpp) and writes and
// reads the configuration text file (ConfigText.cpp). No lock of its own:
// its users serialise access (a load empties and refills the lists).
#pragma once

#include "ConfigRecords.h"
#include "DapiError.h"
#include "PropTags.h"
#include "SectionBlob.h"

#include <afx.h>
#include <afxcoll.h>
#include <string>
#include <utility>
#include <vector>

struct _DAPI_EVENTA;
struct ADMIN_HOSTTABLE;
class CWnd;

// What a failed import found (ImportFromIni).
struct CVX_IMPORT_ERROR {
    enum { kindNone = 0, kindRefused = 1, kindValue = 2, kindDateTime = 3, kindMethods = 6 };
    ULONG ulKind = kindNone;
    CString strKey;       // the bad key ("Product Code" for a wrong marker)
    CString strAccepted;  // what would have been accepted
    ULONG ulLine = 0;     // the bad key's line in the file (1 the first; 0 not in the file)
};

// Offered by an application object that knows the server's directory names
// (site distinguished name and server name); LoadFromDirectory takes them.
class CConfigDirectoryNames {
public:
    virtual CString GetDirectoryTextA() = 0;  // the site's distinguished name
    virtual CString GetDirectoryTextB() = 0;  // the server name
protected:
    ~CConfigDirectoryNames() = default;
};

class CConfigObject {
public:
    CConfigObject();
    virtual ~CConfigObject();
    CConfigObject(const CConfigObject&) = delete;
    CConfigObject& operator=(const CConfigObject&) = delete;

    HRESULT CleanUpLists();

    HRESULT SetProperty(ULONG ulTag, ULONG ulValue);
    HRESULT GetProperty(ULONG ulTag, ULONG* pulValue);
    HRESULT SetProperty(ULONG ulTag, CString strValue);
    HRESULT GetProperty(ULONG ulTag, CString& strValue);

    // Directory storage.
    HRESULT LoadFromDirectory();
    HRESULT DoLoadReally();
    HRESULT SaveConfig();
    void RemoveScan(CEventObject* pEvent);
    HRESULT SaveSubjectBlockingAll(CStringList& list, ULONG ulFlags, ULONG ulListTag, ULONG ulFlagsTag,
                                   LPCSTR pszSection, LPBYTE* ppBlob, ULONG* pcbBlob);
    static void RecordDapiError(_DAPI_EVENTA* pEvent);
    // The last directory failure of a load or save, kept for the callers.
    BOOL HasDapiError() const { return m_dapiError.dwCode != 0; }
    BOOL GetDapiError(CString& strName, CString& strText, DWORD& dwCode) const {
        return m_dapiError.Get(m_strSiteDN, strName, strText, dwCode);
    }
    // Replaces the quarantine entry id (the 0x00051102 value) by a copy.
    void SetInstallBlob(const BYTE* pBytes, ULONG cb);

    // The configuration text file.
    HRESULT ExportToIni(LPCSTR pszFile, ULONG ulReserved);
    HRESULT ImportFromIni(LPCSTR pszFile, ULONG ulReserved, CVX_IMPORT_ERROR& error);

    // Administration build (the Administrator extension only; defined in
    // admin/ConfigAdmin.cpp): each section is a named blob of its own, read
    // and written through the Administrator's host calls for a page window.
    void SetAdminHost(const ADMIN_HOSTTABLE* pHost) { m_pAdminHost = pHost; }
    HRESULT Load(CWnd* pPage);
    HRESULT Save(CWnd* pPage);
    // Whether the last Load found no stored section of that name (a server
    // configured for the first time).
    BOOL IsSectionMissing(LPCSTR pszSection) const;

    // The twelve sections as a save packs them, and one section applied as a
    // load applies it (by tag, whatever its name). Rebuilt records go to the
    // head of their lists, or with bAppend to the tail (stored order kept).
    HRESULT BuildSections(std::vector<cvxblob::Section>& sections);
    void ApplySection(const cvxblob::Section& section, bool bAppend = false);
    // One scheduled-scan record and back.
    cvxblob::Section PackEvent(CEventObject& ev, bool bAdminSettings = false);
    static CEventObject* EventFromRecord(const cvxblob::Section& record, bool bAppend = false);

    static const ULONG s_numberTags[45];
    static const ULONG s_textTags[22];

    CString m_strSiteDN;
    CString m_strServerName;
    void* m_hDAPISession = nullptr;
    CObList m_NotifyList;        // CNotifyObject
    ULONG m_cbQtineEID = 0;
    BYTE* m_pQtineEID = nullptr;
    CStringList m_OASubjectList;
    CStringList m_ODSubjectList;
    CObList m_OAMailboxList;     // CScanObject
    CStringList m_OAExtList;
    CStringList m_BlockExtList;
    CStringList m_BlockNameList;
    CObList m_FolderList;        // CScanObject
    CStringList m_FolderExtList;
    CObList m_ODList;            // CScanObject
    CStringList m_ODExtList;
    CObList m_EventList;         // CEventObject
    CObList m_TrustList;         // CTrustObject
    CStringList m_UpdateServerList;

private:
    ULONG* NumberSlot(ULONG ulTag);
    CString* TextSlot(ULONG ulTag);
    ULONG Number(ULONG ulTag) const;
    CString Text(ULONG ulTag) const;
    // The first failure of an operation is the one kept (later calls fail for it).
    void KeepDapiError(_DAPI_EVENTA* pEvent) {
        if (!m_dapiError.dwCode) m_dapiError.Keep(pEvent);
    }
    bool OpenSession();
    static void DeleteAll(CObList& list);

    ULONG m_dwNumbers[45];
    CString m_strTexts[22];
    bool m_bMapiFromRemoveScan = false;  // RemoveScan's MAPI initialisation, given back at destruction
    CvxKeptDapiError m_dapiError;
    // Administration build: the host's calls, and the sections that were
    // stored but could not be read at the last Load, each packed as it stood
    // right after that Load (a save leaves such a section alone unless it changed).
    const ADMIN_HOSTTABLE* m_pAdminHost = nullptr;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_unreadSections;
    std::vector<std::string> m_missingSections;

    friend class CConfigText;
};

// Replaces every occurrence of strFind in strTarget, compared without case,
// by strReplacement; the search goes on after each inserted text.
void ReplaceTextNoCase(CString& strTarget, CString strFind, CString strReplacement);

// Sets the C run-time locale of the process to the user's default, once.
// Programs call it at start, before their threads (setlocale is not safe to
// call while other threads run).
void CvxSetProcessLocale();
