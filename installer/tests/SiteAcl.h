// Test support: a permission operation that puts a whole allow list (account
// names and masks) in place of an object's DACL, for the tests that set the
// site object's rights in the prefix's directory.
#pragma once

#include "Permissions.h"

#include <utility>
#include <vector>

class ReplaceList : public PermissionOperation {
public:
    explicit ReplaceList(std::vector<std::pair<const char*, DWORD>> entries) : m_entries(std::move(entries)) {}
    BOOL Perform(PSECURITY_DESCRIPTOR pSD) override
    {
        m_list.assign(1024, 0);
        auto* acl = reinterpret_cast<PACL>(m_list.data());
        InitializeAcl(acl, DWORD(m_list.size()), ACL_REVISION);
        for (auto [name, mask] : m_entries) {
            BYTE sid[SECURITY_MAX_SID_SIZE];
            char dom[256];
            DWORD cb = sizeof sid, cd = sizeof dom;
            SID_NAME_USE use;
            if (!LookupAccountNameA(nullptr, name, sid, &cb, dom, &cd, &use) ||
                !AddAccessAllowedAce(acl, ACL_REVISION, mask, sid))
                return FALSE;
        }
        return SetSecurityDescriptorDacl(pSD, TRUE, acl, FALSE);
    }

private:
    std::vector<std::pair<const char*, DWORD>> m_entries;
    std::vector<BYTE> m_list;
};
