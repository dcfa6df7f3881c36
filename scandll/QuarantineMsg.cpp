// Quarantined data files as MAPI message files: CLocalScanner's
// QuarantineToMSGFile, which copies the source message (CopySourceMessage,
// CopyRecipientTable, CopyAttachmentTable) or builds one from the case
// (WriteBuiltMessage, AttachWorkFile), and FileBodyCaseAsMessage for the
// delayed sweep's body cases. MAPI is
// bound by name (mapi32.dll, the message-on-storage routines); the file is
// built under a temporary name and renamed into place only when complete.
// One call's objects stay on the calling thread.
#define USES_IID_IMessage
#define USES_IID_IAttachment
#include <initguid.h>

#include "LocalScanner.h"
#include "WorkFiles.h"
#include "BsTrace.h"
#include "CompressedRtf.h"
#include "ProcAddress.h"
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapix.h>
#include <imessage.h>
#include <cstring>
#include <functional>

// Turns a quarantined case into a MAPI message file. Three entry points lead here:
// QuarantineToMSGFile chooses between copying the source message and building one, QuarantineESE
// first puts the data file's bytes back into the item, and FileBodyCaseAsMessage works from the
// data file and header values alone. Whenever a message is written, SaveMessageFile opens storage,
// session and message, hands the message to a fill function, then saves, commits and renames. The
// bound MAPI functions sit in one Mapi object, which has to outlive each message, table and
// session obtained through it. Failures that would lose only descriptive details are traced and
// passed over.
typedef LPMALLOC(STDAPICALLTYPE* PFN_MAPIGetDefaultMalloc)();
typedef void(STDAPICALLTYPE* PFN_FreeProws)(LPSRowSet);

namespace {

// {00020D0B-0000-0000-C000-000000000046}: a MAPI message file.
const CLSID kMsgFileClass = {0x00020D0B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Holds the library handle together with the functions found in it, so the pointers are valid only
// as long as the object lives. Pass it by reference: a copy would have its own destructor and free
// the library a second time.
struct Mapi {
    HMODULE hModule = nullptr;
    PFN_MAPIGetDefaultMalloc pfnMalloc = nullptr;
    decltype(&OpenIMsgSession) pfnOpenSession = nullptr;
    decltype(&CloseIMsgSession) pfnCloseSession = nullptr;
    decltype(&OpenIMsgOnIStg) pfnOpenMsg = nullptr;
    LPALLOCATEBUFFER pfnAlloc = nullptr;
    LPALLOCATEMORE pfnMore = nullptr;
    LPFREEBUFFER pfnFree = nullptr;
    PFN_FreeProws pfnFreeProws = nullptr;

    // Succeeds only when all eight functions are found, so callers need not test single pointers
    // afterwards. When one is missing the library stays loaded until the destructor frees it.
    bool Load()
    {
        hModule = LoadLibraryA("mapi32.dll");
        if (!hModule)
            return false;
        pfnMalloc = GetProcAddressAs<decltype(pfnMalloc)>(hModule, "MAPIGetDefaultMalloc");
        pfnOpenSession = GetProcAddressAs<decltype(pfnOpenSession)>(hModule, "OpenIMsgSession");
        pfnCloseSession = GetProcAddressAs<decltype(pfnCloseSession)>(hModule, "CloseIMsgSession");
        pfnOpenMsg = GetProcAddressAs<decltype(pfnOpenMsg)>(hModule, "OpenIMsgOnIStg");
        pfnAlloc = GetProcAddressAs<LPALLOCATEBUFFER>(hModule, "MAPIAllocateBuffer");
        pfnMore = GetProcAddressAs<LPALLOCATEMORE>(hModule, "MAPIAllocateMore");
        pfnFree = GetProcAddressAs<LPFREEBUFFER>(hModule, "MAPIFreeBuffer");
        pfnFreeProws = GetProcAddressAs<decltype(pfnFreeProws)>(hModule, "FreeProws");
        return pfnMalloc && pfnOpenSession && pfnCloseSession && pfnOpenMsg && pfnAlloc && pfnMore && pfnFree &&
               pfnFreeProws;
    }
    ~Mapi()
    {
        if (hModule)
            FreeLibrary(hModule);
    }
};

// Clears the pointer after releasing it, so one cleanup path serves objects that were never
// created and a second call does nothing.
template <class T>
void Release(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The parts of "display name\taddress type\taddress"; missing parts stay empty.
void SplitNames(const char* psz, std::string parts[3])
{
    std::string s = psz ? psz : "";
    // Each round cuts one part off the front of s; the third takes all that remains, further tabs
    // included. "Ann\tSMTP\tann" gives "Ann", "SMTP" and "ann"; "Ann" alone finds no tab in the
    // first round, which empties s and leaves the other two parts empty.
    for (int i = 0; i < 3; ++i) {
        size_t tab = i < 2 ? s.find('\t') : std::string::npos;
        parts[i] = s.substr(0, tab);
        s = tab == std::string::npos ? std::string() : s.substr(tab + 1);
    }
}

// The value borrows the characters of s and copies nothing, so the string must outlive each use of
// the result. That is why callers keep their texts in named strings and do not pass temporaries.
SPropValue Text(ULONG tag, const std::string& s)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<char*>(s.c_str());
    return v;
}

SPropValue Long(ULONG tag, LONG l)
{
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = l;
    return v;
}

} // namespace

// Adds the recipients row by row, so that one refused row is traced and the others still go in.
// The result reports only whether the table could be read, not whether each row was accepted.
HRESULT CopyRecipientTable(IMessage* pSource, IMessage* pNew, PFN_FreeProws pfnFreeProws)
{
    if (!pSource || !pNew)
        return E_INVALIDARG;
    IMAPITable* pTable = nullptr;
    HRESULT hr = pSource->GetRecipientTable(0, &pTable);
    if (FAILED(hr)) {
        BsTrace("<CopyRecipientTable> GetRecipientTable failed. hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    SRowSet* pRows = nullptr;
    hr = pTable->QueryRows(100, 0, &pRows);
    if (FAILED(hr)) {
        BsTrace("<CopyRecipientTable> QueryRows failed. hr=0x%x", static_cast<unsigned>(hr));
    } else {
        for (ULONG i = 0; i < pRows->cRows; ++i) {
            // One address list per row, its entry the row's own properties.
            BYTE buf[CbNewADRLIST(1)] = {};
            // An ADRLIST ends in an array of variable length; the buffer is sized for exactly one
            // entry. It lies on the stack and its entry borrows the row's properties, so nothing
            // here is to be freed with MAPIFreeBuffer.
            auto* pList = reinterpret_cast<ADRLIST*>(buf);
            pList->cEntries = 1;
            pList->aEntries[0].cValues = pRows->aRow[i].cValues;
            pList->aEntries[0].rgPropVals = pRows->aRow[i].lpProps;
            HRESULT h = pNew->ModifyRecipients(MODRECIP_ADD, pList);
            if (FAILED(h))
                BsTrace("<CopyRecipientTable> ModifyRecipients failed for row %u. hr=0x%x", static_cast<unsigned>(i),
                        static_cast<unsigned>(h));
        }
        // Frees the row set together with the property arrays of its rows. It must come after the
        // loop, because the address lists point into those arrays.
        pfnFreeProws(pRows);
    }
    pTable->Release();
    return hr;
}

// Copies each attachment on its own: open the source, create the target, copy the properties,
// save. A failure at one of these steps is traced and the loop goes on, so S_OK means that the
// table was read, not that each attachment arrived.
HRESULT CopyAttachmentTable(IMessage* pSource, IMessage* pNew, PFN_FreeProws pfnFreeProws)
{
    if (!pSource || !pNew)
        return E_INVALIDARG;
    IMAPITable* pTable = nullptr;
    HRESULT hr = pSource->GetAttachmentTable(0, &pTable);
    if (FAILED(hr)) {
        BsTrace("<CopyAttachmentTable> GetAttachmentTable failed. hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    SRowSet* pRows = nullptr;
    hr = pTable->QueryRows(100, 0, &pRows);
    if (FAILED(hr)) {
        BsTrace("<CopyAttachmentTable> QueryRows failed. hr=0x%x", static_cast<unsigned>(hr));
        pTable->Release();
        return hr;
    }
    for (ULONG i = 0; i < pRows->cRows; ++i) {
        IAttach *pFrom = nullptr, *pTo = nullptr;
        ULONG ulNum = 0;
        HRESULT h = pSource->OpenAttach(i, nullptr, MAPI_BEST_ACCESS, &pFrom);
        if (FAILED(h)) {
            BsTrace("<CopyAttachmentTable> OpenAttach failed. hr=0x%x", static_cast<unsigned>(h));
            continue;
        }
        h = pNew->CreateAttach(nullptr, 0, &ulNum, &pTo);
        if (FAILED(h)) {
            BsTrace("<CopyAttachmentTable> CreateAttach failed. hr=0x%x", static_cast<unsigned>(h));
        } else if (FAILED(h = pFrom->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IAttachment, pTo, 0, nullptr))) {
            BsTrace("<CopyAttachmentTable> CopyTo failed. hr=0x%x", static_cast<unsigned>(h));
        } else if (FAILED(h = pTo->SaveChanges(KEEP_OPEN_READWRITE))) {
            BsTrace("<CopyAttachmentTable> SaveChanges failed. hr=0x%x", static_cast<unsigned>(h));
        }
        // Both pointers belong to this round. After a failed CreateAttach pTo is null, which
        // Release accepts.
        Release(pTo);
        Release(pFrom);
    }
    pfnFreeProws(pRows);
    pTable->Release();
    return S_OK;
}

namespace {

// Properties that describe the message but do not make it (its sender, its
// class): a failure is traced and the file is still written.
void SetTracedProps(IMessage* pMsg, ULONG cValues, SPropValue* pValues, const char* pszWhat)
{
    HRESULT hr = pMsg->SetProps(cValues, pValues, nullptr);
    if (FAILED(hr))
        BsTrace("<CLocalScanner::QuarantineToMSGFile> SetProps (%s) failed. hr=0x%x", pszWhat,
                static_cast<unsigned>(hr));
}

// The source message's properties, recipients and attachments, but for
// those the store computes again.
HRESULT CopySourceMessage(IMessage* pSource, IMessage* pMsg, const Mapi& mapi)
{
    // The macro yields a structure of its own with the layout of SPropTagArray, hence the cast
    // below. The 9 stands twice, as array size and as stored count, and both must change when a
    // tag is added or removed. Recipients and attachments are left out because the two table
    // functions below copy them.
    SizedSPropTagArray(9, excluded) = {9,
                                       {PR_ACCESS, PR_BODY, PR_RTF_SYNC_BODY_CRC, PR_RTF_SYNC_BODY_COUNT,
                                        PR_RTF_SYNC_BODY_TAG, PR_RTF_SYNC_PREFIX_COUNT, PR_RTF_SYNC_TRAILING_COUNT,
                                        PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS}};
    // Only a failure here ends the copy. Recipients or attachments that cannot be copied are
    // traced, and the file is still written with what there is.
    HRESULT hr = pSource->CopyTo(0, nullptr, reinterpret_cast<SPropTagArray*>(&excluded), 0, nullptr, &IID_IMessage,
                                 pMsg, 0, nullptr);
    if (FAILED(hr)) {
        BsTrace("<CLocalScanner::QuarantineToMSGFile> CopyTo failed. hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    HRESULT h = CopyRecipientTable(pSource, pMsg, mapi.pfnFreeProws);
    if (FAILED(h))
        BsTrace("<CLocalScanner::QuarantineToMSGFile> CopyRecipientTable failed. hr=0x%x", static_cast<unsigned>(h));
    h = CopyAttachmentTable(pSource, pMsg, mapi.pfnFreeProws);
    if (FAILED(h))
        BsTrace("<CLocalScanner::QuarantineToMSGFile> CopyAttachmentTable failed. hr=0x%x", static_cast<unsigned>(h));
    return hr;
}

// One recipient of the case ("display name\taddress type\taddress"), as a To.
HRESULT AddRecipient(IMessage* pMsg, const std::string& names)
{
    std::string parts[3];
    SplitNames(names.c_str(), parts);
    // The address is part 2 and the type part 1, so the order here differs from that of the text.
    // The values point into parts, which therefore has to live until ModifyRecipients returns.
    SPropValue r[4] = {Text(PR_DISPLAY_NAME_A, parts[0]), Long(PR_RECIPIENT_TYPE, MAPI_TO),
                       Text(PR_EMAIL_ADDRESS_A, parts[2]), Text(PR_ADDRTYPE_A, parts[1])};
    BYTE buf[CbNewADRLIST(1)] = {};
    auto* pList = reinterpret_cast<ADRLIST*>(buf);
    pList->cEntries = 1;
    pList->aEntries[0].cValues = 4;
    pList->aEntries[0].rgPropVals = r;
    return pMsg->ModifyRecipients(MODRECIP_ADD, pList);
}

// One work file as an attachment by value, under the name the record gives.
HRESULT AttachWorkFile(IMessage* pMsg, const BodyScanWorkFile& record)
{
    IAttach* pAttach = nullptr;
    IStream* pStream = nullptr;
    ULONG ulNum = 0;
    HRESULT hr = pMsg->CreateAttach(nullptr, 0, &ulNum, &pAttach);
    if (FAILED(hr))
        return hr;
    std::string name = record.pszName ? record.pszName : "";
    // A rendering position of -1 says that the attachment has no place within the body text.
    SPropValue a[3] = {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Long(PR_RENDERING_POSITION, -1),
                       Text(PR_ATTACH_LONG_FILENAME_A, name)};
    HRESULT h = pAttach->SetProps(3, a, nullptr);
    if (FAILED(h))
        BsTrace("<CLocalScanner::QuarantineToMSGFile> SetProps (attachment %s) failed. hr=0x%x", name.c_str(),
                static_cast<unsigned>(h));
    hr = pAttach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                               reinterpret_cast<IUnknown**>(&pStream));
    // The handle was opened elsewhere and may stand at any position, so reading starts from the
    // beginning explicitly; otherwise the attachment could lack its first part.
    if (SUCCEEDED(hr) && SetFilePointer(record.hFile, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        BYTE buf[2048];
        DWORD got = 0;
        while (ReadFile(record.hFile, buf, sizeof buf, &got, nullptr) && got > 0) {
            ULONG put = 0;
            h = pStream->Write(buf, got, &put);
            if (FAILED(h) || put != got)
                BsTrace("<CLocalScanner::QuarantineToMSGFile> Write (attachment %s) failed. hr=0x%x put=%u of %u",
                        name.c_str(), static_cast<unsigned>(h), static_cast<unsigned>(put),
                        static_cast<unsigned>(got));
        }
        // The order is commit the stream, release it, then save the attachment, so that the data
        // is in the attachment when it is saved.
        hr = pStream->Commit(STGC_DEFAULT);
    }
    Release(pStream);
    if (SUCCEEDED(hr))
        hr = pAttach->SaveChanges(KEEP_OPEN_READWRITE);
    Release(pAttach);
    return hr;
}

// Subject and body (compressed as the store keeps it), recipients, sender,
// class and submit time of a message built from a case.
HRESULT WriteCaseMessage(IMessage* pMsg, const std::vector<BYTE>& body, const char* pszSubject, const char* pszSender,
                         const std::vector<std::string>& recipients)
{
    std::vector<uint8_t> rtf = rtf::Compress(body);
    std::string subject = pszSubject ? pszSubject : "";
    // The array is filled from the front and n counts the entries used. With a subject the body is
    // v[1] and n ends as 2; without one the body is v[0] and n ends as 1, so no empty entry
    // reaches SetProps.
    SPropValue v[2] = {};
    ULONG n = 0;
    if (pszSubject)
        v[n++] = Text(PR_SUBJECT_A, subject);
    v[n].ulPropTag = PR_RTF_COMPRESSED;
    v[n].Value.bin.cb = static_cast<ULONG>(rtf.size());
    v[n].Value.bin.lpb = rtf.data();
    ++n;
    HRESULT hr = pMsg->SetProps(n, v, nullptr);
    for (size_t i = 0; SUCCEEDED(hr) && i < recipients.size(); ++i)
        hr = AddRecipient(pMsg, recipients[i]);
    if (FAILED(hr))
        return hr;
    if (pszSender) {
        std::string parts[3];
        SplitNames(pszSender, parts);
        SPropValue s[3] = {Text(PR_SENDER_NAME_A, parts[0]), Text(PR_SENDER_ADDRTYPE_A, parts[1]),
                           Text(PR_SENDER_EMAIL_ADDRESS_A, parts[2])};
        // Set one at a time, so a refused sender property does not keep the other two out.
        for (SPropValue& one : s)
            SetTracedProps(pMsg, 1, &one, "sender");
    }
    std::string cls = "IPM";
    SPropValue c[2] = {Text(PR_MESSAGE_CLASS_A, cls), {}};
    c[1].ulPropTag = PR_CLIENT_SUBMIT_TIME;
    // The submit time is the moment of building, in UTC, not the time at which the original
    // message was sent.
    GetSystemTimeAsFileTime(&c[1].Value.ft);
    SetTracedProps(pMsg, 2, c, "class");
    return hr;
}

// A message file built under "%s.tmp" by fill, which takes the data file's
// name only when complete.
HRESULT SaveMessageFile(const std::string& path, const Mapi& mapi, const std::function<HRESULT(IMessage*)>& fill)
{
    std::string tmp = path + ".tmp";
    // The length of -1 below makes the conversion include the terminator, so the buffer needs one
    // unit more than the name has bytes: a name of 10 bytes gets 11 units.
    std::wstring wtmp(tmp.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, tmp.c_str(), -1, wtmp.data(), static_cast<int>(wtmp.size()));
    IMalloc* pMalloc = mapi.pfnMalloc();
    IStorage* pStg = nullptr;
    LPMSGSESS pSession = nullptr;
    IMessage* pMsg = nullptr;
    bool bSaved = false;
    // Transacted mode keeps changes out of the file until Commit. STGM_CREATE replaces a temporary
    // file left by an earlier run.
    HRESULT hr = StgCreateDocfile(wtmp.c_str(), STGM_TRANSACTED | STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  &pStg);
    if (SUCCEEDED(hr))
        hr = mapi.pfnOpenSession(pMalloc, 0, &pSession);
    if (SUCCEEDED(hr))
        hr = mapi.pfnOpenMsg(pSession, mapi.pfnAlloc, mapi.pfnMore, mapi.pfnFree, pMalloc, nullptr, pStg, nullptr, 0, 0,
                             &pMsg);
    if (SUCCEEDED(hr)) {
        HRESULT h = WriteClassStg(pStg, kMsgFileClass);
        if (FAILED(h))
            BsTrace("<CLocalScanner::QuarantineToMSGFile> WriteClassStg failed. hr=0x%x", static_cast<unsigned>(h));
        hr = fill(pMsg);
    }
    if (SUCCEEDED(hr)) {
        // SaveChanges writes the message into the storage and Commit writes the storage to disk,
        // so this order is needed.
        HRESULT h = pMsg->SaveChanges(KEEP_OPEN_READWRITE);
        if (FAILED(h))
            BsTrace("<CLocalScanner::QuarantineToMSGFile> SaveChanges failed. hr=0x%x", static_cast<unsigned>(h));
        hr = pStg->Commit(STGC_DEFAULT);
        if (FAILED(hr))
            BsTrace("<CLocalScanner::QuarantineToMSGFile> Commit failed. hr=0x%x", static_cast<unsigned>(hr));
        bSaved = SUCCEEDED(hr);
    }
    // Release order matters: the message goes before its session, and the storage before the
    // rename, since it holds the temporary file open exclusively and the move would fail.
    Release(pMsg);
    if (pSession)
        mapi.pfnCloseSession(pSession);
    Release(pStg);
    if (pMalloc)
        pMalloc->Release();
    if (bSaved && !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        hr = HRESULT_FROM_WIN32(GetLastError());
    // Runs after a failed rename too, so no temporary file is left and the old file at path keeps
    // its content.
    if (!bSaved || FAILED(hr))
        DeleteFileA(tmp.c_str());
    return hr;
}

} // namespace

// Takes the item's own content when it has any, otherwise language text 26 made into RTF. "a\r\nb"
// becomes "a\par b" and then "{\rtf1 a\par b}"; a text that already starts with a brace is not
// wrapped again.
std::vector<BYTE> CLocalScanner::MessageFileBody()
{
    if (m_pSupport->pfnSize() != 0)
        return ReadItem();
    std::string text = BsLanguageText(26);
    // The search resumes at the replaced place. The inserted text holds no line break, so the loop
    // ends.
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.replace(at, 2, "\\par ");
    if (text.empty() || text[0] != '{')
        text = "{\\rtf1 " + text + "}";
    std::vector<BYTE> body(text.begin(), text.end());
    body.push_back(0);
    return body;
}

// Subject and body (compressed as the store keeps it), recipients, sender,
// class and submit time, then each work file of the case as an attachment.
HRESULT CLocalScanner::WriteBuiltMessage(IMessage* pMsg, const BodyScanWorkFile* pRecords, DWORD dwCount)
{
    HRESULT hr = WriteCaseMessage(pMsg, MessageFileBody(), m_pszSubject, m_pszSender, m_recipients);
    for (DWORD i = 0; SUCCEEDED(hr) && pRecords && i < dwCount; ++i) {
        HANDLE hFile = pRecords[i].hFile;
        // Records without an open file are passed over, while the first attachment that fails ends
        // the loop and the whole message.
        if (hFile && hFile != INVALID_HANDLE_VALUE)
            hr = AttachWorkFile(pMsg, pRecords[i]);
    }
    return hr;
}

// With a source message the records are ignored, because its attachments are copied from the
// message itself. Without one, bQuarantineCopy chooses the plain copy through QuarantineCopy, and
// otherwise the message is built from the item and the records.
HRESULT CLocalScanner::QuarantineToMSGFile(const std::string& path, BOOL bQuarantineCopy,
                                           const BodyScanWorkFile* pRecords, DWORD dwCount)
{
    // Returns success without writing a file, so S_OK does not prove that path exists.
    if (m_dwEventId == 1704 && !(m_pScanner->SubjectFlags() & VSSUBJ_QUARANTINE))
        return S_OK;
    if (bQuarantineCopy && !m_pSource)
        return QuarantineCopy(path) ? S_OK : E_FAIL;

    Mapi mapi;
    if (!mapi.Load()) {
        BsTrace("<CLocalScanner::QuarantineToMSGFile> MAPI not available");
        return E_FAIL;
    }
    // The lambda captures by reference. That holds because SaveMessageFile calls it before
    // returning, while mapi and the arguments are still alive.
    return SaveMessageFile(path, mapi, [&](IMessage* pMsg) {
        return m_pSource ? CopySourceMessage(m_pSource, pMsg, mapi) : WriteBuiltMessage(pMsg, pRecords, dwCount);
    });
}

// Here qtn is input and output. Its bytes go into the item first, because a message built without
// a source takes its body from there; then the message file replaces qtn under the same name.
HRESULT CLocalScanner::QuarantineESE(const std::string& qtn, const BodyScanWorkFile* pRecords, DWORD dwCount)
{
    BsTrace("<QuarantineESE> start\n");
    HANDLE h = CreateFileA(qtn.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        BsTrace("<QuarantineESE> could not create file\n");
        return E_FAIL;
    }
    Replace("");
    BYTE buf[2048];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
        m_pSupport->pfnWrite(buf, got);
    // Must be closed before the message is filed: the handle shares the file for reading only,
    // which would block the rename over it.
    CloseHandle(h);
    HRESULT hr = QuarantineToMSGFile(qtn, FALSE, pRecords, dwCount);
    BsTrace("<QuarantineESE> end hr=%08x\n", static_cast<unsigned>(hr));
    return hr;
}

// The data file is read whole into memory first, since the message replaces it under the same
// name. A file that is already a storage counts as done, so calling this again for the same case
// does no harm.
HRESULT FileBodyCaseAsMessage(const std::string& qtn, const cvxwork::HeaderValues& v)
{
    std::vector<BYTE> body;
    HANDLE h = CreateFileA(qtn.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    BYTE buf[4096];
    DWORD got = 0;
    BOOL bRead = TRUE;
    // The end of the file shows as a successful read of 0 bytes, an error as a failed read.
    // Keeping bRead apart from got prevents a half-read body from replacing the full data file.
    while ((bRead = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0)
        body.insert(body.end(), buf, buf + got);
    // Fetched before CloseHandle, which may change the thread's last error.
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!bRead)
        return HRESULT_FROM_WIN32(err);
    // Filed already (a sweep that ended after its rename of the data).
    std::wstring wqtn(qtn.size() + 1, L'\0');
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, qtn.c_str(), -1, wqtn.data(), static_cast<int>(wqtn.size()));
    if (StgIsStorageFile(wqtn.c_str()) == S_OK)
        return S_OK;
    std::vector<std::string> recipients;
    // Recipients are separated by two tabs, the parts within one by a single tab. In
    // "A\tX\ta\t\tB\tX\tb" the first pair is at 5, so the first entry is "A\tX\ta" and the search
    // goes on at 7. Empty entries are dropped.
    for (size_t pos = 0; pos < v.recipients.size();) {
        size_t end = v.recipients.find("\t\t", pos);
        std::string one = v.recipients.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!one.empty())
            recipients.push_back(one);
        pos = end == std::string::npos ? v.recipients.size() : end + 2;
    }
    Mapi mapi;
    if (!mapi.Load()) {
        BsTrace("<FileBodyCaseAsMessage> MAPI not available");
        return E_FAIL;
    }
    HRESULT hr = SaveMessageFile(qtn, mapi, [&](IMessage* pMsg) {
        // An empty subject or sender is passed as null, so that its property is left out of the
        // message rather than set to an empty text.
        return WriteCaseMessage(pMsg, body, v.subject.empty() ? nullptr : v.subject.c_str(),
                                v.sender.empty() ? nullptr : v.sender.c_str(), recipients);
    });
    BsTrace("<FileBodyCaseAsMessage> %s hr=%08x", qtn.c_str(), static_cast<unsigned>(hr));
    return hr;
}
