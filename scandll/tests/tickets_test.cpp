// Ticket numbers of two scanners on one computer, as the body-scan DLL and
// the store's scan DLL each hold one in the store process: two cases of one
// kind taken in the same second never share a ticket, even once the first
// case has left the work folder.
#include "Scanner.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

TEST(Tickets, TwoScannersOfOneComputerNeverTakeOneTicket)
{
    CGScanner bodyScan, storeScan;
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i)
        for (CGScanner* s : {&bodyScan, &storeScan}) {
            const std::string ticket = s->CreateTicketNumber("1");
            EXPECT_TRUE(seen.insert(ticket).second) << ticket;
        }
}

}  // namespace
