// Profiles and message services: MAPIAdminProfiles with IProfAdmin and
// IMsgServiceAdmin over the registry (HKCU "...\Windows Messaging
// Subsystem\Profiles"), services made from the sections of the system
// folder's MAPISVC.INF, and what a logon reads of a profile. The registry
// is the only shared state, so any thread may call these.
#pragma once
#include <windows.h>
#include <mapix.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mapicore {

// One section of a profile (a service or one of its providers): values by
// property tag, as text (numbers as the INF gives them or in decimal).
struct ProfileSection {
    std::string name;
    std::map<ULONG, std::string> values;
    std::string Get(ULONG tag) const;
};

struct ProfileConfig {
    std::string name;
    std::vector<ProfileSection> sections; // services, then their providers
    // The first value of that tag in any section, or "".
    std::string Find(ULONG tag) const;
};

// nullopt when there is no such profile.
std::optional<ProfileConfig> ReadProfile(const std::string& name);
std::string DefaultProfileName();

} // namespace mapicore
