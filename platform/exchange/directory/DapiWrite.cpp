// dapi.dll: DAPIWrite's road from named values to a directory write.
#include "DapiInternal.h"
#include "DirDatabase.h"

namespace dapi {

namespace {

// Turns named values into one directory write request. WriteObject converts the caller's value
// chains into typed attributes and passes them to WriteNamed, which batch import calls directly.
// WriteNamed separates the attributes that steer the write (mode, name, container, class) from
// those to be stored, resolves the target's name against the session and sends the request through
// Call. A value refused on the way returns an event before anything is sent.
constexpr size_t kMaxChain = 1u << 16;  // values of one attribute

// An unknown word gives nullopt, which WriteNamed reports as a bad value instead of falling back
// to the flags.
std::optional<dir::WriteMode> ModeFromText(std::string_view m) {
    if (dir::EqualNoCase(m, "Create")) return dir::WriteMode::Create;
    if (dir::EqualNoCase(m, "Modify")) return dir::WriteMode::Modify;
    if (dir::EqualNoCase(m, "Update")) return dir::WriteMode::Update;
    if (dir::EqualNoCase(m, "Delete")) return dir::WriteMode::Delete;
    return std::nullopt;
}

dir::WriteMode ModeFromFlags(DWORD flags) {
    // Delete wins over the create and modify bits when they are set together.
    if (flags & DAPI_WRITE_DELETE) return dir::WriteMode::Delete;
    switch (flags & DAPI_WRITE_UPDATE) {
    case DAPI_WRITE_MODIFY_ALLOWED: return dir::WriteMode::Modify;
    case DAPI_WRITE_CREATE_ALLOWED: return dir::WriteMode::Create;
    default: return dir::WriteMode::Update;
    }
}

}  // namespace

PDAPI_EVENTA WriteNamed(const Session& s, DWORD flags, std::vector<dir::Attribute> attrs) {
    dir::WriteRequest w;
    // Only the default: a "Mode" attribute further down replaces it.
    w.mode = ModeFromFlags(flags);
    std::string name, dn, container, rdnType = "cn";
    std::vector<dir::Attribute> stored;
    for (auto& a : attrs) {
        // Several names lead to the same canonical one, so the branches test c, while a.name is
        // kept for error texts and for choosing the RDN type.
        std::string c = dir::DirDatabase::CanonicalName(a.name);
        auto firstText = [&]() -> std::optional<std::string> {
            // Exactly one string value counts; none, several or another type give nullopt.
            if (a.values.size() != 1 || a.values[0].type != dir::ValueType::String) return std::nullopt;
            return std::string(a.values[0].text());
        };
        if (dir::EqualNoCase(c, "Mode")) {
            auto t = firstText();
            auto m = t ? ModeFromText(*t) : std::nullopt;
            if (!m) return MakeEvent(DAPI_E_BAD_VALUE, {a.name}, a.name);
            w.mode = *m;
        } else if (dir::EqualNoCase(c, "Obj-Dist-Name") || dir::EqualNoCase(c, "Common-Name")) {
            auto t = firstText();
            if (!t || t->empty()) return MakeEvent(DAPI_E_BAD_VALUE, {a.name}, a.name);
            (dir::EqualNoCase(c, "Obj-Dist-Name") ? dn : name) = *t;
            // The alias used decides the RDN type: Organizational-Unit-Name "Sales" in container
            // "/o=A" becomes "/o=A/ou=Sales". It matters only when a container is given.
            if (dir::EqualNoCase(a.name, "Organizational-Unit-Name")) rdnType = "ou";
            if (dir::EqualNoCase(a.name, "Organization-Name")) rdnType = "o";
        } else if (dir::EqualNoCase(c, "Obj-Container")) {
            // The name is looked for in the container given, as the directory does.
            if (auto t = firstText()) container = *t;
        } else if (dir::EqualNoCase(c, "Object-Class")) {
            auto t = firstText();
            if (!t || t->empty()) return MakeEvent(DAPI_E_BAD_VALUE, {a.name}, a.name);
            w.objectClass = *t;
        } else {
            // An attribute without values is passed on too; DirDatabase::Write takes it as a
            // request to remove the stored one.
            stored.push_back({c, std::move(a.values)});
        }
    }
    if (dn.empty() && name.empty()) return MakeEvent(DAPI_E_NO_NAME, {});
    // A full distinguished name beats container and name together; a name alone is left to
    // Resolve.
    if (!dn.empty()) w.dn = Resolve(s, dn);
    else if (!container.empty()) w.dn = Resolve(s, container) + "/" + rdnType + "=" + name;
    else w.dn = Resolve(s, name);
    w.attributes = std::move(stored);
    std::vector<uint8_t> reply;
    size_t at = 0;
    return Call(dir::Op::Write, dir::Encode(w), s.server, reply, at);
}

// The values array runs parallel to names and must have an entry for each of them; further values
// of an attribute hang on pNextValue.
PDAPI_EVENTA WriteObject(const Session& s, DWORD flags, const std::vector<std::string>& names,
                         const ATT_VALUE* values) {
    std::vector<dir::Attribute> attrs;
    for (size_t i = 0; i < names.size(); ++i) {
        dir::Attribute a{names[i], {}};
        size_t n = 0;
        for (const ATT_VALUE* v = &values[i]; v; v = v->pNextValue) {
            // The limit also ends a chain that is linked back to itself: after 65536 values it is
            // an error, not an endless loop.
            if (++n > kMaxChain) return MakeEvent(DAPI_E_BAD_VALUE, {names[i]}, names[i]);
            switch (v->DapiType) {
            // Adds nothing, so an attribute with only this entry arrives empty.
            case DAPI_NO_VALUE: break;
            case DAPI_STRING8:
            case DAPI_UNICODE: a.values.push_back(dir::Value::Text(*TextOf(*v))); break;
            case DAPI_BINARY:
                // A null pointer is accepted only with size 0, as an empty binary value.
                if (!v->Value.lpBinary && v->size) return MakeEvent(DAPI_E_BAD_VALUE, {names[i]}, names[i]);
                a.values.push_back(dir::Value::Binary({v->Value.lpBinary, v->size}));
                break;
            case DAPI_INT:
            case DAPI_LONG: a.values.push_back(dir::Value::Int(v->Value.iValue)); break;
            case DAPI_BOOL: a.values.push_back(dir::Value::Bool(v->Value.bool_ != 0)); break;
            default: return MakeEvent(DAPI_E_BAD_VALUE, {names[i]}, names[i]);
            }
        }
        attrs.push_back(std::move(a));
    }
    return WriteNamed(s, flags, std::move(attrs));
}

}  // namespace dapi
