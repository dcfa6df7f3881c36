// What the tests of the extension's dialogs in their own process share: the
// build's English language DLL as the resource module and its texts, string
// lists, an entry typed into the dialog a button opens, and a screenshot of
// a dialog in the build's screenshot folder. Header only; test threads only.
#pragma once

#include "GuiTestKit.h"
#include "OutsideTestKit.h"

#include <afxwin.h>
#include <afxcoll.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

inline bool UseLanguageDll() {
    HINSTANCE h = LoadLibraryExA((outsidetest::BinDir() + "SAD50409.DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (h) AfxSetResourceHandle(h);
    return h != nullptr;
}

inline std::string Text(UINT id) {
    CString s;
    s.LoadString(id);
    return static_cast<LPCSTR>(s);
}

inline std::vector<std::string> Items(const CStringList& list) {
    std::vector<std::string> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.emplace_back(static_cast<LPCSTR>(list.GetNext(pos)));
    return out;
}

inline void Fill(CStringList& l, std::initializer_list<const char*> items) {
    for (const char* s : items) l.AddTail(s);
}

// Clicks a button that opens the dialog with this caption, types the text
// into its edit control and presses OK.
inline void EnterText(CvxGuiThread& ui, HWND hDlg, int nButton, const char* caption, int nEdit, const char* text) {
    CvxClickAsync(GetDlgItem(hDlg, nButton));
    HWND ask = ui.WaitForDialog(caption);
    ASSERT_NE(ask, nullptr) << caption;
    CvxSetText(GetDlgItem(ask, nEdit), text);
    CvxClickAsync(GetDlgItem(ask, IDOK));
    ASSERT_TRUE(ui.WaitForClose(ask));
}

inline bool SaveDialogPng(HWND h, const char* name) {
    const std::string dir = outsidetest::BinDir() + "screenshots";
    CreateDirectoryA(dir.c_str(), nullptr);
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    return CvxSaveWindowPng(h, (dir + "\\" + name).c_str());
}
