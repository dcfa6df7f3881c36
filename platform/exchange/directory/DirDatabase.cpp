// The directory database: write rules, listings and the file image.
#include "DirDatabase.h"

#include "include/dapi_codes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dir {

namespace {

// Keeps the directory as a sorted map from folded distinguished name to object, with the rules for
// changing, listing and saving it. An object's name and container are computed from its DN, and
// Write does not store them as attributes. Write makes its checks before it touches the map, then
// gives a new object to AssignProxyAddresses. Delete and List depend on the key order to find what
// lies below a name. Serialize and Parse carry the map to and from a checksummed image, and Parse
// insists on the class-first order of attributes that Write sets up.
constexpr char kFileMagic[8] = {'C', 'V', 'X', 'D', 'I', 'R', 0, 1};
const char kObjectClass[] = "Object-Class";

// These follow from the DN. Write skips them, so a stored value cannot contradict the object's
// name.
bool IsDerived(std::string_view canonical) {
    return EqualNoCase(canonical, "Obj-Dist-Name") || EqualNoCase(canonical, "Obj-Container") ||
           EqualNoCase(canonical, "Common-Name");
}

// The pointer leads into the vector and is good only until an attribute is added or removed.
Attribute* FindAttr(std::vector<Attribute>& attrs, std::string_view name) {
    for (auto& a : attrs)
        if (EqualNoCase(a.name, name)) return &a;
    return nullptr;
}
const Attribute* FindAttr(const std::vector<Attribute>& attrs, std::string_view name) {
    for (const auto& a : attrs)
        if (EqualNoCase(a.name, name)) return &a;
    return nullptr;
}

}  // namespace

// Maps aliases to the one name used for storing and finding; other names come back unchanged, so
// lookups still have to ignore case.
std::string DirDatabase::CanonicalName(std::string_view a) {
    if (EqualNoCase(a, "Obj-Class")) return kObjectClass;
    if (EqualNoCase(a, "Directory Name")) return "Common-Name";
    // The naming attributes of the site and the organisation: their RDN value.
    if (EqualNoCase(a, "Organizational-Unit-Name") || EqualNoCase(a, "Organization-Name")) return "Common-Name";
    return std::string(a);
}

// "/t=v/t=v...": every RDN with a type and a non-empty value, no "/" inside.
bool DirDatabase::ValidDN(std::string_view dn) {
    if (dn.empty() || dn.size() > kMaxName || dn[0] != '/') return false;
    size_t pos = 0;
    while (pos < dn.size()) {
        size_t next = dn.find('/', pos + 1);
        // Cuts out one RDN without its slash: "/o=A/cn=B" gives "o=A", then "cn=B".
        std::string_view rdn = dn.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
        size_t eq = rdn.find('=');
        // Refuses "=x" and "cn=". A doubled or trailing slash gives an empty RDN, which has no '='
        // and fails here too. A second '=' is part of the value.
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == rdn.size()) return false;
        for (char c : rdn)
            if (c == '\0' || c == '\r' || c == '\n') return false;
        if (next == std::string_view::npos) break;
        pos = next;
    }
    return true;
}

// "/o=A/ou=B" gives "/o=A"; a top-level name gives an empty string, which ends the loops that
// climb the tree.
std::string DirDatabase::ParentOf(std::string_view dn) {
    size_t slash = dn.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return std::string(dn.substr(0, slash));
}

// Cuts at the first '=', so "cn=a=b" gives "a=b". Text without a slash or '=' is accepted and
// returned as it is.
std::string DirDatabase::LastRdnValue(std::string_view dn) {
    size_t slash = dn.rfind('/');
    std::string_view rdn = slash == std::string_view::npos ? dn : dn.substr(slash + 1);
    size_t eq = rdn.find('=');
    return std::string(eq == std::string_view::npos ? rdn : rdn.substr(eq + 1));
}

const DirDatabase::Object* DirDatabase::Find(std::string_view dn) const {
    auto it = m_objects.find(Fold(dn));
    return it == m_objects.end() ? nullptr : &it->second;
}

std::string DirDatabase::ClassOf(const Object& o) const {
    const Attribute* a = FindAttr(o.attributes, kObjectClass);
    return a && !a->values.empty() ? std::string(a->values[0].text()) : std::string();
}

// An attribute that is not there gives an empty list, as does the container of a top-level object.
std::vector<Value> DirDatabase::Get(const Object& o, std::string_view name) const {
    std::string c = CanonicalName(name);
    if (EqualNoCase(c, "Obj-Dist-Name")) return {Value::Text(o.dn)};
    if (EqualNoCase(c, "Obj-Container")) {
        std::string p = ParentOf(o.dn);
        return p.empty() ? std::vector<Value>{} : std::vector<Value>{Value::Text(p)};
    }
    if (EqualNoCase(c, "Common-Name")) return {Value::Text(LastRdnValue(o.dn))};
    const Attribute* a = FindAttr(o.attributes, c);
    return a ? a->values : std::vector<Value>{};
}

// The stored attributes come first, then the two computed names. Obj-Container is not among them
// and must be asked for by name.
std::vector<Attribute> DirDatabase::ReadAll(const Object& o) const {
    std::vector<Attribute> all = o.attributes;
    all.push_back({"Common-Name", Get(o, "Common-Name")});
    all.push_back({"Obj-Dist-Name", Get(o, "Obj-Dist-Name")});
    return all;
}

Status DirDatabase::Write(const WriteRequest& w) {
    if (!ValidDN(w.dn)) return {DAPI_E_NO_NAME, {w.dn}};
    std::string key = Fold(w.dn);
    auto it = m_objects.find(key);
    bool exists = it != m_objects.end();

    if (w.mode == WriteMode::Delete) {
        if (!exists) return {DAPI_E_NO_OBJECT, {w.dn}};
        // The added slash keeps siblings out: "/o=a/cn=bc" is not below "/o=a/cn=b". As the keys
        // are sorted, the first one at or after this prefix is a descendant if there is one, so a
        // single lookup is enough.
        std::string below = key + "/";
        auto child = m_objects.lower_bound(below);
        if (child != m_objects.end() && child->first.compare(0, below.size(), below) == 0)
            return {DAPI_E_HAS_CHILDREN, {w.dn}};
        m_objects.erase(it);
        return {};
    }
    if (!exists && w.mode == WriteMode::Modify) return {DAPI_E_NO_OBJECT, {w.dn}};
    if (exists && w.mode == WriteMode::Create) return {DAPI_E_OBJECT_EXISTS, {w.dn}};

    std::string cls = w.objectClass;
    // The request's own class field comes first; an Object-Class attribute is used only when that
    // is empty.
    if (const Attribute* a = FindAttr(w.attributes, kObjectClass); cls.empty() && a && !a->values.empty())
        cls = std::string(a->values[0].text());
    if (exists) {
        std::string have = ClassOf(it->second);
        // The class of an existing object cannot change. A write that names no class, or the same
        // one, passes.
        if (!cls.empty() && !EqualNoCase(cls, have)) return {DAPI_E_CLASS_MISMATCH, {it->second.dn, have}};
    } else {
        if (cls.empty()) return {DAPI_E_NO_CLASS, {w.dn}};
        std::string parent = ParentOf(w.dn);
        // Together with the child check on Delete this keeps the tree without gaps; only a
        // top-level object may lack a parent.
        if (!parent.empty() && !Find(parent)) return {DAPI_E_NO_PARENT, {w.dn}};
    }
    // The attributes are all checked before the first change, because the lookup below inserts a
    // new object and a later error would leave it half written.
    for (const auto& a : w.attributes) {
        std::string c = CanonicalName(a.name);
        if (c.empty() || c.size() > kMaxName) return {DAPI_E_BAD_VALUE, {a.name}};
        if (EqualNoCase(c, kObjectClass) && (a.values.size() != 1 || a.values[0].type != ValueType::String))
            return {DAPI_E_BAD_VALUE, {a.name}};
    }

    Object& o = exists ? it->second : m_objects[key];
    if (!exists) {
        o.dn = w.dn;
        // The class must be the first attribute: Parse refuses an object whose attributes[0] is
        // anything else.
        o.attributes.push_back({kObjectClass, {Value::Text(cls)}});
    }
    for (const auto& a : w.attributes) {
        std::string c = CanonicalName(a.name);
        // The class was settled above, the names follow from the DN, and "Mode" only steers the
        // write.
        if (IsDerived(c) || EqualNoCase(c, kObjectClass) || EqualNoCase(c, "Mode")) continue;
        Attribute* have = FindAttr(o.attributes, c);
        if (a.values.empty()) {
            // The pointer difference is the index of the attribute, from which the iterator for
            // erase is made.
            if (have) o.attributes.erase(o.attributes.begin() + (have - o.attributes.data()));
        } else if (have) {
            // Replaces the whole list; old and new values are not merged.
            have->values = a.values;
        } else {
            o.attributes.push_back({c, a.values});
        }
    }
    // Runs after the attributes are in place, since it reads the nickname and any Proxy-Addresses
    // given from the object itself.
    if (!exists) AssignProxyAddresses(o);
    return {};
}

// A new mailbox without addresses gets one per template of its site's
// "Site-Addressing" object ("Gateway-Proxy": "SMTP:@domain" gives
// alias@domain, a number appended while another object has the address;
// "X400:c=..;p=..;o=..;" gets "s=alias;"). The alias is "Mail-Nickname",
// else the common name, in the characters an SMTP address allows.
void DirDatabase::AssignProxyAddresses(Object& o) const {
    std::string cls = ClassOf(o);
    if ((!EqualNoCase(cls, "Mailbox") && !EqualNoCase(cls, "Mailbox-Agent")) ||
        FindAttr(o.attributes, "Proxy-Addresses"))
        return;
    const Object* addressing = nullptr;
    // Climbs from the parent and stops at the first level that has the object: for
    // "/o=A/ou=S/cn=R/cn=x" it looks below "/o=A/ou=S/cn=R", then "/o=A/ou=S", then "/o=A".
    for (std::string up = ParentOf(o.dn); !up.empty() && !addressing; up = ParentOf(up))
        addressing = Find(up + "/cn=Configuration/cn=Site-Addressing");
    if (!addressing) return;
    std::vector<Value> nick = Get(o, "Mail-Nickname");
    std::string given = nick.empty() ? LastRdnValue(o.dn) : std::string(nick[0].text()), alias;
    // The test of c comes before strchr because strchr also finds the terminator, which would let
    // a NUL through. The cast is needed as isalnum is undefined for negative values.
    for (char c : given)
        if (std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr("!#$&'*+-=?^_`{|}~.", c))) alias += c;
    if (alias.empty()) return;
    // Goes through the addresses of every other object, comparing without the "smtp:" prefix and
    // without regard to case.
    auto taken = [&](std::string_view address) {
        for (const auto& [key, other] : m_objects) {
            // Write has already put the object into the map, so it must not be compared with
            // itself.
            if (&other == &o) continue;
            for (const Value& v : Get(other, "Proxy-Addresses"))
                if (v.text().size() > 5 && EqualNoCase(v.text().substr(0, 5), "smtp:") &&
                    EqualNoCase(v.text().substr(5), address))
                    return true;
        }
        return false;
    };
    Attribute proxies{"Proxy-Addresses", {}};
    for (const Value& g : Get(*addressing, "Gateway-Proxy")) {
        std::string_view t = g.text();
        size_t colon = t.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view type = t.substr(0, colon), rest = t.substr(colon + 1);
        if (EqualNoCase(type, "SMTP") && rest.size() > 1 && rest[0] == '@') {
            std::string local = alias;
            // Counting starts at 2: if jo is taken in the domain, jo2 is tried, then jo3. The
            // number goes on the plain alias each time, not on the last attempt.
            for (int n = 2; taken(local + std::string(rest)); ++n) local = alias + std::to_string(n);
            proxies.values.push_back(Value::Text(std::string(t.substr(0, colon + 1)) + local + std::string(rest)));
        } else if (EqualNoCase(type, "X400")) {
            std::string x400(t);
            // The closing semicolon is added only where missing: "X400:c=US" gives
            // "X400:c=US;s=jo;".
            if (!x400.empty() && x400.back() != ';') x400 += ';';
            proxies.values.push_back(Value::Text(x400 + "s=" + alias + ";"));
        }
    }
    // Without a usable template the object gets no Proxy-Addresses at all, not an empty attribute.
    if (!proxies.values.empty()) o.attributes.push_back(std::move(proxies));
}

// Returns the base itself and its direct children, or everything below it with subtree set. The
// pointers lead into the map, so they must not outlive the objects.
std::vector<const DirDatabase::Object*> DirDatabase::List(
    std::string_view base, bool subtree, const std::vector<std::string>& classes) const {
    std::vector<const Object*> out;
    std::string key = Fold(base);
    auto matches = [&](const Object& o) {
        if (classes.empty()) return true;
        std::string cls = ClassOf(o);
        return std::any_of(classes.begin(), classes.end(),
                           [&](const std::string& c) { return EqualNoCase(c, cls); });
    };
    for (auto it = m_objects.lower_bound(key); it != m_objects.end(); ++it) {
        const std::string& k = it->first;
        // Keys with the same prefix lie next to each other, so the first one without it ends the
        // search.
        if (k.compare(0, key.size(), key) != 0) break;
        bool self = k.size() == key.size();
        // "/o=a b" shares the prefix "/o=a" without being below it. Since a space sorts before
        // '/', such a key can come ahead of "/o=a/cn=c", so it is skipped and does not end the
        // loop.
        if (!self && k[key.size()] != '/') continue;
        // A direct child has no further slash after the one that follows the base.
        bool child = !self && k.find('/', key.size() + 1) == std::string::npos;
        if ((self || child || subtree) && matches(it->second)) out.push_back(&it->second);
    }
    return out;
}

std::optional<SiteInfo> DirDatabase::SiteInfoFor(std::string_view server) const {
    for (const auto& [key, o] : m_objects) {
        if (!EqualNoCase(ClassOf(o), "Computer") || !EqualNoCase(LastRdnValue(o.dn), server)) continue;
        // .../cn=Configuration/cn=Servers/cn=<server> below /o=<org>/ou=<site>
        std::string servers = ParentOf(o.dn);
        std::string config = ParentOf(servers);
        std::string site = ParentOf(config);
        std::string org = ParentOf(site);
        // A computer too near the top has no such ancestors. ParentOf of an empty name is empty
        // again, so a short path ends up here and the search goes on.
        if (org.empty()) continue;
        SiteInfo s;
        s.country = "US";
        s.dsa = LastRdnValue(o.dn);
        auto shown = Get(o, "Admin-Display-Name");
        s.displayName = shown.empty() ? s.dsa : std::string(shown[0].text());
        s.organization = LastRdnValue(org);
        s.site = LastRdnValue(site);
        // Takes the spelling of the stored object when there is one, else the part cut from the
        // server's own DN.
        s.siteDN = Find(site) ? Find(site)->dn : site;
        s.serverDN = o.dn;
        s.organizationDN = Find(org) ? Find(org)->dn : org;
        return s;
    }
    return std::nullopt;
}

uint32_t Crc32(std::span<const uint8_t> data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        crc ^= b;
        // The usual bit-by-bit CRC-32. 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is
        // applied only when the low bit is set, without a branch.
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Writes the magic, the object count, the objects in key order and a checksum. Keys are not saved,
// as Parse makes them again from the DN.
std::vector<uint8_t> DirDatabase::Serialize() const {
    Writer w;
    for (char c : kFileMagic) w.u8(uint8_t(c));
    w.u32(uint32_t(m_objects.size()));
    for (const auto& [key, o] : m_objects) {
        w.str(o.dn);
        w.u32(uint32_t(o.attributes.size()));
        for (const auto& a : o.attributes) w.attribute(a);
    }
    // Must be computed before it is appended, since it covers all the bytes ahead of it.
    uint32_t crc = Crc32(w.buffer());
    w.u32(crc);
    return std::move(w.buffer());
}

std::optional<DirDatabase> DirDatabase::Parse(std::span<const uint8_t> image) {
    // The 8 bytes are the object count and the checksum; with the magic, the smallest image has
    // 16. The size is tested first, so the comparison and the cuts below stay in range.
    if (image.size() < sizeof kFileMagic + 8 || std::memcmp(image.data(), kFileMagic, sizeof kFileMagic) != 0)
        return std::nullopt;
    auto body = image.first(image.size() - 4);
    Reader tail(image.last(4));
    // A damaged image is refused here, before any object is read from it.
    if (tail.u32() != Crc32(body)) return std::nullopt;
    Reader r(body.subspan(sizeof kFileMagic));
    DirDatabase db;
    uint32_t n = r.count(1u << 24);
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
        Object o;
        o.dn = r.str();
        uint32_t na = r.count();
        for (uint32_t j = 0; j < na && r.ok(); ++j) {
            auto a = r.attribute();
            if (a) o.attributes.push_back(std::move(*a));
        }
        if (!r.ok() || !ValidDN(o.dn) || o.attributes.empty() ||
            !EqualNoCase(o.attributes[0].name, kObjectClass) || o.attributes[0].values.size() != 1)
            return std::nullopt;
        // Made before the emplace, which moves the object away.
        std::string key = Fold(o.dn);
        // Two names that fold to the same key make the whole image invalid; neither wins over the
        // other.
        if (!db.m_objects.emplace(key, std::move(o)).second) return std::nullopt;
    }
    // Bytes left between the last object and the checksum mean the count does not match the
    // content.
    if (!r.atEnd()) return std::nullopt;
    return db;
}

}  // namespace dir
