// The removal script: the recorded server, directories and files of a
// removal record, each as one command, built by a registry of record types
// in the order of their priorities. The set-up's upgrade check loads the
// script an earlier installation left and keeps it with its Server; nothing
// runs it. Installer thread only; the registry is built at library load.
#pragma once

#include <afx.h>
#include <afxcoll.h>
#include <afxtempl.h>

class ContextStore;
class SaveLoadContext;

// One record type: a section reader and its priority. The process-wide
// registry lists the types by descending priority, equal ones in the order
// of their registration.
class UninstallInfo {
public:
    UninstallInfo(LPCSTR pszName, int nPriority);
    virtual SaveLoadContext* CreateContext(ContextStore* pStore, LPCSTR pszFile) = 0;
    virtual ~UninstallInfo();
    UninstallInfo(const UninstallInfo&) = delete;
    UninstallInfo& operator=(const UninstallInfo&) = delete;

    static UninstallInfo* GetFirst();
    static UninstallInfo* Find(LPCSTR pszName);

    int m_nPriority;
    UninstallInfo* m_pNext;
    CString m_strName;
};

// One recorded thing.
class UninstallableCommand {
public:
    explicit UninstallableCommand(UninstallInfo* pInfo) : m_pInfo(pInfo), m_bDone(0) {}
    virtual ~UninstallableCommand() = default;
    UninstallInfo* m_pInfo;
    int m_bDone;
};

class UninstallableServer : public UninstallableCommand {
public:
    using UninstallableCommand::UninstallableCommand;
    CString m_strServer;
};

class UninstallableDirectory : public UninstallableCommand {
public:
    using UninstallableCommand::UninstallableCommand;
    int m_bExisted = 0;
    CString m_strPath;
};

class UninstallableFile : public UninstallableCommand {
public:
    using UninstallableCommand::UninstallableCommand;
    CString m_strTarget;
    CString m_strSource;
};

// The script: its commands in order, owned.
class UninstallScript : public UninstallableCommand {
public:
    using UninstallableCommand::UninstallableCommand;
    ~UninstallScript() override;
    CPtrList m_Commands{10};
};

// The reader of one section of one record file.
class SaveLoadContext {
public:
    SaveLoadContext(const CString& strType, ContextStore* pStore, LPCSTR pszFile)
        : m_strType(strType), m_pStore(pStore), m_strFile(pszFile) {}
    // 0 and a new command; 1 and none at the section's end; E_FAIL and none
    // after an exception.
    virtual int ReadNext(UninstallableCommand** ppCommand) = 0;
    virtual ~SaveLoadContext() = default;

    CString m_strType;
    ContextStore* m_pStore;
    CString m_strFile;
};

// The contexts of one load, by type name; owns them.
class ContextStore {
public:
    explicit ContextStore(LPCSTR pszFile);
    virtual ~ContextStore();
    ContextStore(const ContextStore&) = delete;
    ContextStore& operator=(const ContextStore&) = delete;
    // S_OK, replacing (and destroying) what was stored under the name; E_FAIL
    // when it cannot be stored (the context is destroyed).
    HRESULT Add(LPCSTR pszType, SaveLoadContext* pContext);
    const CString& GetFileName() const { return m_strFile; }

private:
    CString m_strFile;
    CMap<CString, LPCSTR, SaveLoadContext*, SaveLoadContext*> m_map{10};
};

// The Server's holder of the loaded script.
class UninstallableActions {
public:
    UninstallableActions() = default;
    virtual ~UninstallableActions();
    UninstallableActions(const UninstallableActions&) = delete;
    UninstallableActions& operator=(const UninstallableActions&) = delete;
    void Load(LPCSTR pszFile);
    UninstallScript* m_pScript = nullptr;
};

// The "Script" type's reader over the store: the script, or none.
UninstallScript* LoadUninstallScript(ContextStore* pStore);

// The whole value of one key: the buffer grows while the text fills it
// (bounded; see RemovalScriptRead.h).
CString GetProfileStringCS(LPCSTR pszSection, LPCSTR pszKey, LPCSTR pszDefault, LPCSTR pszFile);
