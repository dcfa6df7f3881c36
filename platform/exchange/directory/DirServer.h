// The directory service's request handler: one decoded request against the
// database, one encoded reply. Writes are saved through the given saver
// before they are answered; a failed save leaves the database unchanged.
// Thread-safe (one lock around each request). Portable C++.
#pragma once

#include "DirDatabase.h"

#include <functional>
#include <mutex>

namespace dir {

class DirServer {
public:
    // Saves a database image durably; false (with a reason) when it could not.
    using Saver = std::function<bool(const std::vector<uint8_t>& image, std::string& reason)>;

    DirServer(DirDatabase db, std::string localServer, Saver save);

    // Reply payload for one request frame; malformed input gets a
    // DAPI_E_PROTOCOL reply, never an exception.
    std::vector<uint8_t> Handle(uint16_t op, std::span<const uint8_t> payload);

private:
    std::vector<uint8_t> HandleLocked(uint16_t op, std::span<const uint8_t> payload);

    std::mutex m_lock;
    DirDatabase m_db;
    std::string m_localServer;
    Saver m_save;
};

}  // namespace dir
