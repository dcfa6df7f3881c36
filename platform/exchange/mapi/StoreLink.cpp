// The session's request connection.
#include "StoreLink.h"

namespace mapicore {

namespace {
// A store that is running answers at once; a missing pipe fails at once.
constexpr DWORD kConnectWaitMs = 5000;
constexpr DWORD kReplyWaitMs = 60000;
} // namespace

HRESULT MapStoreStatus(long status)
{
    if (status >= 0) return S_OK;
    switch (status) {
    case -1601: // JET_errRecordNotFound
    case -1305: // JET_errObjectNotFound
    case -1102: // JET_errNoCurrentRecord
        return MAPI_E_NOT_FOUND;
    default: break;
    }
    // Small negative numbers have 0xFFFF as their high word: -1811 is 0xFFFFF8ED and becomes
    // MAPI_E_CALL_FAILED. An HRESULT such as 0x8004010F does not and passes through unchanged.
    if ((static_cast<unsigned long>(status) & 0xFFFF0000ul) == 0xFFFF0000ul) return MAPI_E_CALL_FAILED; // other Jet errors
    return static_cast<HRESULT>(status);
}

// The caller must hold m_lock.
bool StoreLink::EnsureConnected()
{
    if (m_connected) return true;
    m_client.Close();
    m_client.SetReplyTimeout(kReplyWaitMs);
    m_connected = m_client.Connect(kConnectWaitMs);
    return m_connected;
}

HRESULT StoreLink::Check()
{
    std::lock_guard<std::mutex> g(m_lock);
    return EnsureConnected() ? S_OK : MAPI_E_NETWORK_ERROR;
}

HRESULT StoreLink::Call(storepipe::Encoder& request, std::vector<uint8_t>& body,
                        std::optional<storepipe::Reader>& fields)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Cleared first, so no failure leaves a reader over an earlier reply.
    fields.reset();
    if (!EnsureConnected()) return MAPI_E_NETWORK_ERROR;
    long status = 0;
    size_t at = 0;
    if (!m_client.Call(request, status, body, at)) {
        m_client.Close();
        m_connected = false;
        return MAPI_E_NETWORK_ERROR;
    }
    HRESULT hr = MapStoreStatus(status);
    // A store error leaves the connection open, since the exchange itself worked.
    if (FAILED(hr)) return hr;
    // The reader only views body, past the at bytes before the fields; keep body alive and
    // unchanged while reading.
    fields.emplace(std::span<const uint8_t>(body).subspan(at));
    return S_OK;
}

} // namespace mapicore
