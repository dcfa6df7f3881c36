// The two services of QuilseCtrl. CPreService puts the ESE shim in place
// before the store starts, starts the store and the post service and watches
// the post service; CPostService runs while the store runs. They meet only
// through the two named stop events below. Each object's Run runs on its
// service's thread; OnStop may also run on the dispatcher's.
#pragma once

#include "NTService.h"

inline constexpr char kPreStopEvent[] = "AV ESE Pre Service Stop Event";
inline constexpr char kPostStopEvent[] = "AV ESE Post Service Stop Event";

// A stop event open to LocalSystem and the Administrators only (or the one
// that exists already); null on failure.
HANDLE CreateStopEvent(LPCSTR pszName);

class CPostService : public CNTService {
public:
    CPostService();
    ~CPostService() override;
    void Run() override;
    BOOL OnInit() override;
    void OnStop() override;
    BOOL OnUserControl(DWORD dwOpcode) override;

    LONG m_lStart = 0;
    LONG m_lInc = 1;
    LONG m_iState = 0;
    HANDLE m_hStopEvent = nullptr;
};

class CPreService : public CNTService {
public:
    CPreService();
    ~CPreService() override;
    void Run() override;
    BOOL OnInit() override;
    void OnStop() override;
    BOOL OnUserControl(DWORD dwOpcode) override;
    virtual BOOL IsFatalStartError(HRESULT hr);

    LONG m_lStart = 0;
    LONG m_lInc = 1;
    BOOL m_bNoRestart = FALSE;  // set after the cluster took the store away
    LONG m_iState = 0;
    HANDLE m_hStopEvent = nullptr;

private:
    // Before the store starts in ESE mode: the compatible shim becomes "Ese.Dll".
    void SwapIfEseMode();
    // The post service stopped: stop too once the store has gone, or start
    // the post service again when the store keeps running.
    void HandleStopQUILSEPost();
    static DWORD WINAPI TakeOfflineThread(void* pParam);
};
