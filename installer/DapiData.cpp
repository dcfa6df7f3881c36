// CDAPIData (DapiData.h): the per-user blob "TRSKUSER".
//   1. the tag tables, the blob's order and its reading (BuildSection,
//      ApplySection: a property is taken only by its whole tag, a list only
//      with companions of its own count)
//   2. the settings' accessors (bounded text copies)
//   3. the directory, the Administrator's host and MAPI
// A save keeps every other value of the attribute in its place; when none
// holds the blob yet, the new one is appended, never dropped.
#include "DapiData.h"

#include "AdminHost.h"
#include "ConfigRecords.h"
#include "DapiList.h"
#include "DebugOut.h"
#include "Edk.h"
#include "MapiInit.h"

#include <cvxmfc/ExceptionReport.h>

#include <cstring>
#include <span>
#include <vector>

using cvxblob::Prop;
using cvxblob::Section;

namespace {

// Keeps one user's settings in member arrays and lists, and moves them to and from a packed
// section that is one value among others in a multi-valued attribute. hrLoadData and hrSaveData
// use the administrator host's callbacks when m_pHost is set and a directory session otherwise;
// hrMAPILoad and hrMAPISave work on an address-book entry instead. Loads end in ApplySection and
// saves begin with BuildSection, so those two must agree on tags and order. Loading from the
// directory opens the session, but saving there does not: it fails unless one is already open.
constexpr char kModule[] = "DapiData";
// A tag's position in these tables is its index in the member arrays (m_strTexts, m_ulFlags,
// m_ulNumbers), so entries must not be moved without changing BuildSection and the defaults as
// well.
constexpr ULONG kTextTags[6] = {0x0001001E, 0x0002001E, 0x0003001E, 0x0004001E, 0x0007001E, 0x0008001E};
constexpr ULONG kFlagTags[13] = {0x0200000B, 0x0201000B, 0x0202000B, 0x0203000B, 0x0204000B, 0x0205000B, 0x0206000B,
                                 0x0207000B, 0x0208000B, 0x0209000B, 0x0210000B, 0x0211000B, 0x0212000B};
// Runs parallel to kFlagTags: the flags at index 6 (0x0206000B) and index 11 (0x0211000B) start at
// 0, the others at 1.
constexpr ULONG kFlagDefaults[13] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1};
// Not in numeric order: 0x04080003 has index 8 and 0x04070003 index 9. BuildSection relies on this
// when it writes the last two numbers.
constexpr ULONG kNumberTags[10] = {0x04000003, 0x04010003, 0x04020003, 0x04030003, 0x04040003,
                                   0x04050003, 0x04060003, 0x05000003, 0x04080003, 0x04070003};
// A list's three parallel properties: entry ids, names, sub-folder flags.
struct ListTags {
    // nType is handed to each CScanObject as its type; ApplySection also uses it to choose the
    // list, 3 for the public one.
    ULONG bins, names, subs;
    LONG nType;
};
constexpr ListTags kPublicTags = {0x06001102, 0x0005101E, 0x05011003, 3};
constexpr ListTags kPrivateTags = {0x06011102, 0x0006101E, 0x05021003, 6};
constexpr ULONG kExtTag = 0x0009101E;
constexpr ULONG kUserProp = 0x80A81102;  // the address-book entry's packed values
constexpr DWORD kStartFlags = 0x00800000;
constexpr DWORD kWriteFlags = 0x30000000;

// Compares the whole tag, type bits included, and gives -1 when the table does not hold it.
template <size_t N>
int IndexOf(const ULONG (&tags)[N], ULONG ulTag)
{
    for (size_t i = 0; i < N; ++i)
        if (tags[i] == ulTag) return int(i);
    return -1;
}

std::string Str(const CString& s) { return std::string(s.GetString(), size_t(s.GetLength())); }

void AddList(Section& s, const CObList& list, const ListTags& t)
{
    // An empty list writes no property at all, so a reader cannot tell it from a list that was
    // never stored.
    if (list.IsEmpty()) return;
    Prop bins, names, subs;
    bins.tag = t.bins;
    names.tag = t.names;
    subs.tag = t.subs;
    // One pass fills all three, so entry k of each belongs to the same object. They are then added
    // side by side as ids, names, flags, the order ApplySection insists on.
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const auto* p = static_cast<const CScanObject*>(list.GetNext(pos));
        bins.bins.emplace_back(p->m_pEntryID, p->m_pEntryID + p->m_cbEntryID);
        names.texts.push_back(Str(p->m_strName));
        subs.longs.push_back(p->m_bSubFolders);
    }
    s.props.push_back(std::move(bins));
    s.props.push_back(std::move(names));
    s.props.push_back(std::move(subs));
}

// The blob of one attribute value, when it is one named "TRSKUSER".
bool UnpackUserBlob(std::span<const uint8_t> bytes, Section& out)
{
    // Attribute values can belong to others, so a value that is empty, cannot be unpacked or has
    // another name just gives false. The section may have been filled even then.
    return !bytes.empty() && cvxblob::Unpack(bytes, out) == cvxblob::kOk && out.NameIs(kUserBlobName);
}

// Pack's result code is passed on as an HRESULT; callers test it with FAILED before they use the
// blob.
HRESULT Packed(const CDAPIData& data, std::vector<uint8_t>& blob)
{
    Section s;
    data.BuildSection(s);
    return HRESULT(cvxblob::Pack(s, blob));
}

// MFC exceptions caught by pointer are released with Delete, so the caller must not touch e
// afterwards.
void Report(CException* e, int nLine)
{
    CDebugOut::Trace(CvxExceptionReport(e, kModule, nLine));
    e->Delete();
}

}  // namespace

// ---- 1. tables, order, reading ----------------------------------------------

CDAPIData::CDAPIData()
    : m_hSession(nullptr), m_pHost(nullptr), m_hWnd(nullptr), m_dwConnectFlags(0), m_dwCreateFlag(0), m_bMapi(FALSE)
{
    SetDefaults();
}

CDAPIData::CDAPIData(const DAPIConnectInfo& info) : CDAPIData()
{
    m_strContainer = info.strContainer;
    m_strObject = info.strObject;
    m_strServer = info.strServer;
    m_dwConnectFlags = info.dwFlags;
}

// The host table is only borrowed; the destructor does not free it, so it must outlive this
// object.
CDAPIData::CDAPIData(ADMIN_HOSTTABLE* pHost, HWND hWnd) : CDAPIData()
{
    m_pHost = pHost;
    m_hWnd = hWnd;
}

// The two scan lists own their objects, which CObList itself would not delete.
CDAPIData::~CDAPIData()
{
    EmptyList(m_PublicList);
    EmptyList(m_PrivateList);
    hrStopDAPI();
}

void CDAPIData::SetConnection(const DAPIConnectInfo& info)
{
    m_strContainer = info.strContainer;
    m_strObject = info.strObject;
    m_strBasePoint = info.strBasePoint;
    m_strServer = info.strServer;
    m_dwConnectFlags = info.dwFlags;
}

// Resets texts, flags and numbers only; the three lists keep what they hold.
void CDAPIData::SetDefaults()
{
    for (CString& s : m_strTexts) s.Empty();
    std::memcpy(m_ulFlags, kFlagDefaults, sizeof m_ulFlags);
    for (ULONG& n : m_ulNumbers) n = 0;
}

void CDAPIData::EmptyList(CObList& list)
{
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// Writes 29 fixed properties: 6 texts, 11 flags and 8 numbers in front, 2 numbers and 2 flags at
// the end. In between come three for each filled scan list and one for a filled extension list, so
// 36 at most.
void CDAPIData::BuildSection(Section& s) const
{
    s = Section();
    s.hasName = true;
    s.name = cvxblob::Widen(kUserBlobName);
    for (int i = 0; i < 6; ++i) s.props.push_back(Prop::Text(kTextTags[i], Str(m_strTexts[i])));
    // The loop stops at flag 10, and flags 11 and 12 close the section. Only the low 16 bits are
    // stored, so 0x10001 is written as 1.
    for (int i = 0; i <= 10; ++i) s.props.push_back(Prop::Bool(kFlagTags[i], uint16_t(m_ulFlags[i])));
    for (int i = 0; i <= 7; ++i) s.props.push_back(Prop::Long(kNumberTags[i], m_ulNumbers[i]));
    AddList(s, m_PublicList, kPublicTags);
    AddList(s, m_PrivateList, kPrivateTags);
    if (!m_ExtList.IsEmpty()) {
        Prop ext;
        ext.tag = kExtTag;
        for (POSITION pos = m_ExtList.GetHeadPosition(); pos;) ext.texts.push_back(Str(m_ExtList.GetNext(pos)));
        s.props.push_back(std::move(ext));
    }
    // Number 9 goes before number 8 here, so the tags rise from 0x04070003 to 0x04080003 although
    // their indexes fall.
    s.props.push_back(Prop::Long(0x04070003, m_ulNumbers[9]));
    s.props.push_back(Prop::Long(0x04080003, m_ulNumbers[8]));
    s.props.push_back(Prop::Bool(0x0211000B, uint16_t(m_ulFlags[11])));
    s.props.push_back(Prop::Bool(0x0212000B, uint16_t(m_ulFlags[12])));
}

// Changes only what the section contains: unknown tags are passed over, and a setting that is
// missing keeps its value. If a tag occurs twice, the later one wins.
void CDAPIData::ApplySection(const Section& s)
{
    const size_t n = s.props.size();
    for (size_t i = 0; i < n; ++i) {
        const Prop& p = s.props[i];
        if (CString* pText = TextMember(p.tag)) {
            *pText = p.str.c_str();
        } else if (ULONG* pNumber = NumberMember(p.tag)) {
            *pNumber = p.ul;
        } else if (p.tag == kExtTag) {
            m_ExtList.RemoveAll();
            for (const auto& t : p.texts) m_ExtList.AddTail(CString(t.c_str()));
        } else if (p.tag == kPublicTags.bins || p.tag == kPrivateTags.bins) {
            const ListTags& t = p.tag == kPublicTags.bins ? kPublicTags : kPrivateTags;
            // The names and flags must follow, one of each per entry id.
            if (i + 2 >= n || s.props[i + 1].tag != t.names || s.props[i + 2].tag != t.subs ||
                s.props[i + 1].texts.size() != p.bins.size() || s.props[i + 2].longs.size() != p.bins.size()) {
                CDebugOut::Trace("<CDAPIData::ApplySection> a list without its names and flags is skipped");
                // The list in memory stays untouched. The loop goes on with the next property, and
                // stray names or flags match no branch.
                continue;
            }
            CObList& list = t.nType == 3 ? m_PublicList : m_PrivateList;
            // The old entries are deleted only now that the new ones have passed the checks.
            EmptyList(list);
            for (size_t k = 0; k < p.bins.size(); ++k)
                list.AddTail(new CScanObject(s.props[i + 1].texts[k].c_str(), p.bins[k].data(), ULONG(p.bins[k].size()),
                                             t.nType, s.props[i + 2].longs[k]));
            // Together with the loop's own step this passes the whole group. In a full section the
            // public ids are at index 25, so the next property looked at is 28, the private ids.
            i += 2;
        }
    }
}

// ---- 2. the settings ----------------------------------------------------------

CString* CDAPIData::TextMember(ULONG ulTag)
{
    const int i = IndexOf(kTextTags, ulTag);
    return i < 0 ? nullptr : &m_strTexts[i];
}

// Flags and numbers share one path because both are kept as ULONG; the two tables have no tag in
// common.
ULONG* CDAPIData::NumberMember(ULONG ulTag)
{
    int i = IndexOf(kFlagTags, ulTag);
    if (i >= 0) return &m_ulFlags[i];
    i = IndexOf(kNumberTags, ulTag);
    return i < 0 ? nullptr : &m_ulNumbers[i];
}

// The tag decides which output is used; without that output, or for an unknown tag, the result is
// E_FAIL. cch counts the terminating null, so a text of 5 characters needs 6. A smaller buffer
// gets nothing, not a shortened text.
HRESULT CDAPIData::GetProperty(ULONG ulTag, ULONG* pNumber, char* pszText, ULONG cch)
{
    try {
        if (const CString* pText = TextMember(ulTag)) {
            if (!pszText || ULONG(pText->GetLength()) + 1 > cch) return E_FAIL;
            std::memcpy(pszText, pText->GetString(), size_t(pText->GetLength()) + 1);
            return S_OK;
        }
        if (const ULONG* p = NumberMember(ulTag)) {
            if (!pNumber) return E_FAIL;
            *pNumber = *p;
            return S_OK;
        }
    } catch (CException* e) {
        Report(e, __LINE__);
    }
    return E_FAIL;
}

// The overloads pass null for the kind of value they do not carry, so a text given for a number
// tag, or the reverse, is refused and the setting stays as it was.
HRESULT CDAPIData::SetProperty(ULONG ulTag, const ULONG* pNumber, const char* pszText)
{
    try {
        if (CString* pText = TextMember(ulTag)) {
            if (!pszText) return E_FAIL;
            *pText = pszText;
            return S_OK;
        }
        if (ULONG* p = NumberMember(ulTag)) {
            if (!pNumber) return E_FAIL;
            *p = *pNumber;
            return S_OK;
        }
    } catch (CException* e) {
        Report(e, __LINE__);
    }
    return E_FAIL;
}

HRESULT CDAPIData::hrGetProperty(ULONG ulTag, char* pszValue, ULONG cch) { return GetProperty(ulTag, nullptr, pszValue, cch); }
HRESULT CDAPIData::hrGetProperty(ULONG ulTag, ULONG* pValue) { return GetProperty(ulTag, pValue, nullptr, 0); }
HRESULT CDAPIData::hrGetProperty(ULONG ulTag, long* pValue) { return GetProperty(ulTag, reinterpret_cast<ULONG*>(pValue), nullptr, 0); }
HRESULT CDAPIData::hrGetProperty(ULONG ulTag, int* pValue) { return GetProperty(ulTag, reinterpret_cast<ULONG*>(pValue), nullptr, 0); }

HRESULT CDAPIData::hrGetProperty(ULONG ulTag, short* pValue)
{
    ULONG v = 0;
    const HRESULT hr = GetProperty(ulTag, &v, nullptr, 0);
    // Keeps the low 16 bits: 0x00012345 is returned as 0x2345. With a null pValue nothing is
    // written, but the lookup's result still comes back.
    if (SUCCEEDED(hr) && pValue) *pValue = short(v & 0xFFFF);
    return hr;
}

// Only cb takes part, as the place for the number; lpb is left alone.
HRESULT CDAPIData::hrGetProperty(ULONG ulTag, SBinary* pValue)
{
    return GetProperty(ulTag, pValue ? &pValue->cb : nullptr, nullptr, 0);
}

HRESULT CDAPIData::hrSetProperty(ULONG ulTag, const char* pszValue) { return SetProperty(ulTag, nullptr, pszValue); }
HRESULT CDAPIData::hrSetProperty(ULONG ulTag, ULONG ulValue) { return SetProperty(ulTag, &ulValue, nullptr); }

HRESULT CDAPIData::hrSetProperty(ULONG ulTag, long lValue)
{
    const ULONG v = ULONG(lValue);
    return SetProperty(ulTag, &v, nullptr);
}

HRESULT CDAPIData::hrSetProperty(ULONG ulTag, short sValue)
{
    // Widened with its sign, so -1 is stored as 0xFFFFFFFF and the short getter gives -1 again.
    const ULONG v = ULONG(LONG(sValue));
    return SetProperty(ulTag, &v, nullptr);
}

HRESULT CDAPIData::hrSetProperty(ULONG ulTag, const SBinary& value) { return SetProperty(ulTag, &value.cb, nullptr); }

HRESULT CDAPIData::hrSetProperty(ULONG ulTag, int nValue)
{
    const ULONG v = ULONG(nValue);
    return SetProperty(ulTag, &v, nullptr);
}

// ---- 3. directory, host, MAPI ----------------------------------------------

HRESULT CDAPIData::hrStartDAPI()
{
    try {
        // An open session is kept, so loading again does not start a second one, and connection
        // details changed meanwhile have no effect until hrStopDAPI.
        if (m_hSession) return S_OK;
        DAPI_PARMSA parms = {};
        parms.dwDAPISignature = DAPI_SIGNATURE;
        parms.dwFlags = kStartFlags;
        // DAPI_PARMSA takes writable pointers; GetBuffer(0) supplies them without a copy, so the
        // strings must stay unchanged during the call.
        parms.pszDSAName = m_strServer.GetBuffer(0);
        parms.pszBasePoint = m_strBasePoint.GetBuffer(0);
        parms.pszContainer = m_strContainer.GetBuffer(0);
        const HRESULT hr = CvxMapiInitialize(CVX_MAPI_NT_SERVICE | CVX_MAPI_MULTITHREAD_NOTIFICATIONS);
        if (FAILED(hr)) return hr;
        m_bMapi = TRUE;
        // DAPI calls return null on success and an event record on failure, which the caller has
        // to free.
        if (PDAPI_EVENTA e = DAPIStartA(&m_hSession, &parms)) {
            DAPIFreeMemory(e);
            if (m_hSession) DAPIEnd(&m_hSession);
            m_hSession = nullptr;
            return E_FAIL;
        }
        return S_OK;
    } catch (CException* e) {
        Report(e, __LINE__);
    }
    return E_FAIL;
}

HRESULT CDAPIData::hrStopDAPI()
{
    // Both members are cleared once released, so a second call does nothing and the destructor can
    // follow an explicit stop.
    if (m_hSession) {
        DAPIEnd(&m_hSession);
        m_hSession = nullptr;
    }
    // This object's use of MAPI ends with its session.
    if (m_bMapi) CvxMapiUninitialize();
    m_bMapi = FALSE;
    return S_OK;
}

HRESULT CDAPIData::hrLoadFromDirectory(Section& found, BOOL& bFound)
{
    if (FAILED(hrStartDAPI())) return E_FAIL;
    DapiList names;
    // Results are looked up by position in this order, so Extension-Data, the fourth name, is read
    // as rgEntryValues[3].
    names.Text("Object-Class");
    names.Text("Obj-Container");
    names.Text("Directory Name");
    names.Text("Extension-Data");
    PDAPI_ENTRY pValues = nullptr, pAttrs = nullptr;
    if (PDAPI_EVENTA e = DAPIReadA(m_hSession, 0, m_strObject.GetBuffer(0), names.Entry(), &pValues, &pAttrs)) {
        DAPIFreeMemory(e);
        if (pValues) DAPIFreeMemory(pValues);
        if (pAttrs) DAPIFreeMemory(pAttrs);
        return E_FAIL;
    }
    // Walks the attribute's chain of values up to the first user blob. An object without one still
    // gives S_OK with bFound FALSE, and hrLoadData then sets the defaults.
    if (pValues && pValues->unAttributes >= 4 && pValues->rgEntryValues)
        for (const ATT_VALUE* v = &pValues->rgEntryValues[3]; v && !bFound; v = v->pNextValue)
            if (v->DapiType == DAPI_BINARY && v->Value.lpBinary)
                bFound = UnpackUserBlob({v->Value.lpBinary, v->size}, found);
    if (pValues) DAPIFreeMemory(pValues);
    if (pAttrs) DAPIFreeMemory(pAttrs);
    return S_OK;
}

HRESULT CDAPIData::hrLoadFromHost(Section& found, BOOL& bFound)
{
    if (!m_pHost || !m_pHost->pfnBlobSize || !m_pHost->pfnReadBlob) return E_FAIL;
    // The host wants a wide name; this widens it character by character, which is enough for plain
    // ASCII.
    const std::wstring name(kUserBlobName, kUserBlobName + std::strlen(kUserBlobName));
    ULONG cb = 0;
    if (m_pHost->pfnBlobSize(m_hWnd, name.c_str(), &cb) != ADMIN_S_OK || cb == 0) return E_FAIL;
    std::vector<uint8_t> blob(cb);
    if (m_pHost->pfnReadBlob(m_hWnd, name.c_str(), blob.data(), cb) != ADMIN_S_OK) return E_FAIL;
    bFound = UnpackUserBlob(blob, found);
    // Unlike the directory path, a blob that is not the user's counts as a failure here.
    return bFound ? S_OK : E_FAIL;
}

HRESULT CDAPIData::hrLoadData()
{
    try {
        Section found;
        BOOL bFound = FALSE;
        const HRESULT hr = m_pHost ? hrLoadFromHost(found, bFound) : hrLoadFromDirectory(found, bFound);
        // Defaults are set after a failed read too, so the texts, flags and numbers are usable
        // whatever hr says.
        if (!bFound || found.props.empty()) SetDefaults();
        else ApplySection(found);
        return hr;
    } catch (CException* e) {
        Report(e, __LINE__);
    }
    return E_FAIL;
}

HRESULT CDAPIData::hrLoadData(const DAPIConnectInfo& info)
{
    SetConnection(info);
    return hrLoadData();
}

// On success the caller owns the buffer, which comes from MAPI's allocator and has to be freed
// with its counterpart. On a failure after the argument check both outputs are null and 0.
HRESULT CDAPIData::hrPackupProps(LPBYTE* ppBlob, ULONG* pcb)
{
    if (!ppBlob || !pcb) return E_INVALIDARG;
    *ppBlob = nullptr;
    *pcb = 0;
    std::vector<uint8_t> blob;
    HRESULT hr = Packed(*this, blob);
    if (FAILED(hr)) return hr;
    LPVOID p = nullptr;
    if (CvxMAPIAllocateBuffer(ULONG(blob.size()), &p) != S_OK) return E_OUTOFMEMORY;
    std::memcpy(p, blob.data(), blob.size());
    *ppBlob = static_cast<LPBYTE>(p);
    *pcb = ULONG(blob.size());
    return S_OK;
}

HRESULT CDAPIData::hrSaveData()
{
    PDAPI_ENTRY pValues = nullptr, pAttrs = nullptr;
    HRESULT hr = E_FAIL;
    try {
        std::vector<uint8_t> blob;
        hr = Packed(*this, blob);
        if (FAILED(hr)) return hr;
        if (m_pHost) {
            if (!m_pHost->pfnWriteBlob) return E_FAIL;
            // Tried first with the create flag this object holds; if the host refuses, the same
            // blob is written once more with ADMIN_WRITE_CREATE.
            if (m_pHost->pfnWriteBlob(m_hWnd, blob.data(), ULONG(blob.size()), m_dwCreateFlag) == ADMIN_S_OK) return S_OK;
            return m_pHost->pfnWriteBlob(m_hWnd, blob.data(), ULONG(blob.size()), ADMIN_WRITE_CREATE) == ADMIN_S_OK
                       ? S_OK
                       : E_FAIL;
        }
        if (!m_hSession) return E_FAIL;
        DapiList names;
        names.Text("Object-Class");
        names.Text("Delivery-Mechanism");
        names.Text("Directory Name");
        names.Text("Extension-Data");
        if (PDAPI_EVENTA e = DAPIReadA(m_hSession, 0, m_strObject.GetBuffer(0), names.Entry(), &pValues, &pAttrs))
            DAPIFreeMemory(e);
        // Stays E_FAIL unless the write below succeeds, so a read that brought no values is
        // reported as a failure.
        hr = E_FAIL;
        if (pValues && pValues->unAttributes >= 4 && pValues->rgEntryValues) {
            // The attribute's values in their places, the blob in its own
            // (or after the others when there was none).
            std::vector<std::vector<uint8_t>> blobs;
            bool bPlaced = false;
            for (const ATT_VALUE* v = &pValues->rgEntryValues[3]; v; v = v->pNextValue) {
                if (v->DapiType != DAPI_BINARY || !v->Value.lpBinary) continue;
                std::span<const uint8_t> bytes(v->Value.lpBinary, v->size);
                Section s;
                // Only the first user blob is exchanged. Values A, user, B become A, new, B; with
                // A, B alone the result is A, B, new.
                if (!bPlaced && UnpackUserBlob(bytes, s)) {
                    blobs.push_back(blob);
                    bPlaced = true;
                } else {
                    blobs.emplace_back(bytes.begin(), bytes.end());
                }
            }
            if (!bPlaced) blobs.push_back(blob);
            DapiList wnames, wvalues;
            // The first two attributes go back as they were read. One without a value is left out
            // of both lists, since names and values are matched by position.
            for (int i = 0; i < 2; ++i) {
                const ATT_VALUE& v = pValues->rgEntryValues[i];
                if (v.DapiType == DAPI_NO_VALUE) continue;
                wnames.Text(i == 0 ? "Object-Class" : "Delivery-Mechanism");
                if (v.DapiType == DAPI_STRING8) wvalues.Text(v.Value.pszA);
                else wvalues.Int(v.DapiType, v.Value.iValue);
            }
            wnames.Text("Directory Name");
            wvalues.Text(m_strObject);
            wnames.Text("Extension-Data");
            wvalues.Blobs(blobs);
            PDAPI_EVENTA e = DAPIWriteA(m_hSession, kWriteFlags, wnames.Entry(), wvalues.Entry(), nullptr, nullptr, nullptr);
            hr = e ? E_FAIL : S_OK;
            if (e) DAPIFreeMemory(e);
        }
    } catch (CException* e) {
        Report(e, __LINE__);
        hr = E_FAIL;
    }
    // Freed outside the try block, so an exception on the way does not leak them. The early
    // returns above all come before the read.
    if (pValues) DAPIFreeMemory(pValues);
    if (pAttrs) DAPIFreeMemory(pAttrs);
    return hr;
}

namespace {

// The address book, an entry and its packed values, given back together.
struct UserValues {
    LPADRBOOK pBook = nullptr;
    LPMAPIPROP pUser = nullptr;
    LPSPropValue pProp = nullptr;
    // Releases in the reverse order of opening. OpenUserValues fills the pointers one by one, so
    // after an early failure the later ones are still null and are skipped.
    ~UserValues()
    {
        if (pProp) CvxMAPIFreeBuffer(pProp);
        if (pUser) pUser->Release();
        if (pBook) pBook->Release();
    }
};

// The address-book entry of an Exchange address with its packed values.
HRESULT OpenUserValues(LPMAPISESSION pSession, LPCSTR pszAddress, BOOL bWrite, LPADRBOOK* ppBook, LPMAPIPROP* ppUser,
                       LPSPropValue* ppProp)
{
    if (!pSession || !pszAddress) return E_INVALIDARG;
    HRESULT hr = pSession->OpenAddressBook(0, nullptr, AB_NO_DIALOG, ppBook);
    if (FAILED(hr)) return hr;
    CString strAddress;
    // MAPI writes an address as type and address with a colon between: "/o=Org/cn=Jo" becomes
    // "EX:/o=Org/cn=Jo".
    strAddress.Format("EX:%s", pszAddress);
    ULONG cbEid = 0;
    LPENTRYID pEid = nullptr;
    hr = HrCreateDirEntryIdEx(*ppBook, strAddress, &cbEid, &pEid);
    if (FAILED(hr)) return hr;
    ULONG ulType = 0;
    // Write access is asked for only when saving. The entry id is freed straight after, whether or
    // not the entry opened.
    hr = (*ppBook)->OpenEntry(cbEid, pEid, nullptr, bWrite ? MAPI_MODIFY : 0, &ulType,
                              reinterpret_cast<LPUNKNOWN*>(ppUser));
    CvxMAPIFreeBuffer(pEid);
    if (FAILED(hr)) return hr;
    return CvxHrGetOneProp(*ppUser, kUserProp, ppProp);
}

}  // namespace

// Unlike hrLoadData it never sets defaults: if no value carries the user's name, the settings stay
// as they are and the result is still S_OK.
HRESULT CDAPIData::hrMAPILoad(LPMAPISESSION pSession, LPCSTR pszAddress)
{
    UserValues u;
    HRESULT hr = E_FAIL;
    try {
        hr = OpenUserValues(pSession, pszAddress, FALSE, &u.pBook, &u.pUser, &u.pProp);
        LPSPropValue pProp = u.pProp;
        if (hr == S_OK && pProp && PROP_TYPE(pProp->ulPropTag) == PT_MV_BINARY) {
            for (ULONG i = 0; i < pProp->Value.MVbin.cValues; ++i) {
                const SBinary& b = pProp->Value.MVbin.lpbin[i];
                Section s;
                // Stricter than the directory path: one empty or unreadable value ahead of the
                // user's blob ends the load with E_FAIL, before any setting has changed.
                if (!b.lpb || b.cb == 0 || cvxblob::Unpack({b.lpb, b.cb}, s) != cvxblob::kOk) {
                    hr = E_FAIL;
                    break;
                }
                if (s.NameIs(kUserBlobName)) {
                    // Both lists and the extension list are filled afresh.
                    EmptyList(m_PublicList);
                    // The blob leaves out empty lists and ApplySection does not touch what is
                    // missing, so without this the previous user's entries would remain.
                    EmptyList(m_PrivateList);
                    m_ExtList.RemoveAll();
                    ApplySection(s);
                    break;
                }
            }
        }
    } catch (CException* e) {
        Report(e, __LINE__);
        hr = E_FAIL;
    }
    return hr;
}

HRESULT CDAPIData::hrMAPISave(LPMAPISESSION pSession, LPCSTR pszAddress)
{
    UserValues u;
    HRESULT hr = E_FAIL;
    try {
        hr = OpenUserValues(pSession, pszAddress, TRUE, &u.pBook, &u.pUser, &u.pProp);
        LPSPropValue pProp = u.pProp;
        LPMAPIPROP pUser = u.pUser;
        if (hr == S_OK && pProp && PROP_TYPE(pProp->ulPropTag) == PT_MV_BINARY) {
            std::vector<uint8_t> blob;
            hr = Packed(*this, blob);
            // Copies only sizes and pointers; the bytes stay in u.pProp's buffer and in blob, so
            // both must live until SetProps has returned.
            std::vector<SBinary> values(pProp->Value.MVbin.lpbin, pProp->Value.MVbin.lpbin + pProp->Value.MVbin.cValues);
            bool bPlaced = false;
            for (SBinary& b : values) {
                Section s;
                if (FAILED(hr)) break;
                // An unreadable value met before the user's blob stops the save before SetProps,
                // so the entry is left unchanged.
                if (!b.lpb || b.cb == 0 || cvxblob::Unpack({b.lpb, b.cb}, s) != cvxblob::kOk) {
                    hr = E_FAIL;
                    break;
                }
                if (s.NameIs(kUserBlobName)) {
                    b = SBinary{ULONG(blob.size()), blob.data()};
                    bPlaced = true;
                    break;
                }
            }
            if (SUCCEEDED(hr)) {
                if (!bPlaced) values.push_back(SBinary{ULONG(blob.size()), blob.data()});
                SPropValue v = {};
                v.ulPropTag = kUserProp;
                v.Value.MVbin.cValues = ULONG(values.size());
                v.Value.MVbin.lpbin = values.data();
                // SetProps replaces the whole property, which is why the other values are passed
                // along with the new one. On an address-book entry the change takes effect only
                // with SaveChanges.
                hr = pUser->SetProps(1, &v, nullptr);
                if (SUCCEEDED(hr)) hr = pUser->SaveChanges(KEEP_OPEN_READWRITE);
            }
        }
    } catch (CException* e) {
        Report(e, __LINE__);
        hr = E_FAIL;
    }
    return hr;
}
