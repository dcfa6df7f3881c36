// The directory behind the address book.
#include "AddrBookDir.h"

#include "AddrBookEntryId.h"
#include "DirDatabase.h"
#include "DirPipe.h"

#include <mapidefs.h>
#include <mapicode.h>

#include <algorithm>

namespace ab {

namespace {

// Used both by IsRecipient and as the class filter of DirListRecipients, so a class added here
// changes both alike.
const char* const kRecipientClasses[] = {"Mailbox", "Mailbox-Agent", "Custom-Recipient", "Distribution-List"};
constexpr uint32_t kNoObject = 0xC0000120;  // DAPI_E_NO_OBJECT

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && dir::EqualNoCase(s.substr(0, prefix.size()), prefix);
}

// Reads the status off the front of the reply and so leaves the reader at the payload, which the
// callers decode next. A status that cannot be decoded counts as a failed call.
HRESULT StatusOf(dir::Reader& r) {
    auto s = dir::DecodeStatus(r);
    if (!s) return MAPI_E_CALL_FAILED;
    if (s->code == kNoObject) return MAPI_E_NOT_FOUND;
    return s->code == 0 ? S_OK : MAPI_E_CALL_FAILED;
}

// One request and its reply; on success the reader stands after the status.
struct Reply {
    // Kept beside the reader that is built over them, so that the bytes last as long as the
    // decoding does.
    std::vector<uint8_t> bytes;
    dir::Reader reader{{}};
};
HRESULT Call(dir::Op op, const std::vector<uint8_t>& request, Reply& out) {
    DWORD rc = dir::PipeTransact(op, request, out.bytes);
    // Invalid data is reported apart from the other transport errors, because those become
    // MAPI_E_NETWORK_ERROR, which tells callers that the directory cannot be reached.
    if (rc == ERROR_INVALID_DATA) return MAPI_E_CALL_FAILED;
    if (rc != 0) return MAPI_E_NETWORK_ERROR;
    out.reader = dir::Reader(out.bytes);
    return StatusOf(out.reader);
}

DirObject FromAttributes(std::vector<dir::Attribute> attrs) {
    DirObject o;
    o.attributes = std::move(attrs);
    // The DN comes from the object's own attributes and stays empty when they hold no such text.
    // DirReadObject then falls back to the DN it asked for.
    o.dn = o.Text("Obj-Dist-Name");
    return o;
}

}  // namespace

// The result points into attributes, so it is good only until that vector changes or the object
// goes away. With a repeated name the first one wins.
const dir::Attribute* DirObject::Find(std::string_view name) const {
    for (const auto& a : attributes)
        if (dir::EqualNoCase(a.name, name)) return &a;
    return nullptr;
}

std::string DirObject::Text(std::string_view name) const {
    const auto* a = Find(name);
    // Only the first value counts: if it is not a string the result is empty, even when a later
    // value is one. Texts, by contrast, skips the values of other types.
    if (!a || a->values.empty() || a->values[0].type != dir::ValueType::String) return {};
    return std::string(a->values[0].text());
}

std::vector<std::string> DirObject::Texts(std::string_view name) const {
    std::vector<std::string> out;
    if (const auto* a = Find(name))
        for (const auto& v : a->values)
            if (v.type == dir::ValueType::String) out.emplace_back(v.text());
    return out;
}

bool DirObject::Flag(std::string_view name) const {
    const auto* a = Find(name);
    if (!a || a->values.empty()) return false;
    const auto& v = a->values[0];
    // A flag may be stored as a Bool, an Int or a string. Int 2 and the string "true" are set; the
    // string "2", a missing attribute and an empty one are not.
    if (v.type == dir::ValueType::Bool || v.type == dir::ValueType::Int) return v.integer() != 0;
    return v.type == dir::ValueType::String && (v.text() == "1" || dir::EqualNoCase(v.text(), "TRUE"));
}

std::string DirObject::Class() const { return Text("Object-Class"); }

std::string DirObject::Container() const { return dir::DirDatabase::ParentOf(dn); }

bool DirObject::IsRecipient() const {
    std::string c = Class();
    return std::any_of(std::begin(kRecipientClasses), std::end(kRecipientClasses),
                       [&](const char* k) { return dir::EqualNoCase(c, k); });
}

bool DirObject::Hidden() const { return Flag("Hide-From-Address-Book"); }

// An unlisted class, "Mailbox" among them, ends as a mail user. The result also goes into the
// entry id and picks the MAPI object type, so a change here reaches further than the display.
uint32_t DirObject::DisplayType() const {
    std::string c = Class();
    if (dir::EqualNoCase(c, "Mailbox-Agent")) return kDtAgent;
    if (dir::EqualNoCase(c, "Distribution-List")) return kDtDistList;
    if (dir::EqualNoCase(c, "Custom-Recipient")) return kDtRemoteMailUser;
    if (dir::EqualNoCase(c, "Container") || dir::EqualNoCase(c, "Organizational-Unit") ||
        dir::EqualNoCase(c, "Organization"))
        return kDtContainer;
    return kDtMailUser;
}

std::string DirObject::DisplayName() const {
    // An attribute that is present but empty is passed over like a missing one, so the next name
    // gets its turn.
    for (const char* n : {"Display-Name", "Admin-Display-Name", "Common-Name"}) {
        std::string s = Text(n);
        if (!s.empty()) return s;
    }
    return {};
}

std::string DirObject::Alias() const {
    std::string s = Text("Mail-Nickname");
    return s.empty() ? Text("Common-Name") : s;
}

// The exact upper-case prefix wins wherever it stands. From "smtp:a@x" and "SMTP:b@x" the result
// is "b@x"; with the first value alone it is "a@x". Proxies of other types are ignored, and
// without an SMTP one the result is empty.
std::string DirObject::SmtpAddress() const {
    std::string first;
    for (const auto& p : Texts("Proxy-Addresses")) {
        if (p.compare(0, 5, "SMTP:") == 0) return p.substr(5);  // upper-case prefix: the primary one
        if (first.empty() && StartsNoCase(p, "smtp:")) first = p.substr(5);
    }
    return first;
}

// The results point into visible, which has to outlive them unchanged. Several matches come back
// in the order of visible, and it is for the caller to treat more than one as ambiguous.
std::vector<const DirObject*> MatchName(const std::vector<DirObject>& visible, std::string_view name) {
    std::vector<const DirObject*> out;
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty()) return out;
    auto collect = [&](auto pred) {
        for (const auto& o : visible)
            if (pred(o)) out.push_back(&o);
    };
    // A prefixed name is final: without an exact match the result is empty, and the search by
    // display name is not tried.
    if (StartsNoCase(name, "EX:")) {
        std::string_view dn = name.substr(3);
        collect([&](const DirObject& o) { return dir::EqualNoCase(o.dn, dn); });
        return out;
    }
    std::string_view smtp = StartsNoCase(name, "SMTP:") ? name.substr(5) : name;
    // A difference in length shows that the "SMTP:" prefix was cut off. A bare name takes this
    // path only if it contains "@". Secondary addresses match as well as the primary one.
    if (smtp.size() != name.size() || name.find('@') != std::string_view::npos) {
        collect([&](const DirObject& o) {
            for (const auto& p : o.Texts("Proxy-Addresses"))
                if (StartsNoCase(p, "smtp:") && dir::EqualNoCase(std::string_view(p).substr(5), smtp)) return true;
            return false;
        });
        return out;
    }
    collect([&](const DirObject& o) {
        return dir::EqualNoCase(o.DisplayName(), name) || dir::EqualNoCase(o.Alias(), name);
    });
    // An exact match ends the search here, so "Ann" finds the entry "Ann" alone even when there is
    // an "Anna" too.
    if (!out.empty()) return out;
    collect([&](const DirObject& o) {
        std::string shown = o.DisplayName();
        // Tries the name at the start of each word. For "Anna Lee" and "le", position 0 fails, the
        // space is found at 4, and position 5 matches. The comparison runs over the rest of the
        // whole string, so a name of several words can match from a later word on.
        for (size_t at = 0; at < shown.size();) {
            if (StartsNoCase(std::string_view(shown).substr(at), name)) return true;
            at = shown.find(' ', at);
            if (at == std::string::npos) break;
            ++at;
        }
        return StartsNoCase(o.Alias(), name);
    });
    return out;
}

HRESULT DirSiteInfo(std::string_view server, dir::SiteInfo& out) {
    dir::BindRequest q;
    q.dsa = std::string(server);
    Reply reply;
    HRESULT hr = Call(dir::Op::Bind, dir::Encode(q), reply);
    if (FAILED(hr)) return hr;
    auto info = dir::DecodeSiteInfo(reply.reader);
    if (!info) return MAPI_E_CALL_FAILED;
    out = std::move(*info);
    return S_OK;
}

HRESULT DirListObjects(std::string_view base, bool subtree, const std::vector<std::string>& classes,
                       std::vector<DirObject>& out) {
    dir::ListRequest q;
    q.base = std::string(base);
    q.subtree = subtree;
    q.classes = classes;
    Reply reply;
    HRESULT hr = Call(dir::Op::List, dir::Encode(q), reply);
    if (FAILED(hr)) return hr;
    auto objects = dir::DecodeObjects(reply.reader);
    if (!objects) return MAPI_E_CALL_FAILED;
    // Cleared only once the reply has been decoded, so a failed call leaves the caller's list as
    // it was.
    out.clear();
    for (auto& attrs : *objects) {
        DirObject o = FromAttributes(std::move(attrs));
        // The reply may contain the base itself, which is not below itself and is dropped here.
        if (!dir::EqualNoCase(o.dn, base)) out.push_back(std::move(o));
    }
    return S_OK;
}

// Takes two round trips: the bind to the local server yields the organisation's DN, which then
// serves as the base of the subtree search. Hidden objects stay in, so whoever shows the result
// must filter them.
HRESULT DirListRecipients(std::vector<DirObject>& out) {
    dir::SiteInfo site;
    HRESULT hr = DirSiteInfo("", site);
    if (FAILED(hr)) return hr;
    return DirListObjects(site.organizationDN, true, {std::begin(kRecipientClasses), std::end(kRecipientClasses)}, out);
}

HRESULT DirReadObject(std::string_view dn, DirObject& out) {
    dir::ReadRequest q;
    q.dn = std::string(dn);
    q.all = true;
    Reply reply;
    HRESULT hr = Call(dir::Op::Read, dir::Encode(q), reply);
    if (FAILED(hr)) return hr;
    auto attrs = dir::DecodeAttributes(reply.reader);
    if (!attrs) return MAPI_E_CALL_FAILED;
    out = FromAttributes(std::move(*attrs));
    if (out.dn.empty()) out.dn = std::string(dn);
    return S_OK;
}

// Only the status of the reply is looked at; S_OK means that the directory accepted the write.
HRESULT DirWriteObject(dir::WriteMode mode, std::string_view dn, std::string_view objectClass,
                       const std::vector<dir::Attribute>& attributes) {
    dir::WriteRequest q;
    q.mode = mode;
    q.dn = std::string(dn);
    q.objectClass = std::string(objectClass);
    q.attributes = attributes;
    Reply reply;
    return Call(dir::Op::Write, dir::Encode(q), reply);
}

HRESULT DirModifyObject(std::string_view dn, const std::vector<dir::Attribute>& attributes) {
    return DirWriteObject(dir::WriteMode::Modify, dn, "", attributes);
}

}  // namespace ab
