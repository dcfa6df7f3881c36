// The module of a local server: lock count, class objects of the object
// map, registration from the map's scripts and the type library.
#include "cvxatl/Module.h"

#include "cvxatl/Registrar.h"

#include <oleauto.h>

namespace cvxatl {
namespace {

// The class object of one map entry; lives as long as the module.
class ClassFactory final : public IClassFactory {
public:
    // Only a reference to the entry is kept, so the object map must outlive the factory.
    explicit ClassFactory(const ObjectEntry& entry) : m_entry(entry) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is held in a local because the member no longer exists after delete this.
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
    STDMETHODIMP CreateInstance(IUnknown* pOuter, REFIID iid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Aggregation and the requested interface are left to the entry's create function; ppv is
        // already null in case it fails.
        return m_entry.create(pOuter, iid, ppv);
    }
    STDMETHODIMP LockServer(BOOL fLock) override
    {
        // A client's lock counts on the module, not on this factory.
        if (fLock)
            Module::Current()->Lock();
        else
            Module::Current()->Unlock();
        return S_OK;
    }

private:
    const ObjectEntry& m_entry;
    // Starts at 1 for the creator; RevokeClassObjects, or the failure path of
    // RegisterClassObjects, gives that reference back.
    LONG m_refs = 1;
};

HRESULT TypeLibPath(HINSTANCE hInstance, std::wstring& path)
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(hInstance, buf, MAX_PATH);
    // A path that does not fit is cut and reported with the buffer size, so a result equal to
    // MAX_PATH is an error too.
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    path.assign(buf, n);
    return S_OK;
}

}  // namespace

Module* Module::s_pModule = nullptr;

Module::Module() { s_pModule = this; }

Module::~Module()
{
    // A module constructed later may have taken over the pointer, and then it must stay.
    if (s_pModule == this) s_pModule = nullptr;
}

HRESULT Module::Init(const ObjectEntry* pMap, size_t cEntries, HINSTANCE hInstance, const GUID* pLibId)
{
    // The map and the library ID are kept as pointers, not copied, so they must remain valid as
    // long as the module uses them.
    m_pMap = pMap;
    m_cEntries = cEntries;
    m_hInstance = hInstance;
    m_pLibId = pLibId;
    // Has to follow the assignment of m_hInstance, which ModulePath reads.
    AddReplacement(L"MODULE", ModulePath());
    return S_OK;
}

void Module::Term() { RevokeClassObjects(); }

LONG Module::Lock() { return InterlockedIncrement(&m_lockCount); }
LONG Module::Unlock() { return InterlockedDecrement(&m_lockCount); }

// Names are unique without regard to case: adding "module" after "MODULE" changes the value and
// makes no second entry.
void Module::AddReplacement(const std::wstring& name, const std::wstring& value)
{
    for (auto& [n, v] : m_replacements)
        if (_wcsicmp(n.c_str(), name.c_str()) == 0) {
            v = value;
            return;
        }
    m_replacements.emplace_back(name, value);
}

std::wstring Module::ModulePath() const
{
    std::wstring path;
    TypeLibPath(m_hInstance, path);
    return path;
}

HRESULT Module::UpdateRegistryFromResource(UINT id, BOOL bRegister)
{
    HRSRC res = FindResourceW(m_hInstance, MAKEINTRESOURCEW(id), L"REGISTRY");
    if (!res) return HRESULT_FROM_WIN32(GetLastError());
    HGLOBAL data = LoadResource(m_hInstance, res);
    DWORD size = SizeofResource(m_hInstance, res);
    const char* bytes = data ? static_cast<const char*>(LockResource(data)) : nullptr;
    if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
    // Scripts are ANSI text files compiled as they are.
    int n = MultiByteToWideChar(CP_ACP, 0, bytes, int(size), nullptr, 0);
    // The length passed in is explicit, so n includes no added terminator; zeros at the end of the
    // resource itself are trimmed below.
    std::wstring script(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, int(size), script.data(), n);
    while (!script.empty() && script.back() == L'\0') script.pop_back();
    return ApplyRegistryScript(script, m_replacements, bRegister != FALSE);
}

// Stops at the first failing script; entries registered before it stay registered.
HRESULT Module::RegisterServer(BOOL bRegTypeLib)
{
    for (size_t i = 0; i < m_cEntries; ++i) {
        HRESULT hr = UpdateRegistryFromResource(m_pMap[i].registryScript, TRUE);
        if (FAILED(hr)) return hr;
    }
    if (!bRegTypeLib) return S_OK;
    std::wstring path;
    HRESULT hr = TypeLibPath(m_hInstance, path);
    ITypeLib* lib = nullptr;
    // REGKIND_NONE only loads the library, and the explicit call below registers it.
    if (SUCCEEDED(hr)) hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib);
    if (SUCCEEDED(hr)) {
        hr = RegisterTypeLib(lib, path.data(), nullptr);
        lib->Release();
    }
    return hr;
}

// Carries on after a failure to remove as much as possible and returns the first error.
HRESULT Module::UnregisterServer(BOOL bUnRegTypeLib)
{
    HRESULT result = S_OK;
    for (size_t i = 0; i < m_cEntries; ++i) {
        HRESULT hr = UpdateRegistryFromResource(m_pMap[i].registryScript, FALSE);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    if (bUnRegTypeLib && m_pLibId) {
        std::wstring path;
        ITypeLib* lib = nullptr;
        if (SUCCEEDED(TypeLibPath(m_hInstance, path)) && SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
            TLIBATTR* attr = nullptr;
            if (SUCCEEDED(lib->GetLibAttr(&attr))) {
                HRESULT hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
                // TYPE_E_REGISTRYACCESS is passed over, so a library whose registry keys cannot be
                // opened does not make the removal fail.
                if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && SUCCEEDED(result)) result = hr;
                lib->ReleaseTLibAttr(attr);
            }
            lib->Release();
        }
    }
    return result;
}

HRESULT Module::RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags)
{
    for (size_t i = 0; i < m_cEntries; ++i) {
        const ObjectEntry& e = m_pMap[i];
        // Entries without a class ID or create function get no class object, though RegisterServer
        // still runs their scripts.
        if (!e.clsid || !e.create || IsEqualCLSID(*e.clsid, CLSID_NULL)) continue;
        auto* factory = new (std::nothrow) ClassFactory(e);
        if (!factory) return E_OUTOFMEMORY;
        DWORD cookie = 0;
        HRESULT hr = CoRegisterClassObject(*e.clsid, factory, dwClsContext, dwFlags, &cookie);
        if (FAILED(hr)) {
            // Drops the only reference, which deletes the factory. Those registered earlier stay
            // in m_classObjects until they are revoked.
            factory->Release();
            return hr;
        }
        // The creator's reference passes to the list, together with the cookie needed to revoke
        // it.
        m_classObjects.emplace_back(factory, cookie);
    }
    return S_OK;
}

HRESULT Module::RevokeClassObjects()
{
    for (auto& [factory, cookie] : m_classObjects) {
        // COM lets go of the factory first, then the module's own reference is released.
        CoRevokeClassObject(cookie);
        factory->Release();
    }
    // With the list empty a second call does nothing, so Term may follow an explicit revoke.
    m_classObjects.clear();
    return S_OK;
}

std::wstring GuidText(REFGUID id)
{
    // A GUID in braces takes 38 characters and a closing zero, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
}

}  // namespace cvxatl
