// CObject and CRuntimeClass: the module's class registry is a singly linked
// list filled by static initialisers (AFX_CLASSINIT) before main or DllMain,
// and only read afterwards.
#include "cvxmfc/Object.h"

#include <string.h>

namespace {
// Constant-initialised, so it is already null when the first AFX_CLASSINIT constructor runs,
// whatever the order of the source files.
const CRuntimeClass* g_pFirstClass = nullptr;
}

// Schema 0xFFFF marks a class that can't be serialised, which IsSerializable tests. The null base
// pointer ends the walk in IsDerivedFrom.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr, nullptr};
static const AFX_CLASSINIT _init_CObject(&CObject::classCObject);

CRuntimeClass* CObject::GetRuntimeClass() const { return RUNTIME_CLASS(CObject); }

void CObject::Serialize(CArchive&) {}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }

BOOL CObject::IsSerializable() const { return GetRuntimeClass()->m_wSchema != 0xFFFF; }

AFX_CLASSINIT::AFX_CLASSINIT(const CRuntimeClass* pNewClass) {
    // Pushes at the front, so FromName meets the newest class first. Each class must be registered
    // once; linking it again would close the list into a loop.
    pNewClass->m_pNextClass = g_pFirstClass;
    g_pFirstClass = pNewClass;
}

CObject* CRuntimeClass::CreateObject() const {
    if (!m_pfnCreateObject) return nullptr;
    return m_pfnCreateObject();
}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // Starts at the class itself, so a class counts as derived from itself. Descriptors are
    // compared by address, and a null argument gives FALSE.
    for (const CRuntimeClass* p = this; p; p = p->m_pBaseClass)
        if (p == pBaseClass) return TRUE;
    return FALSE;
}

CRuntimeClass* PASCAL CRuntimeClass::FromName(LPCSTR lpszClassName) {
    if (!lpszClassName) return nullptr;
    for (const CRuntimeClass* p = g_pFirstClass; p; p = p->m_pNextClass)
        if (strcmp(p->m_lpszClassName, lpszClassName) == 0) return const_cast<CRuntimeClass*>(p);
    return nullptr;
}

CObject* PASCAL CRuntimeClass::CreateObject(LPCSTR lpszClassName) {
    const CRuntimeClass* p = FromName(lpszClassName);
    // Null means either an unknown name or a class without a create function.
    return p ? p->CreateObject() : nullptr;
}
