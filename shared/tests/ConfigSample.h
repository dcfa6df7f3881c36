// Test support: a configuration with every tag, list and record set to a
// value of its own, and a text dump of everything a configuration carries,
// used to compare configurations across processes and files.
#pragma once

#include "ConfigObject.h"

#include <string>

// Fills every setting (values fit the text file's rules, so an export and
// import keeps them) and every list.
void FillSampleConfig(CConfigObject& cfg);

// One line per setting and record field. bLoaded: record lists in the order
// a load gives them (the stored order reversed).
std::string DumpConfig(CConfigObject& cfg, bool bReverseRecords = false, bool bWithEvents = true);
