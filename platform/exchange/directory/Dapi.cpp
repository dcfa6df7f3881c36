// dapi.dll: the directory API over the directory service's pipe. Sessions,
// reads, writes, site information and the error events; batch import and
// export are in DapiBatch.cpp. Every call is independent and thread-safe:
// each request uses a connection of its own, so a session outlives a
// restart of the service. Results are single blocks freed by DAPIFreeMemory.
//
// Contents: allocation and events; name resolution; the DAPI functions.
#include "DapiInternal.h"

#include <cstring>
#include <mutex>
#include <set>

namespace dapi {

// Calls that return an event report success as null and clear their out parameters before they
// check the other arguments. Names become full distinguished names in Resolve, and reads and binds
// go through Call, which turns pipe, decoding and service failures into events. Decoded replies
// are then laid out by Block, which runs the same layout code twice, first to measure and then to
// fill. A session handle is the address of a Session and is valid only while g_sessions holds it;
// DAPIStartA inserts it, Lookup checks it and DAPIEnd removes it, all under g_sessionsLock.
HINSTANCE g_module = nullptr;

namespace {

std::mutex g_sessionsLock;
std::set<Session*> g_sessions;

}  // namespace

// ---- allocation and events -------------------------------------------------

void* Alloc(size_t n) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, n ? n : 1); }

// Takes one byte more than the text for its NUL, so "abc" uses 4 bytes. While measuring there is
// no memory yet, and the null result tells the caller to write nothing.
char* Block::Text(std::string_view s) {
    char* p = static_cast<char*>(Take(s.size() + 1, 1));
    if (!p) return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

void* Block::Take(size_t n, size_t align) {
    // Rounds the offset up to the alignment: 13 bytes used with alignment 8 gives (13 + 7) / 8 * 8
    // = 16. The offset advances even without memory, which is how the first pass learns the total
    // size.
    m_used = (m_used + align - 1) / align * align;
    void* p = m_base ? m_base + m_used : nullptr;
    m_used += n;
    return p;
}

bool Block::Allocate() {
    m_base = static_cast<uint8_t*>(Alloc(m_used));
    // Back to offset zero, so that the second pass, making the same Take calls in the same order,
    // gets the same offsets, now with memory behind them.
    m_used = 0;
    return m_base != nullptr;
}

PDAPI_EVENTA MakeEvent(DWORD code, const std::vector<std::string>& inserts, std::string_view attribute) {
    // Sized in a first pass, filled in the second.
    for (Block b;;) {
        // The event is taken first and so sits at the start of the block; its address is therefore
        // the one DAPIFreeMemory needs. The texts follow it in the same block.
        auto* e = static_cast<PDAPI_EVENTA>(b.Take(sizeof(DAPI_EVENTA), alignof(DAPI_EVENTA)));
        // Inserts beyond DAPI_MAX_SUBST are dropped, since rgpszSubst is filled from an array of
        // that size.
        UINT n = UINT(inserts.size() < DAPI_MAX_SUBST ? inserts.size() : DAPI_MAX_SUBST);
        char* texts[DAPI_MAX_SUBST] = {};
        for (UINT i = 0; i < n; ++i) texts[i] = b.Text(inserts[i]);
        char* attr = attribute.empty() ? nullptr : b.Text(attribute);
        if (e) {
            e->dwDAPIError = code;
            for (UINT i = 0; i < n; ++i) e->rgpszSubst[i] = texts[i];
            e->unSubst = n;
            e->pszAttribute = attr;
            e->hinstDAPI = g_module;
            return e;
        }
        if (!b.Allocate()) return nullptr;
    }
}

PDAPI_EVENTA EventFromStatus(const dir::Status& s) { return MakeEvent(s.code, s.inserts); }

// One request; on success body is the reply after its status.
PDAPI_EVENTA Call(dir::Op op, const std::vector<uint8_t>& payload, std::string_view server,
                  std::vector<uint8_t>& reply, size_t& bodyAt) {
    // A nonzero result here means the exchange over the pipe failed, which is reported as an
    // unavailable service. A reply whose status cannot be decoded is a protocol error, and a
    // nonzero status keeps the service's own code and inserts.
    DWORD rc = dir::PipeTransact(op, payload, reply);
    std::string who = server.empty() ? std::string("the local server") : std::string(server);
    if (rc != 0) return MakeEvent(DAPI_E_DSA_UNAVAILABLE, {who, "error " + std::to_string(rc)});
    dir::Reader r(reply);
    auto status = dir::DecodeStatus(r);
    if (!status) return MakeEvent(DAPI_E_PROTOCOL, {"malformed reply"});
    if (status->code != 0) return EventFromStatus(*status);
    // Set on success only. It is an offset into reply, so callers decode from a subspan of that
    // vector and must keep the vector alive while they do.
    bodyAt = r.position();
    return nullptr;
}

// Fills site only after the whole reply has been decoded; on any error the caller's value is left
// as it was. No session is needed, so DAPIGetSiteInfoA uses it too.
PDAPI_EVENTA Bind(std::string_view server, dir::SiteInfo& site) {
    std::vector<uint8_t> reply;
    size_t at = 0;
    if (auto e = Call(dir::Op::Bind, dir::Encode(dir::BindRequest{std::string(server)}), server, reply, at)) return e;
    dir::Reader r(std::span<const uint8_t>(reply).subspan(at));
    auto info = dir::DecodeSiteInfo(r);
    if (!info) return MakeEvent(DAPI_E_PROTOCOL, {"malformed reply"});
    site = std::move(*info);
    return nullptr;
}

// ---- name resolution ---------------------------------------------------

// "/o=..." is a full name; "/cn=..." lies below the session's site; a bare
// name is a common name in the session's container (or base point, or site).
std::string Resolve(const Session& s, std::string_view name) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    // Must come before the test for a plain leading slash, which would otherwise put the site's
    // name in front of a name that is already complete. The prefix matches in either case, so
    // "/O=Org" counts as full.
    if (name.size() >= 3 && dir::EqualNoCase(name.substr(0, 3), "/o=")) return std::string(name);
    if (!name.empty() && name[0] == '/') return s.site.siteDN + std::string(name);
    // With site "/o=Org/ou=Site" and neither container nor base point set, "Bob" becomes
    // "/o=Org/ou=Site/cn=Bob". A container, once set, takes precedence over the base point.
    const std::string& parent = !s.container.empty() ? s.container : !s.basePoint.empty() ? s.basePoint : s.site.siteDN;
    return parent + "/cn=" + std::string(name);
}

// Yields nullopt only for a type that is not text; a null pointer of a text type is an empty
// string.
std::optional<std::string> TextOf(const ATT_VALUE& v) {
    if (v.DapiType == DAPI_STRING8) {
        if (!v.Value.pszA) return std::string();
        // A nonzero size is an upper limit and a NUL may end the text sooner: "abc" with size 2
        // gives "ab", with size 10 "abc". Size zero means the text is NUL-terminated.
        return v.size ? std::string(v.Value.pszA, strnlen(v.Value.pszA, v.size)) : std::string(v.Value.pszA);
    }
    if (v.DapiType == DAPI_UNICODE) {
        if (!v.Value.pszW) return std::string();
        // For this type the size counts wide characters, not bytes. The length passed on excludes
        // the terminator, so the converted string gets no trailing NUL; a length of zero makes the
        // conversion return 0 and the result empty.
        int len = v.size ? int(wcsnlen(v.Value.pszW, v.size)) : int(wcslen(v.Value.pszW));
        int n = WideCharToMultiByte(CP_ACP, 0, v.Value.pszW, len, nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n), '\0');
        WideCharToMultiByte(CP_ACP, 0, v.Value.pszW, len, out.data(), n, nullptr, nullptr);
        return out;
    }
    return std::nullopt;
}

Session* Lookup(DAPI_HANDLE h) {
    std::lock_guard<std::mutex> hold(g_sessionsLock);
    auto* s = static_cast<Session*>(h);
    // The handle is only compared with the registered addresses and not dereferenced, so an ended
    // or invented one gives null instead of a read of foreign memory.
    return g_sessions.count(s) ? s : nullptr;
}

// ---- the values block of a read ---------------------------------------

namespace {

// Runs in both passes. With out null it only measures, so the Take and Text calls must stay
// outside the tests of out, or the block would come out too small.
void FillValue(Block& b, ATT_VALUE* out, const dir::Value& v) {
    switch (v.type) {
    case dir::ValueType::String: {
        char* p = b.Text(v.text());
        if (out) {
            out->DapiType = DAPI_STRING8;
            out->Value.pszA = p;
            // The size leaves out the NUL that Text adds.
            out->size = UINT(v.bytes.size());
        }
        break;
    }
    case dir::ValueType::Binary: {
        auto* p = static_cast<uint8_t*>(b.Take(v.bytes.size(), 8));
        if (out) {
            if (!v.bytes.empty()) std::memcpy(p, v.bytes.data(), v.bytes.size());
            out->DapiType = DAPI_BINARY;
            out->Value.lpBinary = p;
            out->size = UINT(v.bytes.size());
        }
        break;
    }
    case dir::ValueType::Int:
    case dir::ValueType::Bool:
        // Integers and booleans live inside the ATT_VALUE itself and need no further room in the
        // block.
        if (out) {
            out->DapiType = v.type == dir::ValueType::Int ? DAPI_INT : DAPI_BOOL;
            out->Value.iValue = v.integer();
            out->size = sizeof(INT);
        }
        break;
    }
}

}  // namespace

PDAPI_ENTRY MakeValuesEntry(const std::vector<dir::Attribute>& attrs) {
    for (Block b;;) {
        auto* entry = static_cast<PDAPI_ENTRY>(b.Take(sizeof(DAPI_ENTRY), alignof(DAPI_ENTRY)));
        // One array slot per attribute holds its first value; further values are separate nodes
        // linked by pNextValue. Two attributes with one and three values take an array of 2 and
        // two extra nodes.
        auto* first = static_cast<ATT_VALUE*>(b.Take(sizeof(ATT_VALUE) * attrs.size(), alignof(ATT_VALUE)));
        for (size_t i = 0; i < attrs.size(); ++i) {
            ATT_VALUE* prev = nullptr;
            for (size_t j = 0; j < attrs[i].values.size(); ++j) {
                ATT_VALUE* cur = j == 0 ? (first ? &first[i] : nullptr)
                                        : static_cast<ATT_VALUE*>(b.Take(sizeof(ATT_VALUE), alignof(ATT_VALUE)));
                // The last node needs no explicit end, because Alloc zeroes the block and its
                // pNextValue is already null.
                if (prev) prev->pNextValue = cur;
                FillValue(b, cur, attrs[i].values[j]);
                prev = cur;
            }
            // An attribute without values keeps its slot, so positions in the result still match
            // the attribute list.
            if (first && attrs[i].values.empty()) first[i].DapiType = DAPI_NO_VALUE;
        }
        if (entry) {
            entry->unAttributes = UINT(attrs.size());
            entry->ulEvalTag = VALUE_ARRAY;
            entry->rgEntryValues = first;
            return entry;
        }
        if (!b.Allocate()) return nullptr;
    }
}

PDAPI_ENTRY MakeNamesEntry(const std::vector<dir::Attribute>& attrs) {
    std::vector<dir::Attribute> names;
    // Each attribute gets its own name as its single value, so the values layout serves for names
    // as well and index i means the same attribute in both entries.
    for (const auto& a : attrs) names.push_back({a.name, {dir::Value::Text(a.name)}});
    return MakeValuesEntry(names);
}

// Attribute names of a DAPI_ENTRY; nullopt when one is not a text.
std::optional<std::vector<std::string>> NamesOf(const DAPI_ENTRY& e) {
    std::vector<std::string> names;
    // A count of zero is accepted even with a null array and gives an empty list.
    if (e.unAttributes && !e.rgEntryValues) return std::nullopt;
    for (UINT i = 0; i < e.unAttributes; ++i) {
        auto t = TextOf(e.rgEntryValues[i]);
        // One unusable or empty name rejects the whole list, since skipping it would shift the
        // later names against their values.
        if (!t || t->empty()) return std::nullopt;
        names.push_back(*t);
    }
    return names;
}

}  // namespace dapi

using namespace dapi;

extern "C" {

PDAPI_EVENTA WINAPI DAPIStartA(LPDAPI_HANDLE lphDAPISession, PDAPI_PARMSA p) {
    if (!lphDAPISession) return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIStart"});
    *lphDAPISession = nullptr;
    if (!p || p->dwDAPISignature != DAPI_SIGNATURE) return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIStart"});
    // Owned here until it is registered, so the early return after a failed bind frees it.
    auto s = std::make_unique<Session>();
    s->server = p->pszDSAName ? p->pszDSAName : "";
    s->flags = p->dwFlags;
    if (auto e = Bind(s->server, s->site)) return e;
    // Resolved after Bind, which supplies the site name, and before the container, which may lie
    // below this base point.
    if (p->pszBasePoint && *p->pszBasePoint) s->basePoint = Resolve(*s, p->pszBasePoint);
    if (p->pszContainer && *p->pszContainer) {
        std::string_view c = p->pszContainer;
        // A container without a leading "/" is a common name below the base point.
        s->container = Resolve(*s, c);
    }
    std::lock_guard<std::mutex> hold(g_sessionsLock);
    g_sessions.insert(s.get());
    *lphDAPISession = s.release();
    return nullptr;
}

void WINAPI DAPIEnd(LPDAPI_HANDLE lphDAPISession) {
    if (!lphDAPISession) return;
    std::lock_guard<std::mutex> hold(g_sessionsLock);
    // The documented form passes the handle's address; a handle passed by
    // value is accepted too rather than dereferenced.
    auto* direct = reinterpret_cast<Session*>(lphDAPISession);
    // Tried before the handle is read through the pointer: if the caller passed the session
    // itself, that read would take the session's own bytes for a handle. In this form the caller's
    // variable cannot be cleared.
    if (g_sessions.erase(direct)) {
        delete direct;
        return;
    }
    auto* s = static_cast<Session*>(*lphDAPISession);
    // Only a registered session is deleted. Ending a cleared handle again finds nothing to erase
    // and does no harm.
    if (g_sessions.erase(s)) delete s;
    *lphDAPISession = nullptr;
}

PDAPI_EVENTA WINAPI DAPIReadA(DAPI_HANDLE h, DWORD, LPSTR pszObjectName, PDAPI_ENTRY pAttList,
                              PDAPI_ENTRY* ppValues, PDAPI_ENTRY* ppAttributes) {
    if (ppValues) *ppValues = nullptr;
    if (ppAttributes) *ppAttributes = nullptr;
    Session* s = Lookup(h);
    if (!s || !pszObjectName || !*pszObjectName || !ppValues)
        return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIRead"});
    dir::ReadRequest q;
    q.dn = Resolve(*s, pszObjectName);
    if (pAttList) {
        auto names = NamesOf(*pAttList);
        if (!names) return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIRead"});
        q.attributes = std::move(*names);
    } else {
        // No list at all asks for every attribute, unlike a list with a count of zero.
        q.all = true;
    }
    std::vector<uint8_t> reply;
    size_t at = 0;
    if (auto e = Call(dir::Op::Read, dir::Encode(q), s->server, reply, at)) return e;
    dir::Reader r(std::span<const uint8_t>(reply).subspan(at));
    auto attrs = dir::DecodeAttributes(r);
    // Callers index the result by the order of their request, so a reply with another number of
    // attributes is refused. A read of all attributes has no expected count.
    if (!attrs || (!q.all && attrs->size() != q.attributes.size()))
        return MakeEvent(DAPI_E_PROTOCOL, {"malformed reply"});
    *ppValues = MakeValuesEntry(*attrs);
    if (ppAttributes) *ppAttributes = MakeNamesEntry(*attrs);
    // The caller gets both results or neither. DAPIFreeMemory ignores null, so the same cleanup
    // serves whichever allocation failed.
    if (!*ppValues || (ppAttributes && !*ppAttributes)) {
        DAPIFreeMemory(*ppValues);
        *ppValues = nullptr;
        if (ppAttributes) {
            DAPIFreeMemory(*ppAttributes);
            *ppAttributes = nullptr;
        }
        return MakeEvent(DAPI_E_NO_MEMORY, {});
    }
    return nullptr;
}

PDAPI_EVENTA WINAPI DAPIWriteA(DAPI_HANDLE h, DWORD dwFlags, PDAPI_ENTRY pAttributes, PDAPI_ENTRY pValues,
                               PULONG pulUSN, LPSTR* ppszCreatedAccount, LPSTR* ppszPassword) {
    if (pulUSN) *pulUSN = 0;
    if (ppszCreatedAccount) *ppszCreatedAccount = nullptr;
    if (ppszPassword) *ppszPassword = nullptr;
    Session* s = Lookup(h);
    // Names and values are parallel arrays. Equal counts matter because WriteObject receives the
    // values without a count of their own, only the list of names.
    if (!s || !pAttributes || !pValues || pAttributes->unAttributes != pValues->unAttributes ||
        (pValues->unAttributes && !pValues->rgEntryValues))
        return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIWrite"});
    auto names = NamesOf(*pAttributes);
    if (!names) return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIWrite"});
    return WriteObject(*s, dwFlags, *names, pValues->rgEntryValues);
}

PDAPI_EVENTA WINAPI DAPIGetSiteInfoA(DWORD, LPSTR pszDSA, PDAPI_SITE_INFOA* ppSiteInfo) {
    if (!ppSiteInfo) return MakeEvent(DAPI_E_INVALID_PARAMETER, {"DAPIGetSiteInfo"});
    *ppSiteInfo = nullptr;
    dir::SiteInfo site;
    if (auto e = Bind(pszDSA ? pszDSA : "", site)) return e;
    for (Block b;;) {
        auto* info = static_cast<PDAPI_SITE_INFOA>(b.Take(sizeof(DAPI_SITE_INFOA), alignof(DAPI_SITE_INFOA)));
        LPSTR texts[8];
        // The order here must match the texts indexes assigned below; a field added or moved in
        // one place has to change in the other.
        const std::string* fields[8] = {&site.country, &site.dsa, &site.displayName, &site.organization,
                                        &site.site, &site.siteDN, &site.serverDN, &site.organizationDN};
        for (int i = 0; i < 8; ++i) texts[i] = b.Text(*fields[i]);
        if (info) {
            info->pszCountry = texts[0];
            info->pszDSA = texts[1];
            info->pszDisplayName = texts[2];
            info->pszOrganization = texts[3];
            info->pszSite = texts[4];
            info->pszSiteDN = texts[5];
            info->pszServerDN = texts[6];
            info->pszOrganizationDN = texts[7];
            *ppSiteInfo = info;
            return nullptr;
        }
        if (!b.Allocate()) return MakeEvent(DAPI_E_NO_MEMORY, {});
    }
}

void WINAPI DAPIFreeMemory(LPVOID lpVoid) {
    // One call releases a whole result, texts and chained values included, so pointers inside a
    // result must not be freed separately. The heap is the one Alloc uses.
    if (lpVoid) HeapFree(GetProcessHeap(), 0, lpVoid);
}

BOOL WINAPI DllMain(HINSTANCE hinst, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Kept for MakeEvent, which puts this module handle into each event's hinstDAPI.
        g_module = hinst;
        DisableThreadLibraryCalls(hinst);
    }
    return TRUE;
}

}  // extern "C"
