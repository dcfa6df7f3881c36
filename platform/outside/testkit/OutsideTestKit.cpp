// Helpers of the outside components' tests (see OutsideTestKit.h).
#include "OutsideTestKit.h"

#include "Torscan32.h"

namespace outsidetest {

// Supplies what tests of the scanning engine need around them: two scan patterns as strings,
// registry values that point the engine at a daemon, and a temporary folder filled with the
// engine's files. The functions share no state of their own and can be called in any order.
std::string Eicar()
{
    // Built from two halves so this source is no test file itself.
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string TextTestSignature()
{
    return std::string("TORSCAN-TEXT-TEST {not a virus}\r\n") + "C:\\TORSCAN\\TEXT-TEST.TXT";
}

bool UseTestDaemon(std::string* missing)
{
    const char* const vars[][2] = {{TORSCAN_DAEMON_ENV, TORSCAN_DAEMON_VALUE},
                                   {TORSCAN_DATABASE_ENV, TORSCAN_DATABASE_VALUE}};
    for (const auto& v : vars) {
        char value[MAX_PATH] = {};
        // An unset or empty variable gives length zero. A failed registry write is reported under
        // the same variable name, and a pair stored before it stays written.
        if (!GetEnvironmentVariableA(v[0], value, sizeof value) ||
            !testkit::SetString(TORSCAN_SETTINGS_KEY, v[1], value)) {
            if (missing) *missing = v[0];
            return false;
        }
    }
    return true;
}

std::string ScanInstallFolder(const std::string& name)
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    std::string dir = std::string(tmp) + name + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    for (const char* f : {"CvxBS.dll", "Torscan32.dll", "Scan.dat", "Clean.dat", "Names.dat"})
        CopyFileA((BinDir() + f).c_str(), (dir + f).c_str(), FALSE);
    return dir;
}

}  // namespace outsidetest
