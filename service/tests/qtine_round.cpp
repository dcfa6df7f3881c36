// Test program: one quarantine round over the program folder given as its
// argument (without its trailing backslash; folder quarantine into "<folder>Q", no alert mail), as the
// service's quarantine thread runs it. Exit code 0 after the round.
#include "QuarantineThread.h"
#include "QtineTestKit.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::string prog = std::string(argv[1]) + "\\";
    CConfigObject config;
    config.SetProperty(PR_QTINE_TYPE, 1ul);
    config.SetProperty(PR_QTINE_DIRNAME, CString((prog + "Q").c_str()));
    config.SetProperty(PR_MSGOPTSOAADMIN, 0ul);
    CRITICAL_SECTION qlock, slock;
    InitializeCriticalSection(&qlock);
    InitializeCriticalSection(&slock);
    volatile LONG stopping = 0;
    CQtineLinks links;
    links.strProgramFolder = prog.c_str();
    links.pConfig = &config;
    links.pQuarantineLock = &qlock;
    links.pSettingsLock = &slock;
    links.plStopping = &stopping;
    return ProcessQuarantineRound(links, nullptr, nullptr, nullptr) == 1 ? 0 : 1;
}
