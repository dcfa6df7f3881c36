// Test support: the earlier versions' objects in the stand-in directory of
// the test's prefix, and what the directory holds afterwards.
#pragma once

#include "OldFixtures.h"

#include <string>
#include <vector>

// Writes the old version's object (its "Extension-Data" values) below the
// server's object; a failure fails the calling test.
void WriteOldObject(const std::string& server, const char* name, std::vector<oldfix::Blob> values);

struct Site {
    std::string dn, site, serverDN, container;  // container: the first recipients container
};
Site ReadSite(const std::string& server);

// An attribute's first value as text ("1"/"0" for a Boolean); "" when the
// object or value is missing.
std::string ReadAttribute(const std::string& server, const std::string& dn, const char* attribute);

// The site's add-in registrations of the 4.5 extension and of the older
// product's user extension ("ZytSAdm", "TRSKUAdm", i386 and Alpha), and the
// agent's mailbox as 4.5 named it (visible, an old display name).
void Install45Leftovers(const std::string& server, const Site& site);
// Whether all four registrations are gone; the agent's DN.
bool RegistrationsGone(const std::string& server, const Site& site);
std::string AgentDN(const std::string& server, const Site& site);
