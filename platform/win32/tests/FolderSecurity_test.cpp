// Folder access lists kept by the replaced security functions: the list a
// folder is made or set with reads back as given, protected or not, through
// both readers; Wine's own reader shows its default; a folder removed and
// made again at the same place starts with Wine's list again.
#include "ImportReplace.h"
#include "TestKit.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

namespace {

// The DACL as SDDL ("D:P(A;..)..."), read back through GetNamedSecurityInfoA.
std::string DaclText(const std::string& path, decltype(&GetNamedSecurityInfoA) get = &GetNamedSecurityInfoA)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    if (get(const_cast<LPSTR>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
            nullptr, &sd) != ERROR_SUCCESS)
        return "<failed>";
    LPSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::string s = text ? text : "<none>";
    LocalFree(text);
    LocalFree(sd);
    return s;
}

std::string FileSecurityText(const std::string& path)
{
    DWORD cb = 0;
    GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &cb);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !cb) return "<no size>";
    std::string buf(cb, '\0');
    if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, buf.data(), cb, &cb)) return "<failed>";
    LPSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(buf.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                         &text, nullptr);
    std::string s = text ? text : "<none>";
    LocalFree(text);
    return s;
}

PSECURITY_DESCRIPTOR Sd(const char* sddl)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr));
    return sd;
}

}  // namespace

TEST(FolderSecurity, AFolderKeepsTheListItIsGiven)
{
    const std::string dir = testkit::NewFolder("fsd") + "Protected";
    const char* list = "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR sd = Sd(list);
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), &sa));
    LocalFree(sd);
    EXPECT_EQ(DaclText(dir), list);
    EXPECT_EQ(FileSecurityText(dir + "\\"), list);  // the same folder by another spelling
    // Wine's own reader: its default list, not protected.
    auto wine = CvxSystemFn<decltype(&GetNamedSecurityInfoA)>("advapi32.dll", "GetNamedSecurityInfoA");
    EXPECT_NE(DaclText(dir, wine), list);
    EXPECT_EQ(DaclText(dir, wine).rfind("D:P", 0), std::string::npos);

    // Set again, unprotected; then a list without a protection flag keeps
    // the folder's protection.
    sd = Sd("D:(A;OICI;FA;;;WD)");
    PACL dacl = nullptr;
    BOOL present, defaulted;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    ASSERT_EQ(SetNamedSecurityInfoA(const_cast<LPSTR>(dir.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(DaclText(dir), "D:(A;OICI;FA;;;WD)");
    LocalFree(sd);
    sd = Sd("D:P(A;OICI;FA;;;BA)");
    ASSERT_TRUE(SetFileSecurityA(dir.c_str(), DACL_SECURITY_INFORMATION, sd));
    EXPECT_EQ(FileSecurityText(dir), "D:P(A;OICI;FA;;;BA)");
    LocalFree(sd);

    // Removed and made again without a list: nothing stale comes back.
    ASSERT_TRUE(RemoveDirectoryA(dir.c_str()));
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    EXPECT_EQ(DaclText(dir), DaclText(dir, wine));
}
