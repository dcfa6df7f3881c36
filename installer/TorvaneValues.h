// The older scanner's registry texts and numbers as its converter reads
// them: an item "name|...X" (X "2" a mailbox, else a public folder), a
// blank-separated extension list, and the schedule kind of a task's
// "wFlags". Portable C++, no Win32 or class-library types (fuzzed:
// fuzz/torvane_values). Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvxtorvane {

struct Item {
    std::string name;  // the text before the first "|"
    bool mailbox = false;
};
// Nothing for a value without "|".
std::optional<Item> ParseItem(std::string_view value);

// The extensions in their order; runs of blanks give no empty ones.
std::vector<std::string> SplitExtensions(std::string_view text);

// What a task's schedule kind ((wFlags >> 8) & 0xF) makes of its event:
// kind 1 runs once (no unit); every other kind repeats, in hours, days,
// months or (any other kind) weeks.
struct Schedule {
    bool once = false;
    int32_t unitCode = 0;
    const char* unitName = "";
};
Schedule ScheduleOf(uint32_t wFlags);

}  // namespace cvxtorvane
