// The directory service's request handler.
#include "DirServer.h"

#include "include/dapi_codes.h"

#include <new>

namespace dir {

// Answers directory requests one at a time from a database held in memory. Handle takes the lock
// and turns a lack of memory into a reply; HandleLocked decodes the payload for its operation,
// consults m_db and encodes the outcome, failures included. Bind, Read and List leave m_db as it
// is, while Write replaces it as a whole once the new image has been saved.
DirServer::DirServer(DirDatabase db, std::string localServer, Saver save)
    : m_db(std::move(db)), m_localServer(std::move(localServer)), m_save(std::move(save)) {}

std::vector<uint8_t> DirServer::Handle(uint16_t op, std::span<const uint8_t> payload) {
    std::lock_guard<std::mutex> hold(m_lock);
    try {
        return HandleLocked(op, payload);
    } catch (const std::bad_alloc&) {
        return EncodeStatus({DAPI_E_NO_MEMORY, {}});
    }
}

std::vector<uint8_t> DirServer::HandleLocked(uint16_t op, std::span<const uint8_t> payload) {
    const Status malformed{DAPI_E_PROTOCOL, {"malformed request"}};
    // Op has a fixed underlying type, so the cast is valid for any 16-bit number; one without a
    // case, such as 0x8002, drops to the last return.
    switch (Op(op)) {
    case Op::Bind: {
        auto q = DecodeBind(payload);
        if (!q) return EncodeStatus(malformed);
        std::string_view dsa = q->dsa;
        while (!dsa.empty() && dsa.front() == '\\') dsa.remove_prefix(1);
        // A name made of backslashes alone ends up here as well, just like an empty one.
        if (dsa.empty()) dsa = m_localServer;
        auto info = m_db.SiteInfoFor(dsa);
        if (!info) return EncodeStatus({DAPI_E_DSA_UNAVAILABLE, {std::string(dsa), "not a server of this directory"}});
        return EncodeSiteInfo(*info);
    }
    case Op::Read: {
        auto q = DecodeRead(payload);
        if (!q) return EncodeStatus(malformed);
        const auto* o = m_db.Find(q->dn);
        if (!o) return EncodeStatus({DAPI_E_NO_OBJECT, {q->dn}});
        if (q->all) return EncodeAttributes(m_db.ReadAll(*o));
        std::vector<Attribute> out;
        for (const auto& name : q->attributes) out.push_back({name, m_db.Get(*o, name)});
        return EncodeAttributes(out);
    }
    case Op::Write: {
        auto q = DecodeWrite(payload);
        if (!q) return EncodeStatus(malformed);
        // The change is made on a copy, so a refused write or a failed save leaves m_db untouched,
        // at the price of copying the whole database for each write.
        DirDatabase next = m_db;
        Status s = next.Write(*q);
        if (s.code != 0) return EncodeStatus(s);
        std::string reason;
        if (!m_save(next.Serialize(), reason)) return EncodeStatus({DAPI_E_WRITE_FAILED, {reason}});
        m_db = std::move(next);
        return EncodeOk();
    }
    case Op::List: {
        auto q = DecodeList(payload);
        if (!q) return EncodeStatus(malformed);
        // Checked first so that a missing base is an error and not an empty list.
        if (!m_db.Find(q->base)) return EncodeStatus({DAPI_E_NO_OBJECT, {q->base}});
        std::vector<std::vector<Attribute>> out;
        for (const auto* o : m_db.List(q->base, q->subtree, q->classes)) {
            std::vector<Attribute> row;
            // An empty name list means every attribute here, whereas Read needs its all flag for
            // that.
            if (q->attributes.empty())
                row = m_db.ReadAll(*o);
            else
                for (const auto& name : q->attributes) row.push_back({name, m_db.Get(*o, name)});
            out.push_back(std::move(row));
        }
        return EncodeObjects(out);
    }
    }
    return EncodeStatus({DAPI_E_PROTOCOL, {"unknown operation"}});
}

}  // namespace dir
