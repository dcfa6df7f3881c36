// Test support: the stand-in server of the test's prefix made ready for a
// configuration import (directory and store started, a first configuration
// saved, the public folder "Sales"), and the import file the tests use.
#pragma once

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
