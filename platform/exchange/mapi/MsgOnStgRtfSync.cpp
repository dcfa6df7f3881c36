// RTFSync: brings a message's plain-text body and its compressed-RTF body
// (PR_BODY, PR_RTF_COMPRESSED) into agreement after one of them changed.
// Works on any IMessage through its IMAPIProp methods.
#include "CompressedRtf.h"
#include "MapiMem.h"
#include "MemStream.h"
#include "MsgOnStgRtfText.h"

#include <mapiutil.h>

namespace {

HRESULT ReadBinaryStream(LPMESSAGE msg, ULONG tag, std::vector<uint8_t>& out) {
    mapicom::Ref<IStream> s;
    HRESULT hr = msg->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(s.Out()));
    if (FAILED(hr)) return hr;
    return mapicom::ReadAll(s.Get(), out);
}

}  // namespace

// A body that has no counterpart to derive from is left alone (S_OK, not
// updated); a compressed RTF that does not decompress is MAPI_E_CORRUPT_DATA.
STDAPI_(HRESULT) RTFSync(LPMESSAGE lpMessage, ULONG ulFlags, WINBOOL* lpfMessageUpdated) {
    if (!lpMessage || !lpfMessageUpdated) return MAPI_E_INVALID_PARAMETER;
    *lpfMessageUpdated = FALSE;
    if (ulFlags & ~ULONG(RTF_SYNC_RTF_CHANGED | RTF_SYNC_BODY_CHANGED)) return MAPI_E_UNKNOWN_FLAGS;
    SPropValue v[2] = {};
    v[1].ulPropTag = PR_RTF_IN_SYNC;
    v[1].Value.b = TRUE;
    std::string text;
    std::vector<uint8_t> bytes;
    if (ulFlags & RTF_SYNC_RTF_CHANGED) {
        HRESULT hr = ReadBinaryStream(lpMessage, PR_RTF_COMPRESSED, bytes);
        if (hr == MAPI_E_NOT_FOUND) return S_OK;
        if (FAILED(hr)) return hr;
        std::vector<uint8_t> raw;
        if (rtf::Decompress(bytes, raw) != rtf::RtfStatus::Ok) return MAPI_E_CORRUPT_DATA;
        text = rtftext::ToText(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
        v[0] = mapimem::StringValue(PR_BODY_A, text.c_str());
    } else if (ulFlags & RTF_SYNC_BODY_CHANGED) {
        mapimem::Buffer<SPropValue> body;
        HRESULT hr = HrGetOneProp(lpMessage, PR_BODY_A, body.Out());
        if (hr == MAPI_E_NOT_FOUND) return S_OK;
        if (FAILED(hr)) return hr;
        std::string rtfText = rtftext::FromText(body->Value.lpszA);
        bytes = rtf::Compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(rtfText.data()), rtfText.size()));
        v[0] = mapimem::BinaryValue(PR_RTF_COMPRESSED, bytes.data(), ULONG(bytes.size()));
    } else {
        return S_OK;
    }
    HRESULT hr = lpMessage->SetProps(2, v, nullptr);
    if (FAILED(hr)) return hr;
    *lpfMessageUpdated = TRUE;
    return S_OK;
}
