// Every parser of the worker's outside texts over the same bytes; checks the
// bounds each result must keep.
#include "MonitorText.h"

#include <cstdlib>
#include <string_view>

// Feeds the same bytes to each parser and aborts when a result breaks its size bound, which the
// fuzzer records as a crash. The pipe command is parsed from the part that SplitPipeMessage cut
// off, as in the dialog's ReadPipe.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    tendo::CommandLine c = tendo::ParseCommandLine(text);
    if (c.strFile.size() > size) std::abort();
    tendo::PipeMessage m = tendo::SplitPipeMessage(text);
    if (m.cbMessage > tendo::kPipePeekMax || m.cbMessage > size) std::abort();
    tendo::PipeCommand p = tendo::ParsePipeCommand(text.substr(0, m.cbMessage));
    if (p.strArgument.size() > m.cbMessage) std::abort();
    tendo::MailboxListLine l = tendo::ParseMailboxListLine(text);
    if (l.strDN.size() > size) std::abort();
    tendo::IsSkippedFolderLine(text);
    tendo::IsWholeTreeLine(text);
    // The parity of the size picks the flag, so both of its values get exercised.
    tendo::IsSkippedMessageClass(text, size % 2 == 0);
    tendo::HasProtectionBanner(text);
    tendo::ParseLong(text);
    tendo::WorkName w = tendo::ParseWorkName(text);
    // For a recognised prefix in a 12-byte name, stem and rest together must have 5 bytes.
    if (w.prefix != tendo::WorkPrefix::None &&
        (w.strStem.size() + w.strRest.size() + 7 != size || w.strStem.empty() || w.chKind != w.strStem.back()))
        std::abort();
    return 0;
}
