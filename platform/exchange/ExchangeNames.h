// Names of the stand-in Exchange server that several programs share: services,
// registry keys and values, folders and database files. Plain constants; any
// thread may use them.
#pragma once

namespace exchange {

inline constexpr char kServiceSA[] = "MSExchangeSA";
inline constexpr char kServiceDS[] = "MSExchangeDS";
inline constexpr char kServiceIS[] = "MSExchangeIS";

// HKLM: the installed server. "Services" is the Exchange folder.
inline constexpr char kSetupKey[] = "SOFTWARE\\Microsoft\\Exchange\\Setup";
inline constexpr char kSetupServices[] = "Services";
inline constexpr char kSetupAdminDestVersion[] = "AdminDest Version";
inline constexpr char kDefaultExchangeFolder[] = "C:\\exchsrvr";

// HKLM: the store's own keys.
inline constexpr char kStoreServiceKey[] = "System\\CurrentControlSet\\Services\\MSExchangeIS";
inline constexpr char kStoreParametersKey[] =
    "System\\CurrentControlSet\\Services\\MSExchangeIS\\ParametersSystem";
// DWORD: loopback SMTP port of the store; 0 or absent takes a free port.
inline constexpr char kSmtpPortValue[] = "SMTP Port";
// DWORD, volatile key: the port the running store listens on.
inline constexpr char kStoreRuntimeKey[] =
    "System\\CurrentControlSet\\Services\\MSExchangeIS\\Runtime";
inline constexpr char kSmtpBoundPortValue[] = "SMTP Bound Port";
// DWORD: largest message the store accepts, in bytes (SMTP SIZE, 552 above it).
inline constexpr char kMaxMessageSizeValue[] = "Max Message Size";
inline constexpr unsigned long kDefaultMaxMessageSize = 10u * 1024u * 1024u;
// String: the mail domain of this server (addresses user@domain are local).
inline constexpr char kMailDomainValue[] = "Mail Domain";

// The store's virus-scanning interface key and its values.
inline constexpr char kPestscanKey[] =
    "System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan";
inline constexpr char kPestscanLibrary[] = "Library";
inline constexpr char kPestscanParameters[] = "Parameters";
inline constexpr char kPestscanEnabled[] = "Enabled";
inline constexpr char kPestscanVersion[] = "Version";
inline constexpr char kPestscanVendor[] = "Vendor";

// Databases, in the Exchange folder's "mdbdata" folder.
inline constexpr char kDataFolder[] = "mdbdata";
inline constexpr char kPrivateDatabase[] = "Priv.edb";
inline constexpr char kPublicDatabase[] = "Pub.edb";

// The ESE library the store loads from the system folder by this name.
inline constexpr char kEseLibrary[] = "Ese.Dll";

} // namespace exchange
