// An in-memory property set and the generic IMAPIProp methods over it, for
// any object of this DLL (message, attachment, folder, mail user, message on
// storage). PropBag locks itself, so notification threads may read it while
// its owner writes; MapiProp<Iface> adds nothing shared.
#pragma once
#include "MapiCom.h"
#include "MapiMem.h"
#include "MemStream.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace mapiprop {

class PropBag {
public:
    // IMAPIProp semantics: a missing value comes back as PT_ERROR with
    // MAPI_E_NOT_FOUND and the call returns MAPI_W_ERRORS_RETURNED; a
    // PT_UNSPECIFIED tag takes the stored type (Unicode text with
    // MAPI_UNICODE); 8-bit and Unicode text convert into each other.
    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** out) const;
    HRESULT GetPropList(ULONG flags, SPropTagArray** out) const;
    // Read-only ids give the problem MAPI_E_COMPUTED and are left alone.
    HRESULT SetProps(ULONG n, const SPropValue* values, SPropProblemArray** problems);
    HRESULT DeleteProps(const SPropTagArray* tags, SPropProblemArray** problems);

    // The owner's own access: no read-only check.
    SCODE Set(const SPropValue& v);
    SCODE SetLong(ULONG tag, LONG v);
    SCODE SetString(ULONG tag, const char* s);
    SCODE SetBinary(ULONG tag, const void* data, ULONG cb);
    bool Remove(ULONG tag);
    // A copy of the value with that tag (PT_UNSPECIFIED: any type), else an
    // empty array. Text is converted to the tag's type as GetProps does.
    mapimem::PropArray Get(ULONG tag) const;
    bool Has(ULONG tag) const;
    // Convenience readers ("" / 0 / empty when absent).
    std::string GetString(ULONG tag) const;
    LONG GetLong(ULONG tag, LONG def = 0) const;
    std::vector<uint8_t> GetBytes(ULONG tag) const;
    // A deep copy of every value.
    mapimem::PropArray All() const;
    void Clear();

    void SetReadOnly(ULONG tag);
    bool IsReadOnly(ULONG tag) const;
    bool Dirty() const { return m_dirty; }
    void ClearDirty() { m_dirty = false; }

private:
    SCODE SetLocked(const SPropValue& v);
    mutable std::recursive_mutex m_lock;
    std::map<ULONG, mapimem::PropArray> m_values; // by property id, one value each
    std::set<ULONG> m_readOnly;                    // property ids
    bool m_dirty = false;
};

// A stream over one property of a bag (PT_BINARY, PT_STRING8, PT_UNICODE),
// written back when committed. `owner` is kept alive by the stream.
HRESULT OpenPropertyStream(PropBag& bag, IUnknown* owner, ULONG tag, ULONG flags, IStream** out);

// Copies the values of `src` not excluded into `dest` through SetProps
// (MAPI_NOREPLACE keeps what dest has). Computed (read-only) ids are skipped.
HRESULT CopyBagTo(const PropBag& src, const SPropTagArray* exclude, const SPropTagArray* include, IMAPIProp* dest,
                  ULONG flags, SPropProblemArray** problems);

// The generic IMAPIProp methods for an interface derived from IMAPIProp.
// Objects override SaveChanges, OpenProperty and CopySubObjects as they need.
template <class Iface>
class MapiProp : public mapicom::ComObject<Iface> {
public:
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) override
    {
        return m_props.GetProps(tags, flags, count, out);
    }
    STDMETHODIMP GetPropList(ULONG flags, LPSPropTagArray* out) override { return m_props.GetPropList(flags, out); }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG opts, ULONG flags, LPUNKNOWN* out) override
    {
        if (!out || !iid) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!IsEqualIID(*iid, IID_IStream)) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // A stream opened for writing by its storage mode writes back as MAPI_MODIFY does.
        if (opts & (STGM_WRITE | STGM_READWRITE)) flags |= MAPI_MODIFY;
        if ((flags & (MAPI_CREATE | MAPI_MODIFY)) && !m_writable) return MAPI_E_NO_ACCESS;
        return OpenPropertyStream(m_props, static_cast<Iface*>(this), tag, flags, reinterpret_cast<IStream**>(out));
    }
    STDMETHODIMP SetProps(ULONG n, LPSPropValue values, LPSPropProblemArray* problems) override
    {
        if (!m_writable) return MAPI_E_NO_ACCESS;
        return m_props.SetProps(n, values, problems);
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override
    {
        if (!m_writable) return MAPI_E_NO_ACCESS;
        return m_props.DeleteProps(tags, problems);
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray exclude, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID dest,
                        ULONG flags, LPSPropProblemArray* problems) override
    {
        if (!dest) return MAPI_E_INVALID_PARAMETER;
        auto* d = static_cast<IMAPIProp*>(dest);
        HRESULT hr = CopyBagTo(m_props, exclude, nullptr, d, flags, problems);
        if (FAILED(hr)) return hr;
        return CopySubObjects(d, exclude, flags);
    }
    STDMETHODIMP CopyProps(LPSPropTagArray include, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID dest, ULONG flags,
                           LPSPropProblemArray* problems) override
    {
        if (!dest || !include) return MAPI_E_INVALID_PARAMETER;
        return CopyBagTo(m_props, nullptr, include, static_cast<IMAPIProp*>(dest), flags, problems);
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }

    PropBag& Props() { return m_props; }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPIProp); }
    // Recipients and attachments of a message, for CopyTo.
    virtual HRESULT CopySubObjects(IMAPIProp*, const SPropTagArray*, ULONG) { return S_OK; }

    PropBag m_props;
    bool m_writable = true;
};

} // namespace mapiprop
