// Fuzz target: any bytes as an RTF body (the reader never fails), and any
// bytes as plain text, which must read back from its RTF form unchanged
// (line ends as CR LF).
#include "MsgOnStgRtfText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)rtftext::ToText(in);
    std::string want;
    for (char c : in) {
        if (c == '\r') continue;
        if (c == '\n') want += '\r';
        want += c;
    }
    if (rtftext::ToText(rtftext::FromText(in)) != want) std::abort();
    return 0;
}
