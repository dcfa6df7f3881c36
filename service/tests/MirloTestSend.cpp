// The kit's writer to the administration mailslot (see MirloTestKit.h). Kept
// apart from the rest of the kit: it reports through GoogleTest, and programs
// that link the kit without GoogleTest never pull it in.
#include "MirloTestKit.h"

#include <gtest/gtest.h>

namespace mirlotest {

void Send(const std::string& text)
{
    HANDLE h = CreateFileA("\\\\.\\mailslot\\TRSKUPDATE", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, text.c_str(), DWORD(text.size() + 1), &put, nullptr));
    CloseHandle(h);
}

}  // namespace mirlotest
