// CSystemLogging: the product's log front end. glSysLog sends one event,
// each part as the process-wide options allow, to the application log (a
// record of the trace library), the Windows event log (the process's
// CNTEvent) and the alert product (its zytevent.dll). One process-wide lock
// makes every log call of the process strictly sequential; any thread.
// GeneralLogData and BaseLogItem: the ordered insertion items of one event.
#pragma once

#include "NTEvent.h"

#include <afx.h>
#include <afxtempl.h>

class BaseLogItem {
public:
    virtual ~BaseLogItem() = default;
    virtual BaseLogItem* Clone() const = 0;
    virtual LPCSTR GetText() const { return nullptr; }
};

class LogItemString : public BaseLogItem {
public:
    explicit LogItemString(const CString& str) : m_str(str) {}
    BaseLogItem* Clone() const override { return new LogItemString(m_str); }
    LPCSTR GetText() const override { return m_str; }

private:
    CString m_str;
};

// Owns copies of its items.
class GeneralLogData {
public:
    GeneralLogData() = default;
    virtual ~GeneralLogData();
    GeneralLogData(const GeneralLogData&) = delete;
    GeneralLogData& operator=(const GeneralLogData&) = delete;

    void Add(const BaseLogItem& item);
    GeneralLogData& operator<<(const BaseLogItem& item) {
        Add(item);
        return *this;
    }
    int GetSize() const { return static_cast<int>(m_items.GetSize()); }
    LPCSTR GetElement(int nIndex) const;  // null for an index out of range

private:
    CArray<BaseLogItem*, BaseLogItem*> m_items;
};

GeneralLogData& operator<<(GeneralLogData& data, const char* psz);
GeneralLogData& operator<<(GeneralLogData& data, const CString& str);
GeneralLogData& operator<<(GeneralLogData& data, DWORD dw);  // as "%d"

// Message classes and component ids.
enum : int { kLogSystemFailure = 100, kLogError = 101, kLogWarning = 102, kLogInformation = 103 };
enum : DWORD { kComponentServices = 201, kComponentAdmin = 202, kComponentInstaller = 204 };

class CSystemLogging {
public:
    using PFN_Send = DWORD(WINAPI*)(DWORD, DWORD, void*, void*, void*);
    using PFN_Query = DWORD(WINAPI*)(DWORD, DWORD, void*, void*, void*, char*, DWORD);

    class SysLogInfo {
    public:
        SysLogInfo() = default;
        virtual ~SysLogInfo();
        SysLogInfo(const SysLogInfo&) = delete;
        SysLogInfo& operator=(const SysLogInfo&) = delete;

        BOOL m_bFirstUse = FALSE;
        BOOL m_bAlert = FALSE;
        BOOL m_bAppLog = FALSE;
        BOOL m_abClass[4] = {};  // classes 100 to 103
        CString m_strLogFile;
        HMODULE m_hAlertDll = nullptr;
        PFN_Send m_pfnPopulate = nullptr;  // EVENT_PopulateEventStructures, never called
        PFN_Send m_pfnSend = nullptr;
        PFN_Query m_pfnQuery = nullptr;
        DWORD m_dwSizeLimit = 0;
        BOOL m_abComponent[3] = {};  // components 200 to 202
        CNTEvent* m_pEvent = nullptr;  // owned
        DWORD m_dwComponent = 0;
    };

    static SysLogInfo* gl_SysInfo;

    // Takes ownership of pEvent (made with new; may be null).
    static BOOL InitializeLogSystem(CNTEvent* pEvent, DWORD dwComponent);
    static void CloseLoggingSystem();
    static void SetglLogUse(int bFirstUse, int bAppLog, int bAlert);
    static void SetglEventOptions(int bSystem, int bError, int bWarning, int bInfo);
    static void SetglComponentOptions(DWORD b200, DWORD b201, DWORD b202);
    static void SetglFileOptions(LPCSTR pszPath, DWORD dwSizeLimit);
    static void glSysLog(int nClass, DWORD dwAlertId, DWORD dwEventId, LPCSTR pszText, LPCSTR pszData,
                         GeneralLogData& items);

protected:
    CSystemLogging();
    void CloneFrom(const SysLogInfo& info);
    void AppLog(int nClass, LPCSTR pszText, LPCSTR pszData);
    void EventLog(int nClass, DWORD dwEventId, GeneralLogData& items);
    void AlertLog(int nClass, DWORD dwAlertId, LPCSTR pszData, GeneralLogData& items);
    BOOL IsWorthLogging(int nClass) const;

private:
    CString m_strLogFile;
    BOOL m_abClass[4];
    BOOL m_bFirstUse, m_bAppLog, m_bAlert;
    BOOL m_abComponent[3];
    DWORD m_dwSizeLimit;
    DWORD m_dwComponent;
    CNTEvent* m_pEvent;
    PFN_Send m_pfnSend;
    PFN_Query m_pfnQuery;
    BOOL m_bHavePopulate;
};
