// Parsers of version texts that come from outside: the "Serial-Number" of a
// server's directory object and the list of ESE versions that an ESE shim
// carries in its string resource 1000. Portable C++ over string views.
#pragma once

#include <cstdint>
#include <string_view>

struct CvxExchangeVersion {
    uint16_t wMajor = 0, wMinor = 0, wBuild = 0, wRevision = 0;
    uint32_t dwServicePack = 0;
};

// "... Version 5.5 (Build 2653.23: Service Pack 4)": up to four numbers after
// "Version " (reading stops after a 0 or a number not followed by "."), and
// the number after "Service Pack " (0 when absent). False without "Version ".
bool CvxParseSerialNumber(std::string_view text, CvxExchangeVersion& out);

// True when an entry of the blank-separated list of "a.b.c.d" versions, tested
// from the last one back, has (a << 16 | b) == dwMS and (c << 16 | d) == dwLS.
bool CvxVersionListMatches(std::string_view list, uint32_t dwMS, uint32_t dwLS);
