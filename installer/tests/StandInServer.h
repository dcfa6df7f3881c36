// Test support: the stand-in server of the test's prefix made ready for a
// configuration import (directory and store started, a first configuration
// saved, the public folder "Sales"), the import file the tests use, what
// the forms registry and the organisation forms library hold and what
// admin.exe shows.
#pragma once

#include <windows.h>

#include <map>
#include <string>

class AVSess;
class CConfigObject;

// Starts the services and prepares the server; false when it could not.
// *pPublicPath: the public tree's path as the server names it (root, "\",
// top folder).
bool PrepareServerForImport(std::string* pWhy, std::string* pPublicPath);
// A file naming two known mailboxes, one public folder below that path and
// names nobody knows.
std::string WriteImportFile(const std::string& folder, const std::string& publicPath);
// The server's configuration as the directory holds it.
bool LoadServerConfig(CConfigObject& cfg);
// Checks the configuration an import of that file leaves on the server.
void ExpectImported(CConfigObject& cfg);
// The organisation forms folders below the public store's forms registry:
// name -> {member id -> rights} of each one's access list.
std::map<std::string, std::map<LONGLONG, LONG>> OrgFormsFolders();
// A form of the organisation forms library as the form manager resolves
// its class exactly (HFRMREG_ENTERPRISE): its name, version and locale.
struct LibraryForm {
    std::string name, version;
    LCID locale = 0;
};
// The library's form of the class, looked up as the user "alice": S_OK, or
// the failure (MAPI_E_NOT_FOUND when the class does not resolve).
HRESULT ResolveLibraryForm(const char* messageClass, LibraryForm* pForm);
// The rights of the default member (id 0) and of the one other member.
std::pair<LONG, LONG> DefaultAndAgentRights(const std::map<LONGLONG, LONG>& members);
// admin.exe started on this computer's extension object without naming an
// extension: the number of pages its sheet shows, -1 when none came up.
int AdministratorPages();
