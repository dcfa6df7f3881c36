// The directory behind the address book: recipient objects read over the
// directory service's pipe, what the address book shows of them, and name
// resolution. The matching is portable; the pipe calls are Win32 and safe
// from any thread (one connection per call).
#pragma once

#include "DirProtocol.h"

#include <windows.h>

#include <string>
#include <vector>

namespace ab {

// One directory object with every stored and derived attribute.
struct DirObject {
    std::string dn;
    std::vector<dir::Attribute> attributes;

    const dir::Attribute* Find(std::string_view name) const;
    std::string Text(std::string_view name) const;  // first value, or ""
    std::vector<std::string> Texts(std::string_view name) const;
    bool Flag(std::string_view name) const;
    std::string Class() const;
    std::string Container() const;  // the DN one level up
    bool IsRecipient() const;
    bool Hidden() const;  // "Hide-From-Address-Book"
    uint32_t DisplayType() const;
    std::string DisplayName() const;  // Display-Name, Admin-Display-Name, or the common name
    std::string Alias() const;        // Mail-Nickname, or the common name
    std::string SmtpAddress() const;  // the primary (else the first) SMTP proxy, without "SMTP:"
};

// Recipients that match a name, as the address book resolves it: "EX:"+DN
// and "SMTP:"+address (or a bare address with "@") match exactly; any other
// name matches a display name or alias exactly, and only when none does, the
// start of a display name, of one of its words, or of an alias (no case).
std::vector<const DirObject*> MatchName(const std::vector<DirObject>& visible, std::string_view name);

// Pipe calls; S_OK, MAPI_E_NETWORK_ERROR when the directory service is not
// reachable, MAPI_E_NOT_FOUND for a missing object, MAPI_E_CALL_FAILED else.
// Site information of a server of the directory (empty: the local one).
HRESULT DirSiteInfo(std::string_view server, dir::SiteInfo& out);
// Objects of the classes (none: any) below a base, its children or its
// whole subtree, in DN order; the base itself is left out.
HRESULT DirListObjects(std::string_view base, bool subtree, const std::vector<std::string>& classes,
                       std::vector<DirObject>& out);
// Every recipient of the organisation, hidden ones included.
HRESULT DirListRecipients(std::vector<DirObject>& out);
HRESULT DirReadObject(std::string_view dn, DirObject& out);
// A write of the directory's rules (create, modify, update, delete).
HRESULT DirWriteObject(dir::WriteMode mode, std::string_view dn, std::string_view objectClass,
                       const std::vector<dir::Attribute>& attributes);
// Replaces the given attributes of an existing object.
HRESULT DirModifyObject(std::string_view dn, const std::vector<dir::Attribute>& attributes);

}  // namespace ab
