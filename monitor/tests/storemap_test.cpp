// The message-store map over the stand-in server: one open per mailbox,
// mailbox names compared exactly, the caller's old store released first,
// and cached stores that outlive the session the caller held.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMsgStore
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "MessageStoreMap.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class StoreMap : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceDS).Start());
        ASSERT_TRUE(ServiceUnderTest(exchange::kServiceIS).Start());
        ASSERT_EQ(S_OK, MAPIInitialize(nullptr));
    }
    static void TearDownTestSuite() { MAPIUninitialize(); }
};

std::string PrivateStoreDN()
{
    return "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + TestComputerName() + "/cn=Microsoft Private MDB";
}

// The session's private store and its manage-store interface.
void OpenManage(IMAPISession* session, IMsgStore** priv, IExchangeManageStore** manage)
{
    ASSERT_EQ(S_OK, HrOpenExchangePrivateStore(session, priv));
    ASSERT_EQ(S_OK, (*priv)->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<LPVOID*>(manage)));
}

TEST_F(StoreMap, OpensEachMailboxOnceAndKeepsItsStoresOpen)
{
    IMAPISession* session = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &session));
    IMsgStore* priv = nullptr;
    IExchangeManageStore* manage = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenManage(session, &priv, &manage));

    auto* map = new MessageStoreMap;
    EXPECT_EQ(map, MessageStoreMap::s_pInstance);
    const std::string storeDN = PrivateStoreDN(), alice = MailboxDN("alice");
    IMsgStore *first = nullptr, *second = nullptr, *upper = nullptr;
    ASSERT_EQ(S_OK, map->OpenMsgStore(manage, session, storeDN.c_str(), alice.c_str(), &first));
    ASSERT_EQ(S_OK, map->OpenMsgStore(manage, session, storeDN.c_str(), alice.c_str(), &second));
    EXPECT_EQ(first, second);  // the cached store
    EXPECT_EQ(1, map->GetCount());
    std::string shouted = alice.substr(0, alice.size() - 5) + "ALICE";
    ASSERT_EQ(S_OK, map->OpenMsgStore(manage, session, storeDN.c_str(), shouted.c_str(), &upper));
    EXPECT_EQ(2, map->GetCount());

    // An out pointer that holds a store is released and cleared, also when the call fails.
    second->AddRef();
    IMsgStore* held = second;
    EXPECT_EQ(E_INVALIDARG, map->OpenMsgStore(nullptr, session, storeDN.c_str(), alice.c_str(), &held));
    EXPECT_EQ(nullptr, held);

    // The caller's references go; the map's store stays usable.
    first->Release();
    second->Release();
    upper->Release();
    manage->Release();
    priv->Release();
    session->Release();
    IMAPISession* other = nullptr;
    ASSERT_EQ(S_OK, LogOn("bob", &other));
    IMsgStore* priv2 = nullptr;
    IExchangeManageStore* manage2 = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenManage(other, &priv2, &manage2));
    IMsgStore* again = nullptr;
    ASSERT_EQ(S_OK, map->OpenMsgStore(manage2, other, storeDN.c_str(), alice.c_str(), &again));
    EXPECT_EQ(first, again);
    LPSPropValue name = nullptr;
    EXPECT_EQ(S_OK, HrGetOneProp(again, PR_DISPLAY_NAME_A, &name));
    MAPIFreeBuffer(name);
    again->Release();
    delete map;
    EXPECT_EQ(nullptr, MessageStoreMap::s_pInstance);
    manage2->Release();
    priv2->Release();
    other->Release();
}

}  // namespace
