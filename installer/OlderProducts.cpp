// DoUpgrade of the converter of the older product of another brand: its
// add-in record (the "Ulvex" object below the server's object) read into
// the Server's alert texts, recipient, scan options and actions, folder
// lists, quarantine folder and at most one scheduled scan. Nothing of the
// older product is removed. A record that cannot be read converts nothing.
#include "Conversion.h"

#include "ConverterLookups.h"
#include "ConfigObj45.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "DebugOut.h"
#include "OldConfigRead.h"
#include "SetupServer.h"
#include "resource.h"

#include <dapi.h>

#include <memory>

namespace {

// The record from the directory; false when it cannot be read.
bool ReadTarskRecord(const CString& server, cvxold::TarskRecord& r) {
    CString container = "/CN=CONFIGURATION/CN=SERVERS/CN=" + server, dsa = server;
    CString object = container + "/CN=Ulvex";
    DAPI_PARMSA parms{};
    parms.dwDAPISignature = DAPI_SIGNATURE;
    parms.dwFlags = 0x00800000;
    parms.pszDSAName = dsa.GetBuffer(0);
    parms.pszContainer = container.GetBuffer(0);
    DAPI_HANDLE h = nullptr;
    if (PDAPI_EVENTA e = DAPIStart(&h, &parms)) DAPIFreeMemory(e);
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    PDAPI_EVENTA e = CvxReadOldConfigObject(h, object, &values, &attrs);
    bool ok = false;
    if (!e && values && values->unAttributes >= 4 && values->rgEntryValues) {
        const ATT_VALUE& v = values->rgEntryValues[3];
        cvxblob::Section s;
        if (v.DapiType == DAPI_BINARY && v.Value.lpBinary &&
            cvxblob::Unpack({v.Value.lpBinary, v.size}, s) == cvxblob::kOk) {
            cvxold::ReadTarsk(s, r);
            ok = true;
        }
    }
    if (e) DAPIFreeMemory(e);
    if (values) DAPIFreeMemory(values);
    if (attrs) DAPIFreeMemory(attrs);
    if (h) DAPIEnd(&h);
    return ok;
}

DWORD Options(uint32_t v, DWORD set, DWORD clear) { return (v & 1) ? set : clear; }

// 0 gives 0x40, bit 0 0x80, bit 1 0x100; a value none of these fit keeps dwOld.
DWORD Action(uint32_t v, DWORD dwOld) {
    if (v == 0) return 0x40;
    if (v & 1) return 0x80;
    if (v & 2) return 0x100;
    return dwOld;
}

DWORD ScanWhat(uint32_t v) { return v == 1 ? 1 : v == 2 ? 3 : 0; }

// The clones of the folders, in their order, ahead of the list's entries.
void PutInFront(const std::vector<cvxold::Folder>& folders, CEIDlist& list) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        list.AddHead(new CEIDOb(it->eid.empty() ? nullptr : reinterpret_cast<LPENTRYID>(const_cast<uint8_t*>(it->eid.data())),
                                ULONG(it->eid.size()), CString(it->name.c_str())));
}

}  // namespace

HRESULT ConversionTarsk::DoUpgrade() {
    try {
        Server& s = *m_pServer;
        cvxold::TarskRecord r = cvxold::TarskDefaults();
        if (!ReadTarskRecord(s.m_strServer, r)) {
            CDebugOut::Trace("<ConversionTarsk::DoUpgrade> the add-in record could not be read; nothing converted");
            return S_OK;
        }
        CConverterSession session(s);
        s.CreateNotifyObjectForName(r.Text(0x000A).c_str());  // a name left out is not an error here
        s.qtinemsg = r.Text(0x0010).c_str();
        s.disinfectmsg = r.Text(0x0011).c_str();
        s.qtattachmsg = s.disinfectqtmsg = r.Text(0x0012).c_str();
        s.MBScanOpts = Options(r.Long(0x1006), 0x0800000F, 0x0800000E);
        s.MBScanAction = Action(r.Long(0x1007), s.MBScanAction);
        s.ODScanOpts = Options(r.Long(0x1004), 0x0800000F, 0x0800000E);
        const uint32_t od = r.Long(0x1005);
        s.ODScanAction = od == 0 ? 0x40 : (od & 1) ? 0x80 : od == 2 ? 0x100 : (od & 6) == 6 ? 0x200 : s.ODScanAction;
        s.OAScanOpts = Options(r.Long(0x1002), 0xF, 0xE);
        s.OAScanAction = Action(r.Long(0x1003), s.OAScanAction);
        s.AuthnRecip = r.Long(0x1010);
        s.OAScanWhat = ScanWhat(r.Long(0x1018));
        s.ODScanWhat = ScanWhat(r.Long(0x1019));
        PutInFront(r.lists[0], s.FolderListOA);
        PutInFront(r.lists[1], s.FolderListOD);
        if (r.folder && !r.folder->eid.empty()) {
            delete[] s.eidQtine;
            s.cbQtine = DWORD(r.folder->eid.size());
            s.eidQtine = new BYTE[s.cbQtine];
            memcpy(s.eidQtine, r.folder->eid.data(), s.cbQtine);
        }
        if (r.Long(0x1026)) {
            auto ev = std::make_unique<CEventObject>();
            CString name, desc;
            name.LoadString(IDS_TARSK_EVENT_NAME);
            desc.LoadString(IDS_TARSK_EVENT_DESC);
            ev->SetName(name);
            ev->SetDescription(desc);
            ev->m_nInterval = LONG(r.Long(0x1025));
            ev->m_dwExcludeDays = r.Long(0x1020);
            ev->m_bUntil = r.Long(0x1023);
            const __time64_t now = CTime::GetCurrentTime().GetTime();
            ev->SetStartTime(CTime(r.start ? __time64_t(*r.start) : now));
            ev->SetUntilTime(CTime(r.until ? __time64_t(*r.until) : now));
            static const struct {
                LONG code;
                LPCSTR text;
            } units[] = {{0, "Hours"}, {1, "Days"}, {2, "Weeks"}, {3, "Months"}};
            const uint32_t u = r.Long(0x1024);
            const int k = u == 2 ? 1 : u == 3 ? 2 : u == 4 ? 3 : 0;
            ev->m_nUnit = units[k].code;
            ev->SetUnitName(units[k].text);
            ev->m_nType = r.Long(0x1022) == 0 ? 1 : 0;
            ev->m_nSelectFiles = s.Extensions.IsEmpty() ? 0 : 1;
            CopyOnDemandScan(s, *ev);
            s.ExtraSchedList.AddHead(ev.release());
        }
        return S_OK;
    } catch (...) {
        CDebugOut::Trace("<ConversionTarsk::DoUpgrade> exception; nothing more converted");
        return S_OK;
    }
}
