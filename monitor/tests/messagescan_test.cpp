// The attachment road of the worker when the store refuses to save what the
// scan DLL changed: the worker's binding over the recording scan DLLs
// (bin/scanfake) and a message and attachment of this test's own whose
// saves, property writes and deletions fail on request. A change that did
// not reach the store is neither counted as modified nor reported as made;
// the message's scan fails, so it is scanned again.
#include "BodyScanInterface.h"
#include "ConfigObject.h"
#include "FakeScanDll.h"
#include "MessageScan.h"

#include "../../platform/exchange/ExchangeNames.h"

#include <mapiutil.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr HRESULT kReplaced = static_cast<HRESULT>(0x80040202);

std::string BinFolder()
{
    char sz[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string s(sz);
    return s.substr(0, s.rfind('\\') + 1);
}

// IMAPIProp's calls a scan does not make answer MAPI_E_NO_SUPPORT; SaveChanges,
// SetProps and DeleteProps answer what the test sets and are counted.
// The counted references and error calls every fake answers alike.
template <class I> class FakeUnknown : public I {
public:
    ULONG m_cRef = 1;

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPMAPIERROR*) override { return MAPI_E_NO_SUPPORT; }
};

template <class I> class FakeProp : public FakeUnknown<I> {
public:
    HRESULT hrSave = S_OK, hrSetProps = S_OK, hrDeleteProps = S_OK;
    int nSaves = 0, nSetProps = 0, nDeleteProps = 0;
    STDMETHODIMP SaveChanges(ULONG) override
    {
        ++nSaves;
        return hrSave;
    }
    STDMETHODIMP GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override
    {
        ++nSetProps;
        return hrSetProps;
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override
    {
        ++nDeleteProps;
        return hrDeleteProps;
    }
    STDMETHODIMP CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                        LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP CopyProps(LPSPropTagArray, ULONG, LPMAPIPROGRESS, LPCIID, LPVOID, ULONG,
                           LPSPropProblemArray*) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
};

// An attachment by value whose data is a memory stream, or one holding an
// embedded message.
class FakeAttach : public FakeProp<IAttach> {
public:
    IStream* pData = nullptr;
    IMessage* pEmbedded = nullptr;
    STDMETHODIMP OpenProperty(ULONG ulTag, LPCIID, ULONG, ULONG, LPUNKNOWN* ppUnk) override
    {
        IUnknown* p = ulTag == PR_ATTACH_DATA_BIN ? static_cast<IUnknown*>(pData)
                      : ulTag == PR_ATTACH_DATA_OBJ ? static_cast<IUnknown*>(pEmbedded)
                                                    : nullptr;
        if (!p) return MAPI_E_NOT_FOUND;
        p->AddRef();
        *ppUnk = p;
        return S_OK;
    }
};

// A table of one row, handed out as HrQueryAllRows reads it.
class FakeTable : public FakeUnknown<IMAPITable> {
public:
    const SPropValue* pRow = nullptr;
    ULONG cValues = 0;
    STDMETHODIMP Advise(ULONG, LPMAPIADVISESINK, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetStatus(ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetColumns(LPSPropTagArray, ULONG) override { return S_OK; }
    STDMETHODIMP QueryColumns(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetRowCount(ULONG, ULONG* pc) override
    {
        *pc = 1;
        return S_OK;
    }
    STDMETHODIMP SeekRow(BOOKMARK, LONG, LONG*) override { return S_OK; }
    STDMETHODIMP SeekRowApprox(ULONG, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryPosition(ULONG*, ULONG*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP FindRow(LPSRestriction, BOOKMARK, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP Restrict(LPSRestriction, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CreateBookmark(BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP FreeBookmark(BOOKMARK) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SortTable(LPSSortOrderSet, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QuerySortOrder(LPSSortOrderSet*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP QueryRows(LONG, ULONG, LPSRowSet* ppRows) override
    {
        LPSRowSet rows = nullptr;
        LPSPropValue props = nullptr;
        MAPIAllocateBuffer(CbNewSRowSet(1), reinterpret_cast<void**>(&rows));
        MAPIAllocateBuffer(cValues * sizeof(SPropValue), reinterpret_cast<void**>(&props));
        std::memcpy(props, pRow, cValues * sizeof(SPropValue));  // strings stay the test's
        rows->cRows = 1;
        rows->aRow[0] = {0, cValues, props};
        *ppRows = rows;
        return S_OK;
    }
    STDMETHODIMP Abort() override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ExpandRow(ULONG, LPBYTE, ULONG, ULONG, LPSRowSet*, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP CollapseRow(ULONG, LPBYTE, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP WaitForCompletion(ULONG, ULONG, ULONG*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetCollapseState(ULONG, ULONG, LPBYTE, ULONG*, LPBYTE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetCollapseState(ULONG, ULONG, LPBYTE, BOOKMARK*) override { return MAPI_E_NO_SUPPORT; }
};

// A message with the one attachment; its RTF body a memory stream; with a
// table, a message that has attachments (as an embedded one is read).
class FakeMessage : public FakeProp<IMessage> {
public:
    FakeAttach* pAttach = nullptr;
    IStream* pRtf = nullptr;
    FakeTable* pTable = nullptr;
    STDMETHODIMP OpenProperty(ULONG ulTag, LPCIID, ULONG, ULONG, LPUNKNOWN* ppUnk) override
    {
        if (ulTag != PR_RTF_COMPRESSED || !pRtf) return MAPI_E_NOT_FOUND;
        pRtf->AddRef();
        *ppUnk = pRtf;
        return S_OK;
    }
    STDMETHODIMP GetProps(LPSPropTagArray pTags, ULONG, ULONG* pc, LPSPropValue* pp) override
    {
        if (!pTable || !pTags) return MAPI_E_NO_SUPPORT;
        LPSPropValue v = nullptr;
        MAPIAllocateBuffer(pTags->cValues * sizeof(SPropValue), reinterpret_cast<void**>(&v));
        for (ULONG i = 0; i < pTags->cValues; ++i) {
            v[i] = {};
            v[i].ulPropTag = pTags->aulPropTag[i] == PR_HASATTACH ? PR_HASATTACH
                                                                  : PROP_TAG(PT_ERROR, PROP_ID(pTags->aulPropTag[i]));
            v[i].Value.b = TRUE;
        }
        *pc = pTags->cValues;
        *pp = v;
        return S_OK;
    }
    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE* pp) override
    {
        if (!pTable) return MAPI_E_NO_SUPPORT;
        pTable->AddRef();
        *pp = pTable;
        return S_OK;
    }
    STDMETHODIMP OpenAttach(ULONG, LPCIID, ULONG, LPATTACH* pp) override
    {
        pAttach->AddRef();
        *pp = pAttach;
        return S_OK;
    }
    STDMETHODIMP CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP DeleteAttach(ULONG, ULONG, LPMAPIPROGRESS, ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP ModifyRecipients(ULONG, LPADRLIST) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP SetReadFlag(ULONG) override { return MAPI_E_NO_SUPPORT; }
};

void SetPestscan(const std::string& library)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, exchange::kPestscanLibrary, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                   static_cast<DWORD>(library.size() + 1));
    RegCloseKey(k);
}

// The attachment row the road reads, by its column order.
struct AttachRow {
    SPropValue props[kAttColumns] = {};
    AttachRow(LPCSTR pszName, LONG lMethod)
    {
        props[kAttLongName].ulPropTag = PR_ATTACH_LONG_FILENAME_A;
        props[kAttLongName].Value.lpszA = const_cast<LPSTR>(pszName);
        props[kAttInstanceKey].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_INSTANCE_KEY));
        props[kAttNum].ulPropTag = PR_ATTACH_NUM;
        props[kAttMethod].ulPropTag = PR_ATTACH_METHOD;
        props[kAttMethod].Value.l = lMethod;
        props[kAttFileName].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_FILENAME_A));
        props[kAttDisplayName].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME_A));
    }
};

class AttachmentRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SetPestscan(BinFolder() + "scanfake\\CVXVS.DLL");
        ASSERT_EQ(CBodyScanInterface::Init(), S_OK);
        HMODULE h = GetModuleHandleA((BinFolder() + "scanfake\\CVXVS.DLL").c_str());
        ASSERT_NE(h, nullptr);
        auto of = reinterpret_cast<PFN_FakeScanRecordOf>(GetProcAddress(h, "FakeScanRecordOf"));
        ASSERT_NE(of, nullptr);
        s_pStoreScan = of();
    }
    static void TearDownTestSuite() { CBodyScanInterface::Term(); }

    void SetUp() override
    {
        ASSERT_NE(s_pStoreScan, nullptr);
        g_pScanConfig = &m_config;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &m_attach.pData), S_OK);
        ULONG n = 0;
        ASSERT_EQ(m_attach.pData->Write("infected", 8, &n), S_OK);
        m_message.pAttach = &m_attach;
    }
    void TearDown() override
    {
        g_pScanConfig = nullptr;
        m_attach.pData->Release();
        s_pStoreScan->szReplaceName[0] = 0;
    }
    // The DLL replaces the item under the name with four bytes.
    void ReplaceAs(const wchar_t* pwszName)
    {
        lstrcpynW(s_pStoreScan->szReplaceName, pwszName, 80);
        s_pStoreScan->cbReplacement = 4;
    }
    std::string Data()
    {
        STATSTG st{};
        m_attach.pData->Stat(&st, STATFLAG_NONAME);
        std::string s(static_cast<size_t>(st.cbSize.LowPart), '\0');
        LARGE_INTEGER zero{};
        m_attach.pData->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG n = 0;
        m_attach.pData->Read(s.data(), st.cbSize.LowPart, &n);
        return s;
    }

    static FakeScanRecord* s_pStoreScan;
    CConfigObject m_config;
    FakeAttach m_attach;
    FakeMessage m_message;
};
FakeScanRecord* AttachmentRoad::s_pStoreScan = nullptr;

TEST_F(AttachmentRoad, AChangeIsReportedOnlyWhenTheAttachmentAndTheMessageAreSaved)
{
    struct Case {
        const char* what;
        const wchar_t* pwszName;
        const char* pszStem;
        HRESULT hrAttachSave, hrMessageSave;
    } cases[] = {
        {"cleaned, both saved", L"clean_OB9_1#a.txt", "OB9_1", S_OK, S_OK},
        {"cleaned, attachment not saved", L"clean_OB9_2#a.txt", "OB9_2", MAPI_E_NO_ACCESS, S_OK},
        {"cleaned, message not saved", L"clean_OB9_3#a.txt", "OB9_3", S_OK, MAPI_E_DISK_ERROR},
        {"replaced, attachment not saved", L"alert_OB9_4#.txt", "OB9_4", MAPI_E_NO_ACCESS, S_OK},
    };
    CreateDirectoryA(WorkFolder(), nullptr);
    AttachRow row("a.txt", ATTACH_BY_VALUE);
    SRowSet rows{1, {{0, kAttColumns, row.props}}};
    for (const Case& c : cases) {
        ReplaceAs(c.pwszName);
        m_attach.hrSave = c.hrAttachSave;
        m_message.hrSave = c.hrMessageSave;
        const bool bSaved = SUCCEEDED(c.hrAttachSave) && SUCCEEDED(c.hrMessageSave);

        CBodyScanInterface item;
        HRESULT hrSave = S_OK;
        EXPECT_EQ(ScanAttachment(nullptr, &m_message, &item, "a.txt", "", "", ATTACH_BY_VALUE, &m_attach, &hrSave),
                  bSaved ? kReplaced : (FAILED(c.hrAttachSave) ? c.hrAttachSave : c.hrMessageSave))
            << c.what;
        EXPECT_EQ(hrSave, bSaved ? S_OK : (FAILED(c.hrAttachSave) ? c.hrAttachSave : c.hrMessageSave)) << c.what;
        EXPECT_EQ(Data(), "RRRR") << c.what;  // the DLL did change the data

        // The header the DLL left is handed over only with a saved change;
        // without one it is held back for the message's next scan, where no
        // sweep can file it.
        const CString strHdx = WorkFolder() + c.pszStem + ".hdx", strHdr = WorkFolder() + c.pszStem + ".hdr";
        const CString strHeld = PendingFolder(0) + c.pszStem + ".hdp";
        HANDLE h = CreateFileA(strHdx, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
        int nModified = 0;
        HRESULT hr = ScanAttachments(nullptr, &m_message, &item, &rows, "", "", "", "", &nModified);
        EXPECT_EQ(nModified, bSaved ? 1 : 0) << c.what;
        EXPECT_EQ(SUCCEEDED(hr), bSaved) << c.what << " " << std::hex << hr;
        EXPECT_EQ(GetFileAttributesA(strHdr) != INVALID_FILE_ATTRIBUTES, bSaved) << c.what;
        EXPECT_EQ(GetFileAttributesA(strHdx), INVALID_FILE_ATTRIBUTES) << c.what;
        EXPECT_EQ(GetFileAttributesA(strHeld) != INVALID_FILE_ATTRIBUTES, !bSaved) << c.what;
        SettleHeldCases(0, "", false);
        EXPECT_EQ(GetFileAttributesA(strHeld) != INVALID_FILE_ATTRIBUTES, !bSaved) << c.what;
        DeleteFileA(strHeld);
        DeleteFileA(PendingFolder(0) + c.pszStem + ".eid");
        DeleteFileA(strHdr);
    }
}

// A worker killed, or a save that failed, while it held a case: the next
// start hands over one whose message was saved (no second item comes) and
// leaves one whose save was not known to the message's next scan. That scan
// discards it when it makes a case of its own (the store had the message as
// it came) and hands it over when it finds nothing to change (the store had
// taken the change).
TEST_F(AttachmentRoad, HeldCasesAreSettledByTheNextStartAndTheMessagesNextScan)
{
    auto touch = [](const CString& path, const std::string& text = "") {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
        CloseHandle(h);
    };
    const auto exists = [](const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; };
    CreateDirectoryA(WorkFolder(), nullptr);
    CreateDirectoryA(PendingFolder(7), nullptr);
    touch(PendingFolder(7) + "OB9_8.hds");
    EXPECT_EQ(RecoverHeldCases(6), 0);  // another worker's cases are not its own
    EXPECT_EQ(RecoverHeldCases(7), 1);
    EXPECT_TRUE(exists(WorkFolder() + "OB9_8.hdr"));
    DeleteFileA(WorkFolder() + "OB9_8.hdr");

    const struct {
        bool bMadeCase;
        bool bHandedOver;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bMadeCase);
        touch(PendingFolder(7) + "OB9_7.hdp");
        touch(PendingFolder(7) + "OB9_7.eid", "0A0B");
        touch(WorkFolder() + "OB9_7.qtn");
        EXPECT_EQ(RecoverHeldCases(7), 1);
        EXPECT_TRUE(exists(PendingFolder(7) + "OB9_7.hdp"));  // waits for the message
        SettleHeldCases(7, "0C", true);  // another message's scan settles nothing of it
        EXPECT_TRUE(exists(PendingFolder(7) + "OB9_7.hdp"));
        if (c.bMadeCase) {
            touch(WorkFolder() + "OB9_9.hdx");
            ASSERT_TRUE(HoldCase("OB9_9", 7, "0A0B"));
            MarkHeldCasesSaved(7);
            HandOverSavedCases(7, "", "", "", "");
            EXPECT_TRUE(exists(WorkFolder() + "OB9_9.hdr"));
        }
        SettleHeldCases(7, "0A0B", true);
        EXPECT_FALSE(exists(PendingFolder(7) + "OB9_7.hdp"));
        EXPECT_FALSE(exists(PendingFolder(7) + "OB9_7.eid"));
        EXPECT_EQ(exists(WorkFolder() + "OB9_7.hdr"), c.bHandedOver);
        EXPECT_EQ(exists(WorkFolder() + "OB9_7.qtn"), c.bHandedOver);
        for (const char* name : {"OB9_7.hdr", "OB9_7.qtn", "OB9_9.hdr"}) DeleteFileA(WorkFolder() + name);
    }
    EXPECT_EQ(RecoverHeldCases(7), 0);
}

// A worker killed inside the scan DLL's call: the case the call named (noted
// before the DLL wrote it) is discarded at the next start, as its message
// was not changed; a case the call's worker had already held stays held, and
// a case no note of this worker names (another worker's, being written) is
// left alone.
// A case handed over after a kill names its message as the worker's own
// hand-over does: killed after the save (handed over at the next start) or
// before it answered (handed over when the next scan finds the change made).
TEST_F(AttachmentRoad, ACaseHandedOverAfterAKillCarriesItsMessagesNames)
{
    const auto read = [](const CString& path) {
        std::string text;
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        char buf[512];
        for (DWORD got = 0; h != INVALID_HANDLE_VALUE && ReadFile(h, buf, sizeof buf, &got, nullptr) && got;)
            text.append(buf, got);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return text;
    };
    CreateDirectoryA(WorkFolder(), nullptr);
    for (bool bSaved : {true, false}) {
        SCOPED_TRACE(bSaved);
        CloseHandle(CreateFileA(WorkFolder() + "OB9_30.hdx", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        SetHeldCaseNames("Alice\tSMTP\talice@example.org", "Bob\tSMTP\tbob@example.org", "Quarterly figures",
                         "10 00 00 18 12 2026");
        ASSERT_TRUE(HoldCase("OB9_30", 7, "0A0B"));
        if (bSaved) {
            MarkHeldCasesSaved(7);
            SettleHeldCases(7, "", false);  // the worker's memory of it goes with the kill
            EXPECT_EQ(RecoverHeldCases(7), 1);
        } else {
            SettleHeldCases(7, "", false);
            SettleHeldCases(7, "0A0B", true);  // the next scan found nothing to change
        }
        const std::string header = read(WorkFolder() + "OB9_30.hdr");
        EXPECT_NE(header.find("SUBJECT=Quarterly figures\n"), std::string::npos) << header;
        EXPECT_NE(header.find("SENDER="), std::string::npos) << header;
        for (const char* ext : {".hdp", ".hds", ".eid", ".nam"})
            EXPECT_EQ(GetFileAttributesA(PendingFolder(7) + "OB9_30" + ext), INVALID_FILE_ATTRIBUTES) << ext;
        DeleteFileA(WorkFolder() + "OB9_30.hdr");
    }
    // Side files whose header went just before a kill go at the next start.
    for (const char* name : {"OB9_31.eid", "OB9_31.nam"})
        CloseHandle(CreateFileA(PendingFolder(7) + name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    EXPECT_EQ(RecoverHeldCases(7), 0);
    for (const char* name : {"OB9_31.eid", "OB9_31.nam"})
        EXPECT_EQ(GetFileAttributesA(PendingFolder(7) + name), INVALID_FILE_ATTRIBUTES) << name;
}

TEST_F(AttachmentRoad, TheCaseOfACallThatNeverReturnedIsDiscardedAndNoOtherCase)
{
    const auto exists = [](const CString& path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; };
    const auto touch = [](const CString& path) { CloseHandle(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)); };
    CreateDirectoryA(WorkFolder(), nullptr);
    MarkCallCase(7, "alert_OB9_20#.txt");  // the DLL named the case...
    MarkCallCase(7, "report.doc");         // (not a case's name: no note)
    touch(WorkFolder() + "OB9_20.qtn");    // ...wrote it, and the worker died
    touch(WorkFolder() + "OB9_20.hdx");
    MarkCallCase(7, "clean_OB9_21#a.txt"); // died after holding its case
    touch(WorkFolder() + "OB9_21.qtn");
    touch(PendingFolder(7) + "OB9_21.hdp");
    touch(WorkFolder() + "OB9_22.qtn");    // another worker's call, under way
    touch(WorkFolder() + "OB9_22.hdx");

    EXPECT_EQ(RecoverHeldCases(6), 0);
    EXPECT_TRUE(exists(WorkFolder() + "OB9_20.hdx"));  // not worker 6's
    EXPECT_EQ(RecoverHeldCases(7), 1);
    EXPECT_FALSE(exists(WorkFolder() + "OB9_20.hdx"));
    EXPECT_FALSE(exists(WorkFolder() + "OB9_20.qtn"));
    EXPECT_TRUE(exists(WorkFolder() + "OB9_21.qtn"));
    EXPECT_TRUE(exists(PendingFolder(7) + "OB9_21.hdp"));
    EXPECT_TRUE(exists(WorkFolder() + "OB9_22.qtn"));
    EXPECT_TRUE(exists(WorkFolder() + "OB9_22.hdx"));
    for (const char* name : {"OB9_20.cal", "OB9_21.cal", "report.doc.cal"})
        EXPECT_FALSE(exists(PendingFolder(7) + name)) << name;

    // A call that returned leaves no note behind.
    ReplaceAs(L"alert_OB9_23#.txt");
    touch(WorkFolder() + "OB9_23.hdx");
    CBodyScanInterface item;
    HRESULT hrSave = S_OK;
    EXPECT_EQ(ScanAttachment(nullptr, &m_message, &item, "a.txt", "", "", ATTACH_BY_VALUE, &m_attach, &hrSave), kReplaced);
    EXPECT_FALSE(exists(PendingFolder(0) + "OB9_23.cal"));
    for (const CString& path : {WorkFolder() + "OB9_21.qtn", PendingFolder(7) + "OB9_21.hdp", WorkFolder() + "OB9_22.qtn",
                                WorkFolder() + "OB9_22.hdx", PendingFolder(0) + "OB9_23.hds",
                                PendingFolder(0) + "OB9_23.hdp", PendingFolder(0) + "OB9_23.eid"})
        DeleteFileA(path);
}

TEST_F(AttachmentRoad, AnUnchangedAttachmentIsNotSaved)
{
    CBodyScanInterface item;
    HRESULT hrSave = E_FAIL;
    EXPECT_EQ(ScanAttachment(nullptr, &m_message, &item, "a.txt", "", "", ATTACH_BY_VALUE, &m_attach, &hrSave), S_OK);
    EXPECT_EQ(hrSave, S_OK);
    EXPECT_EQ(m_attach.nSaves, 0);
    EXPECT_EQ(m_message.nSaves, 0);
    EXPECT_EQ(Data(), "infected");
}

// A cleaned body whose other body forms cannot be removed is not saved: the
// caller then deletes the message instead of counting it cleaned.
TEST_F(AttachmentRoad, ACleanedBodyIsSavedOnlyWhenTheOtherBodiesAreGone)
{
    for (HRESULT hrDelete : {S_OK, MAPI_E_NO_ACCESS}) {
        FakeMessage message;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &message.pRtf), S_OK);
        message.hrDeleteProps = hrDelete;
        CBodyScanInterface item;
        ASSERT_EQ(item.SetData("{\\rtf1 cleaned}", 15), S_OK);
        EXPECT_EQ(OverwriteMessageBody(&message, &item), hrDelete) << std::hex << hrDelete;
        EXPECT_EQ(message.nDeleteProps, 1);
        EXPECT_EQ(message.nSaves, SUCCEEDED(hrDelete) ? 1 : 0) << std::hex << hrDelete;
        message.pRtf->Release();
    }
}

// A work name given back to its attachment counts as a change only once
// every property and save of it reached the store, in the message and in an
// embedded message alike.
TEST_F(AttachmentRoad, ANameIsReportedGivenBackOnlyWhenItsSavesSucceed)
{
    struct Case {
        const char* what;
        HRESULT hrSetProps, hrAttachSave, hrEmbeddedSave;
    } cases[] = {
        {"all saved", S_OK, S_OK, S_OK},
        {"name not set", MAPI_E_NO_ACCESS, S_OK, S_OK},
        {"attachment not saved", S_OK, MAPI_E_DISK_ERROR, S_OK},
        {"embedded message not saved", S_OK, S_OK, MAPI_E_DISK_ERROR},
    };
    AttachRow inner("clean_OB9_8#a.txt", ATTACH_BY_VALUE), outer("inner.msg", ATTACH_EMBEDDED_MSG);
    for (const Case& c : cases) {
        const HRESULT hrFirst = FAILED(c.hrSetProps) ? c.hrSetProps
                                : FAILED(c.hrAttachSave) ? c.hrAttachSave
                                                         : c.hrEmbeddedSave;
        // The attachment straight in the message.
        FakeAttach attach;
        attach.hrSetProps = c.hrSetProps;
        attach.hrSave = c.hrAttachSave;
        FakeMessage message;
        message.pAttach = &attach;
        SRowSet direct{1, {{0, kAttColumns, inner.props}}};
        BOOL bChanged = FALSE;
        const HRESULT hrDirect = FAILED(c.hrSetProps) ? c.hrSetProps : c.hrAttachSave;
        EXPECT_EQ(NameResolutionHDX(nullptr, &message, &direct, "", "", "", "", &bChanged), hrDirect) << c.what;
        EXPECT_EQ(bChanged, SUCCEEDED(hrDirect)) << c.what;

        // The same attachment inside an embedded message.
        FakeTable table;
        table.pRow = inner.props;
        table.cValues = kAttColumns;
        FakeMessage embedded;
        embedded.pAttach = &attach;
        embedded.pTable = &table;
        embedded.hrSave = c.hrEmbeddedSave;
        FakeAttach holder;
        holder.pEmbedded = &embedded;
        FakeMessage container;
        container.pAttach = &holder;
        SRowSet rows{1, {{0, kAttColumns, outer.props}}};
        EXPECT_EQ(NameResolutionHDX(nullptr, &container, &rows, "", "", "", "", &bChanged), hrFirst) << c.what;
        // The container keeps what it holds unsaved when the embedded change failed.
        EXPECT_EQ(holder.nSaves, SUCCEEDED(hrFirst) ? 1 : 0) << c.what;
        EXPECT_EQ(container.nSaves, SUCCEEDED(hrFirst) ? 1 : 0) << c.what;
    }
}

} // namespace
