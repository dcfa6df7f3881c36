// AVSess: the anti-virus agent's Exchange session. Prepares MAPI and the
// directory for one server, makes sure the agent's Mailbox-Agent object
// exists, and logs on through a temporary profile that it deletes again.
// One object per thread; a session from hrCreate is released before its
// AVSess is destroyed (the object undoes its own MAPI initialisation).
#pragma once

#include "DapiError.h"

#include <afx.h>

#include <mapix.h>

struct _DAPI_SITE_INFOA;

// Holder of one COM interface pointer; releases it when destroyed.
template <class T>
class SafeInterfacePtr {
public:
    SafeInterfacePtr() = default;
    ~SafeInterfacePtr() { Release(); }
    SafeInterfacePtr(const SafeInterfacePtr&) = delete;
    SafeInterfacePtr& operator=(const SafeInterfacePtr&) = delete;
    T** operator&() {
        Release();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }
    void Release() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

class AVSess {
public:
    explicit AVSess(CString strServer);
    ~AVSess();
    AVSess(const AVSess&) = delete;
    AVSess& operator=(const AVSess&) = delete;

    HRESULT hrCreate(IMAPISession** ppSession);

    // The on-demand console, an interactive program, sets this before its
    // first session: MAPI is then initialised and logged on without the
    // service flags.
    static BOOL s_bInteractive;
    // "Temp ZYT " + the UTC date and time + the object's number.
    static CString ProfileNameFor(const SYSTEMTIME& stUtc, unsigned nObject);

    // Imports one header line and one data line (tab-separated fields)
    // under the base point of the server's directory; S_OK or the failure.
    static HRESULT hrMyEDKImportObject(LPCSTR pszServer, LPCSTR pszBasePoint, LPCSTR pszHeader, LPCSTR pszValues);

    CString GetSiteDN() const { return m_strSiteDN; }
    CString GetSiteName() const { return m_strSiteDN; }
    CString GetSiteShortName() const;
    CString GetServerName() const { return m_strServer; }
    CString GetAgentDisplayName() const { return m_strAgentDisplayName; }
    CString GetProfileName() const { return m_strProfile; }
    CString GetAgentDN() const { return m_strAgentDN; }
    BOOL HasDapiError() const { return m_dapiError.dwCode != 0; }
    BOOL GetDapiError(CString& strName, CString& strText, DWORD& dwCode) const {
        return m_dapiError.Get(m_strSiteDN, strName, strText, dwCode);
    }

private:
    HRESULT hrCreateUniqueProfile();
    HRESULT hrZORazarExists(ULONG* pbExists);
    HRESULT hrDirectoryObjectExists(CString strServer, CString strClass, CString strDirName);
    HRESULT CreateBrovikContainer();
    HRESULT hrCreateMailboxAgent();
    HRESULT hrMyCreateMailboxAgentProfile();
    HRESULT hrSetMailboxProfileParameters(LPCSTR pszServer, LPCSTR pszSite, LPCSTR pszAgentDN);
    HRESULT CleanupProfile();
    void Log(DWORD dwEventId, LPCSTR pszData, LPCSTR pszInsert = nullptr);

    void* m_hDAPISession = nullptr;
    _DAPI_SITE_INFOA* m_pSiteInfo = nullptr;
    CString m_strProfile;
    CString m_strServer;
    CString m_strSiteDN;
    CString m_strAgentDN;
    CString m_strAgentDirName;  // the same text, as the probe's "Directory Name"
    CString m_strAlias;
    CString m_strAgentDisplayName;
    CString m_strContainer;
    CString m_strLogSource;
    bool m_bMapi = false;
    CvxKeptDapiError m_dapiError;
};

// Lists the distinguished names of the containers below strBase (a block of
// NUL-terminated names ended by an empty one, for GlobalFree).
HRESULT HrFindDirectoryContainers(LPCSTR pszServer, LPCSTR pszBasePoint, BOOL bSubtree, LPSTR* ppList);

// A folder of this process's own below the temporary folder, made once; the
// session's import and export files are created in it.
CString CvxPrivateTempFolder();

#define CVX_AGENT_SERVICE "MSEMS_ZORazar"
#define CVX_AGENT_PROFILE_PREFIX "Temp ZYT "
