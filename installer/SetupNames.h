// The names the product's Windows Installer package and the custom-action
// DLL share: the installer properties, the Binary rows, the custom actions'
// result codes. The package source (Corvane.wxs.in) spells the same names.
#pragma once

#include <windows.h>

// Results a custom action returns to Windows Installer.
inline constexpr UINT kActionSuccess = 0;      // ERROR_SUCCESS
inline constexpr UINT kActionUserExit = 1602;  // ERROR_INSTALL_USEREXIT
inline constexpr UINT kActionFailure = 1603;   // ERROR_INSTALL_FAILURE

// Installer properties read by the set-up values.
#define CVX_PROP_PRODUCTNAME "ProductName"
#define CVX_PROP_PRODUCTSTATE "ProductState"
#define CVX_PROP_UILEVEL "UILevel"
#define CVX_PROP_TEMPFOLDER "CVXTEMPFOLDER"
#define CVX_PROP_INSTALLDIR "INSTALLDIR"
#define CVX_PROP_CLUSTERFILES "CLUSTERFILESLOCATION"
#define CVX_PROP_REMOVE "REMOVE"
#define CVX_PROP_PRESELECTED "Preselected"
#define CVX_PROP_INSTALLED "Installed"
#define CVX_PROP_IGNORECHECK "IGNORECHECKEXCHVERSION"
#define CVX_PROP_CONFIGFILE "CVXCONFIGFILE"
#define CVX_PROP_CURCONFIGFILE "CVXCURCONFIGFILE"
#define CVX_PROP_CONFIGFILES "CVXCONFIGFILES"
#define CVX_PROP_SERVICE_USER "SERVICE_USER"
#define CVX_PROP_SERVICE_USER_ROLE "SERVICE_USER_ROLE"
#define CVX_PROP_SERVICE_PASSWORD "SERVICE_PASSWORD"
#define CVX_PROP_PASSIVENODE "CVXPASSIVENODE"
// Other properties the actions read or write.
#define CVX_PROP_PATCH "PATCH"
#define CVX_PROP_SOURCEDIR "SourceDir"
#define CVX_PROP_PROGRAMFILES "ProgramFilesFolder"
#define CVX_PROP_CUSTOMACTIONDATA "CustomActionData"
#define CVX_PROP_SERVICE_USER_VALIDATED "SERVICE_USER_VALIDATED"
#define CVX_PROP_KEEPCONFIG "CVXKEEPCONFIG"
// The earlier versions of this package that FindRelatedProducts found.
#define CVX_PROP_OLDERPRODUCTS "CVXOLDERPRODUCTS"
#define CVX_PROP_PATHOK "CVXI_PathOK"
#define CVX_PROP_DLG_USER "CuDlgServiceUser"
#define CVX_PROP_DLG_USER_ROLE "CuDlgServiceUserRole"
#define CVX_PROP_DLG_USER_PASSWORD "CuDlgServiceUserPassword"
#define CVX_PROP_DLG_USER_OK "CuDlgServiceUserOk"
#define CVX_PROP_SERVICES "CVX_PROP_SERVICES"
#define CVX_PROP_SERVICEACTIONFLAGS "ServiceActionFlags"

// Buffer sizes of the property reads, in characters.
inline constexpr DWORD kPropertyChars = 1024;
inline constexpr DWORD kSourceDirChars = 260;
inline constexpr DWORD kCustomActionDataChars = 256;

// Rows of the package's Binary table.
#define CVX_BINARY_CUSTOMACTIONS "CvxInst_Binary"
#define CVX_BINARY_RESOURCES "CvxInstRes_Binary"
#define CVX_BINARY_PERMKIT "Permkit_Binary"
#define CVX_BINARY_PSAPI "PSAPI_Binary"
#define CVX_BINARY_UNINST "Uninst_Binary"
// File names the Binary rows are written to in the set-up's private folder.
#define CVX_FILE_PERMKIT "Permkit.Dll"
#define CVX_FILE_PSAPI "psapi.dll"

// The alert product's components in the package: each key is the file name,
// a point and the alert product's component-key suffix.
#define CVX_ALERT_COMPONENT_SUFFIX "4E8A2C61B7D94F03A5C2E1B9D7F6A830"
#define CVX_ALERT_SERVICE_FILE "alarsrvc.exe"
#define CVX_ALERT_CENTRAL_FILE "CentAlrt.txt"
#define CVX_ALERT_COMM_FILE "Zytcomm.dll"

// The product version the installation writes as "ProductVersion".
#define CVX_PRODUCT_VERSION_TEXT "5.0.1218.1"
