// The form manager as far as installers use it: MAPIOpenFormMgr, the
// organisation forms library (HFRMREG_ENTERPRISE: the first folder below
// the public store's EFORMS REGISTRY) and InstallForm from a form
// configuration file. A form is an associated message of that folder:
// class "IPM.Microsoft.FolderDesign.FormsDescription", subject the form's
// message class, PR_DISPLAY_NAME its name, PR_FORM_VERSION and
// PR_MESSAGE_LOCALE_ID the description's Version and Locale, one attachment
// per form file.
#include "MapiCom.h"
#include "MapiMem.h"
#include "PropBag.h"

#include "edkmdb.h"

#include <mapiform.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Installs, finds and removes forms kept as associated messages in one public folder.
// MAPIOpenFormMgr wraps the session in a FormMgr, whose OpenFormContainer goes from the stores
// table to the public store, its forms registry and the registry's first folder. The FormContainer
// made there works on that folder alone, and installing, removing and resolving all look a class
// up through Find. What Find reads of a form reaches the caller as a read-only FormInfo. Failures
// that InstallForm explains in words are kept for GetLastError.
constexpr HFRMREG kEnterprise = 4; // HFRMREG_ENTERPRISE
// Written by InstallForm and matched exactly, case included, by Find. With another value here,
// forms already installed would no longer be found.
constexpr char kFormClass[] = "IPM.Microsoft.FolderDesign.FormsDescription";
constexpr ULONG kLocaleTag = PROP_TAG(PT_LONG, 0x3FF1); // PR_MESSAGE_LOCALE_ID

// What the library keeps of a form beside its files.
struct FormDescription {
    // An empty version means none was given; FormInfo then leaves the property out.
    std::string name, version;
    LCID locale = 0; // 0: the description named none the system knows
};

// The locale whose abbreviated language name a description gives ("ENU").
// EnumSystemLocales passes its callback no context: the search is the
// thread's own.
thread_local const char* t_wantAbbrev = nullptr;
// The answer of MatchLocale, 0 while nothing has matched.
thread_local LCID t_foundLocale = 0;

// Called once per locale with its id in hexadecimal: "00000409" is read as 0x0409, whose
// abbreviated name is "ENU". Returning FALSE ends the enumeration, so the first match wins.
BOOL CALLBACK MatchLocale(LPSTR id)
{
    const LCID lcid = static_cast<LCID>(std::strtoul(id, nullptr, 16));
    char name[16] = {};
    if (GetLocaleInfoA(lcid, LOCALE_SABBREVLANGNAME, name, sizeof name) && _stricmp(name, t_wantAbbrev) == 0) {
        t_foundLocale = lcid;
        return FALSE;
    }
    return TRUE;
}

// Turns "DEU" into 0x0407, for example. An empty or unknown abbreviation gives 0, which callers
// take as no locale.
LCID LocaleOfAbbreviation(const std::string& abbrev)
{
    if (abbrev.empty()) return 0;
    t_wantAbbrev = abbrev.c_str();
    // Cleared before each search, or an abbreviation that matches nothing would get the previous
    // answer of this thread.
    t_foundLocale = 0;
    // Runs the callback before it returns, so the pointer into abbrev is valid for as long as it
    // is used.
    EnumSystemLocalesA(MatchLocale, LCID_SUPPORTED);
    return t_foundLocale;
}

// A missing section, a missing key and an empty value all give an empty string, so callers cannot
// tell them apart. Values longer than 1023 characters are cut.
std::string Profile(const std::string& file, const char* section, const char* key)
{
    char buf[1024] = {};
    GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file.c_str());
    return buf;
}

class FormInfo : public mapiprop::MapiProp<IMAPIFormInfo> {
public:
    FormInfo(const std::string& cls, const FormDescription& d)
    {
        m_props.SetString(PR_MESSAGE_CLASS_A, cls.c_str());
        m_props.SetString(PR_DISPLAY_NAME_A, d.name.c_str());
        // Version and locale are set only when known, so a reader finds the property absent
        // instead of empty or zero.
        if (!d.version.empty()) m_props.SetString(PR_FORM_VERSION_A, d.version.c_str());
        if (d.locale) m_props.SetLong(kLocaleTag, static_cast<LONG>(d.locale));
        // The constructor has filled the bag directly by now; the object handed out is not for
        // writing.
        m_writable = false;
    }
    STDMETHODIMP CalcFormPropSet(ULONG, LPMAPIFORMPROPARRAY*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CalcVerbSet(ULONG, LPMAPIVERBARRAY*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP MakeIconFromBinary(ULONG, HICON*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SaveForm(LPCTSTR) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenFormContainer(LPMAPIFORMCONTAINER*) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override { return AnyOf(riid, {&IID_IMAPIFormInfo, &IID_IMAPIProp}); }
};

// Keeps no list of forms: each operation reads the folder's contents table again and so sees what
// others have installed or removed meanwhile.
class FormContainer : public mapicom::ComObject<IMAPIFormContainer> {
public:
    explicit FormContainer(mapicom::Ref<IMAPIFolder> folder) : m_folder(std::move(folder)) {}

    STDMETHODIMP GetLastError(HRESULT hr, ULONG, LPMAPIERROR* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // The text belongs to one error code. Asked about another code, or before a failure was
        // recorded, this succeeds with a null result.
        if (hr != m_lastError || m_lastText.empty()) return S_OK;
        LPMAPIERROR e = nullptr;
        if (FAILED(MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void**>(&e)))) return MAPI_E_NOT_ENOUGH_MEMORY;
        std::memset(e, 0, sizeof *e);
        e->ulVersion = MAPI_ERROR_VERSION;
        BYTE* text = nullptr;
        BYTE* component = nullptr;
        static const char kComponent[] = "Forms library";
        // The lengths include the terminating zero: size() + 1 here, and sizeof counts it for the
        // component. Both texts are tied to e, as a caller releases a MAPIERROR with a single
        // MAPIFreeBuffer.
        mapimem::CopyBytes(m_lastText.c_str(), static_cast<ULONG>(m_lastText.size() + 1), e, &text);
        mapimem::CopyBytes(kComponent, sizeof kComponent, e, &component);
        e->lpszError = reinterpret_cast<LPTSTR>(text);
        e->lpszComponent = reinterpret_cast<LPTSTR>(component);
        *out = e;
        return S_OK;
    }
    STDMETHODIMP InstallForm(ULONG, ULONG flags, LPCTSTR cfg) override;
    STDMETHODIMP RemoveForm(LPCSTR cls) override
    {
        if (!cls) return MAPI_E_INVALID_PARAMETER;
        std::vector<BYTE> id;
        // Passing no description spares Find from opening the message, as the entry id is enough
        // to delete it. An unknown class comes back as MAPI_E_NOT_FOUND.
        HRESULT hr = Find(cls, id, nullptr);
        if (FAILED(hr)) return hr;
        return Delete(id);
    }
    STDMETHODIMP ResolveMessageClass(LPCSTR cls, ULONG flags, LPMAPIFORMINFO* out) override
    {
        if (!cls || !out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Without MAPIFORM_EXACTMATCH the nearest ancestor class answers ("IPM.Note.X" -> "IPM.Note").
        std::string want = cls;
        for (;;) {
            std::vector<BYTE> id;
            FormDescription d;
            // The FormInfo names the class that matched, not the one asked for: "IPM.Note.X"
            // answered by "IPM.Note" reports "IPM.Note".
            HRESULT hr = Find(want, id, &d);
            if (SUCCEEDED(hr)) {
                *out = new FormInfo(want, d);
                return S_OK;
            }
            // Only a plain miss goes on to the ancestor; a table that could not be read is
            // reported as it is.
            if (hr != MAPI_E_NOT_FOUND || (flags & MAPIFORM_EXACTMATCH)) return hr;
            // Each turn drops the last part, so the loop ends: "IPM.Note.X", "IPM.Note", "IPM",
            // then no dot is left.
            auto dot = want.rfind('.');
            if (dot == std::string::npos) return MAPI_E_NOT_FOUND;
            want.resize(dot);
        }
    }
    STDMETHODIMP ResolveMultipleMessageClasses(LPSMESSAGECLASSARRAY, ULONG, LPSMAPIFORMINFOARRAY*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CalcFormPropSet(ULONG, LPMAPIFORMPROPARRAY*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetDisplay(ULONG, LPTSTR* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        LPSPropValue v = nullptr;
        HRESULT hr = HrGetOneProp(m_folder.Get(), PR_DISPLAY_NAME_A, &v);
        if (FAILED(hr)) return hr;
        BYTE* copy = nullptr;
        // Copied into a block of its own, because v is freed here and the caller releases the
        // result separately.
        hr = mapimem::CopyBytes(v->Value.lpszA, static_cast<ULONG>(std::strlen(v->Value.lpszA) + 1), nullptr, &copy);
        MAPIFreeBuffer(v);
        *out = reinterpret_cast<LPTSTR>(copy);
        return hr;
    }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPIFormContainer); }

private:
    // Returns the code it records, so a failing step can report and return in one statement. The
    // pair stays until the next Fail; a later success does not clear it.
    HRESULT Fail(HRESULT hr, std::string text)
    {
        m_lastError = hr;
        m_lastText = std::move(text);
        return hr;
    }
    // The form message of a class: its entry id (and description).
    HRESULT Find(const std::string& cls, std::vector<BYTE>& id, FormDescription* d)
    {
        // MAPI_E_NOT_FOUND has to mean that the table was read and held no such form. InstallForm
        // goes on to install and ResolveMessageClass tries the ancestor on that code alone.
        mapicom::Ref<IMAPITable> t;
        HRESULT hr = m_folder->GetContentsTable(MAPI_ASSOCIATED, t.Out());
        if (FAILED(hr)) return hr;
        // The order fixes the indexes used below: v[0] entry id, v[1] subject, v[2] message class.
        SizedSPropTagArray(3, cols) = {3, {PR_ENTRYID, PR_SUBJECT_A, PR_MESSAGE_CLASS_A}};
        LPSRowSet rows = nullptr;
        hr = HrQueryAllRows(t.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
        if (FAILED(hr)) return hr;
        hr = MAPI_E_NOT_FOUND;
        // Stops at the first match, since hr then turns to S_OK.
        for (ULONG i = 0; i < rows->cRows && hr == MAPI_E_NOT_FOUND; ++i) {
            const SPropValue* v = rows->aRow[i].lpProps;
            // A column the row lacks comes back as an error value in its place. Its type is tested
            // first, as the string pointer would be meaningless.
            if (PROP_TYPE(v[1].ulPropTag) != PT_STRING8 || PROP_TYPE(v[2].ulPropTag) != PT_STRING8) continue;
            if (_stricmp(v[1].Value.lpszA, cls.c_str()) != 0 || std::strcmp(v[2].Value.lpszA, kFormClass) != 0)
                continue;
            // Copied out because the rows are freed before the id is used.
            id.assign(v[0].Value.bin.lpb, v[0].Value.bin.lpb + v[0].Value.bin.cb);
            hr = S_OK;
        }
        FreeProws(rows);
        // The description is extra: if the message cannot be opened or lacks a property, the form
        // still counts as found and that field keeps its default.
        if (SUCCEEDED(hr) && d) {
            mapicom::Ref<IMessage> m;
            ULONG type = 0;
            if (SUCCEEDED(m_folder->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()),
                                              nullptr, 0, &type, reinterpret_cast<LPUNKNOWN*>(m.Out())))) {
                LPSPropValue v = nullptr;
                if (SUCCEEDED(HrGetOneProp(m.Get(), PR_DISPLAY_NAME_A, &v))) d->name = v->Value.lpszA;
                MAPIFreeBuffer(v);
                // Reset before each read, so that after a failed one MAPIFreeBuffer gets null and
                // not the block already freed.
                v = nullptr;
                if (SUCCEEDED(HrGetOneProp(m.Get(), PR_FORM_VERSION_A, &v))) d->version = v->Value.lpszA;
                MAPIFreeBuffer(v);
                v = nullptr;
                if (SUCCEEDED(HrGetOneProp(m.Get(), kLocaleTag, &v))) d->locale = static_cast<LCID>(v->Value.l);
                MAPIFreeBuffer(v);
            }
        }
        return hr;
    }
    // The list borrows the bytes of id for the length of the call. The reference is not const
    // because SBinary takes a writable pointer.
    HRESULT Delete(std::vector<BYTE>& id)
    {
        SBinary bin{static_cast<ULONG>(id.size()), id.data()};
        ENTRYLIST list{1, &bin};
        return m_folder->DeleteMessages(&list, 0, nullptr, 0);
    }

    mapicom::Ref<IMAPIFolder> m_folder;
    // Set together with m_lastText by Fail, and compared with the code a caller asks GetLastError
    // about.
    HRESULT m_lastError = S_OK;
    std::string m_lastText;
};

// Reads the configuration and all form files before it touches the folder, so a missing file
// leaves an installed form as it was.
STDMETHODIMP FormContainer::InstallForm(ULONG, ULONG flags, LPCTSTR cfg)
{
    if (!cfg || !*cfg) return MAPI_E_INVALID_PARAMETER;
    std::string file = cfg;
    // Tested first, because Profile gives empty strings for a missing file and the error would
    // then wrongly speak of a missing message class.
    if (GetFileAttributesA(cfg) == INVALID_FILE_ATTRIBUTES)
        return Fail(MAPI_E_NOT_FOUND, "The form configuration file " + file + " cannot be opened.");
    std::string cls = Profile(file, "Description", "MessageClass");
    std::string name = Profile(file, "Description", "DisplayName");
    if (cls.empty()) return Fail(MAPI_E_INVALID_PARAMETER, "The form configuration file names no message class.");
    // The form's files, as "File1", "File2", ... of the platform section, next to the file when relative.
    std::string dir = file.substr(0, file.find_last_of("\\/") + 1);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    // The first missing number ends the list: with File1, File2 and File4 the last is not read. No
    // files at all is accepted and gives a form without attachments.
    for (int i = 1;; ++i) {
        std::string path = Profile(file, "Platform.NTx86", ("File" + std::to_string(i)).c_str());
        if (path.empty()) break;
        // A drive letter or a leading backslash marks a path to use as it stands; "form.ico"
        // becomes "C:\forms\form.ico".
        if (path.size() < 2 || (path[1] != ':' && path[0] != '\\')) path = dir + path;
        std::ifstream in(path, std::ios::binary);
        if (!in) return Fail(MAPI_E_NOT_FOUND, "The form file " + path + " cannot be opened.");
        // Only the bare file name is kept for the attachment, with the whole content in memory
        // until the message is written.
        files.emplace_back(path.substr(path.find_last_of("\\/") + 1),
                           std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::vector<BYTE> old;
    HRESULT hr = Find(cls, old, nullptr);
    if (SUCCEEDED(hr)) {
        if (!(flags & MAPIFORM_INSTALL_OVERWRITEONCONFLICT))
            return Fail(MAPI_E_COLLISION, "A form for " + cls + " is installed already.");
        // The old message goes before the new one is made: with two for one class, Find would
        // answer with whichever row comes first.
        if (FAILED(hr = Delete(old))) return hr;
    } else if (hr != MAPI_E_NOT_FOUND) {
        // The folder could not be searched, so whether the form exists is unknown and nothing is
        // installed.
        return hr;
    }
    mapicom::Ref<IMessage> m;
    if (FAILED(hr = m_folder->CreateMessage(nullptr, MAPI_ASSOCIATED, m.Out()))) return hr;
    // Kept in named variables because an SPropValue holds a bare pointer to its text, which has to
    // last until SetProps.
    std::string comment = Profile(file, "Description", "Comment");
    std::string version = Profile(file, "Description", "Version");
    std::vector<SPropValue> v = {mapimem::StringValue(PR_MESSAGE_CLASS_A, kFormClass),
                                 mapimem::StringValue(PR_SUBJECT_A, cls.c_str()),
                                 mapimem::StringValue(PR_DISPLAY_NAME_A, name.c_str()),
                                 mapimem::StringValue(PR_COMMENT_A, comment.c_str())};
    if (!version.empty()) v.push_back(mapimem::StringValue(PR_FORM_VERSION_A, version.c_str()));
    // An abbreviation the system does not know gives 0, and the form is installed without a
    // locale.
    if (LCID lcid = LocaleOfAbbreviation(Profile(file, "Description", "Locale")))
        v.push_back(mapimem::LongValue(kLocaleTag, static_cast<LONG>(lcid)));
    if (FAILED(hr = m->SetProps(static_cast<ULONG>(v.size()), v.data(), nullptr))) return hr;
    for (auto& [fileName, data] : files) {
        mapicom::Ref<IAttach> a;
        ULONG num = 0;
        if (FAILED(hr = m->CreateAttach(nullptr, 0, &num, a.Out()))) return hr;
        SPropValue av[4] = {mapimem::LongValue(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                            mapimem::StringValue(PR_ATTACH_FILENAME_A, fileName.c_str()),
                            mapimem::StringValue(PR_ATTACH_LONG_FILENAME_A, fileName.c_str()),
                            mapimem::BinaryValue(PR_ATTACH_DATA_BIN, data.data(), static_cast<ULONG>(data.size()))};
        // Each attachment is saved into the message first; the message's own SaveChanges then
        // makes them lasting. The short circuit leaves hr with the call that failed.
        if (FAILED(hr = a->SetProps(4, av, nullptr)) || FAILED(hr = a->SaveChanges(0))) return hr;
    }
    // Until this call the new message is not in the folder, so the early returns above leave no
    // half-written form there.
    return m->SaveChanges(0);
}

class FormMgr : public mapicom::ComObject<IMAPIFormMgr> {
public:
    explicit FormMgr(mapicom::Ref<IMAPISession> s) : m_session(std::move(s)) {}

    // Keeps no errors of its own: it succeeds with a null result for every code. The texts are had
    // from the container.
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR* err) override
    {
        if (err) *err = nullptr;
        return S_OK;
    }
    STDMETHODIMP LoadForm(ULONG, ULONG, LPCSTR, ULONG, ULONG, LPMAPIFOLDER, LPMAPIMESSAGESITE, LPMESSAGE,
                          LPMAPIVIEWCONTEXT, REFIID, LPVOID*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    // Opens the library anew for each call and asks it; the folder argument is not used, so forms
    // kept in a given folder are not searched.
    STDMETHODIMP ResolveMessageClass(LPCSTR cls, ULONG flags, LPMAPIFOLDER, LPMAPIFORMINFO* out) override
    {
        mapicom::Ref<IMAPIFormContainer> c;
        HRESULT hr = OpenFormContainer(kEnterprise, nullptr, c.Out());
        if (FAILED(hr)) return hr;
        return c->ResolveMessageClass(cls, flags, out);
    }
    STDMETHODIMP ResolveMultipleMessageClasses(LPSMESSAGECLASSARRAY, ULONG, LPMAPIFOLDER, LPSMAPIFORMINFOARRAY*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CalcFormPropSet(LPSMAPIFORMINFOARRAY, ULONG, LPMAPIFORMPROPARRAY*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateForm(ULONG, ULONG, LPMAPIFORMINFO, REFIID, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SelectForm(ULONG, ULONG, LPCTSTR, LPMAPIFOLDER, LPMAPIFORMINFO*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SelectMultipleForms(ULONG, ULONG, LPCTSTR, LPMAPIFOLDER, LPSMAPIFORMINFOARRAY,
                                     LPSMAPIFORMINFOARRAY*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SelectFormContainer(ULONG, ULONG, LPMAPIFORMCONTAINER*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenFormContainer(HFRMREG reg, LPUNKNOWN, LPMAPIFORMCONTAINER* out) override;
    STDMETHODIMP PrepareForm(ULONG, ULONG, LPMAPIFORMINFO) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP IsInConflict(ULONG, ULONG, LPCSTR, LPMAPIFOLDER) override { return MAPI_E_NO_SUPPORT; }

protected:
    bool Supports(REFIID riid) const override { return IsEqualIID(riid, IID_IMAPIFormMgr); }

private:
    mapicom::Ref<IMAPISession> m_session;
};

STDMETHODIMP FormMgr::OpenFormContainer(HFRMREG reg, LPUNKNOWN, LPMAPIFORMCONTAINER* out)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    if (reg != kEnterprise) return MAPI_E_NO_SUPPORT; // the other libraries: no caller
    // The public store through the session's stores table.
    mapicom::Ref<IMAPITable> stores;
    // The public store is found by its provider id, not by name or by position in the table.
    HRESULT hr = m_session->GetMsgStoresTable(0, stores.Out());
    if (FAILED(hr)) return hr;
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_MDB_PROVIDER}};
    LPSRowSet rows = nullptr;
    if (FAILED(hr = HrQueryAllRows(stores.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows)))
        return hr;
    mapicom::Ref<IMsgStore> pub;
    // Stands if no row is the public store. If one is but cannot be opened, its error replaces
    // this, and the loop goes on to the remaining rows.
    hr = MAPI_E_NOT_FOUND;
    for (ULONG i = 0; i < rows->cRows && !pub; ++i) {
        const SPropValue* v = rows->aRow[i].lpProps;
        // The full tag is compared so that an error value in the column does not pass, and the
        // length before the bytes, since memcmp reads all 16.
        if (v[1].ulPropTag == PR_MDB_PROVIDER && v[1].Value.bin.cb == 16 &&
            std::memcmp(v[1].Value.bin.lpb, pbExchangeProviderPublicGuid, 16) == 0)
            hr = m_session->OpenMsgStore(0, v[0].Value.bin.cb, reinterpret_cast<LPENTRYID>(v[0].Value.bin.lpb), nullptr,
                                         MAPI_BEST_ACCESS, pub.Out());
    }
    FreeProws(rows);
    if (FAILED(hr)) return hr;
    // The registry's entry id is a property of the public store, so that store has to be open
    // first.
    LPSPropValue reg0 = nullptr;
    if (FAILED(hr = HrGetOneProp(pub.Get(), PR_EFORMS_REGISTRY_ENTRYID, &reg0))) return hr;
    mapicom::Ref<IMAPIFolder> registry;
    ULONG type = 0;
    hr = pub->OpenEntry(reg0->Value.bin.cb, reinterpret_cast<LPENTRYID>(reg0->Value.bin.lpb), nullptr, MAPI_BEST_ACCESS,
                        &type, reinterpret_cast<LPUNKNOWN*>(registry.Out()));
    // Freed before hr is tested, so both outcomes release it.
    MAPIFreeBuffer(reg0);
    if (FAILED(hr)) return hr;
    // The organisation's library is the first folder of the registry.
    mapicom::Ref<IMAPITable> h;
    // Without CONVENIENT_DEPTH only direct children are listed, so row 0 is a library and not
    // something deeper.
    if (FAILED(hr = registry->GetHierarchyTable(0, h.Out()))) return hr;
    SizedSPropTagArray(1, idCol) = {1, {PR_ENTRYID}};
    if (FAILED(hr = HrQueryAllRows(h.Get(), reinterpret_cast<LPSPropTagArray>(&idCol), nullptr, nullptr, 0, &rows)))
        return hr;
    mapicom::Ref<IMAPIFolder> library;
    // An empty registry is answered as not found. MAPI_MODIFY is asked for because the container
    // creates and deletes messages in this folder.
    hr = rows->cRows ? pub->OpenEntry(rows->aRow[0].lpProps[0].Value.bin.cb,
                                      reinterpret_cast<LPENTRYID>(rows->aRow[0].lpProps[0].Value.bin.lpb), nullptr,
                                      MAPI_MODIFY, &type, reinterpret_cast<LPUNKNOWN*>(library.Out()))
                     : MAPI_E_NOT_FOUND;
    FreeProws(rows);
    if (FAILED(hr)) return hr;
    *out = new FormContainer(std::move(library));
    return S_OK;
}

} // namespace

// Looks nothing up yet: a session without a public store or forms library still gets a manager,
// and the error shows when a container is opened or a class resolved.
STDAPI MAPIOpenFormMgr(LPMAPISESSION pSession, LPMAPIFORMMGR* ppmgr)
{
    if (!pSession || !ppmgr) return MAPI_E_INVALID_PARAMETER;
    *ppmgr = new FormMgr(mapicom::Ref<IMAPISession>::Share(pSession));
    return S_OK;
}
