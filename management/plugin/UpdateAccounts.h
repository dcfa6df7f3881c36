// The Update key's download values from one agent section, as both the
// policy (WriteServerList) and the DAT update task write them: server and
// path, the download account ("asf", "bsf"), the proxy and its account
// ("Authentication"), the remote folder and its account ("rda", "rdb").
// Passwords are decoded by the agent library, scrambled, and wiped after
// use; a credential the scrambler cannot hold is refused. Calling thread only.
#pragma once

#include <windows.h>

#include <afx.h>

#include <cstdint>
#include <functional>

struct UpdateKeySink {
    // Agent reads (a failure means the key is absent).
    std::function<HRESULT(LPCSTR pszKey, CString& strValue)> getString;
    std::function<HRESULT(LPCSTR pszKey, ULONG* pulValue)> getDword;
    // Writes of one value of the Update key (created when missing).
    std::function<HRESULT(LPCSTR pszName, LPCSTR pszValue)> setString;
    std::function<HRESULT(LPCSTR pszName, ULONG ulValue)> setDword;
    std::function<HRESULT(LPCSTR pszName, BYTE* pb, DWORD cb)> setBinary;
    // The agent's library, loaded on first need (null when it cannot be).
    std::function<HMODULE()> agentLibrary;
    LPCSTR pszTraceName;  // "<CMARLOConfig::WriteServerList>" and the like
};

// From "szInternetServer" to "szRemotePwd", in that order. A key copied to
// a value and missing at the agent leaves that value; a credential pair with
// either key missing is skipped (the share account's ends the writing with
// S_OK). The first write that fails ends it with its result; an over-long
// credential gives E_INVALIDARG and writes nothing of that pair.
HRESULT WriteUpdateKeyFromAgent(const UpdateKeySink& sink);
