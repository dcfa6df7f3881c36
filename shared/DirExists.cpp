// DirExists (see DirExists.h): used by the body-scan DLL's work folder and
// the scanning service's work and quarantine folders.
#include "DirExists.h"
#include "DiagTrace.h"

#include <string>

// Tells whether a folder exists, trying to create it first when bCreate is set. Creation starts at
// the full path; only when the parent turns out to be missing does it call itself for that parent
// and then retry its own level. When creation fails, the plain existence test further down decides
// the answer.
BOOL DirExists(const char* pszPath, BOOL bCreate)
{
    if (!pszPath || !*pszPath) {
        DIAGTRACE("DirExists - directory name is empty");
        return FALSE;
    }
    std::string path(pszPath);
    // A lone "\" is kept, while "C:\" becomes "C:", the form the drive test below looks for.
    if (path.size() > 1 && path.back() == '\\') {
        DIAGTRACE("DirExists - directory name has trailing backslash <%s>", pszPath);
        path.pop_back();
    }
    DIAGTRACE("DirExists - directory name is <%s>", path.c_str());
    if (bCreate) {
        if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
            DIAGTRACE("DirExists - CreateDirectory succeeded");
            return TRUE;
        }
        DWORD err = GetLastError();
        std::size_t cut = path.find_last_of('\\');
        // For C:\a\b with neither folder present, this recurses for C:\a, and the retry then makes
        // b.
        if (err == ERROR_PATH_NOT_FOUND && cut != std::string::npos && cut > 0) {
            std::string parent = path.substr(0, cut);
            DIAGTRACE("DirExists - CreateDirectory recursive call with directory name <%s>", parent.c_str());
            if (DirExists(parent.c_str(), TRUE) &&
                (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS))
                return TRUE;
            err = GetLastError();
        }
        DIAGTRACE("DirExists - CreateDirectory failed <error = 0x%x>", static_cast<unsigned>(err));
    }
    // For a bare "C:" the attribute call would look at that drive's current folder, so the drive
    // type is asked about the root instead.
    if (path.size() == 2 && path[1] == ':') {
        UINT type = GetDriveTypeA((path + "\\").c_str());
        if (type == DRIVE_UNKNOWN || (type >= DRIVE_REMOVABLE && type <= DRIVE_RAMDISK))
            return TRUE;
    }
    // A folder, not a file of that name.
    DWORD a = GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
        DIAGTRACE("DirExists - FindFirstFile found something");
        return TRUE;
    }
    DIAGTRACE("DirExists - FindFirstFile failed <error = 0x%x>", static_cast<unsigned>(GetLastError()));
    return FALSE;
}
