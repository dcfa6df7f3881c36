// Fuzz target: the version texts of the directory's "Serial-Number" and of an
// ESE shim's version list. A serial number that parses must give the same
// version again when written back in its own form (16-bit places wrap).
#include "VersionParse.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CvxExchangeVersion v;
    if (CvxParseSerialNumber(text, v)) {
        // Places after the first 0 stay 0, unless a number wrapped to 0 in its 16 bits.
        const uint16_t places[4] = {v.wMajor, v.wMinor, v.wBuild, v.wRevision};
        int n = 0;
        while (n < 4 && places[n] != 0) ++n;
        bool wrapped = false;
        for (int i = n + 1; i < 4; ++i) wrapped |= places[i] != 0;
        if (!wrapped) {
            std::string again = "Version " + std::to_string(places[0]);
            for (int i = 1; i <= n && i < 4; ++i) again += "." + std::to_string(places[i]);
            again += " Service Pack " + std::to_string(v.dwServicePack);
            CvxExchangeVersion w;
            if (!CvxParseSerialNumber(again, w) || w.wMajor != v.wMajor || w.wMinor != v.wMinor ||
                w.wBuild != v.wBuild || w.wRevision != v.wRevision || w.dwServicePack != v.dwServicePack)
                std::abort();
        }
    }
    CvxVersionListMatches(text, 0x00050005u, 0x0A5D0000u);
    return 0;
}
