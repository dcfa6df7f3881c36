// The on-demand run's infection actions through the product's scan code.
#include "BrelmActions.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Clients.h"
#include "LanguageResource.h"
#include "LocalScanner.h"
#include "OnAccessBlock.h"
#include "ScanSupport.h"
#include "Scanner.h"
#include "WorkFiles.h"

namespace brelm {

namespace {

// GetModuleFileNameA returns the number of characters it wrote, and the string is built from that
// count; a failed call returns 0 and so gives an empty string.
std::string ProgramPath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

std::string Narrow(const std::u16string& w)
{
    // The buffer starts zeroed and the call is told one byte less than it holds, so the last byte
    // stays a terminating zero.
    char narrow[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(w.c_str()), -1, narrow, sizeof narrow - 1, nullptr,
                        nullptr);
    return narrow;
}

}  // namespace

DWORD ActionFromSwitch(const std::string& value)
{
    std::string v = value;
    // The cast matters for accented letters: toupper is undefined for a negative char.
    for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The scan code's effective actions are the message forms.
    static const struct {
        const char* text;
        DWORD action;
    } kActions[] = {{"QA", VSACT_QM},  {"QM", VSACT_QM},   {"CQA", VSACT_CQM}, {"CQM", VSACT_CQM}, {"DA", VSACT_DM},
                    {"DM", VSACT_DM},  {"CDA", VSACT_CDM}, {"CDM", VSACT_CDM}, {"LC", VSACT_LC}};
    // The whole text must match: "cda" is raised to "CDA" and gives VSACT_CDM, while "CD" equals
    // no row and falls through to the default.
    for (const auto& a : kActions)
        if (v == a.text) return a.action;
    return VSACT_CQM;
}

ProductScanner::~ProductScanner()
{
    // m_client is set only at the end of a successful Open, so after a failed one there is nothing
    // to end here.
    if (m_client) BsTermClient(static_cast<DLLConfig*>(m_client));
}

bool ProductScanner::Open()
{
    // The scan code names its work folder and language texts after the
    // module it lives in: this program, beside the product's files.
    g_hBsModule = GetModuleHandleA(nullptr);
    SetLanguageDllMessageBox(FALSE);  // no one to answer a box
    // The event serves only as a sign of life: it can be opened while some process holds it. The
    // handle is closed at once, so the answer holds for this moment only.
    HANDLE running = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    if (!running) return false;
    CloseHandle(running);
    DLLConfig* client = nullptr;
    // Both conditions must hold: a zero result and a scanner to work with. A client that was
    // created before the failure is ended here, because m_client never learns of it.
    if (BsInitClient(ProgramPath().c_str(), "", &scansupport::g_support, nullptr, &client) != 0 || !BsScanner()) {
        if (client) BsTermClient(client);
        return false;
    }
    m_client = client;
    return true;
}

ItemOutcome ProductScanner::Scan(const std::string& bytes, const std::string& name, bool attachment, DWORD action,
                                 const CaseNames& names)
{
    ItemOutcome out;
    CGScanner* s = BsScanner();
    if (!s) return out;
    scansupport::Item item;
    item.data.assign(bytes.begin(), bytes.end());
    scansupport::CurrentItem current(item);
    std::vector<const char*> recipients;
    // These are borrowed pointers into the caller's names, which must stay unchanged until the
    // scan is over.
    for (const std::string& r : names.recipients) recipients.push_back(r.c_str());
    s->RefreshOptions();
    // The override is set on the scanner object, which this method does not own, and is put back
    // to 0 below for either result. A return added in between would leave this item's action in
    // force.
    s->SetActionOverride(action);
    CLocalScanner ls(s, name.c_str(), names.subject.c_str(), names.sender.c_str(), recipients.data(),
                     static_cast<DWORD>(recipients.size()), nullptr, &scansupport::g_support);
    ls.CopyOptions();
    ls.m_bAttachment = attachment;
    ls.m_nVirusTextId = attachment ? 1 : 13;
    if (ls.DisinfectFile()) {
        s->IncCounter(2, 1);
        if (ls.IsInfected()) {
            out.kind = ItemOutcome::Kind::Infected;
            out.virus = ls.m_outcome.szVirus;
            s->IncCounter(20, 1);
            ls.m_dwEventId = 1703;
            ls.DealWithInfection();
            // An item that was only renamed does not count as replaced, so the caller leaves the
            // stored one as it is.
            out.replaced = item.renamed && !item.renameOnly;
        } else {
            // Not infected but altered means the engine repaired it: the outcome is then Infected
            // with cleaned set, so the find is still counted and reported.
            out.kind = ls.m_outcome.dwFileAltered ? ItemOutcome::Kind::Infected : ItemOutcome::Kind::Clean;
            out.virus = ls.m_outcome.szVirus;
            out.cleaned = ls.m_outcome.dwFileAltered != 0;
            if (out.cleaned) s->IncCounter(4, 1);
        }
        // The case handed over to the scanning service, as the store's
        // callers do with the names they gave the items.
        const std::string given = Narrow(item.name);
        if (item.renamed) {
            // The record only points at the text of given, which must outlive the call below.
            BodyScanWorkFile record{given.c_str(), nullptr, 0, 0};
            ResolveWorkFileNames(ls, &record, 1, 0);
        }
    } else {
        // out.kind keeps its initial NotScanned here.
        s->IncCounter(24, 1);
    }
    s->SetActionOverride(0);
    if (out.replaced) {
        out.name = Narrow(item.name);
        out.bytes.assign(item.data.begin(), item.data.end());
        // The alert text is written with its terminating zero.
        while (!out.bytes.empty() && out.bytes.back() == '\0') out.bytes.pop_back();
    } else if (out.cleaned) {
        // A repaired item keeps the name it came with; only its bytes change.
        out.name = name;
        out.bytes.assign(item.data.begin(), item.data.end());
    }
    return out;
}

bool ProductScanner::QuarantineMessage(IMessage* msg, const std::string& body, const CaseNames& names)
{
    CGScanner* s = BsScanner();
    if (!s) return false;
    scansupport::Item item;
    item.data.assign(body.begin(), body.end());
    scansupport::CurrentItem current(item);
    std::vector<const char*> recipients;
    for (const std::string& r : names.recipients) recipients.push_back(r.c_str());
    s->RefreshOptions();
    CLocalScanner ls(s, "", names.subject.c_str(), names.sender.c_str(), recipients.data(),
                     static_cast<DWORD>(recipients.size()), msg, &scansupport::g_support);
    ls.CopyOptions();
    ls.m_dwEventId = 1704;
    // Success needs both the block replacement and a new name on the item, since the case is
    // looked up by that name below.
    if (!ls.ReplaceAttachWithBlock(12, "", true) || !item.renamed) return false;
    // The case is there only when its header was written after its data.
    const std::string given = Narrow(item.name);
    auto work = cvxwork::ParseWorkName(given.c_str());
    if (!work || GetFileAttributesA((s->WorkFolder() + work->ticket + ".hdx").c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    BodyScanWorkFile record{given.c_str(), nullptr, 0, 0};
    ResolveWorkFileNames(ls, &record, 1, 0);
    return true;
}

}  // namespace brelm
