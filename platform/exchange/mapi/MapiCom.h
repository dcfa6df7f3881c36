// The IUnknown half of every MAPI object of this DLL: reference counting,
// QueryInterface over the IIDs an object names, and a small owning pointer.
// Reference counts are atomic; an object itself is not locked here.
#pragma once
#include <windows.h>
#include <mapidefs.h>

#include <atomic>
#include <initializer_list>

namespace mapicom {

template <class Iface>
class ComObject : public Iface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID* ppv) override
    {
        if (!ppv) return E_INVALIDARG;
        if (IsEqualIID(riid, IID_IUnknown) || Supports(riid)) {
            *ppv = static_cast<Iface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    // True for each interface (besides IUnknown) this object answers to.
    virtual bool Supports(REFIID riid) const = 0;
    static bool AnyOf(REFIID riid, std::initializer_list<const IID*> iids)
    {
        for (const IID* i : iids)
            if (IsEqualIID(riid, *i)) return true;
        return false;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// Owns one reference to a COM object.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds.
    explicit Ref(T* p) : m_p(p) {}
    Ref(const Ref& o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    Ref& operator=(Ref o) noexcept
    {
        T* t = m_p;
        m_p = o.m_p;
        o.m_p = t;
        return *this;
    }
    ~Ref() { if (m_p) m_p->Release(); }
    // Adds a reference to a pointer the caller keeps.
    static Ref Share(T* p)
    {
        if (p) p->AddRef();
        return Ref(p);
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T** Out()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
        return &m_p;
    }
    // Gives the reference away (to an out parameter).
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p = nullptr;
};

} // namespace mapicom
