// The message-store map over the stand-in server: one open per mailbox,
// mailbox names compared exactly, the caller's old store released first,
// and cached stores that outlive the session the caller held.
#include <windows.h>
#include <initguid.h>
#define USES_IID_IMsgStore
#define USES_IID_IMAPIFolder
#include <mapiguid.h>
#include <mapix.h>
#include <mapiutil.h>

#include "Edk.h"
#include "ExchangeNames.h"
#include "MapiTestLogon.h"
#include "StoreSuite.h"
#include "AdviseSink.h"
#include "MessageStoreMap.h"
#include "edkmdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using StoreMap = StandInStoreSuite;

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

// A message's PR_ENTRYID, after it was written into the folder.
std::vector<BYTE> NewMessageId(IMAPIFolder* folder, const char* subject)
{
    std::vector<BYTE> id;
    IMessage* m = nullptr;
    if (FAILED(folder->CreateMessage(nullptr, 0, &m))) return id;
    SPropValue v{};
    v.ulPropTag = PR_SUBJECT_A;
    v.Value.lpszA = const_cast<LPSTR>(subject);
    LPSPropValue p = nullptr;
    if (SUCCEEDED(m->SetProps(1, &v, nullptr)) && SUCCEEDED(m->SaveChanges(KEEP_OPEN_READWRITE)) &&
        SUCCEEDED(HrGetOneProp(m, PR_ENTRYID, &p)))
        id.assign(p->Value.bin.lpb, p->Value.bin.lpb + p->Value.bin.cb);
    MAPIFreeBuffer(p);
    m->Release();
    return id;
}

// A save the worker made itself is its own echo once; other messages and a
// second change of the same one are not.
TEST_F(StoreMap, OwnSaveIsSkippedOnceByEntryId)
{
    IMAPISession* session = nullptr;
    ASSERT_EQ(S_OK, LogOn("alice", &session));
    IMsgStore* pub = nullptr;
    ASSERT_EQ(S_OK, HrOpenExchangePublicStore(session, &pub));
    LPSPropValue ipmId = nullptr;
    ASSERT_EQ(S_OK, HrGetOneProp(pub, PR_IPM_PUBLIC_FOLDERS_ENTRYID, &ipmId));
    IMAPIFolder* ipm = nullptr;
    ULONG type = 0;
    ASSERT_EQ(S_OK, pub->OpenEntry(ipmId->Value.bin.cb, reinterpret_cast<LPENTRYID>(ipmId->Value.bin.lpb), nullptr,
                                   MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(&ipm)));
    MAPIFreeBuffer(ipmId);
    std::vector<BYTE> mine = NewMessageId(ipm, "Saved by the worker"), other = NewMessageId(ipm, "Someone else's");
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(other.empty());
    COwnSaves::Clear();
    COwnSaves::Remember(static_cast<ULONG>(mine.size()), mine.data());
    EXPECT_FALSE(COwnSaves::TakeEcho(session, static_cast<ULONG>(other.size()), other.data()));
    EXPECT_TRUE(COwnSaves::TakeEcho(session, static_cast<ULONG>(mine.size()), mine.data()));
    EXPECT_FALSE(COwnSaves::TakeEcho(session, static_cast<ULONG>(mine.size()), mine.data()));
    EXPECT_FALSE(COwnSaves::TakeEcho(nullptr, static_cast<ULONG>(mine.size()), mine.data()));
    ipm->Release();
    pub->Release();
    session->Release();
}

}  // namespace
