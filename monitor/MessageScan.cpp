// The message road (see MessageScan.h). Divided into: helpers; ScanMessage
// and ScanEmbeddedMessage; the attachment road; the body road.
#include "MessageScan.h"

#include "AdviseSink.h"
#include "BodyScanInterface.h"
#include "ConfigObject.h"
#include "ListenMarks.h"
#include "MonitorText.h"
#include "MonitorTrace.h"
#include "PropTags.h"

#include <mapiutil.h>

#include <cstring>

namespace {

// Both values have the failure bit set although they report a change made by the scan DLL. Code
// that gets them must compare with them before it tests FAILED, or a successful change would be
// taken for an error.
constexpr HRESULT kReplaced = static_cast<HRESULT>(0x80040202);
constexpr HRESULT kCleaned = static_cast<HRESULT>(0x80040204);

// MAPI puts an error tag in place of a property it cannot deliver, and the value then holds no
// string pointer. Comparing the tag first makes such a property an empty string. The pointer
// returned belongs to the row or property array and is valid only until that is freed.
LPCSTR Text(const SPropValue& v, ULONG tag)
{
    return v.ulPropTag == tag && v.Value.lpszA ? v.Value.lpszA : "";
}

// "display<TAB>type<TAB>address"; a missing part stays empty.
CString JoinAddress(LPCSTR pszName, LPCSTR pszType, LPCSTR pszAddress)
{
    return CString(pszName) + "\t" + pszType + "\t" + pszAddress;
}

// The value is 0 after a failure, also when there is no configuration object. RunMessageScan
// ignores the result and relies on that: its tests for 3 then fail and both roads stay off.
// ScanBody looks at the result as well, and reads the body when its flags could not be fetched.
HRESULT ReadConfig(ULONG ulTag, LPCSTR pszCaller, LPCSTR pszName, LPCSTR pszVar, ULONG* pul)
{
    *pul = 0;
    HRESULT hr = g_pScanConfig ? g_pScanConfig->GetProperty(ulTag, pul) : E_FAIL;
    if (SUCCEEDED(hr))
        TNDTRACE("<%s> GetProperty(%s) succeeded %s = %d", pszCaller, pszName, pszVar, static_cast<int>(*pul));
    else {
        *pul = 0;
        TNDTRACE("<%s> GetProperty(%s) failed <%x>", pszCaller, pszName, static_cast<unsigned>(hr));
    }
    return hr;
}

// All rows of the attachment table, waiting for a busy table and repeating
// a failed read 10 times 200 ms apart.
HRESULT QueryAttachments(IMAPITable* pTable, LPSRowSet* ppRows, LPCSTR pszCaller, bool bEmbedded)
{
    // The rows come back with their columns in the order of this list, and ScanAttachments finds
    // its values by the fixed indexes kAttNum and kAttMethod. A change of the list must keep those
    // indexes in step.
    LPSPropTagArray cols = const_cast<LPSPropTagArray>(AttachmentColumns());
    HRESULT hr = HrQueryAllRows(pTable, cols, nullptr, nullptr, 0, ppRows);
    if (hr == MAPI_E_BUSY) {
        TNDTRACE("<%s> pAttachmentTable->HrQueryAllRows() was busy <%x>", pszCaller, static_cast<unsigned>(hr));
        ULONG ulStatus = 0;
        HRESULT hrWait = pTable->WaitForCompletion(0, 10000, &ulStatus);
        if (SUCCEEDED(hrWait)) {
            hr = HrQueryAllRows(pTable, cols, nullptr, nullptr, 0, ppRows);
            TNDTRACE("<%s> pAttachmentTable->HrQueryAllRows() after wait <%x>", pszCaller, static_cast<unsigned>(hr));
        } else {
            hr = hrWait;
        }
    }
    // A busy table inside the loop is waited for, but the result stays MAPI_E_BUSY, so the next
    // round does the query again. A table that is busy on each try holds the thread for up to 10 x
    // (200 + 10000) ms, about 102 seconds, on top of the first wait.
    for (int n = 0; FAILED(hr) && n < 10; ++n) {
        Sleep(200);
        hr = HrQueryAllRows(pTable, cols, nullptr, nullptr, 0, ppRows);
        if (!bEmbedded) TNDTRACE("<%s> AttTable: Repeating QueryAllRows %d = <%x>", pszCaller, n, static_cast<unsigned>(hr));
        if (hr == MAPI_E_BUSY) {
            ULONG ulStatus = 0;
            pTable->WaitForCompletion(0, 10000, &ulStatus);
        }
        if (bEmbedded)
            TNDTRACE("<%s> pAttachmentTable->HrQueryAllRows() after repeat %d = <%x>", pszCaller, n,
                     static_cast<unsigned>(hr));
    }
    if (FAILED(hr)) {
        if (bEmbedded)
            TNDTRACE("<%s> pAttachmentTable->HrQueryAllRows() failed <%x>", pszCaller, static_cast<unsigned>(hr));
        else
            TNDTRACE("<%s> AttTable: QueryAllRows failed <%x>", pszCaller, static_cast<unsigned>(hr));
    }
    return hr;
}

// A table call that may find the table busy: one wait of 10000 ms, then once more.
template <class Call>
HRESULT WithBusyWait(IMAPITable* pTable, LPCSTR pszWhat, Call call)
{
    HRESULT hr = call();
    if (hr == MAPI_E_BUSY) {
        TNDTRACE("<ScanMessage> pRecipientTable->%s() was busy <%x>", pszWhat, static_cast<unsigned>(hr));
        ULONG ulStatus = 0;
        // The result of the wait replaces the busy code, so a failed wait is what the caller gets
        // and the call is not repeated. A second busy answer after the wait is returned as a
        // failure.
        hr = pTable->WaitForCompletion(0, 10000, &ulStatus);
        if (SUCCEEDED(hr)) {
            hr = call();
            TNDTRACE("<ScanMessage> pRecipientTable->%s() after Wait <%x>", pszWhat, static_cast<unsigned>(hr));
        }
    }
    if (FAILED(hr)) TNDTRACE("<ScanMessage> pRecipientTable->%s() failed <%x>", pszWhat, static_cast<unsigned>(hr));
    return hr;
}

} // namespace

// The id is remembered before SaveChanges because the notification can arrive on another thread
// while the save is still running; remembering it afterwards could come too late. A message that
// has no entry id is saved without being remembered.
HRESULT SaveScannedMessage(IMessage* pMessage, ULONG ulFlags)
{
    LPSPropValue pId = nullptr;
    if (SUCCEEDED(HrGetOneProp(pMessage, PR_ENTRYID, &pId)) && pId)
        COwnSaves::Remember(pId->Value.bin.cb, pId->Value.bin.lpb);
    MAPIFreeBuffer(pId);
    return pMessage->SaveChanges(ulFlags);
}

// ---- ScanMessage and ScanEmbeddedMessage

namespace {

// One message's scan: what its gathering step found and what the roads need.
struct MessageRun {
    LPCSTR pszCaller;  // the traces' name
    LPCSTR pszCall;    // "" or "()" after a road's name in its failure trace
    NotThread* pNT;
    IMessage* pMessage;
    CBodyScanInterface* pItem = nullptr;
    ULONG ulAtt = 0, ulMsg = 0;
    CString strSender, strRecipients, strSubject, strSent;
    IMAPITable *pRecipTable = nullptr, *pAttTable = nullptr;
    LPSRowSet pAttRows = nullptr;
    LPSPropValue pProps = nullptr;
    bool bNothingToScan = false;  // gather ends the scan without a failure
    int nModified = 0;
};

// The skeleton both scans share: the configuration, gather(run) (a failure
// ends the scan, as does bNothingToScan), the attachment road (else
// noAttachmentRoad(run)) and the body road, then save(pMessage) of what they
// changed, even after a failed step (the failure stays the result); the
// exception report, the timing and the release of what was gathered.
// hrArgs fails the scan before it starts.
template <class Gather, class Other, class Save>
HRESULT RunMessageScan(MessageRun& run, HRESULT hrArgs, Gather gather, Other noAttachmentRoad, Save save)
{
    TNDTRACE("<%s> - Start", run.pszCaller);
    const DWORD dwStart = GetTickCount();
    // Each run has an item of its own. An embedded message is scanned while its container's scan
    // is still in progress, and with a shared item the inner scan would overwrite the name and the
    // data that the outer one still needs.
    run.pItem = new CBodyScanInterface;
    HRESULT hr = hrArgs;
    try {
        do {
            // The breaks leave only the do block, so the save and the release below are still
            // reached. With bad arguments nothing has been changed yet, nModified is 0 and the
            // message pointer is not used.
            if (FAILED(hr)) break;
            ReadConfig(PR_OA_ATT_SCANOPT, run.pszCaller, "PR_OA_ATT_SCANOPT", "dwAttScanFlags", &run.ulAtt);
            ReadConfig(PR_OA_MSG_SCANOPT, run.pszCaller, "PR_OA_MSG_SCANOPT", "dwMsgScanFlags", &run.ulMsg);
            hr = gather(run);
            if (FAILED(hr) || run.bNothingToScan) break;
            // Only the exact value 3 turns the attachment road on; with any other, including the 0
            // of a failed read, the caller's replacement runs instead. A failure of the attachment
            // road also keeps the body from being scanned.
            if (run.ulAtt != 3) {
                noAttachmentRoad(run);
            } else {
                hr = ScanAttachments(run.pNT, run.pMessage, run.pItem, run.pAttRows, run.strSender, run.strRecipients,
                                     run.strSubject, run.strSent, &run.nModified);
                if (FAILED(hr)) {
                    TNDTRACE("<%s> ScanAttachments%s failed <%x>", run.pszCaller, run.pszCall, static_cast<unsigned>(hr));
                    break;
                }
            }
            if (run.ulMsg == 3) {
                hr = ScanBody(run.pNT, run.pMessage, run.pItem, run.strSender, run.strRecipients, run.strSubject,
                              run.strSent, &run.nModified);
                if (FAILED(hr)) {
                    TNDTRACE("<%s> ScanBody%s failed <%x>", run.pszCaller, run.pszCall, static_cast<unsigned>(hr));
                    break;
                }
            }
        } while (false);
        // The roads report their changes through nModified and not through their result, since a
        // road can fail after it has changed something. A failed save becomes the result only if
        // no earlier step failed, so the first cause is the one returned.
        if (run.nModified && run.pMessage) {
            HRESULT hrSave = save(run.pMessage);
            if (FAILED(hrSave)) {
                TNDTRACE("<%s> SaveChanges%s failed <%x>", run.pszCaller, run.pszCall, static_cast<unsigned>(hrSave));
                if (SUCCEEDED(hr)) hr = hrSave;
            }
        }
    } catch (CException* e) {
        TNDTRACE_EXCEPTION(CvxExceptionCause(e));
        // MFC exceptions are thrown as pointers and are freed with their own Delete, not with the
        // delete operator. The cause must be traced before this call.
        e->Delete();
    } catch (...) {
        TNDTRACE_EXCEPTION("Unknown");
    }
    TNDTRACE("<%s took <%d> milliseconds to complete", run.pszCaller, static_cast<int>(GetTickCount() - dwStart));
    MAPIFreeBuffer(run.pProps);
    delete run.pItem;
    if (run.pAttRows) FreeProws(run.pAttRows);
    if (run.pAttTable) run.pAttTable->Release();
    if (run.pRecipTable) run.pRecipTable->Release();
    TNDTRACE("<%s> - End", run.pszCaller);
    return hr;
}

// The recipients of a queued message into the scan item and the tab-joined list.
HRESULT GatherRecipients(MessageRun& run)
{
    IMessage* pMessage = run.pMessage;
    HRESULT hr = pMessage->GetRecipientTable(0, &run.pRecipTable);
    if (FAILED(hr)) {
        TNDTRACE("<ScanMessage> GetRecipientTable failed <%x>", static_cast<unsigned>(hr));
        return hr;
    }
    IMAPITable* pRecipTable = run.pRecipTable;
    // The column order fixes the indexes used below: 0 is the name, 1 the address and 2 the type.
    // JoinAddress wants name, type, address, which is why the loop reads 0, 2, 1.
    SizedSPropTagArray(3, recipCols) = {3, {PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_ADDRTYPE_A}};
    hr = WithBusyWait(pRecipTable, "SetColumns", [&] {
        return pRecipTable->SetColumns(reinterpret_cast<LPSPropTagArray>(&recipCols), 0);
    });
    if (FAILED(hr)) return hr;
    LPSRowSet pRecips = nullptr;
    // At most 20 rows are fetched, which is also the number of recipients the scan item can hold.
    // Further recipients appear neither in the item nor in the joined list. Raising this number
    // alone would lengthen the list only, because AddRecipient drops what exceeds its array.
    hr = WithBusyWait(pRecipTable, "QueryRows", [&] { return pRecipTable->QueryRows(20, 0, &pRecips); });
    if (FAILED(hr)) return hr;
    CString strRecipients;
    TNDTRACE("<ScanMessage> %d recipients", pRecips ? static_cast<int>(pRecips->cRows) : 0);
    for (ULONG i = 0; pRecips && i < pRecips->cRows; ++i) {
        const SRow& r = pRecips->aRow[i];
        const CString strOne = JoinAddress(r.cValues > 0 ? Text(r.lpProps[0], PR_DISPLAY_NAME_A) : "",
                                           r.cValues > 2 ? Text(r.lpProps[2], PR_ADDRTYPE_A) : "",
                                           r.cValues > 1 ? Text(r.lpProps[1], PR_EMAIL_ADDRESS_A) : "");
        run.pItem->AddRecipient(strOne);
        strRecipients += strOne + "\t\t";
    }
    // Each recipient is followed by two tabs, so the last pair is cut off: two recipients A and B
    // end up as A, two tabs, B. Even a recipient with no parts at all yields four characters, its
    // own two tabs and the separator, so a list that is not empty is long enough for the cut.
    if (strRecipients.GetLength() > 1) strRecipients = strRecipients.Left(strRecipients.GetLength() - 2);
    TNDTRACE("<ScanMessage> RecipientList=%s", static_cast<LPCSTR>(strRecipients));
    if (pRecips) FreeProws(pRecips);
    run.strRecipients = strRecipients;
    return S_OK;
}

} // namespace

// The message pointer is taken from the record before the object type is checked, but it is not
// used until hrArgs has passed. Gathering goes recipients, attachment table, then properties, and
// the first failure ends the scan. The caller keeps the record and its message; nothing here
// releases them.
HRESULT ScanMessage(NotThread* pNT)
{
    IMessage* pMessage = pNT ? static_cast<IMessage*>(pNT->m_pObject) : nullptr;
    MessageRun run{"ScanMessage", "", pNT, pMessage};
    const HRESULT hrArgs = !pNT || pNT->m_ulObjType != MAPI_MESSAGE || !pMessage ? E_FAIL : S_OK;
    auto gather = [](MessageRun& r) {
        HRESULT hr = GatherRecipients(r);
        if (FAILED(hr)) return hr;
        hr = r.pMessage->GetAttachmentTable(0, &r.pAttTable);
        if (FAILED(hr)) {
            TNDTRACE("<ScanMessage> GetAttachmentTable() failed <%x>", static_cast<unsigned>(hr));
            return hr;
        }
        hr = QueryAttachments(r.pAttTable, &r.pAttRows, "ScanMessage", false);
        if (FAILED(hr)) return hr;
        SizedSPropTagArray(5, tags) = {5,
                                       {PR_SENDER_EMAIL_ADDRESS_A, PR_SENDER_NAME_A, PR_SUBJECT_A,
                                        PR_CLIENT_SUBMIT_TIME, PR_SENDER_ADDRTYPE_A}};
        ULONG cValues = 0;
        hr = r.pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &r.pProps);
        // GetProps can succeed while single properties are missing; these carry an error tag and
        // become empty through Text. Only a failed call, or one that gives no array, ends the
        // scan, and the latter is turned into E_FAIL so that it does not pass for success.
        if (FAILED(hr) || !r.pProps) {
            TNDTRACE("<ScanMessage> pMes->GetProps() failed <%x>", static_cast<unsigned>(hr));
            return SUCCEEDED(hr) ? E_FAIL : hr;
        }
        // The indexes follow the tag list above: 0 address, 1 name, 2 subject, 3 submit time, 4
        // address type. A message without a submit time passes null to FormatSubmitTime.
        const LPSPropValue p = r.pProps;
        r.strSender = JoinAddress(Text(p[1], PR_SENDER_NAME_A), Text(p[4], PR_SENDER_ADDRTYPE_A),
                                  Text(p[0], PR_SENDER_EMAIL_ADDRESS_A));
        r.strSubject = Text(p[2], PR_SUBJECT_A);
        r.strSent = FormatSubmitTime(p[3].ulPropTag == PR_CLIENT_SUBMIT_TIME ? &p[3].Value.ft : nullptr);
        return S_OK;
    };
    // Without the attachment road, the work files other scans left are named.
    auto names = [](MessageRun& r) {
        BOOL bChanged = FALSE;
        // The rows gathered before are handed on, so the table is not read twice. A change
        // reported here sets nModified, which makes RunMessageScan save the message.
        NameResolutionHDX(r.pNT, r.pMessage, r.pAttRows, r.strSender, r.strRecipients, r.strSubject, r.strSent,
                          &bChanged);
        if (bChanged) r.nModified = 1;
    };
    const HRESULT hr = RunMessageScan(run, hrArgs, gather, names,
                                      [](IMessage* p) { return SaveScannedMessage(p, KEEP_OPEN_READWRITE); });
    // Cases of earlier attempts at this message settled by what this one found.
    SettleHeldCases(pNT ? pNT->m_nMonitorNumber : 0,
                    pNT ? listenmarks::IdText(pNT->m_cbEntryID, pNT->m_lpEntryID) : std::string(), SUCCEEDED(hr));
    return hr;
}

// Sender and recipients are those of the outer message, handed down unchanged; subject and submit
// time are read from the embedded message itself. It reaches its own attachments through
// ScanAttachments, so a message inside a message inside a message is handled by the same functions
// calling each other again.
HRESULT ScanEmbeddedMessage(NotThread* pNT, IMessage* pMessage, LPCSTR pszSender, LPCSTR pszRecipients,
                            int* pModified)
{
    MessageRun run{"ScanEmbeddedMessage", "()", pNT, pMessage};
    run.strSender = pszSender;
    run.strRecipients = pszRecipients;
    auto gather = [](MessageRun& r) {
        SizedSPropTagArray(2, tags) = {2, {PR_SUBJECT_A, PR_CLIENT_SUBMIT_TIME}};
        ULONG cValues = 0;
        HRESULT hr = r.pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &r.pProps);
        // A successful call without properties is no error here, unlike in ScanMessage: the scan
        // ends with the success code and the container's scan goes on.
        r.bNothingToScan = SUCCEEDED(hr) && !r.pProps;
        if (FAILED(hr) || !r.pProps) return hr;
        r.strSubject = Text(r.pProps[0], PR_SUBJECT_A);
        r.strSent = FormatSubmitTime(r.pProps[1].ulPropTag == PR_CLIENT_SUBMIT_TIME ? &r.pProps[1].Value.ft : nullptr);
        hr = r.pMessage->GetAttachmentTable(0, &r.pAttTable);
        if (FAILED(hr)) return hr;
        return QueryAttachments(r.pAttTable, &r.pAttRows, "ScanEmbeddedMessage", true);
    };
    // The embedded message is saved into its attachment, which its container saves.
    HRESULT hr = RunMessageScan(run, pMessage ? S_OK : E_INVALIDARG, gather, [](MessageRun&) {},
                                [](IMessage* p) { return p->SaveChanges(KEEP_OPEN_READWRITE); });
    // Filled in even when the scan failed, so that ScanAttachment can still store the changes made
    // before the failure.
    if (pModified) *pModified = run.nModified;
    return hr;
}

// ---- the attachment road

HRESULT ScanAttachments(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPSRowSet pRows,
                        LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent, int* pModified)
{
    if (!g_pScanConfig) {
        TNDTRACE("<ScanAttachments> pApp==NULL");
        return E_OUTOFMEMORY;
    }
    TNDTRACE("<ScanAttachments> Scanning %d attachments", pRows ? static_cast<int>(pRows->cRows) : 0);
    HRESULT hrResult = S_OK;
    // One attachment's trouble does not stop the loop. The result is the first failed save that
    // ScanAttachment reported, and the attachments after it are still scanned. A null row set
    // counts as no attachments.
    for (ULONG i = 0; pRows && i < pRows->cRows; ++i) {
        const SRow& row = pRows->aRow[i];
        // The number of columns is tested first, because reading the attachment number from a
        // shorter row would go past its end. A row without that number cannot be opened and is
        // passed over.
        if (row.cValues < kAttColumns || row.lpProps[kAttNum].ulPropTag != PR_ATTACH_NUM) continue;
        const CString strName = AttachmentRowName(row);
        IAttach* pAttach = nullptr;
        if (FAILED(pMessage->OpenAttach(static_cast<ULONG>(row.lpProps[kAttNum].Value.l), nullptr, MAPI_MODIFY,
                                        &pAttach)))
            continue;
        const ULONG ulMethod =
            row.lpProps[kAttMethod].ulPropTag == PR_ATTACH_METHOD ? static_cast<ULONG>(row.lpProps[kAttMethod].Value.l)
                                                                  : 0;
        // The name examined afterwards is only ever the one this scan left.
        pItem->m_szName[0] = 0;
        HRESULT hrSave = S_OK;
        // Set again for each attachment: an embedded message's scan sets its own.
        SetHeldCaseNames(pszSender, pszRecipients, pszSubject, pszSent);
        const HRESULT r =
            ScanAttachment(pNT, pMessage, pItem, strName, pszSender, pszRecipients, ulMethod, pAttach, &hrSave);
        TNDTRACE("<ScanAttachments> Scanned %s (%d) with <%x>", static_cast<LPCSTR>(strName), static_cast<int>(i),
                 static_cast<unsigned>(r));
        // ScanAttachment gives these two codes only after its saves succeeded. When a save failed
        // it returns that failure instead, so this block is skipped and hrSave below carries the
        // news.
        if (r == kReplaced || r == kCleaned) {
            if (ulMethod == ATTACH_EMBEDDED_MSG) {
                // Saved by ScanAttachment; the inner scans named their own items.
                *pModified = 1;
            } else {
                const CString strLeft = pItem->m_szName;
                // The DLL's change, with the alert name, is in the store
                // (ScanAttachment saved it); what follows hands its case over.
                if (strLeft.GetLength() >= 5 && strLeft.Left(5).CompareNoCase("alert") == 0) {
                    *pModified = 1;
                    TNDTRACE("<ScanAttachments> Renamed %s (%d) to alert.txt", static_cast<LPCSTR>(strName),
                             static_cast<int>(i));
                } else if (strLeft.GetLength() >= 5 && strLeft.Left(5).CompareNoCase("clean") == 0) {
                    // The attachment is saved once more under the clean name, and nModified has
                    // the message saved by RunMessageScan at the end. KEEP_OPEN_READWRITE leaves
                    // the attachment usable until its release below.
                    const HRESULT hrName = pAttach->SaveChanges(KEEP_OPEN_READWRITE);
                    if (FAILED(hrName))
                        TNDTRACE("<ScanAttachments> Saving the cleaned %s (%d) failed <%x>",
                                 static_cast<LPCSTR>(strName), static_cast<int>(i), static_cast<unsigned>(hrName));
                    *pModified = 1;
                    TNDTRACE("<ScanAttachments> Cleaned %s (%d)", static_cast<LPCSTR>(strName), static_cast<int>(i));
                }
                // The parsed name serves only the traces here. The case itself was already held by
                // ScanAttachment, which parsed the same name before it saved.
                const tendo::WorkName w = tendo::ParseWorkName(static_cast<LPCSTR>(strLeft));
                if (w.bExactPrefix) {
                    TNDTRACE("<ScanAttachments> Resolve name of %s (%d)", static_cast<LPCSTR>(strLeft),
                             static_cast<int>(i));
                    TNDTRACE("<ScanAttachments> Resolving %s (%d)", w.strStem.c_str(), static_cast<int>(i));
                }
            }
        }
        // The cases of what this attachment changed, once its message was saved.
        HandOverSavedCases(pNT ? pNT->m_nMonitorNumber : 0, pszSender, pszRecipients, pszSubject, pszSent);
        // A change of the DLL's that did not reach the store fails the
        // message, so that it is scanned again.
        if (FAILED(hrSave) && SUCCEEDED(hrResult)) hrResult = hrSave;
        pAttach->Release();
    }
    return hrResult;
}

// The return value tells what the scan did, and phrSave tells separately whether a change reached
// the store. The caller needs both, because it fails the message on a failed save. phrSave may be
// null, and the save's result then goes to a local variable.
HRESULT ScanAttachment(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPCSTR pszName,
                       LPCSTR pszSender, LPCSTR pszRecipients, ULONG ulMethod, IAttach* pAttach, HRESULT* phrSave)
{
    HRESULT hrSaveUnused = S_OK;
    HRESULT& hrSave = phrSave ? *phrSave : hrSaveUnused;
    hrSave = S_OK;
    // Cases are handed over only after the queued message's own save.
    const LONG nMonitor = pNT ? pNT->m_nMonitorNumber : 0;
    // The record's object is the queued message, while pMessage is the one that holds this
    // attachment. Inside an embedded message the two differ, and saving that message only writes
    // into its container. Its cases are therefore marked as saved later, when the call for the
    // outermost attachment has saved the queued message. A missing record counts as top level.
    const bool bTopLevel = !pNT || pNT->m_pObject == pMessage;
    if (ulMethod == ATTACH_BY_VALUE || ulMethod == ATTACH_OLE) {
        TNDTRACE("<ScanAttachment> Scanning Attachment. Method=%d", static_cast<int>(ulMethod));
        IStream* pStream = nullptr;
        // Four ways are tried in turn: the binary data and then the object data for reading and
        // writing, then both again for reading only. The read-only tries let an attachment be
        // scanned even if the store gives no write access to it. Each trace names the try that
        // follows it.
        HRESULT hr = pAttach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, STGM_READWRITE, 0,
                                           reinterpret_cast<LPUNKNOWN*>(&pStream));
        if (FAILED(hr)) {
            TNDTRACE("<CAttScanner::AttData>OpenProp PR_ATTACH_DATA_OBJ r/w");
            hr = pAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStream, STGM_READWRITE, 0,
                                       reinterpret_cast<LPUNKNOWN*>(&pStream));
        }
        if (FAILED(hr)) {
            TNDTRACE("<CAttScanner::AttData>OpenProp PR_ATTACH_DATA_BIN r");
            hr = pAttach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&pStream));
        }
        if (FAILED(hr)) {
            TNDTRACE("<CAttScanner::AttData>OpenProp PR_ATTACH_DATA_OBJ r");
            hr = pAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&pStream));
        }
        if (FAILED(hr) || !pStream) {
            TNDTRACE("CAttScanner::AttData - OpenProperty failed ");
            return FAILED(hr) ? hr : E_FAIL;
        }
        // The DLL names a case before writing its files: noted then, so
        // that a worker killed during the call finds them at its next start.
        pItem->m_pfnCaseNamed = MarkCallCase;
        pItem->m_nCaseMonitor = nMonitor;
        HRESULT r = pItem->ScanStream(pszName, pStream);
        // Taken back at once, because the item outlives this call and is used again for the next
        // attachment and for the body.
        pItem->m_pfnCaseNamed = nullptr;
        // Only the results that say the DLL changed the data are written back.
        // The case the DLL wrote is held until the message is saved; the
        // alert name is set before the saves, and the attachment is saved
        // first, so that the message's one save carries the whole change.
        if (r == kReplaced || r == kCleaned) {
            const CString strLeft = pItem->m_szName;
            const tendo::WorkName w = tendo::ParseWorkName(static_cast<LPCSTR>(strLeft));
            // The case is held under the queued message's entry id, also when the attachment lies
            // in an embedded message. ScanMessage passes the same hex text to SettleHeldCases, so
            // a later attempt at the message finds the cases of this one. Holding comes before
            // ForgetCallCases, which leaves no moment without a note of the case.
            if (w.bExactPrefix)
                HoldCase(w.strStem.c_str(), nMonitor,
                         pNT ? listenmarks::IdText(pNT->m_cbEntryID, pNT->m_lpEntryID) : std::string());
        }
        // Held (or left as before when it could not be): the call's notes go.
        ForgetCallCases(nMonitor);
        if (r == kReplaced || r == kCleaned) {
            const CString strLeft = pItem->m_szName;
            if (strLeft.GetLength() >= 5 && strLeft.Left(5).CompareNoCase("alert") == 0) {
                // The kind is the character just before the first # after the sixth character. For
                // alert_32#5.txt the rest is 32#5.txt, the # is at 2 and the kind is 2. With no #,
                // or with the # at the very start of the rest, the kind is 1. A name of only five
                // letters leaves an empty rest and gives 1 too.
                const CString strAfter = strLeft.Mid(6);
                const int nHash = strAfter.Find('#');
                const char szKind[2] = {nHash > 0 ? strAfter[nHash - 1] : '1', 0};
                // A name not set is traced; the data is saved all the same and
                // the name resolution gives the alert its name later.
                SetAttachmentNameProps(pAttach, GetReplaceName(szKind));
            }
            // The chain goes from the inside out: stream, attachment, message. Each step makes the
            // one before it part of the next larger object, so none can be left out or moved. It
            // stops at the first failure, which stays in hrSave, and the cases are marked as saved
            // only when all three succeeded.
            hrSave = pStream->Commit(0);
            if (FAILED(hrSave))
                TNDTRACE("<ScanAttachment> pStream->Commit failed <%x>", static_cast<unsigned>(hrSave));
            else if (FAILED(hrSave = pAttach->SaveChanges(KEEP_OPEN_READWRITE)))
                TNDTRACE("<ScanAttachment> pAttach->SaveChanges failed <%x>", static_cast<unsigned>(hrSave));
            else if (FAILED(hrSave = SaveScannedMessage(pMessage, KEEP_OPEN_READWRITE)))
                TNDTRACE("<ScanAttachment> SaveChanges failed <%x>", static_cast<unsigned>(hrSave));
            else if (bTopLevel)
                MarkHeldCasesSaved(nMonitor);
            // A change that did not reach the store is not reported as made.
            if (FAILED(hrSave)) r = hrSave;
        }
        pStream->Release();
        return r;
    }
    if (ulMethod == ATTACH_EMBEDDED_MSG) {
        TNDTRACE("<ScanAttachment> Scanning embedded Message. Method=%d", static_cast<int>(ulMethod));
        IMessage* pEmbedded = nullptr;
        HRESULT hr = pAttach->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, MAPI_MODIFY,
                                           reinterpret_cast<LPUNKNOWN*>(&pEmbedded));
        if (FAILED(hr) || !pEmbedded) {
            TNDTRACE("<ScanAttachment> Embedded Msg. Open Property failed <%x>", static_cast<unsigned>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        int nModified = 0;
        HRESULT r = ScanEmbeddedMessage(pNT, pEmbedded, pszSender, pszRecipients, &nModified);
        TNDTRACE("<ScanAttachment> ScanEmbeddedMessage <%x>", static_cast<unsigned>(r));
        // The embedded message was saved only into its attachment, so the attachment and then the
        // containing message must be saved too, or the change would be lost on release. With
        // deeper nesting each level does this for its own container as the calls return.
        if (nModified) {
            hrSave = pAttach->SaveChanges(KEEP_OPEN_READWRITE);
            if (FAILED(hrSave))
                TNDTRACE("<ScanAttachment> ScanEmbeddedMessage. SaveChanges failed <%x>", static_cast<unsigned>(hrSave));
            else if (FAILED(hrSave = SaveScannedMessage(pMessage, KEEP_OPEN_READWRITE)))
                TNDTRACE("<ScanAttachment> SaveChanges failed <%x>", static_cast<unsigned>(hrSave));
            else if (bTopLevel)
                MarkHeldCasesSaved(nMonitor);
            r = FAILED(hrSave) ? hrSave : kReplaced;
        }
        pEmbedded->Release();
        return r;
    }
    // Attachments of other methods, such as those that only refer to a file, are left alone and
    // count as a success.
    TNDTRACE("<ScanAttachment> Ignoring method %d", static_cast<int>(ulMethod));
    return S_OK;
}

// ---- the body road

HRESULT ScanBody(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPCSTR pszSender, LPCSTR,
                 LPCSTR pszSubject, LPCSTR, int* pModified)
{
    BYTE* pBuffer = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, 32768));
    if (!pBuffer) return E_OUTOFMEMORY;
    ULONG ulBody = 0;
    HRESULT hrConfig = ReadConfig(PR_OA_MSG_BDYFLAGS, "ScanBody", "PR_OA_MSG_BDYFLAGS", "dwBodyScanFlags", &ulBody);
    bool bRead = false;
    IStream *pOrig = nullptr, *pRtf = nullptr;
    // The body is left unread only when the flags were fetched and the bit is off. The scan below
    // runs in either case, so subject and sender are still examined when there is no body to hand
    // over.
    if (SUCCEEDED(hrConfig) && !(ulBody & 0x00400000)) {
        TNDTRACE("<ScanBody> Body scanning disabled");
    } else {
        HRESULT hr = pMessage->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&pOrig));
        if (FAILED(hr)) {
            TNDTRACE("<ScanBody> OpenProperty (PR_RTF_COMPRESSED) failed <%x>", static_cast<unsigned>(hr));
        } else if (FAILED(hr = WrapCompressedRTFStream(pOrig, 0, &pRtf))) {
            TNDTRACE("<ScanBody> WrapCompressedRTFStream failed <%x>", static_cast<unsigned>(hr));
        } else {
            bRead = true;
            for (;;) {
                ULONG got = 0;
                hr = pRtf->Read(pBuffer, 32768, &got);
                if (FAILED(hr)) {
                    TNDTRACE("<ScanBody> pRtfStream->Read failed <%x>", static_cast<unsigned>(hr));
                    break;
                }
                // A read of zero bytes marks the end of the stream. The decompressed text is
                // collected in the item piece by piece, so its size is not limited by the 32768
                // bytes of the buffer.
                if (!got || FAILED(pItem->AppendData(pBuffer, got))) break;
            }
        }
    }
    // Sets the pointers back to null, so it can run early, before the body is overwritten, and
    // again at the end. The wrapping stream goes before the one it reads from.
    auto release = [&] {
        if (pRtf) pRtf->Release();
        if (pOrig) pOrig->Release();
        pRtf = pOrig = nullptr;
    };
    pItem->SetSubject(pszSubject);
    pItem->SetSender(pszSender);
    pItem->SetSourceMessage(pMessage);
    // The flag tells the DLL whether a body was read: 4 with one, 5 without. A body that is
    // switched off and one that could not be opened look the same to it.
    const ULONG ulFlags = bRead ? 4 : 5;
    TNDTRACE("<ScanBody> Scan Flags = <%d>", static_cast<int>(ulFlags));
    // Noted as on the attachment road, until the resolution hands the case over.
    pItem->m_pfnCaseNamed = MarkCallCase;
    pItem->m_nCaseMonitor = pNT ? pNT->m_nMonitorNumber : 0;
    HRESULT r = pItem->Scan(ulFlags);
    pItem->m_pfnCaseNamed = nullptr;
    HRESULT result = S_OK;
    if (r == BSR_CHANGED || r == BSR_LOGGED || r == BSR_SUBJECT_BLOCKED) {
        TNDTRACE("<ScanBody> Scan returned <%x>", static_cast<unsigned>(r));
        *pModified = 1;
        // This second call works on the same item, so it sees the name the first call left in
        // m_szName. Its failure is only traced and does not change the handling below.
        // ForgetCallCases must come after it, or a worker killed in between would leave the case
        // without a note.
        HRESULT hrResolve = pItem->Scan(3);
        if (FAILED(hrResolve)) TNDTRACE("<ScanBody> Resolve returned <%x>", static_cast<unsigned>(hrResolve));
    }
    ForgetCallCases(pItem->m_nCaseMonitor);
    if (r == BSR_CHANGED || r == BSR_LOGGED || r == BSR_SUBJECT_BLOCKED) {
        if (r == BSR_SUBJECT_BLOCKED) {
            HRESULT hrDel = DeleteMessage(pNT, pMessage);
            if (FAILED(hrDel)) TNDTRACE("<ScanBody> DeleteMessage failed <%x>", static_cast<unsigned>(hrDel));
        } else if (r == BSR_CHANGED) {
            TNDTRACE("<ScanBody> Overwriting body");
            // The reading streams must be closed first, because OverwriteMessageBody opens the
            // same property again for writing.
            release();
            HRESULT hrOver = OverwriteMessageBody(pMessage, pItem);
            if (FAILED(hrOver)) {
                TNDTRACE("<ScanBody> OverwriteMessageBody failed <%x>", static_cast<unsigned>(hrOver));
                // If the new body cannot be stored, the message is deleted rather than kept with
                // the body the DLL wanted changed. Once the deletion succeeds ScanBody reports
                // success; only when both fail does the message's scan fail.
                HRESULT hrDel = DeleteMessage(pNT, pMessage);
                if (FAILED(hrDel)) result = hrDel;
            } else {
                *pModified = 1;
            }
        }
    } else if (FAILED(r)) {
        TNDTRACE("<ScanBody> Scan failed <%x>", static_cast<unsigned>(r));
        result = r;
    }
    release();
    HeapFree(GetProcessHeap(), 0, pBuffer);
    TNDTRACE("<ScanBody> end <%x>", static_cast<unsigned>(result));
    return result;
}

// Replaces the compressed RTF body with the item's data as the scan left it. The caller must have
// released its own streams on the property. Any failure is returned before the save, and ScanBody
// then deletes the message.
HRESULT OverwriteMessageBody(IMessage* pMessage, CBodyScanInterface* pItem)
{
    IStream *pOrig = nullptr, *pRtf = nullptr;
    HRESULT hr = pMessage->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, STGM_WRITE, MAPI_CREATE | MAPI_MODIFY,
                                        reinterpret_cast<LPUNKNOWN*>(&pOrig));
    if (FAILED(hr)) {
        TNDTRACE("<OverwriteMessageBody> OpenProperty (PR_RTF_COMPRESSED) failed <%x>", static_cast<unsigned>(hr));
    } else if (FAILED(hr = WrapCompressedRTFStream(pOrig, MAPI_CREATE | MAPI_MODIFY, &pRtf))) {
        TNDTRACE("<OverwriteMessageBody> WrapCompressedStream failed <%x>", static_cast<unsigned>(hr));
    } else {
        TNDTRACE("<OverwriteMessageBody> Overwriting with size <%d>", static_cast<int>(pItem->GetSize()));
        const BYTE* pb = pItem->GetData();
        ULONG left = pItem->GetSize();
        // Write may take less than it was offered, so the loop goes on with the rest: 100000 bytes
        // taken in pieces of at most 32768 leave 67232, 34464, 1696 and then 0. Empty data skips
        // the loop, and the body is stored empty.
        while (SUCCEEDED(hr) && left) {
            ULONG done = 0;
            hr = pRtf->Write(pb, left, &done);
            if (SUCCEEDED(hr) && (done == 0 || done > left)) hr = MAPI_E_CALL_FAILED;  // no progress
            if (FAILED(hr)) TNDTRACE("<OverwriteMessageBody> pRtfStream->Write failed <%x>", static_cast<unsigned>(hr));
            pb += done;
            left -= SUCCEEDED(hr) ? done : 0;
        }
        // The wrapper is committed first, since that pushes its compressed output into the
        // original stream; only then can the original be committed to the property. In the other
        // order the end of the text could be missing.
        if (SUCCEEDED(hr) && FAILED(hr = pRtf->Commit(0)))
            TNDTRACE("<OverwriteMessageBody> pRtfStream->Commit failed <%x>", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr) && FAILED(hr = pOrig->Commit(0)))
            TNDTRACE("<OverwriteMessageBody> pOrigStream->Commit failed <%x>", static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) {
            // No client may still read the original in another body form:
            // the plain-text and HTML bodies go, and are derived from the
            // new RTF where the store derives them.
            SizedSPropTagArray(3, others) = {3, {PR_BODY_A, PR_BODY_W, PROP_TAG(PT_BINARY, 0x1013)}};
            // The other bodies are removed before the save, so that the one save stores the new
            // RTF and their removal together. If the removal fails the message is not saved here.
            if (FAILED(hr = pMessage->DeleteProps(reinterpret_cast<LPSPropTagArray>(&others), nullptr)))
                TNDTRACE("<OverwriteMessageBody> DeleteProps of the other bodies failed <%x>", static_cast<unsigned>(hr));
            else
                hr = SaveScannedMessage(pMessage, KEEP_OPEN_READWRITE);
        }
    }
    if (pRtf) pRtf->Release();
    if (pOrig) pOrig->Release();
    return hr;
}

// Deletes the message through its parent folder, which is opened by entry id in the record's
// session; without a record or session the result is E_INVALIDARG. If the folder refuses, the
// message stays but loses its attachments and gets another class, and the result is then that of
// its save.
HRESULT DeleteMessage(NotThread* pNT, IMessage* pMessage)
{
    HRESULT hr = S_OK;
    LPSPropValue pProps = nullptr;
    IMAPIFolder* pFolder = nullptr;
    IMAPITable* pTable = nullptr;
    LPSRowSet pRows = nullptr;
    do {
        SizedSPropTagArray(2, tags) = {2, {PR_PARENT_ENTRYID, PR_ENTRYID}};
        ULONG cValues = 0;
        hr = pMessage->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &cValues, &pProps);
        if (FAILED(hr) || !pProps) {
            TNDTRACE("CObjScanner::DeleteMessage - GetProps failed <hr = 0x%x>\n", static_cast<unsigned>(hr));
            if (SUCCEEDED(hr)) hr = E_FAIL;
            break;
        }
        // GetProps can succeed and still deliver an error in place of an id. The value then holds
        // an error code, and reading it as a binary would use a meaningless length and pointer, so
        // both ids are checked before use.
        if (PROP_TYPE(pProps[0].ulPropTag) == PT_ERROR) {
            hr = pProps[0].Value.err;
            TNDTRACE("<CObjScanner::DeleteMessage> property PR_PARENT_ENTRYID returned <hr = 0x%x>\n",
                     static_cast<unsigned>(hr));
            break;
        }
        if (PROP_TYPE(pProps[1].ulPropTag) == PT_ERROR) {
            hr = pProps[1].Value.err;
            TNDTRACE("<CObjScanner::DeleteMessage> property PR_ENTRYID returned <hr = 0x%x>\n",
                     static_cast<unsigned>(hr));
            break;
        }
        ULONG ulType = 0;
        hr = pNT && pNT->m_pSession
                 ? pNT->m_pSession->OpenEntry(pProps[0].Value.bin.cb,
                                              reinterpret_cast<LPENTRYID>(pProps[0].Value.bin.lpb), nullptr,
                                              MAPI_MODIFY, &ulType, reinterpret_cast<LPUNKNOWN*>(&pFolder))
                 : E_INVALIDARG;
        if (FAILED(hr)) {
            TNDTRACE("CObjScanner::QuarantineMessage - OpenEntry(Folder) failed\n");
            break;
        }
        // The list does not copy the id but points into pProps, which for that reason is freed
        // only at the end of the function.
        ENTRYLIST list{1, &pProps[1].Value.bin};
        hr = pFolder->DeleteMessages(&list, 0, nullptr, 0);
        if (SUCCEEDED(hr)) {
            hr = S_OK;
            break;
        }
        // The folder refused: the message is disarmed instead.
        hr = pMessage->GetAttachmentTable(0, &pTable);
        if (FAILED(hr)) break;
        SizedSPropTagArray(1, cols) = {1, {PR_ATTACH_NUM}};
        if (FAILED(HrQueryAllRows(pTable, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &pRows))) {
            TNDTRACE("CObjScanner::DeleteMessage - HrQueryAllRows failed\n");
        } else {
            // The numbers were all read before the first deletion, so removing attachments does
            // not disturb the loop. One that cannot be removed is traced and the others are still
            // tried.
            for (ULONG i = 0; i < pRows->cRows; ++i)
                if (pRows->aRow[i].lpProps[0].ulPropTag == PR_ATTACH_NUM &&
                    FAILED(pMessage->DeleteAttach(static_cast<ULONG>(pRows->aRow[i].lpProps[0].Value.l), 0, nullptr, 0)))
                    TNDTRACE("CObjScanner::DeleteMessage - DeleteAttach failed\n");
        }
        LPSPropValue pOrigClass = nullptr;
        // IPM.Post is used only when the message has no original class stored. The string must
        // live until SetProps has returned, because the property value only points to its
        // characters; the buffer from HrGetOneProp can go earlier since its text was copied.
        CString strClass = "IPM.Post";
        if (SUCCEEDED(HrGetOneProp(pMessage, PR_ORIG_MESSAGE_CLASS_A, &pOrigClass)) && pOrigClass)
            strClass = pOrigClass->Value.lpszA;
        MAPIFreeBuffer(pOrigClass);
        SPropValue v{};
        v.ulPropTag = PR_MESSAGE_CLASS_A;
        v.Value.lpszA = const_cast<LPSTR>(static_cast<LPCSTR>(strClass));
        if (FAILED(pMessage->SetProps(1, &v, nullptr))) TNDTRACE("DeleteMessage - SetProps failed\n");
        hr = SaveScannedMessage(pMessage, 0);
    } while (false);
    if (pRows) FreeProws(pRows);
    if (pTable) pTable->Release();
    if (pFolder) pFolder->Release();
    MAPIFreeBuffer(pProps);
    return hr;
}
