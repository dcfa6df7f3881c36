// COM objects over the module: a class lists its interfaces with the map
// macros and derives from ObjectRoot; ComObject<T> (stand-alone) and
// ComAggObject<T> (inside an outer object) give it its IUnknown and hold one
// module lock while they live. Reference counts are not interlocked: the
// objects belong to one single-threaded apartment.
#pragma once

#include "cvxatl/Module.h"

#include <new>

namespace cvxatl {

struct InterfaceEntry {
    const IID* iid;  // null ends the map
    void* (*cast)(void* pThis);
};

class ObjectRoot {
public:
    // Called once the object is fully made, and before it is destroyed.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}

protected:
    // The interface of the map's entry for iid (IUnknown: the first entry).
    static HRESULT MapQueryInterface(void* pThis, const InterfaceEntry* pMap, REFIID iid, void** ppv)
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!pMap[0].iid) return E_NOINTERFACE;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = pMap[0].cast(pThis);
            return S_OK;
        }
        for (const InterfaceEntry* e = pMap; e->iid; ++e)
            if (IsEqualIID(iid, *e->iid)) {
                *ppv = e->cast(pThis);
                return S_OK;
            }
        return E_NOINTERFACE;
    }

    ULONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;  // set inside an aggregate
};

// In a class body: BEGIN_COM_MAP(CMyClass) COM_INTERFACE_ENTRY(IMine) ... END_COM_MAP()
#define BEGIN_COM_MAP(cls)                                                    \
public:                                                                       \
    using _ComMapClass = cls;                                                 \
    static const ::cvxatl::InterfaceEntry* _GetEntries()                      \
    {                                                                         \
        static const ::cvxatl::InterfaceEntry entries[] = {
#define COM_INTERFACE_ENTRY(itf)                                              \
    {&IID_##itf, [](void* p) -> void* { return static_cast<itf*>(static_cast<_ComMapClass*>(p)); }},
#define END_COM_MAP()                                                         \
    {nullptr, nullptr}};                                                      \
        return entries;                                                       \
    }                                                                         \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppv)                   \
    {                                                                         \
        return MapQueryInterface(this, _GetEntries(), iid, ppv);              \
    }                                                                         \
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override = 0;           \
    STDMETHOD_(ULONG, AddRef)() override = 0;                                 \
    STDMETHOD_(ULONG, Release)() override = 0;

// A stand-alone object.
template <class Base>
class ComObject final : public Base {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : Base(static_cast<Args&&>(args)...)
    {
        Module::Current()->Lock();
    }
    ~ComObject()
    {
        this->m_dwRef = 1;  // a QueryInterface/Release pair in FinalRelease must not destroy again
        this->FinalRelease();
        Module::Current()->Unlock();
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        HRESULT hr = this->_InternalQueryInterface(iid, ppv);
        if (SUCCEEDED(hr)) AddRef();
        return hr;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++this->m_dwRef; }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = --this->m_dwRef;
        if (n == 0) delete this;
        return n;
    }

    // A new object (count 0) after its FinalConstruct, or null.
    static HRESULT CreateInstance(ComObject** pp)
    {
        *pp = nullptr;
        auto* p = new (std::nothrow) ComObject;
        if (!p) return E_OUTOFMEMORY;
        p->m_dwRef = 1;  // kept up while FinalConstruct may hand out references
        HRESULT hr = p->FinalConstruct();
        p->m_dwRef = 0;
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// An object inside an outer object: its interfaces delegate IUnknown to the
// outer one; the inner unknown, which the outer holds, owns its life.
template <class Base>
class ComAggObject final : public IUnknown {
public:
    explicit ComAggObject(IUnknown* pOuter) : m_contained(pOuter) { Module::Current()->Lock(); }
    virtual ~ComAggObject()
    {
        m_dwRef = 1;
        m_contained.FinalRelease();
        Module::Current()->Unlock();
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        HRESULT hr = m_contained._InternalQueryInterface(iid, ppv);
        if (SUCCEEDED(hr)) static_cast<IUnknown*>(*ppv)->AddRef();
        return hr;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_dwRef; }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG n = --m_dwRef;
        if (n == 0) delete this;
        return n;
    }

    static HRESULT CreateInstance(IUnknown* pOuter, ComAggObject** pp)
    {
        *pp = nullptr;
        auto* p = new (std::nothrow) ComAggObject(pOuter);
        if (!p) return E_OUTOFMEMORY;
        p->m_dwRef = 1;
        HRESULT hr = p->m_contained.FinalConstruct();
        p->m_dwRef = 0;
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }

private:
    class Contained final : public Base {
    public:
        explicit Contained(IUnknown* pOuter) { this->m_pOuterUnknown = pOuter; }
        STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
        {
            return this->m_pOuterUnknown->QueryInterface(iid, ppv);
        }
        STDMETHOD_(ULONG, AddRef)() override { return this->m_pOuterUnknown->AddRef(); }
        STDMETHOD_(ULONG, Release)() override { return this->m_pOuterUnknown->Release(); }
    };
    ULONG m_dwRef = 0;
    Contained m_contained;
};

// The creator of an object map entry: a stand-alone object or, with an
// outer unknown (which must ask for IUnknown), an aggregated one.
template <class T>
HRESULT CreateAggregatable(IUnknown* pOuter, REFIID iid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pOuter) {
        if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        ComAggObject<T>* p = nullptr;
        HRESULT hr = ComAggObject<T>::CreateInstance(pOuter, &p);
        if (FAILED(hr)) return hr;
        p->AddRef();
        hr = p->QueryInterface(iid, ppv);
        p->Release();
        return hr;
    }
    ComObject<T>* p = nullptr;
    HRESULT hr = ComObject<T>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    p->AddRef();
    hr = p->QueryInterface(iid, ppv);
    p->Release();
    return hr;
}

}  // namespace cvxatl
