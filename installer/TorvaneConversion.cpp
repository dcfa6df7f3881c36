// DoUpgrade of the converter of the older scanner, which kept its settings
// in the server's registry: the product key's quarantine folder and
// administrator, its on-access scanner's options, exclusions and extensions,
// and one scheduled scan per convertible task of its task list. Mailboxes
// and public folders are resolved on the Server's session; one that does not
// resolve is skipped. Only REG_DWORD values count as numbers; texts are
// bounded. Nothing of the older scanner is removed.
#include "Conversion.h"

#include "ConfigRecords.h"
#include "ConverterLookups.h"
#include "DebugOut.h"
#include "SetupServer.h"
#include "TorvaneValues.h"
#include "UpgradeNames.h"

#include <initializer_list>
#include <memory>

namespace {

constexpr HRESULT kRegistryUnreadable = HRESULT(0x80070001L);
constexpr HRESULT kNotTheOlderScanner = HRESULT(0x80070490L);  // ERROR_NOT_FOUND
constexpr DWORD kTextBuffer = 500;
constexpr DWORD kDefaultScanOpts = 0x08000003, kCompressedOpts = 0xC, kConvertedAction = 0x200;

// One registry key opened for reading, closed with the object.
class Key {
public:
    Key() = default;
    Key(HKEY hParent, LPCSTR pszSubKey) {
        if (hParent && RegOpenKeyExA(hParent, pszSubKey, 0, KEY_READ, &m_h) != ERROR_SUCCESS) m_h = nullptr;
    }
    ~Key() { Close(); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    void Close() {
        if (m_h) RegCloseKey(m_h);
        m_h = nullptr;
    }
    HKEY* Address() { return &m_h; }
    HKEY Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

    bool Number(LPCSTR pszName, DWORD& v) const {
        DWORD type = 0, x = 0, cb = sizeof x;
        if (!m_h || RegQueryValueExA(m_h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(&x), &cb) != ERROR_SUCCESS ||
            type != REG_DWORD || cb != sizeof x)
            return false;
        v = x;
        return true;
    }
    // A text that fits the old buffer; one stored without its NUL is ended.
    bool Text(LPCSTR pszName, CString& v) const {
        char buf[kTextBuffer + 1] = {};
        DWORD type = 0, cb = kTextBuffer;
        if (!m_h || RegQueryValueExA(m_h, pszName, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        buf[cb < kTextBuffer ? cb : kTextBuffer] = '\0';
        v = buf;
        return true;
    }

private:
    HKEY m_h = nullptr;
};

// The item's entry-id record, or null when it does not resolve.
CEIDOb* Resolve(LPMAPISESSION pSession, const cvxtorvane::Item& item) {
    LPENTRYID p = nullptr;
    ULONG cb = 0;
    BOOL ok = item.mailbox ? ResolveRecipientEntryID(pSession, item.name.c_str(), &p, &cb)
                           : GetPublicFolderEntryID(pSession, item.name.c_str(), &cb, &p);
    if (!ok) return nullptr;
    auto* r = new CEIDOb(p, cb, CString(item.name.c_str()));
    MAPIFreeBuffer(p);
    return r;
}

// Calls f(item, resolved record) for each resolved item of the numbered
// list (pszFormat with 0, 1, ...), which ends at the first number missing.
template <class F>
void ForEachItem(const Key& key, LPCSTR pszFormat, LPMAPISESSION pSession, F f) {
    for (int i = 0;; ++i) {
        CString name, value;
        name.Format(pszFormat, i);
        if (!key.Text(name, value)) return;
        const auto item = cvxtorvane::ParseItem(static_cast<LPCSTR>(value));
        if (!item) continue;
        if (CEIDOb* r = Resolve(pSession, *item)) f(*item, r);
    }
}

// Each blank-separated extension put at the front of every list.
void PutExtensionsInFront(const CString& text, std::initializer_list<CStringList*> lists) {
    for (const auto& e : cvxtorvane::SplitExtensions(static_cast<LPCSTR>(text)))
        for (CStringList* l : lists) l->AddHead(e.c_str());
}

void DeleteRecords(CObList& list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
}

void ConvertOnAccess(const Key& oa, Server& s, LPMAPISESSION pSession) {
    s.OAScanOpts = s.MBScanOpts = kDefaultScanOpts;
    DWORD v = 0;
    if (oa.Number("bScanCompressed", v) && v) s.MBScanOpts = s.OAScanOpts |= kCompressedOpts;
    if (oa.Number("uScanAction", v)) s.MBScanAction = s.OAScanAction = kConvertedAction;
    ForEachItem(oa, "ExcludedItem_%d", pSession, [&](const cvxtorvane::Item& item, CEIDOb* r) {
        if (item.mailbox) {
            s.ExclListOA.AddHead(r);
        } else {
            s.FolderListOA.AddHead(r);
            s.OAScanWhat |= 2;
        }
    });
    if (oa.Number("bScanAllMailAttachments", v)) {
        s.FoldScanSel = s.MBScanSel = v;
        CString ext;
        if (v && oa.Text("szFileExtensions", ext)) PutExtensionsInFront(ext, {&s.MailboxExtensions, &s.FoldExtensions});
    }
}

// The event of one task key: the Server's on-demand fields set from it
// first; null when it is no scan task to convert.
CEventObject* ConvertTask(const Key& task, Server& s, LPMAPISESSION pSession) {
    DWORD v = 0;
    if (!task.Number("wTaskType", v) || v < 10 || v > 12) return nullptr;
    s.ODScanOpts = kDefaultScanOpts;
    DeleteRecords(s.FolderListOD);
    s.Extensions.RemoveAll();
    s.ODScanSel = s.ODScanAction = s.ODScanWhat = 0;
    if (task.Number("bScanCompressed", v) && v) s.ODScanOpts |= kCompressedOpts;
    if (task.Number("uScanAction", v)) s.ODScanAction = kConvertedAction;
    if (task.Number("bScanAllFolders", v) && v == 0) {
        s.ODScanWhat = 1;
        ForEachItem(task, "szScanItem%d", pSession, [&](const cvxtorvane::Item&, CEIDOb* r) { s.FolderListOD.AddHead(r); });
    }
    // With a limited list an exclusion takes a listed item out; otherwise
    // the exclusions are the list and everything else is scanned.
    ForEachItem(task, "ExcludedItem_%d", pSession, [&](const cvxtorvane::Item&, CEIDOb* r) {
        if (s.ODScanWhat == 1) {
            if (s.FolderListOD.IsEIDInList(r, pSession)) s.FolderListOD.Remove(r, pSession);
            delete r;
        } else {
            s.FolderListOD.AddHead(r);
            s.ODScanWhat = 2;
        }
    });
    if (task.Number("bScanAllMailAttachments", v)) {
        s.ODScanSel = v;
        CString ext;
        if (v && task.Text("szFileExtensions", ext)) PutExtensionsInFront(ext, {&s.Extensions});
    }

    std::unique_ptr<CEventObject> ev(new (std::nothrow) CEventObject());
    if (!ev) return nullptr;
    CString name;
    if (task.Text("szTaskName", name)) {
        ev->SetName(name);
        ev->SetDescription(name);
    }
    if (task.Number("wFlags", v)) {
        const cvxtorvane::Schedule k = cvxtorvane::ScheduleOf(v);
        ev->m_nType = k.once ? 0 : 1;
        if (!k.once) {
            ev->m_nUnit = k.unitCode;
            ev->SetUnitName(k.unitName);
        }
    }
    ev->m_nInterval = 1;
    const CTime now = CTime::GetCurrentTime();
    ev->SetStartTime(now);
    ev->SetUntilTime(now);
    ev->m_bUntil = 0;
    ev->m_nSelectFiles = LONG(s.ODScanSel);
    CopyOnDemandScan(s, *ev);
    return ev.release();
}

HRESULT Failed(LPCSTR pszWhat, HRESULT hr) {
    CString s;
    s.Format("<ConversionTorvane::DoUpgrade> %s; nothing converted <%08lX>", pszWhat, static_cast<unsigned long>(hr));
    CDebugOut::Trace(s);
    return hr;
}

}  // namespace

HRESULT ConversionTorvane::DoUpgrade() {
    try {
        Server& s = *m_pServer;
        Key hklm;
        const CString computer = s.m_strServer.IsEmpty() || s.m_strServer.Left(2) == "\\\\" ? s.m_strServer
                                                                                         : "\\\\" + s.m_strServer;
        if (RegConnectRegistryA(computer.IsEmpty() ? nullptr : static_cast<LPCSTR>(computer), HKEY_LOCAL_MACHINE,
                                hklm.Address()) != ERROR_SUCCESS)
            return Failed("the server's registry cannot be reached", kRegistryUnreadable);
        Key product(hklm.Get(), kTorvaneProductKey);
        CString poll;
        if (!product || !product.Text("VrnPollEXE", poll))
            return Failed("no product key or no \"VrnPollEXE\"", kRegistryUnreadable);
        poll.MakeUpper();
        if (poll.Find(kTorvaneMarker) < 0) return Failed("\"VrnPollEXE\" names another program", kNotTheOlderScanner);
        Key oa(product.Get(), kTorvaneOnAccessKey);
        if (!oa) return Failed("no on-access key", kRegistryUnreadable);

        CConverterSession session(s);
        LPMAPISESSION pSession = session.Get();
        CString text;
        if (product.Text("szQuarantineFolder", text)) {
            s.QTine = text;
            s.QTineType = 0;
            LPENTRYID p = nullptr;
            ULONG cb = 0;
            if (GetPublicFolderEntryID(pSession, text, &cb, &p)) {
                delete[] s.eidQtine;
                s.eidQtine = new BYTE[cb];
                memcpy(s.eidQtine, p, cb);
                s.cbQtine = cb;
                MAPIFreeBuffer(p);
            }
        }
        if (product.Text("szAdminName", text)) {
            LPENTRYID p = nullptr;
            ULONG cb = 0;
            if (ResolveRecipientEntryID(pSession, text, &p, &cb)) {
                s.OblList.AddHead(new CNotifyObject(" ", text, "EX", reinterpret_cast<const BYTE*>(p), cb, text));
                MAPIFreeBuffer(p);
            }
        }
        ConvertOnAccess(oa, s, pSession);
        oa.Close();

        Key tasks(product.Get(), kTorvaneTasksKey);
        if (!tasks) return S_OK;
        // Key names are at most 255 characters, so every task is looked at.
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD cch = sizeof name;
            if (RegEnumKeyExA(tasks.Get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (_stricmp(name, "DefaultTask") == 0 || _stricmp(name, "Update") == 0) continue;
            Key task(tasks.Get(), name);
            if (!task) return S_OK;
            if (CEventObject* ev = ConvertTask(task, s, pSession)) s.ExtraSchedList.AddHead(ev);
        }
        return S_OK;
    } catch (...) {
        CDebugOut::Trace("<ConversionTorvane::DoUpgrade> exception; nothing more converted");
        return E_FAIL;
    }
}
