// The central-management policy server's AppID, which the server registers
// and the set-up gives its run-as identity and its DCOM permissions: one
// value in both forms the two sides use.
#pragma once

#include <guiddef.h>

inline constexpr GUID kPolicyServerAppId = {0xbb36da5f, 0x3690, 0x405e, {0xb7, 0xe6, 0x04, 0x68, 0xc2, 0x30, 0xc0, 0x3a}};
inline constexpr char kPolicyServerAppIdText[] = "{BB36DA5F-3690-405E-B7E6-0468C230C03A}";
