// The configuration-file import at set-up against the stand-in server of
// this test's prefix (directory and store started here): the names of the
// file's on-demand folders and mailboxes, administrators and trusted senders
// become records with the server's entry ids; names nobody knows are left
// out and the rest is still imported.
#include "AVSess.h"
#include "ConfigImport.h"
#include "ConfigObject.h"
#include "CvxSetupApp.h"
#include "StandInServer.h"
#include "PropTags.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ConfigImport, NamesInTheFileBecomeTheServersRecordsAndUnknownNamesAreLeftOut)
{
    std::string why;
    std::string publicPath;
    ASSERT_TRUE(PrepareServerForImport(&why, &publicPath)) << why;
    std::string server = testkit::ComputerName();
    AVSess sess("");
    LPMAPISESSION session = nullptr;
    ASSERT_EQ(sess.hrCreate(&session), S_OK);
    std::string file = WriteImportFile(testkit::NewFolder("import"), publicPath);

    CVX_IMPORT_DETAILS details;
    ASSERT_EQ(ImportConfigFile(server.c_str(), &sess, session, file.c_str(), nullptr, "", &details), S_OK);

    CConfigObject back;
    ASSERT_TRUE(LoadServerConfig(back));
    ExpectImported(back);
    ULONG att = 0;
    back.GetProperty(PR_OA_ATT_SCANOPT, &att);
    EXPECT_EQ(details.ulAttMethod, att);
    session->Logoff(0, 0, 0);
    session->Release();
}

}  // namespace
