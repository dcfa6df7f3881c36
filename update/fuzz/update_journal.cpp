// What the update service reads back from disk and from DELTA.INI: the
// install journal (only whole journals of plain names, which format back to
// the same bytes' meaning), patch names and drivers.ini (a plain item's
// attachment path stays in its sibling folder).
#include "DriversIni.h"
#include "InstallJournal.h"
#include "PatchText.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto entries = updjournal::Parse(text)) {
        for (const updjournal::Entry& e : *entries)
            if (e.strName.find_first_of("\\/:") != std::string::npos || e.strName.find("..") != std::string::npos)
                std::abort();
        if (updjournal::Parse(updjournal::Format(*entries)) != entries) std::abort();
    }
    if (updpatch::IsPatchName(text) && (text.find_first_of("\\/:") != std::string_view::npos || text.size() > 255))
        std::abort();
    updpatch::PatchCrc({data, size});
    updmail::List list = updmail::ParseDriversIni(text);
    if (list.items.size() > updmail::kMaxItems) std::abort();
    for (const updmail::Item& item : list.items) {
        if (!item.bPlain) continue;
        std::string path = updmail::AttachmentPath("C:\\Corvane\\i386\\", item);
        if (path.rfind("C:\\Corvane\\i386\\", 0) != 0 && path.rfind("C:\\Corvane\\alpha\\", 0) != 0) std::abort();
        if (path.find("..") != std::string::npos) std::abort();
    }
    return 0;
}
