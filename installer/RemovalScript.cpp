// The removal script's registry, contexts, commands and loader (see
// RemovalScript.h); the reads themselves are RemovalScriptRead.h's. Every
// reader catches what it throws and hands out nothing then, so a partly
// read record never leaves a script behind.
#include "RemovalScript.h"

#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "RemovalScriptRead.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UninstSvr.h"
#include "UninstallNames.h"

#include <cvxmfc/ExceptionReport.h>

#include <string>

namespace {

// Turns a removal record into a list of command objects by way of a registry of record types.
// Static UninInfo objects link themselves into the list that starts here, so this pointer must be
// null before their constructors run, which its constant initialisation ensures.
// UninstallableActions::Load makes a ContextStore, LoadUninstallScript puts the Script reader into
// it, and that reader makes a context for each other type and drains it into one UninstallScript.
// The store owns the contexts and ends with the load; the script owns its commands and stays with
// the UninstallableActions.
UninstallInfo* g_pFirstInfo = nullptr;

// A numbered section: one command per entry, its text read whole.
class SaveLoadListContext : public SaveLoadContext {
public:
    // The count is read once, here, and the cursor clamps it: the server section's default of -1
    // means no entries, and a recorded 50000 is walked as 10000.
    SaveLoadListContext(const cvxrec::ScriptSection& s, LPCSTR pszSource, const CString& strType,
                        ContextStore* pStore, LPCSTR pszFile)
        : SaveLoadContext(strType, pStore, pszFile),
          m_section(s),
          m_pszSource(pszSource),
          m_cursor(s, int(GetPrivateProfileIntA(s.section, s.countKey, s.countDefault, pszFile)))
    {
    }

    int ReadNext(UninstallableCommand** ppCommand) override
    {
        *ppCommand = nullptr;
        try {
            // A directory count of 3 gives the numbers 1, 2 and 3, a server count of 3 gives 0, 1
            // and 2. A numbered key that is missing still yields a command, with empty text.
            const auto n = m_cursor.Next();
            if (!n) return 1;
            CString key;
            key.Format(m_section.numberedKey, *n);
            *ppCommand = Make(UninstallInfo::Find(m_strType), GetProfileStringCS(m_section.section, key, "", m_strFile));
            return 0;
        } CVX_REMOVAL_CATCH(m_pszSource)
        return E_FAIL;
    }

protected:
    virtual UninstallableCommand* Make(UninstallInfo* pInfo, const CString& strText) = 0;

private:
    // Held by reference, so the section must outlive the context; the kScript constants the
    // derived classes pass live as long as the program.
    const cvxrec::ScriptSection& m_section;
    LPCSTR m_pszSource;
    cvxrec::SectionCursor m_cursor;
};

class SaveLoadServerContext : public SaveLoadListContext {
public:
    SaveLoadServerContext(const CString& t, ContextStore* s, LPCSTR f)
        : SaveLoadListContext(cvxrec::kScriptServers, "uningen", t, s, f) {}

protected:
    UninstallableCommand* Make(UninstallInfo* pInfo, const CString& strText) override
    {
        auto* p = new UninstallableServer(pInfo);
        p->m_strServer = strText;
        return p;
    }
};

class SaveLoadDirectoryContext : public SaveLoadListContext {
public:
    SaveLoadDirectoryContext(const CString& t, ContextStore* s, LPCSTR f)
        : SaveLoadListContext(cvxrec::kScriptDirectories, "UninDir", t, s, f) {}

protected:
    UninstallableCommand* Make(UninstallInfo* pInfo, const CString& strText) override
    {
        auto* p = new UninstallableDirectory(pInfo);
        p->m_strPath = strText;
        // A recorded directory starts out as done, unlike the server and file commands, whose
        // m_bDone stays 0.
        p->m_bDone = 1;
        return p;
    }
};

class SaveLoadFileContext : public SaveLoadListContext {
public:
    SaveLoadFileContext(const CString& t, ContextStore* s, LPCSTR f)
        : SaveLoadListContext(cvxrec::kScriptFiles, "uninfile", t, s, f) {}

protected:
    UninstallableCommand* Make(UninstallInfo* pInfo, const CString& strText) override
    {
        auto* p = new UninstallableFile(pInfo);
        p->m_strTarget = strText;
        return p;
    }
};

// Builds the script from every other registered type, in registry order.
class SaveLoadScript : public SaveLoadContext {
public:
    using SaveLoadContext::SaveLoadContext;

    int ReadNext(UninstallableCommand** ppCommand) override
    {
        *ppCommand = nullptr;
        UninstallScript* pScript = nullptr;
        try {
            pScript = new UninstallScript(UninstallInfo::Find(m_strType));
            int r = 0;
            for (UninstallInfo* t = UninstallInfo::GetFirst(); t && r >= 0; t = t->m_pNext) {
                // Taking its own type would store a second Script context under the same name, and
                // Add would then destroy the reader that is running.
                if (t->m_strName == m_strType) continue;
                SaveLoadContext* c = t->CreateContext(m_pStore, m_strFile);
                // Add takes ownership either way: when it fails it has already destroyed c, so c
                // must not be deleted or used here.
                if (!c || FAILED(m_pStore->Add(t->m_strName, c))) continue;
                for (;;) {
                    UninstallableCommand* p = nullptr;
                    r = c->ReadNext(&p);
                    if (!p) break;
                    try {
                        pScript->m_Commands.AddTail(p);
                    } catch (...) {
                        // Until AddTail succeeds the list does not own p, so the script's
                        // destructor in the outer handler would miss it.
                        delete p;
                        throw;
                    }
                }
            }
            if (r < 0) {
                delete pScript;
                return r;
            }
            *ppCommand = pScript;
            return r;
        } CVX_REMOVAL_CATCH("UninScr")
        delete pScript;
        return E_FAIL;
    }
};

template <class CONTEXT>
class UninInfo : public UninstallInfo {
public:
    using UninstallInfo::UninstallInfo;
    SaveLoadContext* CreateContext(ContextStore* pStore, LPCSTR pszFile) override
    {
        try {
            return new CONTEXT(m_strName, pStore, pszFile);
        } CVX_REMOVAL_CATCH("uningen")
        return nullptr;
    }
};

// The priorities and not the order of these lines decide the reading order: with Script skipping
// itself, servers (1000) come first, then directories (600), then files (500).
UninInfo<SaveLoadServerContext> g_ServerInfo(cvxrec::kScriptServers.type, 1000);
UninInfo<SaveLoadScript> g_ScriptInfo("Script", 700);
UninInfo<SaveLoadDirectoryContext> g_DirectoryInfo(cvxrec::kScriptDirectories.type, 600);
UninInfo<SaveLoadFileContext> g_FileInfo(cvxrec::kScriptFiles.type, 500);

}  // namespace

UninstallInfo::UninstallInfo(LPCSTR pszName, int nPriority) : m_nPriority(nPriority), m_pNext(nullptr), m_strName(pszName)
{
    // pp points at the link to change, so an insertion at the head needs no case of its own. With
    // 1000 and 700 listed, 600 walks past both and is linked at the end.
    UninstallInfo** pp = &g_pFirstInfo;
    while (*pp && (*pp)->m_nPriority >= nPriority) pp = &(*pp)->m_pNext;
    m_pNext = *pp;
    *pp = this;
}

UninstallInfo::~UninstallInfo()
{
    for (UninstallInfo** pp = &g_pFirstInfo; *pp; pp = &(*pp)->m_pNext)
        if (*pp == this) {
            *pp = m_pNext;
            break;
        }
}

UninstallInfo* UninstallInfo::GetFirst() { return g_pFirstInfo; }

UninstallInfo* UninstallInfo::Find(LPCSTR pszName)
{
    for (UninstallInfo* p = g_pFirstInfo; p; p = p->m_pNext)
        if (p->m_strName == pszName) return p;
    return nullptr;
}

UninstallScript::~UninstallScript()
{
    while (!m_Commands.IsEmpty()) delete static_cast<UninstallableCommand*>(m_Commands.RemoveHead());
}

ContextStore::ContextStore(LPCSTR pszFile) : m_strFile(pszFile) { m_map.InitHashTable(17); }

ContextStore::~ContextStore()
{
    POSITION pos = m_map.GetStartPosition();
    while (pos) {
        CString name;
        SaveLoadContext* p = nullptr;
        m_map.GetNextAssoc(pos, name, p);
        delete p;
    }
    m_map.RemoveAll();
}

HRESULT ContextStore::Add(LPCSTR pszType, SaveLoadContext* pContext)
{
    try {
        SaveLoadContext* pOld = nullptr;
        const BOOL bOld = m_map.Lookup(pszType, pOld);
        m_map.SetAt(pszType, pContext);
        // The old context is destroyed only after the new one is stored, so the map never holds a
        // dangling pointer; storing the same context again must not delete it.
        if (bOld && pOld != pContext) delete pOld;
        return S_OK;
    } CVX_REMOVAL_CATCH("ctxstore")
    delete pContext;
    return E_FAIL;
}

UninstallScript* LoadUninstallScript(ContextStore* pStore)
{
    UninstallInfo* pInfo = UninstallInfo::Find("Script");
    SaveLoadContext* pContext = pInfo ? pInfo->CreateContext(pStore, pStore->GetFileName()) : nullptr;
    if (!pContext || FAILED(pStore->Add("Script", pContext))) return nullptr;
    UninstallableCommand* p = nullptr;
    pContext->ReadNext(&p);
    return static_cast<UninstallScript*>(p);
}

UninstallableActions::~UninstallableActions() { delete m_pScript; }

void UninstallableActions::Load(LPCSTR pszFile)
{
    ContextStore store(pszFile);
    // Commands point to their registry entry and not to their context, so the script outlives the
    // store that is destroyed on return.
    m_pScript = LoadUninstallScript(&store);
}

CString GetProfileStringCS(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszDefault, LPCSTR pszFile)
{
    CString text;
    try {
        // A value of 500 characters takes three reads: a buffer of 200 comes back full with 199,
        // one of 399 with 398, and one of 598 holds all 500. The lambda keeps the latest text, so
        // the last read is what is returned.
        cvxrec::ReadWholeValue([&](size_t cch) {
            std::string buf(cch, '\0');
            const DWORD n = GetPrivateProfileStringA(pszSection, pszKey, pszDefault, buf.data(), DWORD(cch), pszFile);
            buf.resize(n < cch ? n : cch - 1);
            text = buf.c_str();
            return buf;
        });
    } CVX_REMOVAL_CATCH("util")
    return text;
}

HRESULT Server::LoadUninstallableActions()
{
    try {
        CString path = Dir;
        if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += "\\";
        path += CVX_UNINSTALL_FILE;
        MakeAdminSharePath(theApp.m_strComputerName, path);
        if (!m_pUninstallActions) return S_OK;
        m_pUninstallActions->Load(path);
        return S_OK;
    } CVX_REMOVAL_CATCH("Server")
    return E_FAIL;
}
