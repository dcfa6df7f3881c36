// Internals shared by the parts of dapi.dll: sessions, result blocks,
// events, the pipe call and name resolution. Not part of the API.
#pragma once

#include "DirPipe.h"
#include "include/dapi.h"

#include <memory>
#include <optional>

namespace dapi {

extern HINSTANCE g_module;

struct Session {
    std::string server;     // as given to DAPIStart (empty: local)
    DWORD flags = 0;
    dir::SiteInfo site;
    std::string basePoint;  // resolved, may be empty
    std::string container;  // resolved, may be empty
};

// A result laid out in one allocation: a sizing pass (Take and Text give
// null), Allocate, then the same calls again to place the parts.
class Block {
public:
    void* Take(size_t n, size_t align);
    char* Text(std::string_view s);
    bool Allocate();

private:
    uint8_t* m_base = nullptr;
    size_t m_used = 0;
};

void* Alloc(size_t n);
PDAPI_EVENTA MakeEvent(DWORD code, const std::vector<std::string>& inserts, std::string_view attribute = {});
PDAPI_EVENTA Call(dir::Op op, const std::vector<uint8_t>& payload, std::string_view server,
                  std::vector<uint8_t>& reply, size_t& bodyAt);
PDAPI_EVENTA Bind(std::string_view server, dir::SiteInfo& site);
std::string Resolve(const Session& s, std::string_view name);
std::optional<std::string> TextOf(const ATT_VALUE& v);
Session* Lookup(DAPI_HANDLE h);
// Attribute names of a DAPI_ENTRY; nullopt when one is not a text.
std::optional<std::vector<std::string>> NamesOf(const DAPI_ENTRY& e);

// A write of named attributes: "Mode", "Obj-Dist-Name", "Common-Name" /
// "Directory Name" and "Object-Class" / "Obj-Class" name and steer it, the
// rest are stored.
PDAPI_EVENTA WriteNamed(const Session& s, DWORD flags, std::vector<dir::Attribute> attrs);
PDAPI_EVENTA WriteObject(const Session& s, DWORD flags, const std::vector<std::string>& names,
                         const ATT_VALUE* values);

}  // namespace dapi
