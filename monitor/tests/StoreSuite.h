// Test support: a suite over the stand-in server's directory and store,
// started once for the suite, with MAPI initialised in this process; and the
// private store's DN of the seeded server. Test-only; one thread.
#pragma once

#include "ExchangeNames.h"
#include "MapiTestLogon.h"

#include <gtest/gtest.h>

#include <string>

class StandInStoreSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceDS).Start());
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceIS).Start());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }
};

inline std::string PrivateStoreDN()
{
    return "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + TestComputerName() + "/cn=Microsoft Private MDB";
}
