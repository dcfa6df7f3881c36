// CQtineLinks: configuration reads under the settings lock, language texts
// with built-in defaults, and the bounded format.
#include "QtineLinks.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"

namespace {

// One row of the fallback table that Text() searches from top to bottom by id, so the rows need no
// order, and a repeated id would yield its first text.
struct DefaultText {
    UINT id;
    LPCSTR text;
};

// The English texts, for a language DLL that lacks them.
const DefaultText kDefaults[] = {
    {102, "Virus alert: item %s"},
    {103, "The item was quarantined."},
    {104, "The item was deleted."},
    {105, "The item was logged only."},
    {106, "The item was cleaned."},
    {108, "Corvane for Exchange"},
    {116, "An item was found: %s. Sender: %s. Recipients: %s. Subject: %s. Sent: %s. Cleaned: %s. Replaced: %s. "
          "Deleted: %s. Blocked: %s."},
    {117, "Yes"},
    {118, "No"},
    {119, "An item was processed."},
    {120, "The disk of the quarantine work folder has less than 10 MB free."},
    {138, "The alert mail could not be sent."},
    {140, "The message was blocked because of its subject."},
    {141, "The message was quarantined."},
    {142, "The message was deleted."},
    {143, "The whole message"},
    {144, "An attachment was blocked."},
    {145, "Reason: "},
    {146, "A message subject was blocked."},
    {147, "A damaged quarantine case was moved aside."},
    {148, "The alert mail of a quarantined item could not be sent; it is not tried again."},
    {149, "(unknown)"},
    {150, "The disk of the quarantine folder is full: quarantined items wait in the work folder until there is room."},
    {1702, "A file was blocked: %s. Sender: %s. Recipients: %s. Subject: %s. Sent: %s. Cleaned: %s. Replaced: %s. "
           "Deleted: %s. Blocked: %s."},
    {1703, "A virus was found: %s. Sender: %s. Recipients: %s. Subject: %s. Sent: %s. Cleaned: %s. Replaced: %s. "
           "Deleted: %s. Blocked: %s."},
    {1704, "A subject was blocked: %s. Sender: %s. Recipients: %s. Sent: %s. Cleaned: %s. Replaced: %s. "
           "Deleted: %s. Blocked: %s."},
};

} // namespace

// A result of 0 can mean no configuration, a failed read or a stored 0, and callers can't tell
// these apart; ProcessHeaderFile, for one, then sends no alert.
ULONG CQtineLinks::ConfigLong(ULONG ulTag) const
{
    ULONG ul = 0;
    if (!pConfig) return 0;
    if (pSettingsLock) EnterCriticalSection(pSettingsLock);
    // Reset on failure so that nothing a failed read may have left in ul reaches the caller.
    if (FAILED(pConfig->GetProperty(ulTag, &ul))) ul = 0;
    if (pSettingsLock) LeaveCriticalSection(pSettingsLock);
    return ul;
}

CString CQtineLinks::ConfigText(ULONG ulTag) const
{
    CString str;
    if (!pConfig) return str;
    if (pSettingsLock) EnterCriticalSection(pSettingsLock);
    if (FAILED(pConfig->GetProperty(ulTag, str))) str.Empty();
    if (pSettingsLock) LeaveCriticalSection(pSettingsLock);
    return str;
}

std::vector<CQtineLinks::Party> CQtineLinks::NotifyList() const
{
    std::vector<Party> list;
    if (!pConfig) return list;
    if (pSettingsLock) EnterCriticalSection(pSettingsLock);
    // GetNext moves pos on before the entry is looked at, so skipping a null entry still advances
    // the loop.
    for (POSITION pos = pConfig->m_NotifyList.GetHeadPosition(); pos;) {
        auto* p = static_cast<CNotifyObject*>(pConfig->m_NotifyList.GetNext(pos));
        if (!p) continue;
        // The texts are copied while the lock is held, so the caller can use the list after the
        // lock is released without touching the configuration's own objects.
        Party party;
        party.strName = p->m_strDisplayName;
        party.strAddress = p->m_strEmailAddress;
        party.strType = p->m_strAddressType;
        list.push_back(party);
    }
    if (pSettingsLock) LeaveCriticalSection(pSettingsLock);
    return list;
}

CString CQtineLinks::Text(UINT nId) const
{
    char sz[4096] = {};
    // LoadStringA returns 0 for a missing string, which leads on to the built-in table; a text
    // longer than 4095 characters is cut to fit the buffer.
    if (hLanguage && LoadStringA(hLanguage, nId, sz, sizeof sz) > 0) return sz;
    for (const auto& d : kDefaults)
        if (d.id == nId) return d.text;
    // An id found in neither place gives an empty text; DescribeCase relies on this to fall back
    // to text 116.
    return CString();
}

// Works in one pass and never rescans inserted text, so a "%s" inside a subject or file name stays
// literal: "%s: 5%%" with the argument "a%s" gives "a%s: 5%".
CString QtineFormat(const CString& strFormat, const std::vector<CString>& args)
{
    CString out;
    LPCSTR p = strFormat;
    size_t next = 0;
    while (*p) {
        // Looking at p[1] stays within the string because p[0] is not the terminator; a lone '%'
        // at the end fails both tests and is copied.
        if (p[0] == '%' && p[1] == 's') {
            if (next < args.size()) out += args[next];
            ++next;
            p += 2;
        } else if (p[0] == '%' && p[1] == '%') {
            out += '%';
            p += 2;
        } else {
            out += *p++;
        }
    }
    return out;
}

CString QtineFormat1(const CString& strFormat, LPCSTR pszArg)
{
    // A null argument is inserted as empty text, and any "%s" after the first also becomes empty.
    return QtineFormat(strFormat, {CString(pszArg ? pszArg : "")});
}
