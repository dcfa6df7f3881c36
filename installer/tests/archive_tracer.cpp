// Stores a set-up archive with a password, a converter and its secrets, then
// loads the older archive "old.cvx", in the folder given; the test that runs
// it reads this process's trace file.
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "SetupServer.h"

#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    theApp.m_strTempFolder = argv[1];
    theApp.m_strCurConfigFile = "new.cvx";
    Server s(theApp.m_strTempFolder);
    s.m_strServer = "SRV1";
    s.ServerList.AddTail("SRV1");
    s.MBBlockFile.AddTail("evil.vbs");
    s.cbQtine = 2;
    s.eidQtine = new BYTE[2]{1, 2};
    s.m_strPassword = "Pw-Never-Traced";
    auto* c = new ConversionCvx5X(&s);
    strcpy(c->m_UpdateSettings.m_szAuthentication, "U3RvcmVkRm9ybQ==");
    s.m_pConverter = c;
    if (s.StoreConfiguration() != 0) return 3;
    theApp.m_strCurConfigFile = "old.cvx";
    Server t(theApp.m_strTempFolder);
    return t.LoadConfiguration() == 0 ? 0 : 4;
}
