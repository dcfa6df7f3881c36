// What a pipe client sends the update service, and the names and values the
// update driver reads from servers and folders: the command of each line,
// the parameter block's values, the UPDATE name check, the archive choice.
#include "DriverText.h"
#include "UpdatePipe.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
        updpipe::ParseCommand(lines.back());
    }
    if (auto type = updpipe::ParamString(lines, "TYPE")) {
        if (type->size() > updpipe::kMaxParamValue) std::abort();
        if (updpipe::IsAcceptedUpdateName(*type) &&
            (type->find_first_of("\\/:") != std::string::npos || type->find("..") != std::string::npos))
            std::abort();
    }
    updpipe::ParamNumber(lines, "LENGTH");
    for (const std::string& line : lines) {
        drvtext::ArchiveCandidate(line, 4100);
        drvtext::IsPendingText(line);
        drvtext::ShareRoot(line);
    }
    drvtext::ChooseArchive(lines, 0);
    if (auto digest = drvtext::ExpectedHash(text, "dat-4102.zip"); digest && !digest->empty() && digest->size() != 64)
        std::abort();
    drvtext::DatVersion(std::span<const uint8_t>(data, size));
    return 0;
}
