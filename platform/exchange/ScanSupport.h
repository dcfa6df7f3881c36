// The nine support callbacks a scan DLL of the VirusScan.h form is given,
// over the calling thread's current item: the store's scan interface and
// the scanner stand-in Brelm hand the scan code one item at a time this way.
#pragma once

#include "VirusScan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace scansupport {

// The item the DLL works on during one call.
struct Item {
    std::vector<uint8_t> data;
    size_t readPos = 0, writePos = 0;
    std::u16string name;
    bool renamed = false;
    bool renameOnly = false;  // named through "0...": the data kept
};
inline thread_local Item* t_item = nullptr;

inline DWORD WINAPI SupVersion() { return 1; }
inline void* WINAPI SupAlloc(DWORD cb) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, cb ? cb : 1); }
inline void* WINAPI SupRealloc(void* pv, DWORD cb)
{
    return pv ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, pv, cb ? cb : 1) : SupAlloc(cb);
}
inline DWORD WINAPI SupFree(void* pv) { return pv && HeapFree(GetProcessHeap(), 0, pv) ? 0 : 1; }
inline DWORD WINAPI SupSize() { return t_item ? static_cast<DWORD>(t_item->data.size()) : 0; }
inline DWORD WINAPI SupRead(void* buf, DWORD cb, DWORD* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (!t_item || !buf || t_item->readPos >= t_item->data.size()) return 1;
    size_t n = std::min<size_t>(cb, t_item->data.size() - t_item->readPos);
    std::memcpy(buf, t_item->data.data() + t_item->readPos, n);
    t_item->readPos += n;
    if (pcbRead) *pcbRead = static_cast<DWORD>(n);
    return 0;
}
inline DWORD WINAPI SupSeek(DWORD which, LONG delta)
{
    if (!t_item) return 0;
    size_t& pos = which == 1 ? t_item->readPos : t_item->writePos;
    long long limit = t_item->data.empty() ? 0 : static_cast<long long>(t_item->data.size()) - 1;
    long long p = std::clamp(static_cast<long long>(pos) + delta, 0LL, limit);
    pos = static_cast<size_t>(p);
    return static_cast<DWORD>(p);
}
inline DWORD WINAPI SupReplace(const WCHAR* name)
{
    if (!t_item || !name) return 1;
    std::u16string n(reinterpret_cast<const char16_t*>(name));
    t_item->renameOnly = !n.empty() && n[0] == u'0';
    if (t_item->renameOnly) {
        t_item->name = n.substr(1);
    } else {
        t_item->data.clear();
        t_item->readPos = t_item->writePos = 0;
        t_item->name = n;
    }
    t_item->renamed = true;
    return 0;
}
inline DWORD WINAPI SupWrite(const void* buf, DWORD cb)
{
    if (!t_item || (!buf && cb)) return 1;
    auto& d = t_item->data;
    if (t_item->writePos + cb > d.size()) d.resize(t_item->writePos + cb);
    if (cb) std::memcpy(d.data() + t_item->writePos, buf, cb);
    t_item->writePos += cb;
    return 0;
}

inline DavodIruzSupport g_support = {SupVersion, SupAlloc, SupRealloc, SupFree, SupSize,
                                     SupRead,    SupSeek,  SupReplace, SupWrite};

// The current item of this thread while it lives.
class CurrentItem {
public:
    explicit CurrentItem(Item& item) { t_item = &item; }
    ~CurrentItem() { t_item = nullptr; }
    CurrentItem(const CurrentItem&) = delete;
    CurrentItem& operator=(const CurrentItem&) = delete;
};

}  // namespace scansupport
