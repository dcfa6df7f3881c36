// The console's run list and labels read from another process, for the
// tests that drive the console Varnel.exe.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace {

// A list-control row's text, read through memory of the console's process.
inline std::string RowText(HWND hList, int nRow, int nColumn = 0)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(hList, &pid);
    HANDLE hProc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!hProc) return {};
    const SIZE_T cbText = 512;
    BYTE* pRemote = static_cast<BYTE*>(VirtualAllocEx(hProc, nullptr, sizeof(LVITEMA) + cbText, MEM_COMMIT, PAGE_READWRITE));
    LVITEMA item{};
    item.iSubItem = nColumn;
    item.pszText = reinterpret_cast<LPSTR>(pRemote + sizeof(LVITEMA));
    item.cchTextMax = static_cast<int>(cbText);
    WriteProcessMemory(hProc, pRemote, &item, sizeof item, nullptr);
    SendMessageA(hList, LVM_GETITEMTEXTA, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(pRemote));
    char text[512] = {};
    ReadProcessMemory(hProc, pRemote + sizeof(LVITEMA), text, cbText - 1, nullptr);
    VirtualFreeEx(hProc, pRemote, 0, MEM_RELEASE);
    CloseHandle(hProc);
    return text;
}

inline std::vector<std::string> Rows(HWND hList)
{
    std::vector<std::string> rows;
    int n = static_cast<int>(SendMessageA(hList, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) rows.push_back(RowText(hList, i));
    return rows;
}

// The label of the view at this place (client pixels of the view).
inline std::string Label(HWND hView, int left, int top)
{
    for (HWND h = GetWindow(hView, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
        RECT rc;
        GetWindowRect(h, &rc);
        POINT pt{rc.left, rc.top};
        ScreenToClient(hView, &pt);
        if (pt.x == left && pt.y == top) {
            char text[256] = {};
            GetWindowTextA(h, text, sizeof text);
            return text;
        }
    }
    return "<no label>";
}

}  // namespace
