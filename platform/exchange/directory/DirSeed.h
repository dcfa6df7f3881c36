// The directory an installed stand-in server starts with: organisation,
// site, the local server with its stores and MTA, containers, a few
// mailboxes, the anti-virus agent's mailbox and the product's
// "Exchange-Admin-Service" configuration object. Portable C++.
#pragma once

#include "DirDatabase.h"

namespace dir {

inline constexpr char kSeedOrganization[] = "Corvane";
inline constexpr char kSeedSite[] = "Lab";
inline constexpr char kSeedMailDomain[] = "lab.corvane.example";
inline constexpr char kSeedSerialNumber[] = "Version 5.5 (Build 2653.23: Service Pack 4)";

// server: the local computer name (as GetComputerName gives it).
DirDatabase MakeSeed(std::string_view server);

}  // namespace dir
