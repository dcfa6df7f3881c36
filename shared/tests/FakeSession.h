// Test support: an IMAPISession whose CompareEntryIDs says two ids are equal
// when their last bytes are (so different byte strings can name one object),
// counting its calls and references; every other method is unsupported.
#pragma once

#include <mapix.h>

// Release only counts and never deletes, so a test owns the object, may keep it on the stack and
// can read the counters after the code under test has let go. The unsupported methods leave their
// output parameters untouched.
class FakeSession : public IMAPISession {
public:
    // Starts at 1 for the creator's own reference; code that balances its AddRef and Release calls
    // brings it back to 1.
    ULONG m_cRef = 1;
    int m_nCompares = 0;
    // Set to a failure code to make CompareEntryIDs fail with it; a success code other than S_OK
    // has no effect.
    HRESULT m_hrCompare = S_OK;

    // Refuses even IID_IUnknown, and takes no reference.
    STDMETHODIMP QueryInterface(REFIID, LPVOID* ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetMsgStoresTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenMsgStore(ULONG_PTR, ULONG, LPENTRYID, LPCIID, ULONG, LPMDB*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProfileSection(LPMAPIUID, LPCIID, ULONG, LPPROFSECT*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetStatusTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    // The ids {1, 2, 9} and {7, 9} compare equal, {9, 1} and {9, 2} do not. The flags are ignored.
    STDMETHODIMP CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2, ULONG, ULONG* pResult) override {
        // Counted before the failure check, so failed comparisons are included.
        ++m_nCompares;
        // On failure *pResult is not written, so a caller must look at the return value first.
        if (FAILED(m_hrCompare)) return m_hrCompare;
        // The lengths are tested before any byte is read, since cb - 1 would wrap for a length of
        // 0. An empty id therefore equals nothing, not even another empty id.
        auto* p1 = reinterpret_cast<const BYTE*>(e1);
        auto* p2 = reinterpret_cast<const BYTE*>(e2);
        *pResult = cb1 && cb2 && p1[cb1 - 1] == p2[cb2 - 1];
        return S_OK;
    }
    STDMETHODIMP Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MessageOptions(ULONG_PTR, ULONG, LPSTR, LPMESSAGE) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryDefaultMessageOpt(LPSTR, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP EnumAdrTypes(ULONG, ULONG*, LPSTR**) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryIdentity(ULONG*, LPENTRYID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Logoff(ULONG_PTR, ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetDefaultStore(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP AdminServices(ULONG, LPSERVICEADMIN*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG, ULONG, ULONG, ULONG,
                          LPSTR) override {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP PrepareForm(LPCIID, LPMESSAGE, ULONG*) override { return MAPI_E_NO_SUPPORT; }
};
