// CDAPIData: one user's settings (six texts, thirteen flags, ten numbers), a
// list of public folders, a list of mailboxes and an extension list, kept as
// the blob "TRSKUSER" among the "Extension-Data" values of a directory
// object, read and written through the directory API, the Exchange
// Administrator's host functions or a MAPI address-book entry. Other values
// of the attribute stay as they are. One owner, one thread.
#pragma once

#include "SectionBlob.h"

#include <afx.h>
#include <afxcoll.h>
#include <mapix.h>

#include <dapi.h>

struct ADMIN_HOSTTABLE;

struct DAPIConnectInfo {
    CString strContainer;
    CString strObject;
    CString strBasePoint;
    CString strServer;
    DWORD dwFlags = 0;
};

class CDAPIData {
public:
    CDAPIData();
    explicit CDAPIData(const DAPIConnectInfo& info);
    CDAPIData(ADMIN_HOSTTABLE* pHost, HWND hWnd);
    ~CDAPIData();
    CDAPIData(const CDAPIData&) = delete;
    CDAPIData& operator=(const CDAPIData&) = delete;

    void SetConnection(const DAPIConnectInfo& info);
    HRESULT hrStartDAPI();
    HRESULT hrStopDAPI();
    void SetDefaults();
    HRESULT hrLoadData();
    HRESULT hrLoadData(const DAPIConnectInfo& info);
    HRESULT hrSaveData();
    HRESULT hrMAPILoad(LPMAPISESSION pSession, LPCSTR pszAddress);
    HRESULT hrMAPISave(LPMAPISESSION pSession, LPCSTR pszAddress);
    // A new blob of the settings and lists (free it with MAPIFreeBuffer).
    HRESULT hrPackupProps(LPBYTE* ppBlob, ULONG* pcb);

    CObList* GetPublicList() { return &m_PublicList; }
    CObList* GetPrivateList() { return &m_PrivateList; }
    CStringList* GetExtList() { return &m_ExtList; }

    // One setting by its tag; E_FAIL for a list tag or one outside the
    // table. A text goes into a buffer of cch bytes (terminator included)
    // and E_FAIL leaves the buffer alone when it does not fit.
    HRESULT hrGetProperty(ULONG ulTag, char* pszValue, ULONG cch);
    HRESULT hrGetProperty(ULONG ulTag, ULONG* pValue);
    HRESULT hrGetProperty(ULONG ulTag, long* pValue);
    HRESULT hrGetProperty(ULONG ulTag, short* pValue);
    HRESULT hrGetProperty(ULONG ulTag, SBinary* pValue);
    HRESULT hrGetProperty(ULONG ulTag, int* pValue);
    HRESULT hrSetProperty(ULONG ulTag, const char* pszValue);
    HRESULT hrSetProperty(ULONG ulTag, ULONG ulValue);
    HRESULT hrSetProperty(ULONG ulTag, long lValue);
    HRESULT hrSetProperty(ULONG ulTag, short sValue);
    HRESULT hrSetProperty(ULONG ulTag, const SBinary& value);
    HRESULT hrSetProperty(ULONG ulTag, int nValue);

    // The blob's properties in their order (portable; for the packer and tests).
    void BuildSection(cvxblob::Section& section) const;
    // The members of a blob's properties; a property whose tag is not in the
    // table, or a list whose companions do not match, is skipped.
    void ApplySection(const cvxblob::Section& section);

private:
    HRESULT GetProperty(ULONG ulTag, ULONG* pNumber, char* pszText, ULONG cch);
    HRESULT SetProperty(ULONG ulTag, const ULONG* pNumber, const char* pszText);
    CString* TextMember(ULONG ulTag);
    ULONG* NumberMember(ULONG ulTag);
    void EmptyList(CObList& list);
    HRESULT hrLoadFromDirectory(cvxblob::Section& found, BOOL& bFound);
    HRESULT hrLoadFromHost(cvxblob::Section& found, BOOL& bFound);

    CString m_strContainer;
    CString m_strObject;
    CString m_strServer;
    CString m_strBasePoint;
    DAPI_HANDLE m_hSession;
    ADMIN_HOSTTABLE* m_pHost;
    HWND m_hWnd;
    DWORD m_dwConnectFlags;
    DWORD m_dwCreateFlag;
    CString m_strTexts[6];
    ULONG m_ulFlags[13];
    ULONG m_ulNumbers[10];
    CObList m_PublicList;
    CObList m_PrivateList;
    CStringList m_ExtList;
    BOOL m_bMapi;
};

// The blob's name among the attribute's values.
inline constexpr char kUserBlobName[] = "TRSKUSER";
