// Fuzz target: the configuration text reader, asked for the keys an import
// reads, with the import's buffer sizes.
#include "IniText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cvxini::IniDoc doc = cvxini::IniDoc::Parse({data, size});
    static const char* const keys[][2] = {
        {"Product", "Code"},       {"Administration", "Mailboxes"}, {"On-Access", "OABlockSize"},
        {"On-Demand", "ODScanWhat"}, {"Logging", "LogMaxDays"},      {"Updating", "UpdServers"},
    };
    for (const auto& k : keys)
        for (size_t buffer : {size_t(0), size_t(1), size_t(50), size_t(5000)}) {
            auto v = doc.Get(k[0], k[1], buffer);
            if (v && buffer && v->size() >= buffer) std::abort();
        }
    doc.HasSection("Product");
    return 0;
}
