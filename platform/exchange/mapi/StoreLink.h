// One session's request connection to the store's pipe: calls are
// serialised, a broken or missing pipe gives MAPI_E_NETWORK_ERROR at once
// (the next call connects again), and store results become MAPI codes.
#pragma once
#include "StoreClient.h"

#include <windows.h>
#include <mapidefs.h>
#include <mapicode.h>

#include <mutex>
#include <optional>
#include <vector>

namespace mapicore {

class StoreLink {
public:
    // Sends the request; on S_OK `fields` reads the reply's result fields.
    HRESULT Call(storepipe::Encoder& request, std::vector<uint8_t>& body, std::optional<storepipe::Reader>& fields);
    // True when a connection can be made now (logon's check).
    HRESULT Check();

private:
    bool EnsureConnected();
    std::mutex m_lock;
    StoreClient m_client;
    bool m_connected = false;
};

// A store status (Jet error or HRESULT) as a MAPI code.
HRESULT MapStoreStatus(long status);

} // namespace mapicore
