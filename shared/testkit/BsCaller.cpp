// A caller of CvxBS.dll (see BsCaller.h).
#include "BsCaller.h"
#include "OutsideTestKit.h"
#include <cstdlib>
#include <cstring>

thread_local BsItem g_item;

namespace {

DWORD WINAPI Version() { return 1; }
void* WINAPI Alloc(DWORD cb) { return std::malloc(cb); }
void* WINAPI Realloc(void* p, DWORD cb) { return std::realloc(p, cb); }
DWORD WINAPI Free(void* p)
{
    std::free(p);
    return 0;
}
DWORD WINAPI Size() { return static_cast<DWORD>(g_item.data.size()); }
DWORD WINAPI Read(void* buf, DWORD cb, DWORD* got)
{
    ++g_item.reads;
    if (g_item.readPos >= g_item.data.size()) {
        *got = 0;
        return 1;
    }
    size_t n = std::min<size_t>(cb, g_item.data.size() - g_item.readPos);
    std::memcpy(buf, g_item.data.data() + g_item.readPos, n);
    g_item.readPos += n;
    *got = static_cast<DWORD>(n);
    return 0;
}
DWORD WINAPI Seek(DWORD which, LONG delta)
{
    size_t& pos = which == 1 ? g_item.readPos : g_item.writePos;
    long long v = static_cast<long long>(pos) + delta;
    long long last = g_item.data.empty() ? 0 : static_cast<long long>(g_item.data.size()) - 1;
    v = v < 0 ? 0 : (v > last ? last : v);
    pos = static_cast<size_t>(v);
    return static_cast<DWORD>(v);
}
DWORD WINAPI Replace(const WCHAR* name)
{
    if (name[0] == L'0') {
        g_item.name = name + 1;
    } else {
        g_item.data.clear();
        g_item.readPos = g_item.writePos = 0;
        g_item.name = name;
    }
    return 0;
}
DWORD WINAPI Write(const void* buf, DWORD cb)
{
    auto* p = static_cast<const unsigned char*>(buf);
    if (g_item.data.size() < g_item.writePos + cb)
        g_item.data.resize(g_item.writePos + cb);
    std::memcpy(g_item.data.data() + g_item.writePos, p, cb);
    g_item.writePos += cb;
    return 0;
}

} // namespace

DavodIruzSupport g_support = {Version, Alloc, Realloc, Free, Size, Read, Seek, Replace, Write};

std::string BsBinFolder() { return outsidetest::BinDir(); }

std::string BsMakeInstallFolder(const char* name) { return outsidetest::ScanInstallFolder(name); }

bool BsUseTestDaemon(std::string* missing) { return outsidetest::UseTestDaemon(missing); }

std::string BsEicar() { return outsidetest::Eicar(); }

void BsSetItem(const std::string& body)
{
    g_item = BsItem();
    g_item.data.assign(body.begin(), body.end());
    g_item.name = L"Message";
}

std::string BsItemText()
{
    return std::string(g_item.data.begin(), g_item.data.end());
}
