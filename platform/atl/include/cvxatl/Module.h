// The COM frame of a local server: the module with its lock count, the
// object map with one class factory per creatable class, and the
// registration of the map's scripts and the type library. One module per
// process; its lock count may be changed from any thread.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>
#include <vector>

namespace cvxatl {

class Registrar;

// One class of the object map. A class without a class object (clsid null)
// is registered but cannot be created from outside.
struct ObjectEntry {
    const CLSID* clsid;
    UINT registryScript;  // resource id of type "REGISTRY"
    // Makes an object (pOuter: the controlling unknown, or null) and asks it
    // for iid; null for a class without a class object.
    HRESULT (*create)(IUnknown* pOuter, REFIID iid, void** ppv);
};

class Module {
public:
    Module();
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The map, the module handle whose resources hold the scripts and the
    // type library, and the library's identifier.
    HRESULT Init(const ObjectEntry* pMap, size_t cEntries, HINSTANCE hInstance, const GUID* pLibId);
    void Term();

    // Objects and class-factory locks; Unlock returns the new count.
    virtual LONG Lock();
    virtual LONG Unlock();
    LONG GetLockCount() const { return m_lockCount; }

    // Replacements every script gets (%MODULE% is the module's path; the
    // server adds %APPID% and the like).
    void AddReplacement(const std::wstring& name, const std::wstring& value);
    // Applies one script of type "REGISTRY" (register or unregister).
    HRESULT UpdateRegistryFromResource(UINT id, BOOL bRegister);
    // Every map entry's script, then the type library (resource "TYPELIB" 1).
    HRESULT RegisterServer(BOOL bRegTypeLib);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib);

    // Class objects of the creatable classes for local-server activation.
    HRESULT RegisterClassObjects(DWORD dwClsContext, DWORD dwFlags);
    HRESULT RevokeClassObjects();

    HINSTANCE GetModuleInstance() const { return m_hInstance; }
    std::wstring ModulePath() const;

    // The process's one module (set by the constructor).
    static Module* Current() { return s_pModule; }

private:
    static Module* s_pModule;
    volatile LONG m_lockCount = 0;
    const ObjectEntry* m_pMap = nullptr;
    size_t m_cEntries = 0;
    HINSTANCE m_hInstance = nullptr;
    const GUID* m_pLibId = nullptr;
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
    std::vector<std::pair<IClassFactory*, DWORD>> m_classObjects;
};

// "{XXXXXXXX-...}" of a GUID.
std::wstring GuidText(REFGUID id);

}  // namespace cvxatl
