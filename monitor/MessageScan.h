// The road of one queued message through the worker: ScanMessage and
// ScanEmbeddedMessage gather what the scans need, the attachments go through
// CvxVS (ScanAttachments), the body through the body-scan DLL (ScanBody),
// and the work files the scans left get their name lines (NameResolution*).
// Runs on the queue threads, several at a time on different messages; the
// scan calls themselves are serialised by the binding's scan lock.
#pragma once

#include <string>

#include <afx.h>
#include <mapix.h>

class CBodyScanInterface;
class CConfigObject;
class NotThread;

// The configuration the scans read; set by the monitor window after its load.
extern CConfigObject* g_pScanConfig;

HRESULT ScanMessage(NotThread* pNT);
HRESULT ScanEmbeddedMessage(NotThread* pNT, IMessage* pMessage, LPCSTR pszSender, LPCSTR pszRecipients,
                            int* pModified);

// The attachments of a message through CvxVS; a change the DLL made that
// could not be saved is not reported (no work files handed over, nothing
// counted as modified) and is the result once every attachment was tried.
HRESULT ScanAttachments(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPSRowSet pRows,
                        LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent, int* pModified);
// One attachment: the DLL's result, or the failure to save the change it
// made (also in *phrSave; S_OK when there was nothing to save).
HRESULT ScanAttachment(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPCSTR pszName,
                       LPCSTR pszSender, LPCSTR pszRecipients, ULONG ulMethod, IAttach* pAttach,
                       HRESULT* phrSave = nullptr);

HRESULT ScanBody(NotThread* pNT, IMessage* pMessage, CBodyScanInterface* pItem, LPCSTR pszSender,
                 LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent, int* pModified);
HRESULT OverwriteMessageBody(IMessage* pMessage, CBodyScanInterface* pItem);
HRESULT DeleteMessage(NotThread* pNT, IMessage* pMessage);

HRESULT NameResolutionHDX(NotThread* pNT, IMessage* pMessage, LPSRowSet pRows, LPCSTR pszSender,
                          LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent, BOOL* pbChanged);
HRESULT NameResolutionEmbedded(NotThread* pNT, IMessage* pMessage, LPCSTR pszSender, LPCSTR pszRecipients,
                               LPCSTR pszSubject, LPCSTR pszSent, BOOL* pbChanged);
HRESULT NameResolutionAppendToHDX(LPCSTR pszHeader, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject,
                                  LPCSTR pszSent);
// The replacement name of an alert attachment for its kind ("3": blocked).
CString GetReplaceName(LPCSTR pszKind);
// Sets the attachment's long file name, then its display name, to the name
// and saves the attachment; the first failure, traced.
HRESULT SetAttachmentName(IAttach* pAttach, const CString& strName);
// The same two names set, without the save.
HRESULT SetAttachmentNameProps(IAttach* pAttach, const CString& strName);

// The work folder: the worker program's folder + "qtinewrk\".
CString WorkFolder();
// "%02d %02d %02d %02d %02d %04d" (hour, minute, second, day, month, year,
// UTC) of a submit time, or of now when there is none.
CString FormatSubmitTime(const FILETIME* pftUtc);
// Finishes the work files of one stem: the name lines appended to its
// ".hdx" header (found by its exact name), then the rename to ".hdr",
// tried 6 times 500 ms apart. False when there is no such header.
BOOL HandOverHeader(const CString& strStem, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject,
                    LPCSTR pszSent, LPCSTR pszRepeatTrace);
// Cases held back until their message is saved (the order is explained in
// NameResolution.cpp), per queue thread: the worker's folder for them; a
// case's header moved there right after the scan DLL wrote it, with the
// message's entry id (as listenmarks::IdText writes it); the held cases
// marked saved after the message's save; those saved handed over with the
// name lines; at the end of a message's scan (bScanned: it succeeded) the
// unsaved ones left for the next attempt and the earlier attempts' ones
// settled: discarded when this scan made a case, handed over when it found
// nothing to change; and, at the worker's start, what a killed worker held:
// saved ones handed over, the others left for their message's next scan
// (the count of both returned).
CString PendingFolder(LONG nMonitor);
// The names a case held on this thread keeps (".nam" beside it), so that a
// hand-over after a kill names the message as the worker's own hand-over does.
void SetHeldCaseNames(LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent);
BOOL HoldCase(const CString& strStem, LONG nMonitor, const std::string& eid);
void MarkHeldCasesSaved(LONG nMonitor);
void HandOverSavedCases(LONG nMonitor, LPCSTR pszSender, LPCSTR pszRecipients, LPCSTR pszSubject, LPCSTR pszSent);
void SettleHeldCases(LONG nMonitor, const std::string& eid, bool bScanned);
int RecoverHeldCases(LONG nMonitor);
// A stream scan's cases noted in the worker's folder (".cal") as the DLL
// names them, before it writes their files, and forgotten once the call
// returned and its case is held; a note a killed worker left names the
// files of a call that never returned: RecoverHeldCases discards them
// (their message was not changed) unless the case was held.
void MarkCallCase(LONG nMonitor, LPCSTR pszItemName);
void ForgetCallCases(LONG nMonitor);
// Saves a scanned message; the save's own modified notification is then
// recognised as the worker's echo and not queued again.
HRESULT SaveScannedMessage(IMessage* pMessage, ULONG ulFlags);

// The attachment table's six columns, in the order the scans read them.
enum { kAttLongName, kAttInstanceKey, kAttNum, kAttMethod, kAttFileName, kAttDisplayName, kAttColumns };
const SPropTagArray* AttachmentColumns();
// An attachment row's name: the long file name, else the file name, else
// the display name, else "".
CString AttachmentRowName(const SRow& row);
