// Test support of the scanning service's tests: one configuration with a
// value of its own in every field the on-access block carries, and the check
// of a block, as raw bytes at the layout table's offsets, against it.
#pragma once

#include "ConfigObject.h"

void FillBlockConfig(CConfigObject& cfg);
// Every field of the 49580 bytes as FillBlockConfig's configuration gives it.
void ExpectFilledBlock(const unsigned char* p, DWORD dwServiceState = 0);
