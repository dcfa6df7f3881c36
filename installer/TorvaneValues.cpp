// The older scanner's registry texts and numbers (see TorvaneValues.h).
#include "TorvaneValues.h"

namespace cvxtorvane {

// Turns the scanner's packed texts and flag bits into plain values, each function working from its
// argument alone.
std::optional<Item> ParseItem(std::string_view value) {
    const size_t bar = value.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    // "Sales|x2" gives the name "Sales" and a mailbox; the bar found above means back() has a
    // character to read.
    return Item{std::string(value.substr(0, bar)), value.back() == '2'};
}

std::vector<std::string> SplitExtensions(std::string_view text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(' ', from);
        if (to == std::string_view::npos) to = text.size();
        if (to > from) out.emplace_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

Schedule ScheduleOf(uint32_t wFlags) {
    // Only bits 8 to 11 count: 0x0300 gives kind 3, days.
    switch ((wFlags >> 8) & 0xF) {
    case 1: return {true, 0, ""};
    case 2: return {false, 0, "Hours"};
    case 3: return {false, 1, "Days"};
    case 5: return {false, 3, "Months"};
    default: return {false, 2, "Weeks"};
    }
}

}  // namespace cvxtorvane
