// CMarshalledInterface: one COM interface kept for its creating thread and,
// marshalled into a stream, for others. CQtLogClient: the service's client
// of the quarantine-log object "Fernwick.QTine" (IQtineLog, with the extent
// road when the object offers IQtineExtentLog). Made and used on the
// quarantine thread, an OLE apartment; holds no lock.
#pragma once

#include <windows.h>
#include <objidl.h>

class CMarshalledInterface {
public:
    CMarshalledInterface() = default;
    virtual void Release();
    virtual ~CMarshalledInterface();
    CMarshalledInterface(const CMarshalledInterface&) = delete;
    CMarshalledInterface& operator=(const CMarshalledInterface&) = delete;

    BOOL Create(REFCLSID clsid, REFIID iid);
    // The interface with a reference for the caller, or null.
    IUnknown* GetInterface();

protected:
    IID m_iid{};
    DWORD m_dwThread = 0;
    IStream* m_pStream = nullptr;
    IUnknown* m_pInterface = nullptr;
};

class CQtLogClient : public CMarshalledInterface {
public:
    CQtLogClient();
    ~CQtLogClient() override;
    void Release() override { CMarshalledInterface::Release(); }

    // TRUE when the object took the item (S_FALSE, already stored, counts).
    BOOL AddQuarantineItem(LPCSTR pszTicket, LPCSTR pszVirus, LPCSTR pszFile, WORD wBlocked, IStream* pData,
                           LPCSTR pszExtra, LPCSTR pszSenders, LPCSTR pszRecipients);
    HRESULT SetDatabaseName(LPCSTR pszName);
    BOOL HasObject() const { return m_pInterface != nullptr; }
};
