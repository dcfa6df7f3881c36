// Fuzz target: typed dates and times under any short-date setting parse to
// a real date of the controls' range or to nothing, and a parsed date shown
// in its own form reads back as itself.
#include "DateTimeText.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // The first bytes choose the settings: separator, pattern length, pattern.
    const std::string_view sep = in.substr(0, 1);
    in.remove_prefix(sep.size());
    const std::size_t patternSize = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % 12;
    if (!in.empty()) in.remove_prefix(1);
    const std::string_view pattern = in.substr(0, patternSize);
    in.remove_prefix(pattern.size());
    const auto format = zytsadm::DateFormatFromSettings(sep, pattern);
    const zytsadm::CDate today{2026, 2, 28};
    if (auto d = zytsadm::ParseDate(in, format, today)) {
        if (!zytsadm::InRange(*d)) std::abort();
        // Shown with four digits and a separator that is no digit or blank,
        // a date reads back as itself.
        const char s = format.chSeparator;
        if (format.bFourDigitYear && !(s >= '0' && s <= '9') && s != ' ') {
            auto again = zytsadm::ParseDate(zytsadm::FormatDate(format, *d), format, today);
            if (!again || !(*again == *d)) std::abort();
        }
    }
    if (auto t = zytsadm::ParseTime(in, sep.empty() ? ":" : sep)) {
        if (t->nHour < 0 || t->nHour > 23 || t->nMinute < 0 || t->nMinute > 59) std::abort();
    }
    (void)zytsadm::NumberOfText(in);
    return 0;
}
