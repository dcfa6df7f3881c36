// FTP replies and listing lines from a server: every reader over the same
// bytes, with the bounds each result must keep.
#include "ArchiveName.h"
#include "FtpText.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    wendo::IsFinalReplyLine(text);
    wendo::ReplyHasCode(text, "227");
    if (wendo::PassivePort(text) > 65535) std::abort();
    for (const char* ext : {".ZIP", ".TAR"}) {
        if (auto name = wendo::ListingName(text, ext)) {
            if (name->empty() || name->size() > 255 || name->find(' ') != std::string::npos) std::abort();
            std::string best = "dat-4101.zip";
            if (wendo::TakeIfNewer(best, *name) && (!wendo::IsPlainFileName(best) || wendo::ArchiveNumber(best) <= 4101))
                std::abort();
        }
    }
    wendo::IsCommandArgument(text);
    return 0;
}
