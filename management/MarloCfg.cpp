// MarloCfg.exe: the policy server, a COM local server. "/RegServer" and
// "/UnregServer" (or with '-') register and unregister it; any other command
// line, such as the one COM starts it with, serves the objects from a
// single-threaded apartment on this thread until the module has been idle
// for 5000 ms.
#include "CVXConfigMemBlock.h"
#include "CVXConfigWrapper.h"
#include "ExeModule.h"
#include "MarloCfgResource.h"
#include "PolicyLogFile.h"
#include "ServerMap.h"

#include <afxwin.h>

CExeModule _Module;

namespace {

CWinApp theApp("MarloCfg");  // the class library's initialisation only; its pump is not used

// The first '-' or '/' whose remaining text is exactly the word; each hit
// gives the text behind it to the end of the line.
bool SwitchEndsLine(LPCSTR pszLine, LPCSTR pszWord)
{
    for (LPCSTR p = pszLine; (p = strpbrk(p, "-/")) != nullptr;) {
        ++p;
        if (_stricmp(p, pszWord) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int nShowCmd)
{
    LPSTR lpCmdLine = GetCommandLineA();
    AfxWinInit(hInstance, nullptr, lpCmdLine, nShowCmd);
    PolicyTrace("<MarloCfg::_tWinMain> Entering _tWinMain");
    HRESULT hRes = CoInitialize(nullptr);
    if (FAILED(hRes)) {
        PolicyTrace("<MarloCfg::_tWinMain> Leaving _tWinMain with 0x%lx", hRes);
        return int(hRes);
    }
    _Module.Init(MarloCfgObjectMap(), MarloCfgObjectMapSize(), hInstance, &LIBID_MarloCfgLib);
    AddMarloCfgReplacements(_Module);
    _Module.m_dwThreadID = GetCurrentThreadId();

    int nRet = 0;
    if (SwitchEndsLine(lpCmdLine, "UnregServer")) {
        HRESULT hr = _Module.UpdateRegistryFromResource(IDR_MarloCfg, FALSE);
        HRESULT hr2 = _Module.UnregisterServer(TRUE);
        nRet = int(FAILED(hr) ? hr : hr2);
    } else if (SwitchEndsLine(lpCmdLine, "RegServer")) {
        HRESULT hr = _Module.UpdateRegistryFromResource(IDR_MarloCfg, TRUE);
        if (SUCCEEDED(hr)) hr = _Module.RegisterServer(TRUE);
        nRet = int(hr);
    } else {
        nRet = int(_Module.ServeUntilIdle());
    }
    _Module.Term();
    CoUninitialize();
    PolicyTrace("<MarloCfg::_tWinMain> Leaving _tWinMain with 0x%lx", nRet);
    return nRet;
}
