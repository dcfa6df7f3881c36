// A configuration wrapper in this process for the plug-in's read and write
// sides: properties, lists (as real memory blocks) and registry values in
// maps, and a log of every change in call order. Plus an agent that
// answers the property callback from a map and records every value sent.
#pragma once

#include "CVXConfigMemBlock.h"
#include "MARLOConfig.h"
#include "MarloCfg.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fake {

// Keeps the low byte of each character, so it suits ASCII text only: U+0141 would come out as "A".
// A null pointer gives an empty string.
inline std::string Narrow(LPCWSTR w)
{
    std::string s;
    for (; w && *w; ++w) s += char(*w);
    return s;
}

// Has a fixed width of ten characters, so 0x1F gives "0x0000001F". SetRegBINARYValue relies on
// that width when it cuts out the last two digits.
inline std::string Hex(ULONG v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08lX", v);
    return buf;
}

// A test fills the public members, hands the object to the plug-in and then compares log. Number
// and string setters also store their value, so a later read sees it; list setters only log, so a
// list read still returns what the test put in.
class Wrapper : public ICVXConfigWrapper {
public:
    std::map<ULONG, ULONG> numbers;
    std::map<ULONG, std::string> strings;
    CStringList oaExt, abExt, abNames, odExt, oaSubjects, odSubjects, servers;
    // The lists hold bare pointers and the destructor deletes what they point to, so a test must
    // add objects made with new and not delete them itself.
    CObList notify, trusted, targets;
    std::map<DWORD, std::string> versions;     // GetVersionInfo by type; missing: E_FAIL
    std::map<std::string, ULONG> regNumbers;   // "subkey\\name", lower case
    std::map<std::string, std::string> regStrings;
    // Consulted only by SetRegDWORDValue when it may not create the key; writing a value does not
    // add its key here.
    std::set<std::string> regKeys;             // keys that exist (lower case)
    std::vector<std::string> log;              // every change, in order
    HRESULT saveResult = S_OK;

    ~Wrapper()
    {
        for (CObList* l : {&notify, &trusted, &targets})
            while (!l->IsEmpty()) delete l->RemoveHead();
    }

    // The cast is needed because tolower is undefined for negative char values other than EOF.
    static std::string Lower(std::string s)
    {
        for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Registry names ignore case, so reads and writes meet at one lower-case name: "Soft\Key" and
    // "Mode" give "soft\key\mode". Entries a test puts in the maps directly must be lower case
    // too, or they are not found.
    static std::string RegName(LPWSTR subkey, LPWSTR name) { return Lower(Narrow(subkey) + "\\" + Narrow(name)); }

    STDMETHODIMP QueryInterface(REFIID, void** pp) override
    {
        *pp = this;
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Only counts and never deletes: the test owns the object and its lifetime, so it can live on
    // the stack.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }

    STDMETHODIMP Init() override { return S_OK; }
    // An absent id fails and leaves *p as it was. On success the string is newly allocated and the
    // caller must free it with SysFreeString.
    STDMETHODIMP GetStringProperty(DWORD id, BSTR* p) override
    {
        auto it = strings.find(id);
        if (it == strings.end()) return E_FAIL;
        std::wstring w(it->second.begin(), it->second.end());
        *p = SysAllocString(w.c_str());
        return S_OK;
    }
    // Zeroes the output before the lookup, so a caller that ignores the failure still reads a
    // defined 0.
    STDMETHODIMP GetDWORDProperty(DWORD id, DWORD* p) override
    {
        auto it = numbers.find(id);
        *p = 0;
        if (it == numbers.end()) return E_FAIL;
        *p = it->second;
        return S_OK;
    }
    STDMETHODIMP GetNotifyList(IPersistMemory** pp) override { return Block(notify, pp); }
    STDMETHODIMP GetTrustedList(IPersistMemory** pp) override { return Block(trusted, pp); }
    STDMETHODIMP GetOnAccessABExtensionList(IPersistMemory** pp) override { return Block(abExt, pp); }
    STDMETHODIMP GetOnAccessABFilenameList(IPersistMemory** pp) override { return Block(abNames, pp); }
    STDMETHODIMP GetOnDemandExtensionList(IPersistMemory** pp) override { return Block(odExt, pp); }
    STDMETHODIMP GetOnDemandObjectList(IPersistMemory** pp) override { return Block(targets, pp); }
    // Logs even when the value is unchanged, so a test can count writes: id 0x12 set to 5 gives
    // "prop 0x00000012=5".
    STDMETHODIMP SetDWORDProperty(DWORD id, DWORD v) override
    {
        log.push_back("prop " + Hex(id) + "=" + std::to_string(v));
        numbers[id] = v;
        return S_OK;
    }
    STDMETHODIMP SetStringProperty(DWORD id, LPWSTR v) override
    {
        log.push_back("prop " + Hex(id) + "=" + Narrow(v));
        strings[id] = Narrow(v);
        return S_OK;
    }
    // The root argument is ignored, so equal subkeys under two roots share one value. Absence is
    // reported as REGDB_E_INVALIDVALUE, not the E_FAIL of the property reads.
    STDMETHODIMP GetRegDWORDValue(DWORD, LPWSTR subkey, LPWSTR name, DWORD* p) override
    {
        auto it = regNumbers.find(RegName(subkey, name));
        *p = 0;
        if (it == regNumbers.end()) return REGDB_E_INVALIDVALUE;
        *p = it->second;
        return S_OK;
    }
    STDMETHODIMP SetRegDWORDValue(DWORD, LPWSTR subkey, LPWSTR name, DWORD v, LONG fCreate) override
    {
        // A refused write returns before the log and the map are touched, so it leaves no trace
        // among the changes.
        if (!fCreate && !regKeys.count(Lower(Narrow(subkey)))) return REGDB_E_KEYMISSING;
        log.push_back("reg " + Narrow(subkey) + "\\" + Narrow(name) + "=" + std::to_string(v));
        regNumbers[RegName(subkey, name)] = v;
        return S_OK;
    }
    // Logs and succeeds even when no such value exists.
    STDMETHODIMP DeleteRegValue(DWORD, LPWSTR subkey, LPWSTR name) override
    {
        log.push_back("delete " + Narrow(subkey) + "\\" + Narrow(name));
        regNumbers.erase(RegName(subkey, name));
        return S_OK;
    }
    STDMETHODIMP SetNotifyList(LPWSTR v) override { return List("SetNotifyList", v); }
    STDMETHODIMP SetTrustedList(LPWSTR v) override { return List("SetTrustedList", v); }
    // Both texts go into one entry, as in "SetOnDemandObjectList a,b / c", so a test sees them as
    // one change.
    STDMETHODIMP SetOnDemandObjectList(LPWSTR folders, LPWSTR mailboxes) override
    {
        log.push_back("SetOnDemandObjectList " + Narrow(folders) + " / " + Narrow(mailboxes));
        return S_OK;
    }
    STDMETHODIMP SetOnDemandExtensionList(LPWSTR v) override { return List("SetOnDemandExtensionList", v); }
    STDMETHODIMP SetOnAccessABExtensionList(LPWSTR v) override { return List("SetOnAccessABExtensionList", v); }
    STDMETHODIMP SetOnAccessABFilenameList(LPWSTR v) override { return List("SetOnAccessABFilenameList", v); }
    STDMETHODIMP GetOnAccessExtensionList(IPersistMemory** pp) override { return Block(oaExt, pp); }
    STDMETHODIMP SetOnAccessExtensionList(LPWSTR v) override { return List("SetOnAccessExtensionList", v); }
    STDMETHODIMP GetVersionInfo(DWORD type, BSTR* p) override
    {
        *p = nullptr;
        auto it = versions.find(type);
        if (it == versions.end()) return E_FAIL;
        std::wstring w(it->second.begin(), it->second.end());
        *p = SysAllocString(w.c_str());
        return S_OK;
    }
    STDMETHODIMP GetODSubjectBlockList(IPersistMemory** pp) override { return Block(odSubjects, pp); }
    STDMETHODIMP SetODSubjectBlockList(LPWSTR v) override { return List("SetODSubjectBlockList", v); }
    STDMETHODIMP GetOASubjectBlockList(IPersistMemory** pp) override { return Block(oaSubjects, pp); }
    STDMETHODIMP SetOASubjectBlockList(LPWSTR v) override { return List("SetOASubjectBlockList", v); }
    STDMETHODIMP SaveConfig() override
    {
        // Logged before saveResult is returned, so a save made to fail still shows in the order of
        // calls.
        log.push_back("SaveConfig");
        return saveResult;
    }
    STDMETHODIMP StartMSStore() override
    {
        log.push_back("StartMSStore");
        return S_OK;
    }
    STDMETHODIMP StopMSStore() override
    {
        log.push_back("StopMSStore");
        return S_OK;
    }
    STDMETHODIMP GetServerList(IPersistMemory** pp) override { return Block(servers, pp); }
    STDMETHODIMP SetServerList(LPWSTR v) override { return List("SetServerList", v); }
    STDMETHODIMP GetRegSTRINGValue(DWORD, LPWSTR subkey, LPWSTR name, BSTR* p) override
    {
        *p = nullptr;
        auto it = regStrings.find(RegName(subkey, name));
        if (it == regStrings.end()) return REGDB_E_INVALIDVALUE;
        std::wstring w(it->second.begin(), it->second.end());
        *p = SysAllocString(w.c_str());
        return S_OK;
    }
    // Ignores the create flag, unlike the number write, so it succeeds whether or not regKeys
    // holds the subkey.
    STDMETHODIMP SetRegSTRINGValue(DWORD, LPWSTR subkey, LPWSTR name, LPWSTR v, LONG) override
    {
        log.push_back("reg " + Narrow(subkey) + "\\" + Narrow(name) + "=" + Narrow(v));
        regStrings[RegName(subkey, name)] = Narrow(v);
        return S_OK;
    }
    // Binary values are not kept: a write can be checked only through the log, and a read reports
    // zero bytes and fails.
    STDMETHODIMP GetRegBINARYValue(DWORD, LPWSTR, LPWSTR, BYTE*, DWORD* pcb) override
    {
        *pcb = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetRegBINARYValue(DWORD, LPWSTR subkey, LPWSTR name, BYTE* pb, DWORD cb, LONG) override
    {
        std::string hex;
        // Hex(0xAB) is "0x000000AB" and substr(8) leaves "AB", so the bytes 01 AB are logged as
        // "bin:01AB".
        for (DWORD i = 0; i < cb; ++i) hex += Hex(pb[i]).substr(8);
        log.push_back("reg " + Narrow(subkey) + "\\" + Narrow(name) + "=bin:" + hex);
        return S_OK;
    }

private:
    // Each call serializes the list as it stands into a new block object. Taking CObject& lets
    // string lists and object lists share this path through their own serialization. The reference
    // from QueryInterface passes to the caller, who must release it.
    HRESULT Block(CObject& list, IPersistMemory** pp)
    {
        cvxatl::ComObject<CCVXConfigMemBlock>* p = nullptr;
        HRESULT hr = cvxatl::ComObject<CCVXConfigMemBlock>::CreateInstance(&p);
        if (FAILED(hr)) return hr;
        p->QueryInterface(IID_IPersistMemory, reinterpret_cast<void**>(pp));
        return p->SerializeListToMemBlock(&list);
    }
    // Records the text exactly as the plug-in passed it, unparsed, so separators and order can be
    // checked.
    HRESULT List(const char* what, LPWSTR v)
    {
        log.push_back(std::string(what) + " " + Narrow(v));
        return S_OK;
    }
    ULONG m_refs = 1;
};

// The agent's side of AgentPropertyCallback (context 7): values by
// "section/key", and every value sent, in order, as "section/key=value"
// (numbers as "#n").
struct Agent {
    std::map<std::string, std::string> strings;
    std::map<std::string, ULONG> numbers;
    std::vector<std::string> sent;
    // Names take the form "section/key". A refused send returns 0 and is not added to sent.
    std::vector<std::string> refused;  // keys whose sends fail
    // Counts read attempts, including those that find nothing or get too small a buffer.
    int reads = 0;
};

// The callback is a plain function with no object argument, so it finds its data here. A test must
// set this before the plug-in calls back and keep the Agent alive meanwhile; while it is null,
// calls get 0.
inline Agent* g_agent = nullptr;

// Answers 1 for success and 0 for failure, so its result must not be read as an HRESULT.
inline ULONG WINAPI Callback(ULONG ulContext, LPCSTR pszSection, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    if (ulContext != 7 || !g_agent) return 0;
    const std::string name = std::string(pszSection) + "/" + pszKey;
    // Windows maps nothing in the lowest 64 KB for a program, so a larger number can be taken as
    // an address and a smaller one as a size. A send of a number passes a small size such as 4; a
    // send above 65535 bytes would be mistaken for a read.
    const bool read = ulSize > 0xFFFF;  // reads pass the address of the count
    if (!read) {
        for (const std::string& r : g_agent->refused)
            if (r == name) return 0;
        // The type decides how pData is read: a number 5 is logged as "section/key=#5", while text
        // must be null-terminated because its size is not used.
        g_agent->sent.push_back(name + "=" +
                                (ulType == MARLO_AGENT_DWORD ? "#" + std::to_string(*static_cast<ULONG*>(pData))
                                                             : std::string(static_cast<const char*>(pData))));
        return 1;
    }
    ++g_agent->reads;
    auto* pcb = reinterpret_cast<ULONG*>(ulSize);
    // Number reads leave the count alone, and a missing number leaves pData untouched as well.
    if (ulType == MARLO_AGENT_DWORD) {
        auto it = g_agent->numbers.find(name);
        if (it == g_agent->numbers.end()) return 0;
        *static_cast<ULONG*>(pData) = it->second;
        return 1;
    }
    auto it = g_agent->strings.find(name);
    if (it == g_agent->strings.end()) {
        *pcb = 0;
        return 0;
    }
    // The caller's capacity is saved first because the same variable then receives the needed
    // size, terminator included.
    const ULONG capacity = *pcb;
    *pcb = ULONG(it->second.size() + 1);
    // For "abc" and a capacity of 3 the count becomes 4 and nothing is copied, so the caller can
    // retry with 4 bytes. A missing key gives a count of 0 instead, which tells the two failures
    // apart.
    if (capacity < it->second.size() + 1) return 0;
    memcpy(pData, it->second.c_str(), it->second.size() + 1);
    return 1;
}

}  // namespace fake
