// CVersion: the version page (dialog 2021), last of the server pages. It
// shows the extension's own version and asks the administered server's
// scanning service for the versions of the service, the scanning interface,
// the engine driver and the virus definitions; the answer comes back on a
// mailslot this page makes on this computer. User-interface thread only.
#pragma once

#include "InitDLL.h"

class CVersion : public CAdminDialog {
public:
    CVersion();
    ~CVersion() override;

    BOOL bHasHelp() override { return TRUE; }
    void DoHelp() override;

    static constexpr UINT_PTR kTimer = 301;
    static constexpr UINT kTickMs = 500;
    static constexpr DWORD kWaitMs = 9999;  // twenty ticks

protected:
    void DoDataExchange(CDataExchange*) override {}
    BOOL OnInitDialog() override;

    afx_msg void OnRefresh();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void Query();
    // Stops waiting: no timer, no reply mailslot, the button back, and the
    // status line (empty: hidden).
    void EndWait(UINT nStatusId);
    void ShowReply(const char* pReply, size_t cb);
    void CloseReplySlot();

    HANDLE m_hReply = INVALID_HANDLE_VALUE;
    DWORD m_dwElapsed = 0;
};
