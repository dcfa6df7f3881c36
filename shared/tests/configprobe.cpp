// Test helper: loads the server's configuration from the directory in a
// process of its own and writes its dump.
//   configprobe SERVER OUTFILE   exit code: the load's HRESULT
#include "ConfigSample.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    CConfigObject cfg;
    cfg.m_strServerName = argv[1];
    HRESULT hr = cfg.LoadFromDirectory();
    std::string dump = DumpConfig(cfg);
    FILE* f = fopen(argv[2], "wb");
    if (!f) return 3;
    fwrite(dump.data(), 1, dump.size(), f);
    fclose(f);
    return static_cast<int>(hr);
}
