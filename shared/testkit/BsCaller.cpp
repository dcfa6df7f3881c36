// A caller of CvxBS.dll (see BsCaller.h).
#include "BsCaller.h"
#include "OutsideTestKit.h"

// Ties the scan DLL's support callbacks to one item per thread: Current() hands the slots the
// calling thread's g_item, while Read and Replace stand in for two slots to count reads and run a
// test hook. A test calls BsSetItem, scans, then looks at BsItemText, all on one thread.
thread_local BsItem& g_item = *new BsItem;

namespace {

ScanItemRef Current() { return {&g_item.data, nullptr}; }
using Slots = ScanItemSlots<Current>;

DWORD WINAPI Read(void* buf, DWORD cb, DWORD* got)
{
    ++g_item.reads;
    return Slots::Read(buf, cb, got);
}

DWORD WINAPI Replace(const WCHAR* name)
{
    if (g_item.onReplace)
        g_item.onReplace();
    return ScanSupportReplace(
        name, [] { return SUCCEEDED(g_item.data.Reset(nullptr, 0)); }, [](const WCHAR* n) { g_item.name = n; });
}

DavodIruzSupport Table()
{
    DavodIruzSupport t = Slots::Table();
    t.pfnRead = Read;
    t.pfnReplace = Replace;
    return t;
}

} // namespace

DavodIruzSupport g_support = Table();

std::string BsBinFolder() { return outsidetest::BinDir(); }

std::string BsMakeInstallFolder(const char* name) { return outsidetest::ScanInstallFolder(name); }

bool BsUseTestDaemon(std::string* missing) { return outsidetest::UseTestDaemon(missing); }

std::string BsEicar() { return outsidetest::Eicar(); }

void BsSetItem(const std::string& body)
{
    // onReplace is left as it was, so a hook set for one item still runs for the next.
    g_item.data.Reset(body.data(), static_cast<ULONG>(body.size()));
    g_item.name = L"Message";
    g_item.reads = 0;
}

std::string BsItemText()
{
    return std::string(reinterpret_cast<const char*>(g_item.data.Data()), g_item.data.Length());
}
