// Logging on to the stand-in server as one of its mailboxes through a
// temporary profile of the MSEMS message service, as the product's agent
// session does. Test-only; for tests that load mapi32.dll (or link its
// objects) with the store and directory services running.
#pragma once

#include "ServiceUnderTest.h"
#include "../../MailboxLogon.h"

#include <mapix.h>
#include <mapiutil.h>

#include <cstring>
#include <string>

inline constexpr ULONG kProfileUser = exchange::kProfileMailboxDN;
inline constexpr ULONG kHomeServer = exchange::kProfileHomeServer;

inline std::string MailboxDN(const std::string& alias) { return "/o=Corvane/ou=Lab/cn=Recipients/cn=" + alias; }

// Logs on as a mailbox through a temporary profile of the MSEMS service,
// deleting the profile right after the logon.
inline HRESULT LogOn(const std::string& alias, IMAPISession** session)
{
    return exchange::LogOnMailboxProfile("Temp " + alias + " " + std::to_string(GetTickCount()), MailboxDN(alias),
                                         TestComputerName(), session);
}
