// The scanning service's administration mailslot as both ends see it: its
// name on a server, the reload and version requests written to it, and the
// reply mailslot on the asking computer with the keys of the version reply
// ("KEY=value\r\n" lines). Header only, plain text constants (the service's
// portable reader includes it).
#pragma once

// The service's mailslot on a server ("." for this computer).
#define CVX_ADMIN_MAILSLOT_FORMAT "\\\\%s\\mailslot\\TRSKUPDATE"
#define CVX_ADMIN_MAILSLOT_LOCAL "\\\\.\\mailslot\\TRSKUPDATE"
// Requests, each written with its terminating NUL: a tick count as the id,
// and for a version request the name of the computer to answer.
#define CVX_ADMIN_UPDATE_FORMAT "UPDATE<%d>"
#define CVX_ADMIN_VERSION_FORMAT "VERSION<%d>%s"
// The reply mailslot on the computer that asked for versions.
#define CVX_VERSION_MAILSLOT_FORMAT "\\\\%s\\mailslot\\TRSKEXVERSION"
#define CVX_VERSION_MAILSLOT_LOCAL "\\\\.\\mailslot\\TRSKEXVERSION"

// Keys of the version reply.
#define CVX_VERSION_KEY_SERVICE "SRVVERSION"     // the scanning service
#define CVX_VERSION_KEY_ENGINE "APIVERSION"      // the scanning interface (engine)
#define CVX_VERSION_KEY_DATDATE "DRVDATE"        // the engine driver's date
#define CVX_VERSION_KEY_VIRUSES "NVIRUSES"       // viruses known
#define CVX_VERSION_KEY_DATS "NDATS"             // DAT files
#define CVX_VERSION_KEY_EXVIRUSES "NEXVIRUSES"   // mail-specific definitions
#define CVX_VERSION_KEY_EXNAMES "EDATNAMES"      // their names, "," between them
