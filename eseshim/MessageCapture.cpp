// Message capture (see MessageCapture.h). Divided into: the column readers;
// the subject; the body-scan DLL call and the work records; the body; the
// summary at the end of a message; the dispatch.
#include "MessageCapture.h"
#include "AttachmentScan.h"
#include "EseLog.h"
#include "EseShim.h"
#include "ScanDlls.h"
#include "SessionRegistry.h"

#include "CompressedRtf.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Watches the column writes of a message, collects its subject, sender, recipients and body in the
// session, and has the body-scan DLL judge them. CaptureSetColumn is the way in: it sorts a write
// by table and column, hands the data to the matching reader, and normally passes the write on to
// the real library. A body that the scan changed is compressed again and written in place of the
// caller's. Hits leave work records and ESF_NamesToResolve in the session, and SendSummary uses
// these at the end of the message before it resets the message state. Column ids must be resolved
// for the table before they are compared.
#define REAL(name, proto) RealEse<decltype(&::proto)>(kEse_##name)

namespace {

std::string Narrow(const WCHAR* pw, int cch, int cbMax)
{
    if (cch <= 0)
        return {};
    std::vector<char> buf(cbMax + 1, 0);
    // Text that needs more than cbMax bytes makes the conversion fail, so the result is then empty
    // and not cut short.
    int n = WideCharToMultiByte(CP_ACP, 0, pw, cch, buf.data(), cbMax, nullptr, nullptr);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return std::string(buf.data());  // up to an embedded NUL
}

// UTF-16 from bytes of any alignment.
std::wstring Wide(const BYTE* p, size_t cch)
{
    std::wstring w(cch, L'\0');
    for (size_t i = 0; i < cch; ++i)
        w[i] = static_cast<WCHAR>(p[2 * i] | p[2 * i + 1] << 8);
    return w;
}

} // namespace

namespace {

void ProcessSender(CEseSession* c, const BYTE* p, unsigned long cb)
{
    // The first sender stored for a message stays; later writes of the column are ignored while
    // one is set.
    if (cb <= 4 || !p || c->Sender())
        return;
    std::string sender;
    int id = static_cast<int>(c->SessionId());
    switch (ParseSender(p, cb, sender)) {
    case SenderParse::Ok:
        c->SetSender(sender.c_str());
        EseTrace("ProcessSender> Session=%d %s\n", id, sender.c_str());
        break;
    case SenderParse::TooLong:
        EseTrace("ProcessSender> ### Session=%d text buffer limit exceeded %d", id, static_cast<int>(cb));
        c->SetSender("");
        break;
    case SenderParse::Malformed:
        EseTrace("ProcessSender> ### Session=%d error parsing known structure", id);
        EseDumpLog().WriteFormat("ProcessSender> ### Session=%d error parsing known structure", id);
        EseDumpLog().HexDump(p, cb);
        c->SetSender("");
        break;
    // Unlike the other failures this one leaves the sender unset, so a later write can still
    // supply it.
    case SenderParse::Unknown:
        EseTrace("ProcessSender> ### Session=%d unknown object-data", id);
        EseDumpLog().WriteFormat("ProcessSender> ### Session=%d  unknown object-data", id);
        EseDumpLog().HexDump(p, cb);
        break;
    }
}

void ProcessRecipients(CEseSession* c, const BYTE* p, unsigned long cb)
{
    if (cb <= 12 || !p)
        return;
    bool first = true;
    ParseRecipients(p, cb, [&](const char* line) {
        // The old list is dropped only when the parser delivers its first line, so data that
        // yields no line leaves the earlier recipients in place. An empty line still clears the
        // list but adds nothing.
        if (first)
            c->ClearRecipients();
        first = false;
        if (*line) {
            EseTrace("ProcessRecipient> %d %s\n", static_cast<int>(c->RecipientCount()), line);
            c->AddRecipient(line);
        }
    });
}

// ---- Subject -----------------------------------------------------------------

bool MostlyQuestionMarks(const char* psz)
{
    size_t n = std::strlen(psz), q = 0;
    for (size_t i = 0; i < n; ++i)
        q += psz[i] == '?';
    return q > n / 2;
}

// true when the text was blocked (the caller stops).
bool TestSubject(CEseSession* c, JET_TABLEID tableid, const char* psz)
{
    // ScanSubject also stores psz as the session's subject, so after several tests the last text
    // tried is the one that remains.
    if (ScanSubject(c, psz) != BSR_SUBJECT_BLOCKED)
        return false;
    CollectMessageAttachments(c, tableid);
    return true;
}

// Tests the subject in up to two readings, as converted UTF-16 and as raw bytes, because the
// column does not say which it holds. IsTextUnicode decides which reading goes first, and a
// blocked reading ends the work at once. Nothing is returned, so the caller writes the subject
// column either way.
void ProcessSubject(CEseSession* c, JET_TABLEID tableid, const BYTE* p, unsigned long cb)
{
    if (!p || !cb)
        return;
    char sz[513] = {};
    // An odd last byte is dropped by cb / 2.
    std::wstring w = Wide(p, cb / 2);
    std::string converted = Narrow(w.c_str(), static_cast<int>(w.size()), 512);
    int test = IS_TEXT_UNICODE_UNICODE_MASK;
    if (IsTextUnicode(p, static_cast<int>(cb), &test)) {
        if (!converted.empty()) {
            std::snprintf(sz, sizeof sz, "%s", converted.c_str());
            if (TestSubject(c, tableid, sz))
                return;
            // The conversion puts question marks for characters the ANSI code page lacks. A text
            // made up mostly of them says little, so the raw bytes are tested as well.
            if (!MostlyQuestionMarks(sz))
                return;
        }
        std::memcpy(sz, p, std::min<size_t>(cb, 511));
        sz[std::min<size_t>(cb, 511)] = 0;
        TestSubject(c, tableid, sz);
        return;
    }
    // At most 512 bytes, which leaves the last of the 513 for the terminator.
    size_t n = std::min<size_t>(cb, 512);
    std::memcpy(sz, p, n);
    sz[n] = 0;
    if (TestSubject(c, tableid, sz))
        return;
    // Taken now, while sz still holds the raw bytes; the converted text overwrites it next.
    bool mostlyQ = MostlyQuestionMarks(sz);
    if (!converted.empty()) {
        std::snprintf(sz, sizeof sz, "%s", converted.c_str());
        if (TestSubject(c, tableid, sz))
            return;
    }
    // Testing the converted text has replaced the session's subject, so the raw reading is put
    // back when it was legible. If it was mostly question marks, the converted text stays.
    if (!mostlyQ && !converted.empty()) {
        std::memcpy(sz, p, n);
        sz[n] = 0;
        c->SetSubject(sz);
    }
}

} // namespace

// ---- The body-scan DLL and the work records ----------------------------------

LONG CallBodyScan(CEseSession* c, DWORD dwFlags)
{
    // The second argument holds only when the entry point exists and its configuration was
    // initialized. The DLL is given everything the session has collected so far, so callers must
    // store their item there first. They differ in dwFlags: 5 for a subject, 6 for a body, 3 for
    // the summary.
    return CallScanDll(c, g_scanDlls.body.pfnAndClean && g_scanDlls.bBodyInit, [&](DWORD* pWord, char* pOut) {
        return g_scanDlls.body.pfnAndClean(g_scanDlls.pBodyConfig, L"Message", c->Subject(), nullptr, c->Sender(),
                                        const_cast<const char**>(c->Recipients()), c->RecipientCount(),
                                        reinterpret_cast<BodyScanWorkFile*>(c->WorkRecords()), c->WorkRecordCount(),
                                        dwFlags, pWord, pOut, 1000);
    });
}

static DWORD BodyScanEnabled()
{
    // The function pointer is tested and called between BeginUse and EndUse. A DLL without this
    // entry gives 0, which the body functions take as scanning switched off.
    g_scanDlls.BeginUse();
    DWORD d = g_scanDlls.body.pfnGetBodyScanFlags ? g_scanDlls.body.pfnGetBodyScanFlags() : 0;
    g_scanDlls.EndUse();
    return d;
}

LONG ScanSubject(CEseSession* c, const char* pszSubject)
{
    int id = static_cast<int>(c->SessionId());
    EseTrace("ScanSubject> Session=%d Name=%s", id, pszSubject);
    // Must come before the call, since CallBodyScan reads the subject from the session and not
    // from an argument.
    c->SetSubject(pszSubject);
    LONG r = CallBodyScan(c, 5);
    if (r == BSR_SUBJECT_BLOCKED) {
        c->SetFlags(ESF_SubjectBlocked | ESF_NamesToResolve, 0);
        if (c->ItemName()[0]) {
            EseTrace("ScanSubject> blocked Name=%s Session=%d", c->ItemName(), id);
            c->AddWorkRecord(c->ItemName(), nullptr, 0, 0, 0);
            // Emptied once recorded, so that a later hit does not add the same item a second time.
            c->ItemName()[0] = 0;
        }
    } else {
        EseTrace("ScanSubject> noblock Name=%s Session=%d", pszSubject, id);
    }
    return r;
}

LONG CEseSession::ScanBodyItem()
{
    LONG r = CallBodyScan(this, 6);
    // A logged hit is recorded just like a changed one; the difference between them is left to
    // ScanBody, which rewrites the column only for BSR_CHANGED.
    if (r == BSR_CHANGED || r == BSR_LOGGED) {
        SetFlags(ESF_NamesToResolve, 0);
        if (m_szItemName[0]) {
            AddWorkRecord(m_szItemName, nullptr, 0, 0, 0);
            m_szItemName[0] = 0;
        }
    }
    return r;
}

// ---- Body --------------------------------------------------------------------

namespace {

JET_ERR RetrieveCopy(JET_SESID s, JET_TABLEID t, JET_COLUMNID col, void* pv, unsigned long cb, unsigned long* pcb)
{
    // JET_bitRetrieveCopy reads the update still being prepared, so values set earlier in the same
    // update are seen before it is committed. The call goes straight to the real library.
    return REAL(JetRetrieveColumn, JetRetrieveColumn)(s, t, col, pv, cb, pcb, JET_bitRetrieveCopy, nullptr);
}

JET_ERR SetReal(JET_SESID s, JET_TABLEID t, JET_COLUMNID col, const void* pv, unsigned long cb, JET_GRBIT grbit)
{
    // Goes to the real entry and not through CaptureSetColumn, so the shim's own writes are not
    // captured again.
    return REAL(JetSetColumn, JetSetColumn)(s, t, col, pv, cb, grbit, nullptr);
}

// The whole body: 12 bytes at least, "LZFu", and the declared compressed size.
bool WholeCompressedBody(const BYTE* p, unsigned long cb)
{
    // The length test comes first because the signature is read from bytes 8 to 11.
    if (cb < 12 || std::memcmp(p + 8, "LZFu", 4) != 0)
        return false;
    ULONG declared;
    std::memcpy(&declared, p, 4);
    // The declared size leaves out its own four bytes: a header that says 100 needs 104 bytes in
    // all. The sum is done in 64 bits so that a huge declared value cannot wrap to a small one.
    return ULONGLONG(cb) >= ULONGLONG(declared) + 4;
}

// Writes the captured buffer compressed into the body column and adjusts the
// size and sync columns. Any non-negative result means the body was written.
JET_ERR ScanBodyClean(CEseSession* c, JET_TABLEID tableid)
{
    JET_SESID s = c->SessionId();
    // A session without a buffer still needs a valid pointer for the span, hence the empty
    // literal.
    std::vector<uint8_t> body =
        rtf::Compress(std::span<const uint8_t>(c->Buffer() ? c->Buffer() : reinterpret_cast<const BYTE*>(""),
                                               c->BufferLength()));
    JET_ERR err = SetReal(s, tableid, c->GetColumnId(4), body.data(), static_cast<unsigned long>(body.size()),
                          JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    if (err < 0) {
        EseTrace("### ScanBodyClean> Cannot write new body into database; hr=%08lx", static_cast<unsigned long>(err));
        return err;
    }
    LONG size = 0;
    unsigned long got = 0;
    if (RetrieveCopy(s, tableid, c->GetColumnId(5), &size, 4, &got) == 0 && got == 4) {
        // Only the difference between the two compressed bodies is applied, as the column counts
        // more than the body: 5000 with a stored body of 1200 and a new one of 900 becomes 4700.
        // If the column cannot be read as four bytes it is left alone.
        size += static_cast<LONG>(body.size()) - static_cast<LONG>(c->StoredBodySize());
        SetReal(s, tableid, c->GetColumnId(5), &size, 4, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    }
    BYTE zero = 0;
    LONG zero32 = 0;
    SetReal(s, tableid, c->GetColumnId(8), &zero, 1, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    SetReal(s, tableid, c->GetColumnId(9), &zero32, 4, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    SetReal(s, tableid, c->GetColumnId(10), &zero32, 4, JET_bitSetOverwriteLV | JET_bitSetSizeLV);
    EseTrace("ScanBodyClean> save new body; Size=%d", static_cast<int>(body.size()));
    // Exactly 0 even after a positive warning from the body write, because CaptureSetColumn takes
    // only 0 to mean that the body is already written.
    return 0;
}

// 0 when the shim has written the body itself.
JET_ERR ScanBody(CEseSession* c, JET_TABLEID tableid, const BYTE* p, unsigned long cb)
{
    if (!cb || !p)
        return 1;
    // Set before the checks that follow, so SendSummary goes on for this message even when its
    // body is not scanned.
    c->SetFlags(ESF_DataCaptured, 0);
    if (!BodyScanEnabled() || !WholeCompressedBody(p, cb))
        return 1;
    int id = static_cast<int>(c->SessionId());
    EseTrace("ScanBody> start; Session=%d compressed size= %d", id, static_cast<int>(cb));
    std::vector<uint8_t> raw;
    rtf::RtfStatus st = rtf::Decompress(std::span<const uint8_t>(p, cb), raw);
    if (st != rtf::RtfStatus::Ok) {
        EseTrace("### ScanBody> RTF uncompression failed; %s", rtf::StatusText(st));
        return 1;
    }
    // ScanBodyClean needs the original compressed size to correct the size column.
    c->SetStoredBodySize(cb);
    c->ResetBuffer(nullptr, 0);
    // The plain text goes into the session's buffer, from which ScanBodyClean later takes the body
    // it writes back. If memory runs out the buffer is dropped and the caller writes the body as
    // it came.
    if (FAILED(c->AllocateBuffer(cb * 2)) || FAILED(c->AppendToBuffer(raw.data(), static_cast<ULONG>(raw.size())))) {
        EseTrace("### ScanBody> no memory for the body; Session=%d", id);
        c->ResetBuffer(nullptr, 0);
        return 1;
    }
    EseTrace("ScanBody> send to engine; Session=%d compressed size= %d", id, static_cast<int>(cb));
    LONG r = c->ScanBodyItem();
    if (r == BSR_CHANGED) {
        EseTrace("ScanBody> malicious body; original Size= %d", static_cast<int>(cb));
        JET_ERR w = ScanBodyClean(c, tableid);
        CollectMessageAttachments(c, tableid);
        return w;
    }
    if (r == BSR_LOGGED) {
        EseTrace("ScanBody> malicious body; original Size= %d", static_cast<int>(cb));
        // A logged hit leaves the body unchanged, so 1 tells the caller to write its own data.
        CollectMessageAttachments(c, tableid);
        return 1;
    }
    EseTrace("ScanBody> novirus; compressed size= %d", static_cast<int>(cb));
    c->ResetBuffer(nullptr, 0);
    return 1;
}

// After a piece of the body: scans the column once it holds the whole body.
void PostScanBody(CEseSession* c, JET_TABLEID tableid)
{
    if (!BodyScanEnabled())
        return;
    JET_SESID s = c->SessionId();
    unsigned long cb = 0;
    // Asks for the length only. With no buffer the engine answers with a positive truncation
    // warning, so only a negative result is a failure here.
    JET_ERR err = RetrieveCopy(s, tableid, c->GetColumnId(4), nullptr, 0, &cb);
    if (err < 0) {
        EseTrace("### PostScanBody> Cannot retrieve bodysize; hr=%08lx", static_cast<unsigned long>(err));
        return;
    }
    BYTE head[12];
    unsigned long got = 0;
    err = RetrieveCopy(s, tableid, c->GetColumnId(4), head, 12, &got);
    // Twelve bytes of a longer column bring JET_wrnBufferTruncated, which is expected here. The
    // header alone shows whether the body is complete, so it is not read in full after every
    // piece.
    if ((err != 0 && err != JET_wrnBufferTruncated) || got < 12 || std::memcmp(head + 8, "LZFu", 4) != 0)
        return;
    ULONG declared;
    std::memcpy(&declared, head, 4);
    // The same rule as in WholeCompressedBody: more pieces are still to come while the column is
    // shorter than the declared size plus 4.
    if (ULONGLONG(cb) < ULONGLONG(declared) + 4)
        return;
    std::vector<BYTE> body(cb);
    err = RetrieveCopy(s, tableid, c->GetColumnId(4), body.data(), cb, &got);
    if (err != 0) {
        EseTrace("### PostScanBody> Cannot retrieve body; hr=%08lx", static_cast<unsigned long>(err));
        return;
    }
    EseTrace("ScanBody> postscan; compressed Size= %d", static_cast<int>(cb));
    // The engine reports the column's actual length, which can exceed what was asked for, so it is
    // capped at the buffer. The result is not needed: the pieces are already in the column, and a
    // cleaned body overwrites them.
    ScanBody(c, tableid, body.data(), std::min(got, cb));
}

} // namespace

// ---- End of a message ----------------------------------------------------------

JET_ERR BlockSubject(CEseSession* c)
{
    EseTrace("BlockSubject> SendSummary Session = %d", static_cast<int>(c->SessionId()));
    // Any tableid other than 0 makes SendSummary include the attachment scan, and -1 serves that
    // purpose where no table is at hand.
    SendSummary(c, static_cast<JET_TABLEID>(-1));
    return static_cast<JET_ERR>(0x80004005);
}

static void ResolveNames(CEseSession* c)
{
    // The lists are built for the log only, so the work is skipped when it is off.
    if (EseMainLog().IsOn()) {
        std::string rec = "ResolveNames> Recipients=", att = "ResolveNames> Attachments=";
        for (ULONG i = 0; i < c->RecipientCount(); ++i)
            if (rec.size() + std::strlen(c->Recipients()[i]) < 1022)
                rec += std::string(c->Recipients()[i]) + ";";
        for (ULONG i = 0; i < c->WorkRecordCount(); ++i) {
            const char* n = c->WorkRecords()[i].pszName ? c->WorkRecords()[i].pszName : "";
            if (att.size() + std::strlen(n) < 1022)
                att += std::string(n) + ";";
        }
        EseTrace("ResolveNames> Session=%d Subject=%s Sender=%s RecipientCount=%d", static_cast<int>(c->SessionId()),
                 c->Subject() ? c->Subject() : "", c->Sender() ? c->Sender() : "",
                 static_cast<int>(c->RecipientCount()));
        EseTrace("%s", rec.c_str());
        EseTrace("%s", att.c_str());
    }
    CallBodyScan(c, 3);
    // Cleared after the call, so that the same hits are not reported twice.
    c->SetFlags(0, ESF_NamesToResolve);
}

void SendSummary(CEseSession* c, JET_TABLEID tableid)
{
    if (!c)
        return;
    int id = static_cast<int>(c->SessionId());
    EseTrace("SendSummary> entered; session = %d", id);
    // The flag comes from the body or other captured data; without it the function leaves at once
    // and does not reset the message state.
    if (!(c->GetFlags() & ESF_DataCaptured)) {
        EseTrace("SendSummary> No Data; session = %d", id);
        return;
    }
    if (tableid != 0 && !(c->GetFlags() & ESF_PublicDatabase)) {
        EseTrace("SendSummary> PostScanAttachment Session = %d", id);
        ScanAttachments(c);
    }
    // Tested after the attachment scan, so that a hit flagged during that scan would still be
    // reported.
    if (!(c->GetFlags() & ESF_NamesToResolve)) {
        EseTrace("SendSummary> No resolvable data; session = %d", id);
        c->ResetMessageState();
        return;
    }
    if (!c->Sender()) {
        EseTrace("SendSummary> Sender missing! Session = %d", id);
        // Has to run before ResolveNames, which passes the session's sender to the DLL.
        CheckForSenderMissing(c, tableid);
    }
    ResolveNames(c);
    c->ResetMessageState();
}

// ---- Dispatch ------------------------------------------------------------------

JET_ERR CaptureSetColumn(CEseSession* c, JET_TABLEID tableid, JET_COLUMNID columnid, const void* pvData,
                         unsigned long cbData, JET_GRBIT grbit, JET_SETINFO* psetinfo)
{
    // Columnid, grbit and psetinfo always go through as the caller gave them; only the data can be
    // replaced.
    auto real = [&](const void* pv, unsigned long cb) {
        return REAL(JetSetColumn, JetSetColumn)(c->SessionId(), tableid, columnid, pv, cb, grbit, psetinfo);
    };
    const BYTE* p = static_cast<const BYTE*>(pvData);
    int id = static_cast<int>(c->SessionId());
    if (c->IsPrivateAttachTable(tableid) || c->IsMessageTable(tableid) || c->IsPublicAttachTable(tableid) ||
        c->IsDashedTable(tableid))
        c->EnterTable(tableid);
    if (c->IsPrivateAttachTable(tableid)) {
        // Must run first, because the comparisons below use the ids it resolves for this table.
        ResolveAttachmentColumns(c, tableid);
        if (columnid == c->GetColumnId(11))
            RecordCopiedAttachment(c, tableid, p, cbData);
        else if (columnid == c->GetColumnId(12) || columnid == c->GetColumnId(13))
            SaveAttachment(c, tableid, cbData, grbit, psetinfo);
        return real(pvData, cbData);
    }
    if (c->IsMessageTable(tableid)) {
        ResolveMessageColumns(c, tableid);
        // A zero column id is passed on before it can be compared with the session's ids.
        if (!columnid)
            return real(pvData, cbData);
        if (columnid == c->GetColumnId(1)) {
            EseTrace("ProcessSubject> Session = %d", id);
            // Attachments still waiting are scanned before the session's subject is replaced; the
            // body branch does the same.
            ScanAttachments(c);
            ProcessSubject(c, tableid, p, cbData);
        } else if (columnid == c->GetColumnId(2)) {
            ProcessSender(c, p, cbData);
        } else if (columnid == c->GetColumnId(3)) {
            ProcessRecipients(c, p, cbData);
        } else if (columnid == c->GetColumnId(4)) {
            EseTrace("ProcessBody> Session = %d", id);
            ScanAttachments(c);
            // Without psetinfo the value is written from its start, so it can be scanned before it
            // is stored. With psetinfo it may be one piece of many, so the piece is written first
            // and PostScanBody then looks at the column as a whole.
            if (!psetinfo) {
                if (ScanBody(c, tableid, p, cbData) == 0)
                    return 0;
                return real(pvData, cbData);
            }
            JET_ERR err = real(pvData, cbData);
            PostScanBody(c, tableid);
            return err;
        } else if (columnid == c->GetColumnId(7)) {
            // Lives until the real call returns, because that call reads the rewritten text from
            // it.
            std::string headers;
            if (RewriteTransportHeaders(c, p, cbData, headers))
                return real(headers.data(), static_cast<unsigned long>(headers.size()));
        }
        return real(pvData, cbData);
    }
    if (c->IsPublicAttachTable(tableid)) {
        ResolveAttachmentColumns(c, tableid);
        if (columnid == c->GetColumnId(12))
            SaveAttachment(c, tableid, cbData, grbit, psetinfo);
        return real(pvData, cbData);
    }
    // Writing this column ends the message, so the summary is sent before the write goes on. The
    // test for a non-zero columnid keeps 0 from matching a lookup that yields 0.
    if (c->IsDashedTable(tableid) && columnid && columnid == LookUpColumn(c->SessionId(), tableid, "Le23"))
        SendSummary(c, tableid);
    return real(pvData, cbData);
}
