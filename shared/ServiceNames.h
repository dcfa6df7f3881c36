// The names under which the product's services are registered with the
// service manager, for the services themselves, the store control that stops
// and starts them around the store, and the body-scan service's stand-in
// (platform/outside/gadrelin). Macros, so that registry paths can be put
// together from literals.
#pragma once

// The scanning service (Mirlo32.exe).
#define CVX_SCAN_SERVICE "Mirlo32Service"
// The body-scan service (Gadrelin.exe), which starts the store monitor workers.
#define CVX_BODYSCAN_SERVICE "GadrelinService"
#define CVX_BODYSCAN_DISPLAY_NAME "Torvane Corvane Message Body Scanner"
#define CVX_BODYSCAN_PROGRAM "Gadrelin.exe"  // also its event source
// The update service (Freshel.exe).
#define CVX_UPDATE_SERVICE "RODAZService"
// The ESE shim's swap services (QuilseCtrl.exe), before and after the store.
#define CVX_SWAP_SERVICE_PRE "QuilseSvcPre"
#define CVX_SWAP_SERVICE_POST "QuilseSvcPost"
// Outside services the set-up stops: the alert-distribution product's, the
// outbreak-detection service, the maker's on-access scanner, the store.
#define CVX_ALERT_SERVICE "Alarion"
#define CVX_OUTBREAK_SERVICE "Flarewatch"
#define CVX_ONACCESS_SERVICE "Torguard"
#define CVX_STORE_SERVICE "MSExchangeIS"
