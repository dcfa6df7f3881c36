// CConfigObject, administration build: each of the twelve sections is read
// and written as a named blob of its own through the Administrator's host
// calls, on behalf of a page window. Every section is tried; the first
// failure is the result. A section that was stored but could not be read is
// not written back over the directory unless the page changed it.
#include "ConfigObject.h"

#include "AdminHost.h"
#include "ConfigNames.h"
#include "ConfigTrace.h"

#include <afxwin.h>

#include <algorithm>
#include <cstring>

using cvxblob::Section;

namespace {

const char kModule[] = "..\\ConfigObject";

// The loader text is more than a trace word: Load compares it with "Admin" and Save with
// "Schedule" to pick the trace wording, so renaming an entry changes which trace is written.
struct SectionStep {
    const char* section;
    const char* loader;  // trace names: "<CConfigObject::Load%s>", "<CConfigObject::Save%s>"
};
// The order of the administration build (the trust section before the schedule).
const SectionStep kSteps[12] = {
    {CVX_SECTION_INSTALL, "Install"},         {CVX_SECTION_ADMIN, "Admin"},
    {CVX_SECTION_NOTIFY, "Notify"},           {CVX_SECTION_OAM, "OAMailbox"},
    {CVX_SECTION_OAF, "OAFolder"},            {CVX_SECTION_OD, "ODemand"},
    {CVX_SECTION_TRUST, "Trust"},             {CVX_SECTION_SCHEDULE, "Schedule"},
    {CVX_SECTION_LOG, "Logging"},             {CVX_SECTION_UPDATE, "Updating"},
    {CVX_SECTION_OASUBJ, "OASubjectBlocking"}, {CVX_SECTION_ODSUBJ, "ODSubjectBlocking"},
};

// Widens char by char without a code page, which is right only for ASCII names such as the section
// names.
std::wstring WideName(const char* ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }

// The pointer returned points into the vector passed in, so it holds only as long as that vector
// is neither changed nor destroyed. Null when no section has the name.
const Section* FindSection(const std::vector<Section>& all, const char* name) {
    for (const auto& s : all)
        if (s.NameIs(name)) return &s;
    return nullptr;
}

// Load reports missing and failed alike as E_FAIL but files them in different lists: a missing
// section may be created by Save, a failed one may still have data in the directory that must not
// be overwritten blindly.
enum class ReadResult { ok, missing, failed };

// One blob through host slots 0 and 1.
ReadResult ReadBlob(const ADMIN_HOSTTABLE* host, HWND hPage, const char* name, std::vector<uint8_t>& out) {
    std::wstring wide = WideName(name);
    ULONG cb = 0;
    // A host table without the size call counts as failed, not as missing, because nothing is then
    // known about what is stored.
    DWORD rc = host->pfnBlobSize ? host->pfnBlobSize(hPage, wide.c_str(), &cb) : ADMIN_E_FAILED;
    if (rc == ADMIN_E_NO_BLOB) return ReadResult::missing;
    // A size of zero is a failure too, so the read below never runs with an empty buffer.
    if (rc != ADMIN_S_OK || cb == 0 || !host->pfnReadBlob) return ReadResult::failed;
    out.assign(cb, 0);
    rc = host->pfnReadBlob(hPage, wide.c_str(), out.data(), cb);
    return rc == ADMIN_S_OK ? ReadResult::ok : ReadResult::failed;
}

}  // namespace

// Fills the object from the host. S_OK means that all twelve sections were read and applied.
// Otherwise the result is E_FAIL, yet the sections that could be read are in place, and
// m_missingSections and m_unreadSections tell which were not and why.
HRESULT CConfigObject::Load(CWnd* pPage) {
    try {
        CFGTRACE("CConfigObject::Load (Admin) START");
        // The lists must be emptied first because events are appended below; a second Load would
        // otherwise double them. This comes before the host test, so a call without a host also
        // leaves them emptied.
        CleanUpLists();
        m_unreadSections.clear();
        m_missingSections.clear();
        HRESULT hrFirst = S_OK;
        if (!m_pAdminHost) {
            CFGTRACE("CConfigObject::Load (Admin) END - no host");
            return E_FAIL;
        }
        const HWND hPage = pPage ? pPage->GetSafeHwnd() : nullptr;
        for (const auto& step : kSteps) {
            std::vector<uint8_t> blob;
            HRESULT hr = E_FAIL;
            ReadResult rr = ReadBlob(m_pAdminHost, hPage, step.section, blob);
            Section s;
            if (rr == ReadResult::ok) {
                hr = cvxblob::Unpack(blob, s);
                // A blob that unpacks but carries another section's name is refused, since
                // ApplySection would otherwise put its values in the wrong place.
                if (SUCCEEDED(hr) && !s.NameIs(step.section)) hr = E_FAIL;
                CFGTRACE(strcmp(step.loader, "Admin") == 0 ? "<CConfigObject::Load%s> UnpackAdmin returned %#lx"
                                                           : "<CConfigObject::Load%s> UnpackProps returned %#lx",
                         step.loader, static_cast<unsigned long>(hr));
            }
            if (SUCCEEDED(hr) && s.NameIs(CVX_SECTION_SCHEDULE)) {
                // The schedule is nested: its first property holds one binary per event, and each
                // binary is itself a packed section. They are appended at the tail, so the list
                // keeps the stored order.
                if (!s.props.empty() && s.props[0].tag == PR_SCHEDULE) {
                    for (const auto& rec : s.props[0].bins) {
                        Section r;
                        HRESULT hrRec = rec.empty() ? E_FAIL : cvxblob::Unpack(rec, r);
                        CFGTRACE("<CConfigObject::LoadSchedule> UnpackMVBin returned %#lx",
                                 static_cast<unsigned long>(hrRec));
                        if (SUCCEEDED(hrRec)) m_EventList.AddTail(EventFromRecord(r, true));
                    }
                }
            } else if (SUCCEEDED(hr)) {
                // A list a section carries replaces the list: the subject
                // sections override the subjects of the mailbox section.
                for (const auto& prop : s.props) {
                    // This works because kSteps puts the two subject sections last: whatever the
                    // mailbox section brought is already in the list when they clear it. Moving
                    // them ahead of the mailbox section would turn the precedence round.
                    if (prop.tag == PR_MBSOASUBJECTS) m_OASubjectList.RemoveAll();
                    if (prop.tag == PR_MBSODSUBJECTS) m_ODSubjectList.RemoveAll();
                }
                ApplySection(s, true);
            }
            if (FAILED(hr)) {
                hr = E_FAIL;
                // A missing section gets no entry in m_unreadSections, so Save writes it even when
                // it still holds defaults. An unread one gets an empty placeholder, which is
                // filled after the loop.
                if (rr == ReadResult::missing) {
                    CFGTRACE("<CConfigObject::Load%s> no stored section", step.loader);
                    m_missingSections.emplace_back(step.section);
                } else
                    m_unreadSections.emplace_back(step.section, std::vector<uint8_t>());
                if (SUCCEEDED(hrFirst)) hrFirst = hr;
            }
        }
        // What the unread sections hold now (their defaults), to tell later
        // whether a page changed them.
        if (!m_unreadSections.empty()) {
            // The packed bytes serve as a fingerprint for Save to compare with. They are taken
            // after the loop because later sections can still change lists that an earlier one
            // shares.
            std::vector<Section> all;
            BuildSections(all);
            for (auto& [name, packed] : m_unreadSections)
                if (const Section* s = FindSection(all, name.c_str())) cvxblob::Pack(*s, packed);
        }
        CFGTRACE("CConfigObject::Load (Admin) END");
        return hrFirst;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Answers from the last Load, less the sections that Save has written since then.
BOOL CConfigObject::IsSectionMissing(LPCSTR pszSection) const {
    return std::find(m_missingSections.begin(), m_missingSections.end(), pszSection) != m_missingSections.end();
}

// Packs the current state and writes it section by section. A section that fails does not stop the
// ones after it; the result is E_FAIL if at least one failed. Sections left alone because they
// were unread and unchanged do not count as failures.
HRESULT CConfigObject::Save(CWnd* pPage) {
    try {
        CFGTRACE("CConfigObject::Save START");
        if (!m_pAdminHost || !m_pAdminHost->pfnWriteBlob) {
            CFGTRACE("CConfigObject::Save END - no host");
            return E_FAIL;
        }
        const HWND hPage = pPage ? pPage->GetSafeHwnd() : nullptr;
        std::vector<Section> all;
        BuildSections(all);
        HRESULT hrFirst = S_OK;
        for (const auto& step : kSteps) {
            // BuildSections may order its sections differently, so each is looked up by name. One
            // that was not built counts as a failure of its step.
            const Section* s = FindSection(all, step.section);
            std::vector<uint8_t> blob;
            HRESULT hr = s ? cvxblob::Pack(*s, blob) : E_FAIL;
            CFGTRACE(strcmp(step.loader, "Schedule") == 0 ? "<CConfigObject::Save%s> PackEvent returned %#lx"
                                                          : "<CConfigObject::Save%s> PackProps returned %#lx",
                     step.loader, static_cast<unsigned long>(hr));
            if (SUCCEEDED(hr)) {
                auto unread = std::find_if(m_unreadSections.begin(), m_unreadSections.end(),
                                           [&](const auto& u) { return u.first == step.section; });
                // Equal bytes mean that the page left the values as they were after the failed
                // load. Writing them would replace the stored section, which may hold real
                // settings, with defaults.
                if (unread != m_unreadSections.end() && unread->second == blob) {
                    CFGTRACE("<CConfigObject::Save%s> not read at load and unchanged: the stored section stays",
                             step.loader);
                    continue;
                }
                // The first write is without the create flag and expects an existing blob. Only
                // the host's answer that there is none leads to a second write that creates it;
                // other errors are not retried.
                DWORD rc = m_pAdminHost->pfnWriteBlob(hPage, blob.data(), static_cast<ULONG>(blob.size()), 0);
                if (rc == ADMIN_E_NO_BLOB)
                    rc = m_pAdminHost->pfnWriteBlob(hPage, blob.data(), static_cast<ULONG>(blob.size()),
                                                    ADMIN_WRITE_CREATE);
                if (rc != ADMIN_S_OK) {
                    CFGTRACE("<CConfigObject::Save%s> host write returned %lu", step.loader,
                             static_cast<unsigned long>(rc));
                    hr = E_FAIL;
                } else {
                    // Dropping the entry makes later Saves write this section without the
                    // comparison. Otherwise a page that went back to the defaults would find its
                    // change skipped, and the earlier values would stay stored.
                    if (unread != m_unreadSections.end()) m_unreadSections.erase(unread);  // what is stored now is ours
                    m_missingSections.erase(
                        std::remove(m_missingSections.begin(), m_missingSections.end(), step.section),
                        m_missingSections.end());
                }
            }
            // A failed pack and a failed write both arrive here, and the loop goes on with the
            // next section.
            if (FAILED(hr) && SUCCEEDED(hrFirst)) hrFirst = E_FAIL;
        }
        CFGTRACE("CConfigObject::Save END");
        return hrFirst;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}
