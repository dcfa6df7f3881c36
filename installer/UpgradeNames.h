// The uninstall entries by which set-up finds the earlier releases and the
// older products, and the older releases' product key. The set-up and its
// tests share them.
#pragma once

// Under HKEY_LOCAL_MACHINE.
inline constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The Windows Installer product codes of the earlier 5.x release and of the
// 4.5 release (two codes).
inline constexpr char kCvx5XProductCode[] = "{8E2C61D4-3B7A-4F05-9C1E-5A7D2B90F341}";
inline constexpr const char* kCvx45XProductCodes[] = {"{41C7A0E2-6D35-4B18-8F92-0C3E5B7A1D64}",
                                                      "{41C7A0E2-6D35-4B18-8F92-0C3E5B7A1D65}"};
inline constexpr char kCvx40XUninstallName[] = "Quellant Corvane Exchange";
inline constexpr char kCvxComp40XUninstallName[] = "Quellant Corvane Components";
inline constexpr char kTorvaneUninstallName[] = "Corvane";
inline constexpr char kTarskUninstallName[] = "TRSKExchange";
// The product key of the 4.5 and 4.0 releases.
inline constexpr char kOlderProductKey[] = "SOFTWARE\\Quellant\\Corvane Exchange";
// The older scanner's product key, its on-access scanner's and its task
// list's subkeys, and the program that marks it (in "VrnPollEXE").
inline constexpr char kTorvaneProductKey[] = "Software\\Torvane\\Corvane";
inline constexpr char kTorvaneOnAccessKey[] = "Torguard\\CurrentVersion";
inline constexpr char kTorvaneTasksKey[] = "Torscan";
inline constexpr char kTorvaneMarker[] = "CVXXPP.EXE";
