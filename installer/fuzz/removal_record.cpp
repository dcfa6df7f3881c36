// Fuzz target: any bytes as the removal record. Every listed path is read as
// the removal reads it, as many as the bounded count gives, and checked: a canonical path is its own canonical
// form, holds no "." or ".." part, and counts as inside the install folder
// only when it starts with it.
#include "RemovalRecord.h"
#include "UninstallNames.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kLists[][3] = {
    {CVX_UNINST_QUARANTINE, CVX_UNINST_DIRCOUNT, CVX_UNINST_DIR_N},
    {CVX_UNINST_FILES, CVX_UNINST_FILECOUNT, CVX_UNINST_FILE_N},
    {CVX_UNINST_DIRECTORIES, CVX_UNINST_DIRCOUNT, CVX_UNINST_DIR_N},
    {CVX_UNINST_CLUSTERFILES, CVX_UNINST_FILECOUNT, CVX_UNINST_FILE_N},
    {CVX_UNINST_CLUSTERDIRS, CVX_UNINST_DIRCOUNT, CVX_UNINST_DIR_N},
};
constexpr char kRoot[] = "C:\\Program Files\\Torvane\\Corvane Exchange";

void Check(const std::string& value)
{
    const std::string c = cvxrec::CanonicalPath(value, "SRV");
    if (c.empty()) return;
    if (cvxrec::CanonicalPath(c, "SRV") != c) std::abort();
    if (c.find("\\..\\") != std::string::npos || c.find("\\.\\") != std::string::npos) std::abort();
    if (c.size() >= 3 && (c.ends_with("\\..") || c.ends_with("\\."))) std::abort();
    if (cvxrec::IsInside(c, kRoot) && c.compare(0, sizeof kRoot - 1, kRoot) != 0) {
        for (size_t i = 0; i < sizeof kRoot - 1; ++i)
            if ((c[i] | 0x20) != (kRoot[i] | 0x20)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cvxrec::ProfileImage record(std::span<const uint8_t>(data, size));
    for (const auto& list : kLists) {
        // The removal's own bound: at most one entry a line of the section.
        const int n = record.ListCount(list[0], list[1]);
        if (n < 0 || size_t(n) > size) std::abort();
        for (int i = n; i >= 1; --i) {
            char key[32];
            std::snprintf(key, sizeof key, list[2], i);
            const std::string v = record.String(list[0], key, "", 1024);
            if (v.size() > 1023) std::abort();
            Check(v);
        }
    }
    return 0;
}
