// Run state of scheduled events: one 8-byte REG_BINARY value per event under
// the product key's "CurrentEvents" ({last run, last trigger}, seconds since
// 1970, little-endian). A write returns the registry's error; a read that
// fails leaves the time as it was.
#include "ConfigRecords.h"

#include "ConfigNames.h"
#include "RegWrite.h"

namespace {

// Reads the event's value; false when the key or the value cannot be read or
// the value is longer than 8 bytes. Bytes a shorter value lacks count as 0.
bool ReadValue(const CString& strName, DWORD& dwLastRun, DWORD& dwLastTrigger) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    BYTE data[8] = {};
    DWORD cb = sizeof data, type = 0;
    LONG rc = RegQueryValueExA(hKey, strName, nullptr, &type, data, &cb);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS) return false;
    dwLastRun = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    dwLastTrigger = DWORD(data[4]) | DWORD(data[5]) << 8 | DWORD(data[6]) << 16 | DWORD(data[7]) << 24;
    return true;
}

}  // namespace

LONG CEventObject::WriteRunState() const {
    HKEY hKey = nullptr;
    DWORD disp = 0;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &hKey, &disp);
    if (rc != ERROR_SUCCESS) return rc;
    DWORD run = static_cast<DWORD>(m_tLastRun.GetTime()), trigger = static_cast<DWORD>(m_tLastTrigger.GetTime());
    BYTE data[8];
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<BYTE>(run >> (8 * i));
        data[4 + i] = static_cast<BYTE>(trigger >> (8 * i));
    }
    rc = CvxRegSetBinary(hKey, m_strName, data, sizeof data);
    RegCloseKey(hKey);
    return rc;
}

CTime CEventObject::GetLastRunTime() {
    DWORD run = 0, trigger = 0;
    if (ReadValue(m_strName, run, trigger)) m_tLastRun = CTime(static_cast<__time64_t>(run));
    return m_tLastRun;
}

CTime CEventObject::GetLastTriggerTime() {
    DWORD run = 0, trigger = 0;
    if (ReadValue(m_strName, run, trigger)) m_tLastTrigger = CTime(static_cast<__time64_t>(trigger));
    return m_tLastTrigger;
}

LONG CEventObject::SetLastRunTime(CTime t) {
    m_tLastRun = t;
    GetLastTriggerTime();
    return WriteRunState();
}

LONG CEventObject::SetLastTriggerTime(CTime t) {
    m_tLastTrigger = t;
    GetLastRunTime();
    return WriteRunState();
}

void CEventObject::DeleteRunState(const CString& strName) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_CURRENT_EVENTS_KEY, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(hKey, strName);
    RegCloseKey(hKey);
}
