// Reading vnapperf's record file (see VnapPerf.h).
#include "VnapPerf.h"
#include <fstream>

std::string VnapPerfRecordFile()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    // The call returns 0 on failure and the needed size when the buffer is too small, so in either
    // case dir holds no usable path.
    if (n == 0 || n >= MAX_PATH) return "C:\\windows\\vnapperf.rec";
    return std::string(dir, n) + "\\vnapperf.rec";
}

std::vector<std::pair<DWORD, DWORD>> ReadVnapPerfRecords()
{
    std::vector<std::pair<DWORD, DWORD>> out;
    // A record file that cannot be opened gives an empty list.
    std::ifstream f(VnapPerfRecordFile());
    DWORD counter, amount;
    while (f >> counter >> amount) out.emplace_back(counter, amount);
    return out;
}
