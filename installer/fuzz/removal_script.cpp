// Fuzz target: any bytes as the removal record, read as the removal script
// reads it. Each section's numbers stay within the bound and in order, and
// every value read through the growing buffer is the whole value when it
// fits the largest buffer, else that buffer's worth of it.
#include "RemovalRecord.h"
#include "RemovalScriptRead.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    cvxrec::ProfileImage record(std::span<const uint8_t>(data, size));
    for (const auto* s : {&cvxrec::kScriptServers, &cvxrec::kScriptDirectories, &cvxrec::kScriptFiles}) {
        cvxrec::SectionCursor cursor(*s, record.Int(s->section, s->countKey, s->countDefault));
        int expect = s->first, seen = 0;
        while (const auto n = cursor.Next()) {
            if (*n != expect++ || ++seen > cvxrec::kMaxScriptEntries) std::abort();
            if (seen > 64) continue;  // the reads below are the same for every number
            char key[32];
            std::snprintf(key, sizeof key, s->numberedKey, *n);
            int reads = 0;
            const std::string v = cvxrec::ReadWholeValue([&](size_t cch) {
                if (++reads > 1000) std::abort();
                return record.String(s->section, key, "", cch);
            });
            const std::string whole = record.String(s->section, key, "", size + 2);
            if (v.size() >= cvxrec::kMaxScriptValue) std::abort();
            if (whole.size() < cvxrec::kMaxScriptValue - 1 ? v != whole : whole.compare(0, v.size(), v) != 0)
                std::abort();
        }
    }
    return 0;
}
