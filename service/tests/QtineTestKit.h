// Helpers of the quarantine tests: a program folder with its work folder,
// cases written as the body-scan DLL writes them, and the configuration the
// filing reads. Test-only; one thread.
#pragma once

#include "QtineLinks.h"
#include "ConfigObject.h"
#include "OutsideTestKit.h"
#include "PropTags.h"
#include "WorkFileFormat.h"

#include <string>
#include <vector>

namespace qtinetest {

// The number is the one part that varies: Ticket(3) gives "OB3_1700000000_TESTHOST_QTN", so cases
// in one work folder need different numbers or they overwrite each other.
inline std::string Ticket(int n) { return "OB" + std::to_string(n) + "_1700000000_TESTHOST_QTN"; }

// A ".hdr" case with its ".qtn" data in the work folder, in the writer's form.
inline void WriteCase(const std::string& work, const std::string& ticket, const std::string& data,
                      const std::string& action = "REPLACE", const std::string& reason = "INFECTED",
                      const std::string& fileName = "eicar.com", uint32_t eventId = 1703,
                      const std::string& ext = ".hdr")
{
    cvxwork::HeaderFields f;
    f.datVersion = 4321;
    f.engineVersion = "4.0.70";
    f.virus = "EICAR-Test";
    f.action = action;
    f.reason = reason;
    f.eventId = eventId;
    // Both header parts come from the cvxwork builders, so a change of format there reaches these
    // cases too.
    std::string header = cvxwork::BuildHeader(f);
    cvxwork::SentTime sent{14, 5, 9, 15, 9, 2003};
    header += cvxwork::BuildResolution("Ann Sender\tSMTP\tann@lab.corvane.example",
                                     {"Bob Rcpt\tSMTP\tbob@lab.corvane.example"}, "Hello there", sent, fileName);
    // Paths are joined as plain text, so the work folder must end in a backslash. The data goes
    // first: once the header exists, its data is already complete. Another `ext` renames the
    // header file alone.
    outsidetest::WriteWholeFile(work + ticket + ".qtn", data);
    outsidetest::WriteWholeFile(work + ticket + ext, header);
}

// The links hold the addresses of this object's own locks, config and stop flag. It must therefore
// outlive whatever uses the links, and must not be copied: a copy's links would still point into
// the first object.
struct Service {
    Service() {
        prog = outsidetest::NewFolder("qtprog");
        work = prog + "qtinewrk\\";
        CreateDirectoryA(work.c_str(), nullptr);
        InitializeCriticalSection(&qlock);
        InitializeCriticalSection(&slock);
        links.strProgramFolder = prog.c_str();
        links.pQuarantineLock = &qlock;
        links.pSettingsLock = &slock;
        links.pConfig = &config;
        links.plStopping = &stopping;
        config.SetProperty(PR_QTINE_TYPE, 1ul);
        // This names the quarantine folder but does not create it; only the work folder exists
        // after construction.
        config.SetProperty(PR_QTINE_DIRNAME, CString((prog + "Q").c_str()));
        config.SetProperty(PR_MSGOPTSOAADMIN, 0ul);
    }
    ~Service() {
        DeleteCriticalSection(&qlock);
        DeleteCriticalSection(&slock);
    }
    // Returns bare names without the folder, in the order the file system gives them, and an empty
    // list when nothing matches.
    std::vector<std::string> Files(const std::string& pattern) const {
        std::vector<std::string> out;
        WIN32_FIND_DATAA fd{};
        HANDLE h = FindFirstFileA((work + pattern).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        // FindFirstFileA has already filled in the first match, so it is stored before the next
        // one is asked for.
        do out.push_back(fd.cFileName); while (FindNextFileA(h, &fd));
        FindClose(h);
        return out;
    }
    std::string prog, work;
    CConfigObject config;
    CRITICAL_SECTION qlock, slock;
    volatile LONG stopping = 0;
    CQtineLinks links;
};

} // namespace qtinetest
