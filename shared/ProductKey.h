// The product's registry key under HKEY_LOCAL_MACHINE, shared by every
// program that reads or writes the product's values.
#pragma once

#define CVX_PRODUCT_KEY "SOFTWARE\\Torvane\\Corvane Exchange"

// The key of the components the product shares with its maker's other
// products, and the keys below it the product reads or writes.
#define CVX_SHARED_COMPONENTS_KEY "SOFTWARE\\Quellant\\Vendra\\Shared Components"
// The ESE shim's volatile key; its DWORD value CVX_ESE_VALUE is non-zero
// while the shim works in the store.
#define CVX_ESE_KEY CVX_SHARED_COMPONENTS_KEY "\\Ese"
#define CVX_ESE_VALUE "Ese"
// The log database's retention and record limit.
#define CVX_LOGDB_KEY CVX_SHARED_COMPONENTS_KEY "\\LogDB"
// Its value naming the log database's schema library (the set-up's quarantine database).
#define CVX_SCHEMADLL_VALUE "SchemaDLL"
// The alert product's and the alerting module's installations.
#define CVX_QIMBLY_KEY CVX_SHARED_COMPONENTS_KEY "\\Qimbly\\CurrentVersion"
#define CVX_ALARION_KEY CVX_SHARED_COMPONENTS_KEY "\\Alarion\\CurrentVersion"

// The orchestration agent's key (its "Installed Path"), and the Exchange
// Administrator's per-user key under HKEY_CURRENT_USER (its language and
// name formats, which the directory calls read).
#define CVX_AGENT_KEY "SOFTWARE\\Quellant\\Marlo Orchestrator\\Agent"
#define CVX_ADMIN_COMMON_KEY "SOFTWARE\\Microsoft\\Exchange\\MSExchangeAdminCommon"

// Values under the product key: the engine's time-out for one item (ms),
// the trace switch and the trace file's folder, the extensions the engine
// scans ('|'-separated), the store's scan version raised with each update.
#define CVX_ENGINE_TIMEOUT_VALUE "EngineTimeout"
#define CVX_DEBUG_ON_VALUE "DebugOn"
#define CVX_DEBUG_PATH_VALUE "DebugPath"
#define CVX_ENGINE_EXTENSIONS_VALUE "EngineExtensions"
#define CVX_UPDATE_VERSION_VALUE "UpdateVersion"
// The log database's retention under CVX_LOGDB_KEY (also kept under the
// product key): by age (days, hours, minutes) or by a number of records.
#define CVX_KEEP_DAYS_VALUE "AppKeepDays"
#define CVX_KEEP_HOURS_VALUE "AppKeepHours"
#define CVX_KEEP_MINUTES_VALUE "AppKeepMinutes"
#define CVX_MAX_RECORDS_VALUE "MaxAppRecords"

// The scanning mode: the product key's REG_DWORD "Mode", a set of the ways
// the system scans on access (0: none chosen yet).
#define CVX_MODE_VALUE "Mode"
#define CVX_MODE_BODYSCAN 0x1u // message bodies through the body-scan service
#define CVX_MODE_VSAPI 0x2u    // the store's virus-scanning interface
#define CVX_MODE_ESE 0x4u      // the ESE shim
