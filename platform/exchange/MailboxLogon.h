// Logging on to the stand-in server as one mailbox through a temporary
// profile of the MSEMS message service, removed right after the logon (the
// session keeps its copy): for the Administrator stand-in and the tests.
// Needs MAPIInitialize on the calling thread first.
#pragma once

#include <mapix.h>
#include <mapiutil.h>

#include <cstring>
#include <string>

namespace exchange {

// PR_PROFILE_USER and PR_PROFILE_HOME_SERVER (edkmdb.h), by value: this
// header goes where edkmdb.h is included later to define its ids.
inline constexpr ULONG kProfileMailboxDN = 0x6603001E;
inline constexpr ULONG kProfileHomeServer = 0x6602001E;

inline HRESULT LogOnMailboxProfile(const std::string& profile, const std::string& mailboxDN,
                                   const std::string& server, IMAPISession** session)
{
    LPPROFADMIN admin = nullptr;
    HRESULT hr = MAPIAdminProfiles(0, &admin);
    if (FAILED(hr)) return hr;
    hr = admin->CreateProfile(const_cast<LPSTR>(profile.c_str()), nullptr, 0, 0);
    LPSERVICEADMIN svc = nullptr;
    if (SUCCEEDED(hr)) hr = admin->AdminServices(const_cast<LPSTR>(profile.c_str()), const_cast<LPSTR>(""), 0, 0, &svc);
    if (SUCCEEDED(hr)) hr = svc->CreateMsgService(const_cast<LPSTR>("MSEMS"), const_cast<LPSTR>("Exchange"), 0, 0);
    LPMAPITABLE table = nullptr;
    if (SUCCEEDED(hr)) hr = svc->GetMsgServiceTable(0, &table);
    LPSRowSet rows = nullptr;
    SizedSPropTagArray(2, cols) = {2, {PR_SERVICE_NAME_A, PR_SERVICE_UID}};
    if (SUCCEEDED(hr)) hr = HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows);
    if (SUCCEEDED(hr)) {
        for (ULONG i = 0; i < rows->cRows; ++i) {
            if (std::strcmp(rows->aRow[i].lpProps[0].Value.lpszA, "MSEMS") != 0) continue;
            SPropValue v[2] = {};
            v[0].ulPropTag = kProfileMailboxDN;
            v[0].Value.lpszA = const_cast<LPSTR>(mailboxDN.c_str());
            v[1].ulPropTag = kProfileHomeServer;
            v[1].Value.lpszA = const_cast<LPSTR>(server.c_str());
            hr = svc->ConfigureMsgService(reinterpret_cast<LPMAPIUID>(rows->aRow[i].lpProps[1].Value.bin.lpb), 0, 0, 2, v);
        }
        FreeProws(rows);
    }
    if (table) table->Release();
    if (svc) svc->Release();
    if (SUCCEEDED(hr))
        hr = MAPILogonEx(0, const_cast<LPSTR>(profile.c_str()), nullptr, MAPI_NEW_SESSION | MAPI_NO_MAIL | MAPI_EXTENDED,
                         session);
    admin->DeleteProfile(const_cast<LPSTR>(profile.c_str()), 0);
    admin->Release();
    return hr;
}

} // namespace exchange
