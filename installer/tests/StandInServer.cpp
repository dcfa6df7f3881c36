// Test support: see StandInServer.h.
#include "StandInServer.h"

#include "AVSess.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "MiscUtil.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include "Edk.h"
#include <mapiutil.h>

namespace {
std::string g_publicPath;  // as PrepareServerForImport found it
}  // namespace

bool PrepareServerForImport(std::string* pWhy, std::string* pPublicPath)
{
    if (!testkit::StartAndWait("MSExchangeDS") || !testkit::StartAndWait("MSExchangeIS")) {
        *pWhy = "the stand-in server did not start";
        return false;
    }
    std::string server = testkit::ComputerName();
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    if (FAILED(sess.hrCreate(&session))) {
        *pWhy = "no agent session";
        return false;
    }
    LPMDB store = nullptr;
    LPMAPIFOLDER top = nullptr, sales = nullptr;
    bool ok = SUCCEEDED(HrOpenExchangePublicStore(session, &store)) &&
              SUCCEEDED(HrOpenExchangePublicFolders(store, &top)) &&
              SUCCEEDED(top->CreateFolder(FOLDER_GENERIC, const_cast<LPSTR>("Sales"), nullptr, nullptr,
                                          OPEN_IF_EXISTS, &sales));
    char szRoot[128] = {}, szPath[256] = {};
    ok = ok && MISCUTIL_GetExchangePublicFoldersText(session, szRoot, nullptr, szPath);
    *pPublicPath = g_publicPath = szPath;
    for (IUnknown* p : {static_cast<IUnknown*>(sales), static_cast<IUnknown*>(top), static_cast<IUnknown*>(store)})
        if (p) p->Release();
    session->Logoff(0, 0, 0);
    session->Release();
    if (!ok) {
        *pWhy = "no public folder Sales";
        return false;
    }
    CConfigObject first;  // the first configuration the set-up writes
    first.m_strSiteDN = sess.GetSiteName();
    first.m_strServerName = server.c_str();
    if (first.SaveConfig() != S_OK) {
        *pWhy = "no first configuration";
        return false;
    }
    return true;
}

std::string WriteImportFile(const std::string& folder, const std::string& publicPath)
{
    std::string file = folder + "server.ini";
    testkit::WriteWholeFile(file, "[Product]\r\nCode=$$CVX50E55$$\r\n"
                                  "[Administration]\r\nMailboxes=Nobody Known,Alice Example\r\n"
                                  "[On-Demand]\r\nODScanFolders=" + publicPath + "\\Sales:sub,Ghost Person,Bob Example," +
                                  publicPath + "\\Missing\r\n"
                                  "[Encryption]\r\nEncTrustMailboxes=Bob Example\r\n");
    return file;
}

bool LoadServerConfig(CConfigObject& cfg)
{
    AVSess sess("");
    cfg.m_strSiteDN = sess.GetSiteName();
    cfg.m_strServerName = testkit::ComputerName().c_str();
    return cfg.DoLoadReally() == S_OK;
}

namespace {
struct Found {
    std::string name;
    LONG type;
    ULONG sub;
    bool hasId;
    bool operator==(const Found&) const = default;
};
void PrintTo(const Found& f, std::ostream* os) { *os << f.name << " type " << f.type << " sub " << f.sub << (f.hasId ? " id" : " no id"); }
}  // namespace

void ExpectImported(CConfigObject& back)
{
    std::vector<Found> od;
    for (POSITION pos = back.m_ODList.GetHeadPosition(); pos;) {
        auto* p = static_cast<CScanObject*>(back.m_ODList.GetNext(pos));
        od.push_back({std::string(p->m_strName), p->m_nType, p->m_bSubFolders, p->m_cbEntryID > 1});
    }
    // In the file's order; the unknown mailbox and the missing folder are left out.
    std::vector<Found> expected = {{g_publicPath + "\\Sales", 3, 1, true}, {"Bob Example", 6, 1, true}};
    EXPECT_EQ(od, expected);
    ASSERT_EQ(back.m_NotifyList.GetCount(), 1);
    auto* admin = static_cast<CNotifyObject*>(back.m_NotifyList.GetHead());
    EXPECT_EQ(std::string(admin->m_strDisplayName), "Alice Example");
    EXPECT_GT(admin->m_cbEntryID, 1u);
    ASSERT_EQ(back.m_TrustList.GetCount(), 1);
    auto* trusted = static_cast<CTrustObject*>(back.m_TrustList.GetHead());
    EXPECT_EQ(std::string(trusted->m_strDisplayName), "Bob Example");
    EXPECT_GT(trusted->m_cbEntryID, 1u);
}
