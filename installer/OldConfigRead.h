// The configuration an earlier version (4.5 or 4.0.4) kept in the directory,
// read from the section blobs of its "Extension-Data" values. Portable C++
// over byte spans, no Win32 or class-library types: the set-up's readers
// (ConfigObj45.cpp) turn what it holds into the configuration's records.
// Every field starts empty; nothing is read beyond a property array or a
// value list. Stateless functions; a Config belongs to one caller.
#pragma once

#include "SectionBlob.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cvxold {

enum class Version { v45, v404 };

// A notification or trust record, its four texts in the record's field order.
struct Address {
    std::string text[4];
    std::vector<uint8_t> eid;
};

struct Target {
    std::string name;
    std::vector<uint8_t> eid;
    uint32_t type = 0;
    uint32_t sub = 0;
};

// One scheduled scan; a field the blob does not hold stays empty.
struct Event {
    std::optional<uint32_t> scanFlags, scanAction, scanType, type, weekend, interval, unit, untilFlag;
    std::optional<uint32_t> selectFiles, setting6E, setting6F, setting70;
    std::optional<uint64_t> start, until, lastRun;  // FILETIMEs as stored
    std::string name, description, unitName;
    std::vector<Target> targets;
    std::vector<std::string> extensions;
};

struct Config {
    std::map<uint32_t, uint32_t> longs;      // only the tags the version keeps
    std::map<uint32_t, std::string> texts;
    std::optional<std::vector<uint8_t>> adminBlob;  // first value of 0x00051102
    std::vector<Address> notify, trust;
    std::vector<Target> mailboxOA, folderOA, onDemand;
    std::map<uint32_t, std::vector<std::string>> lists;  // the string lists by tag
    std::vector<Event> events;

    std::optional<uint32_t> Long(uint32_t tag) const;
    std::string Text(uint32_t tag) const;
    const std::vector<std::string>& List(uint32_t tag) const;
};

// What one value gave: the section's unpack result and, for the schedule,
// the unpack result of each event blob in order.
struct ValueResult {
    int32_t section = cvxblob::kFail;
    bool schedule = false;
    std::vector<int32_t> events;
};

// Whether the version keeps the tag as a number or a text.
bool IsLongTag(Version v, uint32_t tag);
bool IsTextTag(Version v, uint32_t tag);

// The constructed state of a reader: 4.5 sets 0x00700003 to 0xFFFFFFFF and
// 0x00650003 to 0; 4.0.4 sets nothing.
Config Constructed(Version v);
// Records and lists dropped, numbers and texts kept (a second load).
void CleanUpLists(Config& c);
// Reads one "Extension-Data" value into c.
ValueResult ApplyValue(Version v, std::span<const uint8_t> value, Config& c);
// One scheduled scan from its unpacked blob.
Event EventFromBlob(Version v, const cvxblob::Section& blob);

// The older product's add-in record ("Extension-Data" of its "Ulvex"
// object): texts by id (0x0001 to 0x001D), numbers by id (0x1002 to
// 0x1062), three folder lists (0x2001 to 0x2003), one folder (0x2004) and
// two times (0x3001, 0x3002, seconds since 1970). Positions 0 to 27 count
// only with their exact tag; from 28 on, a property is taken by its tag.
struct Folder {
    std::string name;
    std::vector<uint8_t> eid;
};
struct TarskRecord {
    std::map<uint32_t, std::string> texts;
    std::map<uint32_t, uint32_t> longs;
    std::vector<Folder> lists[3];
    std::optional<Folder> folder;
    std::optional<uint32_t> start, until;

    std::string Text(uint32_t id) const;
    uint32_t Long(uint32_t id) const;  // 0 when the record has none
};
// The record's defaults; the times are left to the caller (the current time).
TarskRecord TarskDefaults();
void ReadTarsk(const cvxblob::Section& s, TarskRecord& r);

}  // namespace cvxold
