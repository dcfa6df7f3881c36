// Messages per second that the store monitor worker scans on arrival, with
// 1 and with 4 scan queues: each round starts the worker (MaxScans = n) from
// its product folder, delivers the messages over SMTP (a text body and one
// small attachment each, both scanned by the worker) and times from the
// first delivery to the last queue item finished. A timed tool, not a test.
#include <winsock2.h>
#include <windows.h>

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "SmtpTestClient.h"
#include "StoreTestKit.h"

#include <mapix.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace scankit;

int main(int argc, char** argv)
{
    const int nMessages = argc > 1 ? std::atoi(argv[1]) : 100;
    SetProductValue("TestWaitDivisor", 10);
    if (!ServiceUnderTest(exchange::kServiceDS).Start() || !ServiceUnderTest(exchange::kServiceIS).Start()) {
        std::printf("the stand-in server did not start\n");
        return 1;
    }
    MAPIInitialize(nullptr);
    bool ok = false;
    const std::string folder = InstallProduct(ok);
    OnAccess onAccess;
    if (!ok || !onAccess.Ok() || FAILED(SaveMapiScanConfig())) {
        std::printf("the product could not be installed\n");
        return 1;
    }
    LogWatch log;
    for (int queues : {1, 4}) {
        SetProductValue("MaxScans", static_cast<DWORD>(queues));
        gadrelin::MonitorWorker worker;
        if (!StartWorker(worker, folder)) {
            std::printf("the worker did not start\n");
            return 1;
        }
        const int before = log.Count(kFinished);
        const DWORD start = GetTickCount();
        for (int i = 0; i < nMessages; ++i) {
            const std::string subject = "Bench " + std::to_string(queues) + "/" + std::to_string(i);
            SendSmtp("carol@outside.example", {kAliceAddress},
                     storekit::MimeWithAttachments(kAliceAddress, subject, {{"report.txt", "Quarterly figures.\r\n"}}));
        }
        const DWORD delivered = GetTickCount() - start;
        const bool done = log.WaitFor(kFinished, before + nMessages, 900000);
        const DWORD spent = GetTickCount() - start;
        std::printf("queues %d: %d messages delivered in %lu ms, scanned by %lu ms%s: %.1f messages/s\n", queues,
                    nMessages, delivered, spent, done ? "" : " (not all finished)",
                    spent ? nMessages * 1000.0 / spent : 0.0);
        std::fflush(stdout);
        worker.Stop(120000);
    }
    MAPIUninitialize();
    return 0;
}
