// Golden names of the set-up, written from the product's tables: the CVXI_
// exports of CvxInst.dll, the result codes, the installer properties, the
// package's Binary and CustomAction rows, the removal record's sections and
// keys, and the set-up logs' file names.
#include "InstallLog.h"
#include "SetupNames.h"
#include "TestKit.h"
#include "UninstallNames.h"

#include <gtest/gtest.h>
#include <msi.h>
#include <msiquery.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Both the export test and the package test walk this list, so a name added here needs an export
// in the library and a row in the package's CustomAction table.
const char* const kActions[] = {"CVXI_CheckRequirements", "CVXI_SetupInstall", "CVXI_EnumAdminAccounts",
                                "CVXI_CheckInstallDirectory", "CVXI_CheckClusterDirectory", "CVXI_Validate",
                                "CVXI_StopServices", "CVXI_CreateConfig2", "CVXI_Install", "CVXI_Uninstall",
                                "CVXI_WriteRegistryValues", "CVXI_LoadPlugin", "CVXI_UnloadPlugin"};

TEST(SetupNames, CvxInstExportsEveryActionUnderItsDecoratedName)
{
    HMODULE h = LoadLibraryA((testkit::BinDir() + "CvxInst.dll").c_str());
    ASSERT_NE(h, nullptr);
    for (const char* a : kActions) {
        // This is the 32-bit stdcall form: an underscore, the name, and the size of the arguments
        // in bytes. One installer handle takes four, so CVXI_Install becomes _CVXI_Install@4.
        std::string decorated = std::string("_") + a + "@4";
        EXPECT_NE(GetProcAddress(h, decorated.c_str()), nullptr) << decorated;
        // The plain name must lead to the same function. Two missing exports would compare equal
        // as null, which is why the decorated one is checked first.
        EXPECT_EQ(GetProcAddress(h, decorated.c_str()), GetProcAddress(h, a)) << a;
    }
    FreeLibrary(h);
}

TEST(SetupNames, ResultCodesAndPropertiesHaveTheirNames)
{
    // These are the values Windows Installer itself understands from a custom action: success,
    // cancelled by the user, and fatal error.
    EXPECT_EQ(kActionSuccess, 0u);
    EXPECT_EQ(kActionUserExit, 1602u);
    EXPECT_EQ(kActionFailure, 1603u);
    // Holding both sides as std::string makes the loop compare text and not addresses. Case
    // matters, since installer property names are case-sensitive and only names without lower-case
    // letters, such as SERVICE_USER, can be set on the msiexec command line.
    const std::pair<std::string, std::string> props[] = {
        {CVX_PROP_PRODUCTNAME, "ProductName"}, {CVX_PROP_PRODUCTSTATE, "ProductState"},
        {CVX_PROP_UILEVEL, "UILevel"}, {CVX_PROP_TEMPFOLDER, "CVXTEMPFOLDER"}, {CVX_PROP_INSTALLDIR, "INSTALLDIR"},
        {CVX_PROP_CLUSTERFILES, "CLUSTERFILESLOCATION"}, {CVX_PROP_REMOVE, "REMOVE"},
        {CVX_PROP_PRESELECTED, "Preselected"}, {CVX_PROP_INSTALLED, "Installed"},
        {CVX_PROP_IGNORECHECK, "IGNORECHECKEXCHVERSION"}, {CVX_PROP_CONFIGFILE, "CVXCONFIGFILE"},
        {CVX_PROP_CURCONFIGFILE, "CVXCURCONFIGFILE"}, {CVX_PROP_CONFIGFILES, "CVXCONFIGFILES"},
        {CVX_PROP_SERVICE_USER, "SERVICE_USER"}, {CVX_PROP_SERVICE_USER_ROLE, "SERVICE_USER_ROLE"},
        {CVX_PROP_SERVICE_PASSWORD, "SERVICE_PASSWORD"}, {CVX_PROP_PASSIVENODE, "CVXPASSIVENODE"},
        {CVX_PROP_PATCH, "PATCH"}, {CVX_PROP_SOURCEDIR, "SourceDir"},
        {CVX_PROP_PROGRAMFILES, "ProgramFilesFolder"}, {CVX_PROP_CUSTOMACTIONDATA, "CustomActionData"},
        {CVX_PROP_SERVICE_USER_VALIDATED, "SERVICE_USER_VALIDATED"}, {CVX_PROP_KEEPCONFIG, "CVXKEEPCONFIG"},
        {CVX_PROP_PATHOK, "CVXI_PathOK"}, {CVX_PROP_DLG_USER, "CuDlgServiceUser"},
        {CVX_PROP_DLG_USER_ROLE, "CuDlgServiceUserRole"}, {CVX_PROP_DLG_USER_PASSWORD, "CuDlgServiceUserPassword"},
        {CVX_PROP_DLG_USER_OK, "CuDlgServiceUserOk"}, {CVX_PROP_SERVICES, "CVX_PROP_SERVICES"},
        {CVX_PROP_SERVICEACTIONFLAGS, "ServiceActionFlags"}};
    for (const auto& [ours, golden] : props) EXPECT_EQ(ours, golden);
    EXPECT_EQ(kPropertyChars, 1024u);
    EXPECT_EQ(kSourceDirChars, 260u);
    EXPECT_EQ(kCustomActionDataChars, 256u);
    EXPECT_STREQ(CVX_BINARY_RESOURCES, "CvxInstRes_Binary");
    EXPECT_STREQ(CVX_BINARY_PERMKIT, "Permkit_Binary");
    EXPECT_STREQ(CVX_BINARY_PSAPI, "PSAPI_Binary");
    EXPECT_STREQ(CVX_BINARY_UNINST, "Uninst_Binary");
    EXPECT_STREQ(CVX_FILE_PERMKIT, "Permkit.Dll");
    EXPECT_STREQ(CVX_FILE_PSAPI, "psapi.dll");
}

TEST(SetupNames, RemovalRecordAndLogsHaveTheirNames)
{
    // The names ending in %d are patterns filled with an entry's number, so Server%d with 0 gives
    // Server0. The text Quarantine Database occurs twice on purpose: once as the key that holds
    // the path and once as a value of Type. A record already written keeps its names, so a change
    // here would leave the removal unable to find its entries.
    const std::pair<std::string, std::string> names[] = {
        {CVX_UNINSTALL_FILE, "Uninstll.ini"}, {CVX_UNINST_SERVERS, "SERVERS"},
        {CVX_UNINST_PERMISSIONS, "PERMISSIONS"}, {CVX_UNINST_ORGFORMS, "ORGANIZATION FORMS"},
        {CVX_UNINST_QUARANTINE, "QUARANTINE"}, {CVX_UNINST_FILES, "FILES"}, {CVX_UNINST_DIRECTORIES, "DIRECTORIES"},
        {CVX_UNINST_CLUSTERFILES, "SHAREDCLUSTERFILES"}, {CVX_UNINST_CLUSTERDIRS, "SHAREDCLUSTERDIRECTORIES"},
        {CVX_UNINST_COUNT, "Count"}, {CVX_UNINST_SERVER_N, "Server%d"}, {CVX_UNINST_SITE_N, "Site%d"},
        {CVX_UNINST_ROLE_N, "Role%d"}, {CVX_UNINST_UNIT_N, "Unit%d"}, {CVX_UNINST_ACCOUNT_N, "Account%d"},
        {CVX_UNINST_ORGANIZATION, "Organization"}, {CVX_UNINST_EXISTS, "Exists"}, {CVX_UNINST_FORM_N, "Form%d"},
        {CVX_UNINST_TYPE, "Type"}, {CVX_UNINST_DIRCOUNT, "DirCount"}, {CVX_UNINST_DIR_N, "Dir%d"},
        {CVX_UNINST_QTINE_DATABASE, "Quarantine Database"}, {CVX_UNINST_FILECOUNT, "FileCount"},
        {CVX_UNINST_FILE_N, "File%d"}, {CVX_UNINST_YES, "Yes"}, {CVX_UNINST_NO, "No"},
        {CVX_UNINST_TYPE_DIRECTORY, "Quarantine Directory"}, {CVX_UNINST_TYPE_DATABASE, "Quarantine Database"},
        {CVX_UNINST_TYPE_FOLDER, "Quarantine Folder"}, {CVX_INSTALL_LOG, "Install.log"},
        {CVX_REPAIR_LOG, "Repair.log"}, {CVX_UNINSTALL_LOG, "CvxUinst.log"}};
    for (const auto& [ours, golden] : names) EXPECT_EQ(ours, golden);
}

// One query's rows, each field as text.
std::vector<std::vector<std::string>> Rows(MSIHANDLE db, const char* query, UINT fields)
{
    std::vector<std::vector<std::string>> out;
    MSIHANDLE view = 0;
    // A query that cannot be opened gives no rows, just like an empty table, so callers have to
    // check what they got.
    if (MsiDatabaseOpenViewA(db, query, &view) != ERROR_SUCCESS) return out;
    MsiViewExecute(view, 0);
    MSIHANDLE rec = 0;
    // Each successful fetch hands out a new record handle, which is closed at the end of the pass;
    // the loop ends when no row is left.
    while (MsiViewFetch(view, &rec) == ERROR_SUCCESS) {
        std::vector<std::string> row;
        // Record fields count from 1, so field 1 of the query lands in row[0]. Number columns come
        // back as text too.
        for (UINT i = 1; i <= fields; ++i) {
            char buf[512] = {};
            // The call overwrites n with the length of the text, so it is set to the buffer's size
            // again for each field. A value of more than 511 characters would arrive cut short.
            DWORD n = sizeof buf;
            MsiRecordGetStringA(rec, i, buf, &n);
            row.emplace_back(buf);
        }
        out.push_back(row);
        MsiCloseHandle(rec);
    }
    MsiCloseHandle(view);
    return out;
}

TEST(SetupNames, PackageCarriesTheBinaryRowsAndOneCustomActionPerExport)
{
    MSIHANDLE db = 0;
    // The package is only read as a database here; nothing is installed.
    ASSERT_EQ(MsiOpenDatabaseA((testkit::BinDir() + "Corvane.msi").c_str(), MSIDBOPEN_READONLY, &db), 0u);
    std::vector<std::string> binaries;
    for (auto& r : Rows(db, "SELECT `Name` FROM `Binary`", 1)) binaries.push_back(r[0]);
    // The query promises no order, so the names are sorted before the comparison.
    // CvxInstRes_Binary comes before CvxInst_Binary because R sorts before the underscore.
    std::sort(binaries.begin(), binaries.end());
    EXPECT_EQ(binaries, (std::vector<std::string>{"CvxInstRes_Binary", "CvxInst_Binary", "Permkit_Binary"}));

    // Keyed by action name, with type, source and target at positions 0, 1 and 2. Actions in the
    // package that kActions does not list are read but not checked.
    std::map<std::string, std::vector<std::string>> actions;
    for (auto& r : Rows(db, "SELECT `Action`, `Type`, `Source`, `Target` FROM `CustomAction`", 4))
        actions[r[0]] = {r[1], r[2], r[3]};
    for (const char* a : kActions) {
        // This has to stop the test: the subscript below would insert an empty row for a missing
        // action, and row[0] would then read past its end.
        ASSERT_TRUE(actions.count(a)) << a;
        const auto& row = actions[a];
        // Type 1: a DLL in the Binary table; 0x400 deferred (the one action
        // that takes its input from CustomActionData), whose failure (no
        // alert product on the server) the package ignores (0x40).
        int type = std::stoi(row[0]);
        bool deferred = std::string(a) == "CVXI_WriteRegistryValues";
        // The low six bits hold the basic type and the flags lie above them. The deferred action's
        // 0x400, 0x40 and 1 add up to 0x441, or 1089 in the table, and the mask leaves 1; an
        // immediate action has neither flag.
        EXPECT_EQ(type & 0x3F, 1) << a;
        EXPECT_EQ((type & 0x400) != 0, deferred) << a;
        EXPECT_EQ((type & 0x40) != 0, deferred) << a;
        EXPECT_EQ(row[1], "CvxInst_Binary") << a;
        EXPECT_EQ(row[2], std::string("_") + a + "@4") << a;
    }
    // Windows Installer keeps the values of the properties listed here out of its log. Both
    // passwords must be named, the one from the command line and the one typed in the dialog.
    auto hidden = Rows(db, "SELECT `Value` FROM `Property` WHERE `Property`='MsiHiddenProperties'", 1);
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0][0], "SERVICE_PASSWORD;CuDlgServiceUserPassword");
    MsiCloseHandle(db);
}

}  // namespace
