// The directory database: objects by distinguished name with their
// attributes, the rules of writes (modes, classes, containers), listings,
// site information, and the durable file image. Portable C++; not
// thread-safe (the service serialises access).
#pragma once

#include "DirProtocol.h"

#include <map>

namespace dir {

class DirDatabase {
public:
    struct Object {
        std::string dn;                     // as first written
        std::vector<Attribute> attributes;  // stored ones, "Object-Class" first
    };

    const Object* Find(std::string_view dn) const;
    // Values of one attribute, including the derived "Obj-Dist-Name",
    // "Obj-Container" and "Common-Name" ("Directory Name").
    std::vector<Value> Get(const Object& o, std::string_view name) const;
    std::vector<Attribute> ReadAll(const Object& o) const;
    std::string ClassOf(const Object& o) const;

    // Applies a write; code 0, or a DAPI_E_ code with its inserts. Values
    // given replace the attribute's values; no value removes it.
    Status Write(const WriteRequest& w);
    // The base object and its children (or its whole subtree), in DN order,
    // restricted to the given classes when there are any.
    std::vector<const Object*> List(std::string_view base, bool subtree,
                                    const std::vector<std::string>& classes) const;
    // Site information of a server object (class "Computer") by name.
    std::optional<SiteInfo> SiteInfoFor(std::string_view server) const;
    size_t size() const { return m_objects.size(); }

    // File image: magic, objects, CRC-32; Parse refuses anything malformed.
    std::vector<uint8_t> Serialize() const;
    static std::optional<DirDatabase> Parse(std::span<const uint8_t> image);

    // "Obj-Class" is "Object-Class", "Directory Name" is "Common-Name".
    static std::string CanonicalName(std::string_view attribute);
    static bool ValidDN(std::string_view dn);
    static std::string ParentOf(std::string_view dn);
    static std::string LastRdnValue(std::string_view dn);

private:
    void AssignProxyAddresses(Object& mailbox) const;

    std::map<std::string, Object> m_objects;  // key: folded DN
};

uint32_t Crc32(std::span<const uint8_t> data);

}  // namespace dir
