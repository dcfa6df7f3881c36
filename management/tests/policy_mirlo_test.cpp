// The policy server against the running scanning service: a wrapper's save
// makes the service reload and publish the new settings, and the version
// query gets the service's reply with the DAT version written as 4.0.<n>.
#include "MarloCfg.h"
#include "OnAccessBlock.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "MarloTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <oleauto.h>

#include <cstddef>
#include <string>

namespace {

// Keeps the low byte of each UTF-16 unit, enough for the ASCII text compared here; a null BSTR
// gives an empty string.
std::string Narrow(BSTR b)
{
    std::string s;
    for (UINT i = 0; b && i < SysStringLen(b); ++i) s += char(b[i]);
    return s;
}

}  // namespace

TEST(PolicyServerWithScanningService, SaveMakesTheServiceRepublishAndVersionsAreAnswered)
{
    ASSERT_TRUE(marlotest::RegisterPolicyServer());
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeDS"));
    ASSERT_TRUE(testkit::StartAndWait("MSExchangeIS"));
    ASSERT_TRUE(marlotest::StartScanningService());
    // Opens an existing mapping and never creates one, so the service must already be running and
    // have published its settings.
    HANDLE map = OpenFileMappingA(FILE_MAP_READ, FALSE, CVX_VSCONFIG_NAME);
    ASSERT_TRUE(map);
    auto* block = static_cast<const VSCONFIG*>(MapViewOfFile(map, FILE_MAP_READ, 0, 0, sizeof(VSCONFIG)));
    ASSERT_TRUE(block);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ICVXConfigWrapper* w = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CVXConfigWrapper, nullptr, CLSCTX_LOCAL_SERVER, IID_ICVXConfigWrapper,
                               reinterpret_cast<void**>(&w)),
              S_OK);
    ASSERT_EQ(w->Init(), S_OK);
    DWORD size = 0;
    ASSERT_EQ(w->GetDWORDProperty(PR_MBSBLOCKSIZE, &size), S_OK);
    // The new size must differ from the stored one, or the wait below would prove nothing: a
    // stored 98765 gives 98766, anything else gives 98765.
    const DWORD wanted = size == 98765 ? 98766 : 98765;
    ASSERT_NE(block->BlockSize, wanted);
    ASSERT_EQ(w->SetDWORDProperty(PR_MBSBLOCKSIZE, wanted), S_OK);
    ASSERT_EQ(w->SaveConfig(), S_OK);
    // The view shares memory with the service, so each poll reads the current BlockSize without
    // mapping it again.
    EXPECT_TRUE(testkit::WaitUntil([&] { return block->BlockSize == wanted; }, 30000, 50)) << block->BlockSize;

    BSTR info = nullptr;
    ASSERT_EQ(w->GetVersionInfo(3, &info), S_OK);
    const std::string reply = Narrow(info);
    SysFreeString(info);
    // A match at position 0 means the reply starts with this text.
    EXPECT_EQ(reply.rfind("SRVVERSION=", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nNDATS=4.0."), std::string::npos) << reply;
    // info still holds the freed pointer here, so the null check below passes only if the refused
    // call clears its output.
    EXPECT_EQ(w->GetVersionInfo(2, &info), E_INVALIDARG);
    EXPECT_EQ(info, nullptr);
    // The proxy must be released while COM is still initialized on this thread.
    w->Release();
    CoUninitialize();
    UnmapViewOfFile(block);
    CloseHandle(map);
    EXPECT_TRUE(testkit::StopAndWait("Mirlo32Service"));
}
