// The set-up archive "%s$%s.cvx" (see SetupServer.h): the Server's record
// in the class library's archive form, written with schema 4 and read in
// schemas 1 to 4, and its store and load. Any archive that does not read
// whole fails the load, so an action never goes on with half a Server; the
// file is created for the administrators and the system only. The only
// secret an archive can hold, the password of schemas 1 to 3, is never traced.
//
// Divided: the field table of schemas 2 to 4; the readers and writer; the
// emptying; the scrambler; the store and load.
#include "SetupServer.h"

#include "Conversion.h"
#include "ConfigRecords.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "SetupDefaults.h"
#include "resource.h"

#include <unordered_set>
#include <variant>

namespace {

// ---- the field table of schemas 2, 3 and 4, in archive order

enum : unsigned { S4 = 1, S3 = 2, S2 = 4, S432 = S4 | S3 | S2, S43 = S4 | S3 };

// These three tags carry no data. They give the variant an alternative for archive entries that a
// plain read or write of one member cannot handle, and the visitor in SerializeFields picks the
// special code by the tag's type.
struct Password {};   // the scrambled service password (schemas 3 and 2)
struct Converter {};  // the converter flag and record (schemas 4 and 3)
struct EntryId {};    // eidQtine, as many bytes as cbQtine says

using Member = std::variant<CString Server::*, DWORD Server::*, int Server::*, CStringList Server::*,
                            CObList Server::*, CEIDlist Server::*, CTime Server::*, Password, Converter, EntryId>;

// One archive entry. The archive holds no field names, so name serves the trace alone, while
// member selects the code that reads or writes the entry and schemas tells which layouts contain
// it.
struct Field {
    LPCSTR name;
    Member member;
    unsigned schemas;
    // A string list's row needs this name, because SerializeFields passes it to a %s for each
    // element, as in ">> Extensions[0](=EXE)".
    LPCSTR element = nullptr;            // string lists: the name of an element's trace
    // Where this stays null, LoadObList asks for CObject, which lets an object of any serializable
    // class pass.
    const CRuntimeClass* cls = nullptr;  // object lists: the class every element must be of
};

// The order of the rows is the archive format itself: loading matches values to members by
// position alone. Moving, inserting or removing a row within a schema's set makes existing
// archives of that schema read wrongly. A row new to the latest layout must therefore not carry
// the bits of older ones.
const std::vector<Field>& Fields()
{
    // Built on the first call and shared by later ones. The row cbQtine has to stay ahead of
    // eidQtine, since the EntryId code uses the count just read to size its buffer.
    static const std::vector<Field> fields = {
        {"SourceMachine", &Server::SourceMachine, S432},
        {"Server", &Server::m_strServer, S432},
        {"Site", &Server::Site, S432},
        {"Org", &Server::Org, S432},
        {"Dir", &Server::Dir, S432},
        {"UpdSource", &Server::UpdSource, S432},
        {"UpdSourceDir", &Server::UpdSourceDir, S432},
        {"ServerList", &Server::ServerList, S432, "Server"},
        {"UpdInstall", &Server::UpdInstall, S432},
        {"OblList", &Server::OblList, S432, nullptr, RUNTIME_CLASS(CNotifyObject)},
        {"QTineList", &Server::QTineList, S432},
        {"QTine", &Server::QTine, S432},
        {"cbQtine", &Server::cbQtine, S432},
        {"eidQtine", EntryId{}, S432},
        {"QTineType", &Server::QTineType, S432},
        {"qtinemsg", &Server::qtinemsg, S432},
        {"disinfectmsg", &Server::disinfectmsg, S432},
        {"qtattachmsg", &Server::qtattachmsg, S432},
        {"replaceattachmsg", &Server::replaceattachmsg, S432},
        {"disinfectqtmsg", &Server::disinfectqtmsg, S432},
        {"delmsg", &Server::delmsg, S432},
        {"logcontmsg", &Server::logcontmsg, S432},
        {"MBScanOpts", &Server::MBScanOpts, S432},
        {"MBScanAction", &Server::MBScanAction, S432},
        {"MBBlockOpt", &Server::MBBlockOpt, S432},
        {"MBBlockSize", &Server::MBBlockSize, S432},
        {"ODScanOpts", &Server::ODScanOpts, S432},
        {"ODScanAction", &Server::ODScanAction, S432},
        {"ODScanWhat", &Server::ODScanWhat, S432},
        {"ODDoReport", &Server::ODDoReport, S432},
        {"ODScanInc", &Server::ODScanInc, S432},
        {"ODScanSince", &Server::ODScanSince, S432},
        {"OAScanOpts", &Server::OAScanOpts, S432},
        {"OAScanAction", &Server::OAScanAction, S432},
        {"AuthnRecip", &Server::AuthnRecip, S432},
        {"OAScanWhat", &Server::OAScanWhat, S432},
        {"OAOptAdmin", &Server::OAOptAdmin, S432},
        {"TrustList", &Server::TrustList, S43, nullptr, RUNTIME_CLASS(CTrustObject)},
        {"TrustType", &Server::TrustType, S43},
        {"TrustPGP", &Server::TrustPGP, S432},
        {"ExtraSchedList", &Server::ExtraSchedList, S432, nullptr, RUNTIME_CLASS(CEventObject)},
        {"FolderListOA", &Server::FolderListOA, S432},
        {"ExclListOA", &Server::ExclListOA, S432},
        {"FolderListOD", &Server::FolderListOD, S432},
        {"MailBoxListOD", &Server::MailBoxListOD, S432},
        {"MBScanSel", &Server::MBScanSel, S432},
        {"ODScanSel", &Server::ODScanSel, S432},
        {"FoldScanSel", &Server::FoldScanSel, S432},
        {"FoldExtensions", &Server::FoldExtensions, S432, "FoldExtensions"},
        {"MailboxExtensions", &Server::MailboxExtensions, S432, "MailboxExtensions"},
        {"Extensions", &Server::Extensions, S432, "Extensions"},
        {"MBBlockExt", &Server::MBBlockExt, S432, "MBBlockExt"},
        {"MBBlockFile", &Server::MBBlockFile, S432, "Extn"},
        {"LogSysFail", &Server::LogSysFail, S432},
        {"LogError", &Server::LogError, S432},
        {"LogWarn", &Server::LogWarn, S432},
        {"LogInfo", &Server::LogInfo, S432},
        {"LogSAdmin", &Server::LogSAdmin, S432},
        {"LogUAdmin", &Server::LogUAdmin, S432},
        {"LogServer", &Server::LogServer, S432},
        {"LogSize", &Server::LogSize, S432},
        {"Alerting", &Server::Alerting, S432},
        {"ServicePassword", Password{}, S3 | S2},
        {"DefQtine", &Server::DefQtine, S432},
        {"SiteDN", &Server::SiteDN, S432},
        {"OrgDN", &Server::OrgDN, S432},
        {"Account", &Server::Account, S432},
        {"Role", &Server::Role, S432},
        {"Schedule", &Server::Schedule, S432},
        {"SchedTime", &Server::SchedTime, S432},
        {"DontAddEveryOne", &Server::DontAddEveryOne, S432},
        {"GetExchVersionChoice", &Server::m_nGetExchVersionChoice, S432},
        {"CheckExchVersionChoice", &Server::m_nCheckExchVersionChoice, S432},
        {"Cvx50XUpgradeChoice", &Server::m_nCvx50XUpgradeChoice, S4},
        {"Cvx45XUpgradeChoice", &Server::m_nCvx45XUpgradeChoice, S432},
        {"Cvx40XUninstallChoice", &Server::m_nCvx40XUninstallChoice, S432},
        {"Cvx40XUpgradeChoice", &Server::m_nCvx40XUpgradeChoice, S432},
        {"CvxComp40XUninstallChoice", &Server::m_nCvxComp40XUninstallChoice, S432},
        {"TorvaneUninstallChoice", &Server::m_nTorvaneUninstallChoice, S432},
        {"TorvaneUpgradeChoice", &Server::m_nTorvaneUpgradeChoice, S432},
        {"TarskUninstallChoice", &Server::m_nTarskUninstallChoice, S432},
        {"TarskUpgradeChoice", &Server::m_nTarskUpgradeChoice, S432},
        {"CheckCvxVersionChoice", &Server::m_nCheckCvxVersionChoice, S432},
        {"LoadQtineDBLibChoice", &Server::m_nLoadQtineDBLibChoice, S432},
        {"QtineDBLibProcChoice", &Server::m_nQtineDBLibProcChoice, S432},
        {"UpgradeChoice", &Server::m_nUpgradeChoice, S432},
        {"SchedOnInstallChoice", &Server::m_nSchedOnInstallChoice, S432},
        {"converter", Converter{}, S43},
        {"ScanningTimeout", &Server::ScanningTimeout, S4},
        {"LogDays", &Server::LogDays, S4},
        {"ScanOptAtt", &Server::ScanOptAtt, S4},
        {"ScanOptMsg", &Server::ScanOptMsg, S4},
        {"MsgSubjBlocking", &Server::MsgSubjBlocking, S4},
        {"BodyScanFlags", &Server::BodyScanFlags, S4},
        {"BodyScanAction", &Server::BodyScanAction, S4},
        {"SubjBlockingOD", &Server::SubjBlockingOD, S4},
        {"BodyScanFlagsOD", &Server::BodyScanFlagsOD, S4},
        {"ActionOnMalBodyOD", &Server::ActionOnMalBodyOD, S4},
        {"MsgReplacedTxtGen", &Server::MsgReplacedTxtGen, S4},
        {"MsgReplacedTxtEncr", &Server::MsgReplacedTxtEncr, S4},
        {"MsgTxtOnUpdateFailure", &Server::MsgTxtOnUpdateFailure, S4},
        {"MsgReplacedMsgonBdyVirus", &Server::MsgReplacedMsgonBdyVirus, S4},
        {"MsgReplacedMsgGen", &Server::MsgReplacedMsgGen, S4},
        {"MsgReplacedIfEncr", &Server::MsgReplacedIfEncr, S4},
        {"MsgReplacedOnUpdateFailure", &Server::MsgReplacedOnUpdateFailure, S4},
    };
    return fields;
}

// Joins several lambdas into one object whose call operators overload each other, so that
// std::visit selects a lambda by the type held in the variant. An alternative of Member without a
// matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambdas' types from the braces, as they have no names that could be
// written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The objects one load has put into the Server's lists. An archive may
// refer to an object again (a back-reference); it is kept once, so that it
// is also deleted once.
using LoadedObjects = std::unordered_set<const CObject*>;

// Takes ownership of the object by way of the list. The set remembers the address, and insert
// reports false when that address was already there, in which case the list is left unchanged.
void AddLoaded(CObList& list, CObject* pObject, LoadedObjects& loaded)
{
    // A null entry skips the set and is added each time it occurs, so the list keeps its place.
    // Deleting it later does nothing.
    if (pObject && !loaded.insert(pObject).second) {
        CDebugOut::Trace("Server::Serialize an object listed again is kept once");
        return;
    }
    list.AddTail(pObject);
}

// Reads an object list's count and elements, each of the given class.
void LoadObList(CArchive& ar, CObList& list, const CRuntimeClass* pClass, LoadedObjects& loaded)
{
    // Reads the same form that CObList::Serialize stores: ReadCount takes two bytes and, if they
    // hold 0xFFFF, a longer count after them. The library's own load is not used because it would
    // list a repeated object twice.
    DWORD n = ar.ReadCount();
    // ReadObject throws an archive exception when the stored object is not of the requested class
    // or derived from it. The objects read before that are already in the list, so a later
    // emptying frees them.
    for (DWORD i = 0; i < n; ++i) AddLoaded(list, ar.ReadObject(pClass ? pClass : RUNTIME_CLASS(CObject)), loaded);
}

// Gives the same moment twice, first in local time and then in GMT, so that a trace can be read
// without knowing the machine's time zone.
CString TimeText(const CTime& t)
{
    CString s;
    // The temporary strings live until the end of the full statement, so the pointers from
    // GetString stay valid while s.Format runs.
    s.Format("%s, %s", t.Format("%H:%M:%S %d-%b-%Y %Z").GetString(), t.FormatGmt("%H:%M:%S %d-%b-%Y %Z").GetString());
    return s;
}

// The list owns its objects. Each pointer leaves the list before its object is deleted, and the
// delete relies on CObject's virtual destructor. An object listed twice would be deleted twice,
// which AddLoaded prevents for loaded lists.
void DeleteObjects(CObList& list)
{
    while (!list.IsEmpty()) delete list.RemoveHead();
}

}  // namespace

// ---- the readers and the writer

void Server::Serialize(CArchive& ar)
{
    // Only archive exceptions are caught here. A CFileException, for instance from a failing read,
    // passes through to the caller, and then ArchiveFailed does not run.
    try {
        if (ar.IsStoring()) {
            // WriteClass stores the schema number of Server's runtime class, and a load chooses
            // its reader by that number. The class's schema and kArchiveSchema must therefore be
            // raised together.
            ar.WriteClass(RUNTIME_CLASS(Server));
            SerializeFields(ar, kArchiveSchema);
            return;
        }
        UINT nSchema = 0;
        // Throws if the archive does not begin with a Server. On success nSchema holds the number
        // found in the archive, not the one this program writes.
        ar.ReadClass(RUNTIME_CLASS(Server), &nSchema);
        switch (nSchema) {
        case 1: Serialize1(ar); break;
        case 2: Serialize2(ar); break;
        case 3: Serialize3(ar); break;
        case 4: Serialize4(ar); break;
        case 5: SerializeFields(ar, 5); break;
        // Nothing after the class record is read here, so the Server's fields keep the values they
        // had.
        default:
            CDebugOut::Trace("Server::Serialize Server class version is unknown");
            ArchiveFailed();
        }
    } catch (CArchiveException* e) {
        CString s;
        s.Format("Server::Serialize Server class archive exception <error=%d>", e->m_cause);
        CDebugOut::Trace(s);
        // The library throws these exceptions by pointer, so the handler has to release them. The
        // exception ends here, and callers learn of the failure from m_bArchiveFailed.
        e->Delete();
        ArchiveFailed();
    }
}

void Server::ArchiveFailed()
{
    // Set before the message is shown, so the failure is recorded even when g_MsgBox is null and
    // nothing appears. StoreConfiguration and LoadConfiguration clear it before they call
    // Serialize.
    m_bArchiveFailed = TRUE;
    CString s;
    s.LoadString(IDS_ARCHIVE_DAMAGED);
    if (g_MsgBox) g_MsgBox->Show(s, MB_OK | MB_ICONSTOP, IDOK, 101);
}

void Server::Serialize4(CArchive& ar) { SerializeFields(ar, 4); }
void Server::Serialize3(CArchive& ar) { SerializeFields(ar, 3); }
void Server::Serialize2(CArchive& ar) { SerializeFields(ar, 2); }

// Storing and loading share this one walk over the table, so both directions keep the same field
// order. The schema number decides which rows take part and appears in the trace prefix.
void Server::SerializeFields(CArchive& ar, int nSchema)
{
    // Schema 5 has schema 4's fields; only the converter's record differs.
    const unsigned mask = nSchema >= 4 ? S4 : nSchema == 3 ? S3 : S2;
    m_nArchiveSchema = nSchema;
    const bool bStoring = ar.IsStoring();
    // Schema 2 loads without a line for each field; the start and end lines are still written.
    const bool bTraced = nSchema != 2;
    CString strPrefix, s;
    strPrefix.Format("Server::Serialize%d - ", nSchema);
    auto trace = [&](LPCSTR pszText) { CDebugOut::Trace(strPrefix + pszText); };
    trace("START");
    trace(bStoring ? "storing..." : "loading...");
    // Needed because the list readers append to what is there, and because a converter flag of 0
    // leaves m_pConverter as it is. Without the emptying, old entries or an old converter would
    // survive the load.
    if (!bStoring) EmptyBeforeLoad();
    // One set serves all the object lists of this load. An object referred to from two lists
    // therefore stays only in the list that comes first in the table.
    LoadedObjects loaded;
    LPCSTR arrow = bStoring ? "<< " : ">> ";

    for (const Field& f : Fields()) {
        // Example: schema 3 gives the mask 2. TrustList has S43, which is 3, and 3 & 2 is 2, so it
        // is read; ScanningTimeout has S4, which is 1, and 1 & 2 is 0, so it is skipped.
        if (!(f.schemas & mask)) continue;
        // Storing traces before the write, loading after the read.
        auto line = [&](LPCSTR pszFormat, auto... args) {
            if (!bTraced) return;
            CString v;
            v.Format(pszFormat, args...);
            // With schema 4 and a loaded LogDays of 30, the full line is "Server::Serialize4 - >>
            // LogDays(=30)".
            trace(CString(arrow) + f.name + v);
        };
        // The variant holds a pointer to a member, and this->*m applies it to the present Server.
        // BOOL is an int on Windows, so BOOL members take the int branch.
        std::visit(Overloaded{
            [&](CString Server::*m) {
                if (bStoring) { line("(=%s)", (this->*m).GetString()); ar << this->*m; }
                else { ar >> this->*m; line("(=%s)", (this->*m).GetString()); }
            },
            [&](DWORD Server::*m) {
                // ODScanWhat is traced when it is stored, but its load writes no line.
                if (bStoring) { line("(=%lu)", this->*m); ar << this->*m; }
                else { ar >> this->*m; if (m != &Server::ODScanWhat) line("(=%lu)", this->*m); }
            },
            [&](int Server::*m) {
                if (bStoring) { line("(=%d)", this->*m); ar << this->*m; }
                else { ar >> this->*m; line("(=%d)", this->*m); }
            },
            [&](CStringList Server::*m) {
                CStringList& list = this->*m;
                // A load must come before the trace and a store after it, so that the count and
                // the elements traced are those in the archive.
                if (!bStoring) list.Serialize(ar);
                line("(%d entries)", int(list.GetCount()));
                int i = 0;
                for (POSITION pos = list.GetHeadPosition(); pos; ++i) {
                    const CString& e = list.GetNext(pos);
                    if (bTraced) {
                        s.Format("%s%s[%d](=%s)", arrow, f.element, i, e.GetString());
                        trace(s);
                    }
                }
                if (bStoring) list.Serialize(ar);
            },
            [&](CObList Server::*m) {
                CObList& list = this->*m;
                // The count is taken before a store and after a load. After a load it can be lower
                // than the archive's own count, since repeated objects are dropped.
                if (bStoring) { line("(%d entries)", int(list.GetCount())); list.Serialize(ar); }
                else { LoadObList(ar, list, f.cls, loaded); line("(%d entries)", int(list.GetCount())); }
            },
            [&](CEIDlist Server::*m) {
                CEIDlist& list = this->*m;
                if (bStoring) { line("(%d entries)", int(list.GetCount())); list.Serialize(ar); }
                else { LoadObList(ar, list, RUNTIME_CLASS(CEIDOb), loaded); line("(%d entries)", int(list.GetCount())); }
            },
            [&](CTime Server::*m) {
                CTime& t = this->*m;
                // The archive form is the same for each CTime member; this test changes only how
                // the value is traced.
                if (m == &Server::ODScanSince) {
                    // A plain count of seconds.
                    if (bStoring) { line("(=%lu)", DWORD(t.GetTime())); ar << t; }
                    else { ar >> t; line("(=%lu)", DWORD(t.GetTime())); }
                    return;
                }
                if (bStoring) { line("(=%s)", TimeText(t).GetString()); ar << t; }
                else { ar >> t; line("(=%s)", TimeText(t).GetString()); }
            },
            [&](Password) {
                // There is no storing branch: the row carries only the bits of schemas 3 and 2,
                // which the mask of schema 4 and above does not match.
                CString strPassword;
                ar >> strPassword;
                ScrambleString(strPassword);
                m_strPassword = strPassword;
            },
            [&](Converter) { SerializeConverter(ar); },
            [&](EntryId) {
                if (bStoring) {
                    // A count of zero writes no bytes, and the loading branch reads none for it,
                    // so both sides stay in step.
                    if (cbQtine) { line(""); ar.Write(eidQtine, cbQtine); }
                } else if (cbQtine) {
                    // The count comes from the archive itself, so it goes through this check
                    // before memory of that size is requested.
                    ar.CheckLoadSize(cbQtine);
                    eidQtine = new BYTE[cbQtine];
                    // Read returns a smaller number at the end of the file instead of throwing, so
                    // a short entry is turned into an archive exception here. The buffer already
                    // belongs to eidQtine, and the next EmptyBeforeLoad frees it.
                    if (ar.Read(eidQtine, cbQtine) != cbQtine) AfxThrowArchiveException(CArchiveException::endOfFile);
                    line("");
                }
            },
        }, f.member);
    }
    if (nSchema == 2) trace("loading complete");
    else trace(bStoring ? "storing complete" : "loading complete");
    trace("END");
}

// The record is a flag, followed by the converter's own data only when the flag is not zero. A
// Server without a converter thus stores a single DWORD of 0.
void Server::SerializeConverter(CArchive& ar)
{
    DWORD dwFlag = m_pConverter ? 1 : 0;
    if (ar.IsStoring()) {
        ar << dwFlag;
        if (m_pConverter) m_pConverter->Serialize(ar);
        return;
    }
    ar >> dwFlag;
    if (dwFlag) {
        CDebugOut::Trace("Loading a conversion object");
        // The old pointer is overwritten without a delete, which relies on EmptyBeforeLoad having
        // freed it and set it to null. The Server owns the new object.
        m_pConverter = ConversionObject::CreateObject(ar, this);
    }
}

// Schema 1 has its own fixed sequence and does not use the table. The order of the reads below is
// the format, and members it does not name are left untouched.
void Server::Serialize1(CArchive& ar)
{
    CDebugOut::Trace("Server::Serialize1 - START");
    CDebugOut::Trace("Server::Serialize1 - loading...");
    ar >> SourceMachine >> m_strServer;
    LoadedObjects loaded;
    for (CObList* list : {&OblList, &QTineList}) {
        DWORD n = 0;
        // The count is a plain DWORD here, unlike the one LoadObList reads: three objects are
        // announced by four bytes, not by two.
        ar >> n;
        // This reader does not call EmptyBeforeLoad, so it frees the old objects of these two
        // lists itself before appending.
        DeleteObjects(*list);
        for (DWORD i = 0; i < n; ++i) AddLoaded(*list, ar.ReadObject(RUNTIME_CLASS(CNotifyObject)), loaded);
    }
    CString strPassword;
    ar >> strPassword;
    ScrambleString(strPassword);
    m_strPassword = strPassword;
    ar >> Dir >> QTine >> QTineType >> DefQtine >> Site >> Org >> SiteDN >> OrgDN >> Account >> Role >> Schedule;
    ar >> SchedTime >> cbQtine;
    if (cbQtine) {
        ar.CheckLoadSize(cbQtine);
        delete[] eidQtine;
        // Cleared before the allocation, so that eidQtine does not point at freed memory if new or
        // Read throws.
        eidQtine = nullptr;
        // Held in a local pointer until all bytes have arrived; a short read frees it and the
        // member never sees a partial entry.
        BYTE* p = new BYTE[cbQtine];
        if (ar.Read(p, cbQtine) != cbQtine) {
            delete[] p;
            AfxThrowArchiveException(CArchiveException::endOfFile);
        }
        eidQtine = p;
    }
    // The loop reads the members in the order listed, four bytes each. The sequence is shorter
    // than the table's: the choice for Cvx45X, for example, is absent from schema 1.
    for (int* p : {&DontAddEveryOne, &m_nGetExchVersionChoice, &m_nCheckExchVersionChoice, &m_nCvx40XUninstallChoice,
                   &m_nCvxComp40XUninstallChoice, &m_nTorvaneUninstallChoice, &m_nTarskUninstallChoice,
                   &m_nCheckCvxVersionChoice, &m_nLoadQtineDBLibChoice, &m_nQtineDBLibProcChoice, &m_nUpgradeChoice,
                   &m_nSchedOnInstallChoice})
        ar >> *p;
    CDebugOut::Trace("Server::Serialize1 - loading complete");
    CDebugOut::Trace("Server::Serialize1 - END");
}

// ---- emptying before a load

void Server::EmptyBeforeLoad()
{
    // Whatever is thrown inside is traced and goes no further, so the caller continues with the
    // load.
    try {
        CDebugOut::Trace("<Server::EmptyBeforeLoad> Start");
        CString s;
        auto count = [&](LPCSTR pszFormat, INT_PTR n) {
            // The cast matches the %d in the formats; INT_PTR is eight bytes wide in a 64-bit
            // build.
            s.Format(pszFormat, int(n));
            CDebugOut::Trace(s);
        };
        count("<Server::EmptyBeforeLoad> Server list has %d entries", ServerList.GetCount());
        ServerList.RemoveAll();
        // These lists hold pointers they own, so their elements are deleted. The string lists
        // further down hold values, for which RemoveAll is enough.
        const std::pair<LPCSTR, CObList*> objects[] = {
            {"<Server::EmptyBeforeLoad> Notification list has %d entries", &OblList},
            {"<Server::EmptyBeforeLoad> Quarantine list has %d entries", &QTineList},
            {"<Server::EmptyBeforeLoad> Trust list has %d entries", &TrustList},
            {"<Server::EmptyBeforeLoad> Scheduled scan list has %d entries", &ExtraSchedList},
            {"<Server::EmptyBeforeLoad> OA-Folder list has %d entries", &FolderListOA},
            {"<Server::EmptyBeforeLoad> OA-Exclusion list has %d entries", &ExclListOA},
            {"<Server::EmptyBeforeLoad> OD-Folder list has %d entries", &FolderListOD},
            {"<Server::EmptyBeforeLoad> OD-Mailbox list has %d entries", &MailBoxListOD}};
        for (const auto& [format, list] : objects) {
            count(format, list->GetCount());
            DeleteObjects(*list);
        }
        const std::pair<LPCSTR, CStringList*> strings[] = {
            {"<Server::EmptyBeforeLoad> Folder extensions list has %d entries", &FoldExtensions},
            {"<Server::EmptyBeforeLoad> Mailbox extensions list has %d entries", &MailboxExtensions},
            {"<Server::EmptyBeforeLoad> Extensions list has %d entries", &Extensions},
            {"<Server::EmptyBeforeLoad> Mailbox block extensions list has %d entries", &MBBlockExt},
            {"<Server::EmptyBeforeLoad> Mailbox block files list has %d entries", &MBBlockFile}};
        for (const auto& [format, list] : strings) {
            count(format, list->GetCount());
            list->RemoveAll();
        }
        s.Format("<Server::EmptyBeforeLoad> Quarantine Folder %s", eidQtine ? "exists" : "empty");
        CDebugOut::Trace(s);
        delete[] eidQtine;
        eidQtine = nullptr;
        // The count and the pointer are reset together, because storing writes cbQtine bytes from
        // eidQtine.
        cbQtine = 0;
        delete m_pConverter;
        m_pConverter = nullptr;
        CDebugOut::Trace("<Server::EmptyBeforeLoad> End");
    } catch (...) {
        CDebugOut::Trace("<Server::EmptyBeforeLoad> Error - Unknown");
    }
}

// ---- the password scrambler of schemas 1 to 3

void Server::ScrambleString(CString& strText)
{
    static const char kKey[] = CVX_ARCHIVE_KEY;
    // sizeof counts the closing NUL, which is not part of the key. The key needs at least one
    // character, as the length is the divisor below.
    const int nKey = int(sizeof kKey - 1);
    int n = strText.GetLength();
    LPSTR p = strText.GetBuffer(n);
    // The key is entered at its second character: with a key of three characters, the text's
    // positions 0, 1, 2, 3 use key positions 1, 2, 0, 1.
    for (int i = 0; i < n; ++i) p[i] = char(p[i] ^ kKey[(i + 1) % nKey]);
    // The length is given explicitly because a character equal to its key character becomes NUL.
    // Without the length, the string would be cut at the first such place.
    strText.ReleaseBuffer(n);
}

// ---- store and load

CString Server::ArchivePath() const
{
    CString s;
    // Storing and loading both take the path from here, so theApp's folder and file name must be
    // set before either is called.
    s.Format("%s\\%s", theApp.m_strTempFolder.GetString(), theApp.m_strCurConfigFile.GetString());
    return s;
}

int Server::StoreConfiguration()
{
    CString strPath = ArchivePath();
    // The whole record is made in memory first: a failed store leaves no half file.
    CMemFile mem;
    try {
        m_bArchiveFailed = FALSE;
        CArchive ar(&mem, CArchive::store);
        Serialize(ar);
        // Close flushes the archive's buffer into mem. Without it, the length taken below could
        // miss the last bytes.
        ar.Close();
    } catch (CArchiveException* e) {
        CString s;
        s.Format("Archive <%s> error %d", strPath.GetString(), e->m_cause);
        CDebugOut::Trace(s);
        e->Delete();
        return kArchiveStoreFailed;
    }
    // Serialize handles archive exceptions itself, so a failure inside it shows only in this flag.
    if (m_bArchiveFailed) return kArchiveStoreFailed;
    // The length must be read before Detach, which leaves the memory file empty.
    DWORD cb = DWORD(mem.GetLength());
    BYTE* p = mem.Detach();
    DWORD dwError = CvxWriteAdminsOnlyFile(strPath, p, cb);
    // Detach hands the buffer over to the caller, and CMemFile allocates with the C runtime, hence
    // free and not delete.
    free(p);
    if (dwError) {
        CString s;
        s.Format("File <%s> error %d", strPath.GetString(), int(dwError));
        CDebugOut::Trace(s);
        return kArchiveStoreFailed;
    }
    // Reached only after the file has been written, so a failed store adds no name to the list.
    AddConfigFileToList(theApp.m_strCurConfigFile);
    return 0;
}

// Returns 0 or kArchiveLoadFailed. After a failure the Server may be partly filled, but theApp's
// account and password are unchanged, because they are set last.
int Server::LoadConfiguration()
{
    CString strPath = ArchivePath();
    m_bArchiveFailed = FALSE;
    try {
        // Opened so that no one else can open the file while it is read. A missing or locked file
        // throws a CFileException, which is handled below.
        CFile file(strPath, CFile::modeRead | CFile::shareExclusive);
        CArchive ar(&file, CArchive::load);
        Serialize(ar);
        ar.Close();
        file.Close();
    } catch (CFileException* e) {
        CString s;
        s.Format("<Server::LoadConfiguration>File exception <%s> %d", strPath.GetString(), e->m_cause);
        CDebugOut::Trace(s);
        e->Delete();
        return kArchiveLoadFailed;
    } catch (CArchiveException* e) {
        CString s;
        s.Format("<Server::LoadConfiguration>Archive exception <%s> %d", strPath.GetString(), e->m_cause);
        CDebugOut::Trace(s);
        e->Delete();
        return kArchiveLoadFailed;
    }
    if (m_bArchiveFailed) return kArchiveLoadFailed;
    // Without an account, neither value is handed on. An empty password leaves the application's
    // present one in place; schemas 4 and 5 carry none, so loading them does not set
    // m_strPassword.
    if (!Account.IsEmpty()) {
        theApp.m_strServiceUser = Account;
        if (!m_strPassword.IsEmpty()) theApp.m_strServicePassword = m_strPassword;
    }
    return 0;
}
