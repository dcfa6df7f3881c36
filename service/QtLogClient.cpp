// CMarshalledInterface and CQtLogClient (see QtLogClient.h).
#include "QtLogClient.h"
#include "QtineExtent.h"
#include "TraceLib.h"

#include "Fernwick.h"

#include <string>

namespace {

// A UTF-16 copy (ANSI code page); null stays null.
class CWide {
public:
    // Passing -1 as the length makes the count include the terminator, so "ab" gives 3. A failed
    // conversion leaves an empty string rather than null, because null is reserved for a null
    // argument.
    explicit CWide(LPCSTR psz) {
        if (!psz) return;
        int n = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
        m_w.assign(n > 0 ? n : 1, L'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, psz, -1, m_w.data(), n);
        m_null = false;
    }
    LPCWSTR Get() const { return m_null ? nullptr : m_w.c_str(); }

private:
    std::wstring m_w;
    bool m_null = true;
};

} // namespace

// Call it only while no interface is held, since both pointers are overwritten without a Release.
// The calling thread becomes the one that GetInterface serves with the direct pointer.
BOOL CMarshalledInterface::Create(REFCLSID clsid, REFIID iid)
{
    IUnknown* pUnk = nullptr;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                                  IID_IUnknown, reinterpret_cast<void**>(&pUnk));
    if (FAILED(hr)) {
        MTRACE("<CMarshalledInterface::Create> CoCreateInstance failed <%x>", static_cast<unsigned>(hr));
        return FALSE;
    }
    // The object is put into the running state before the wanted interface is queried, because a
    // handler may not offer every interface until its server runs.
    OleRun(pUnk);
    // The result is stored through void**, so m_pInterface is declared IUnknown* but points at the
    // interface named by iid. The cast in AddQuarantineItem depends on this.
    hr = pUnk->QueryInterface(iid, reinterpret_cast<void**>(&m_pInterface));
    pUnk->Release();
    if (FAILED(hr)) {
        m_pInterface = nullptr;
        return FALSE;
    }
    m_iid = iid;
    m_dwThread = GetCurrentThreadId();
    // A failed marshal does not fail Create: the creating thread can still work with the direct
    // pointer, while GetInterface returns null on other threads.
    if (FAILED(CoMarshalInterThreadInterfaceInStream(iid, m_pInterface, &m_pStream))) m_pStream = nullptr;
    return TRUE;
}

IUnknown* CMarshalledInterface::GetInterface()
{
    // The direct pointer is valid only in the apartment that made it, hence the thread check. The
    // reference added here is what lets callers release the result in the same way on either path.
    if (GetCurrentThreadId() == m_dwThread) {
        if (m_pInterface) m_pInterface->AddRef();
        return m_pInterface;
    }
    if (!m_pStream) return nullptr;
    LARGE_INTEGER zero{};
    m_pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
    IUnknown* p = nullptr;
    if (FAILED(CoUnmarshalInterface(m_pStream, m_iid, reinterpret_cast<void**>(&p)))) return nullptr;
    return p;
}

// Both members are nulled once released, so a second call does nothing. The destructors count on
// that, as the derived and the base one each call it.
void CMarshalledInterface::Release()
{
    if (m_pStream) {
        LARGE_INTEGER zero{};
        m_pStream->Seek(zero, STREAM_SEEK_SET, nullptr);
        IUnknown* p = nullptr;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(m_pStream, m_iid, reinterpret_cast<void**>(&p))) && p)
            p->Release();
        m_pStream = nullptr;
    }
    if (m_pInterface) {
        m_pInterface->Release();
        m_pInterface = nullptr;
    }
}

CMarshalledInterface::~CMarshalledInterface()
{
    CMarshalledInterface::Release();
}

// When the ProgID is not registered or Create fails, the client is still constructed but holds
// nothing. HasObject is then FALSE and AddQuarantineItem returns FALSE.
CQtLogClient::CQtLogClient()
{
    CLSID clsid{};
    if (SUCCEEDED(CLSIDFromProgID(L"Fernwick.QTine", &clsid))) Create(clsid, IID_IQtineLog);
}

CQtLogClient::~CQtLogClient()
{
    Release();
}

BOOL CQtLogClient::AddQuarantineItem(LPCSTR pszTicket, LPCSTR pszVirus, LPCSTR pszFile, WORD wBlocked,
                                     IStream* pData, LPCSTR pszExtra, LPCSTR pszSenders, LPCSTR pszRecipients)
{
    IUnknown* pUnk = GetInterface();
    if (!pUnk) return FALSE;
    BOOL bTaken = FALSE;
    IQtineExtentLog* pExtent = nullptr;
    // The object's own interfaces choose the road. With IQtineExtentLog the item goes to an extent
    // file and only file name and offset are passed on; a failure there is final and does not fall
    // back to AddItem.
    if (SUCCEEDED(pUnk->QueryInterface(IID_IQtineExtentLog, reinterpret_cast<void**>(&pExtent))) && pExtent) {
        CDiskQuarantineInfo record(pszTicket, pszVirus, pszFile, wBlocked, pszExtra, pszSenders, pszRecipients);
        record.SetData(pData);
        DWORD dw = record.WriteToExtent();
        if (dw == 0) {
            HRESULT hr = pExtent->AddItemFromExtent(record.m_szExtentFile, record.m_dwRecordOffset);
            bTaken = SUCCEEDED(hr);
            if (!bTaken) MTRACE("<CQtLogClient::AddQuarantineItem> AddItemFromExtent failed <%x>", static_cast<unsigned>(hr));
        } else {
            MTRACE("<CQtLogClient::AddQuarantineItem> extent record not written <%x>", static_cast<unsigned>(dw));
        }
        pExtent->Release();
    } else {
        IQtineLog* pLog = static_cast<IQtineLog*>(static_cast<void*>(pUnk));
        CWide ticket(pszTicket), virus(pszVirus), file(pszFile), extra(pszExtra), senders(pszSenders),
            recipients(pszRecipients);
        HRESULT hr = pLog->AddItem(ticket.Get(), virus.Get(), file.Get(), wBlocked, pData, extra.Get(), senders.Get(),
                                   recipients.Get());
        bTaken = SUCCEEDED(hr);
        if (!bTaken) MTRACE("<CQtLogClient::AddQuarantineItem> AddItem failed <%x>", static_cast<unsigned>(hr));
    }
    pUnk->Release();
    return bTaken;
}

// Without an object the result is E_NOINTERFACE; an object lacking IQtineDatabase gives the error
// of its QueryInterface.
HRESULT CQtLogClient::SetDatabaseName(LPCSTR pszName)
{
    IUnknown* pUnk = GetInterface();
    if (!pUnk) return E_NOINTERFACE;
    IQtineDatabase* pDb = nullptr;
    HRESULT hr = pUnk->QueryInterface(IID_IQtineDatabase, reinterpret_cast<void**>(&pDb));
    if (SUCCEEDED(hr) && pDb) {
        CWide name(pszName);
        hr = pDb->SetDatabase(name.Get());
        pDb->Release();
    }
    pUnk->Release();
    return hr;
}
