// Test fixtures: the "Extension-Data" values of a 4.5 and a 4.0.4
// configuration, packed section by section in the stored order of those
// versions, with the values the tests check. Portable (section blobs only),
// so the fuzz seeds are made from the same fixtures.
#pragma once

#include "SectionBlob.h"

#include <cstdint>
#include <string>
#include <vector>

namespace oldfix {

using Blob = std::vector<uint8_t>;

// Stored times (FILETIMEs of the broken-down local time, as if UTC).
constexpr uint64_t kStart = 0x01DCA91F1C691000ull;  // 2026-03-01 02:00:00
constexpr uint64_t kUntil = 0x01DD99E7A07CA000ull;  // 2027-01-01 12:00:00
constexpr uint64_t kLastRun = 0x01DCF148D3587000ull;  // 2026-05-31 22:00:00

// The old install folder as stored: the administrative share of drive D.
std::string InstallPath(const std::string& server);

cvxblob::Section Named(const char* name, std::vector<cvxblob::Prop> props);
cvxblob::Prop Texts(uint32_t tag, std::vector<std::string> v);
cvxblob::Prop Longs(uint32_t tag, std::vector<uint32_t> v);
cvxblob::Prop Bins(uint32_t tag, std::vector<Blob> v);
Blob Pack(const cvxblob::Section& s);

// Event blobs: the short form without targets, the long form with two
// (mailbox "Dave Example", folder "Public\Sales"); withExt adds "ZIP","EXE".
Blob Event45(const std::string& name, bool withTargets, bool withExt);
Blob Event404(const std::string& name, bool withTargets, bool withExt);

// Every section of the version, in its stored order.
std::vector<Blob> Config45(const std::string& server);
std::vector<Blob> Config404(const std::string& server);

// The older product's add-in record (the first "Extension-Data" value of
// its "Ulvex" object): every fixed position with its tag but 24, then the
// scheduled scan's values, the folder lists and the quarantine folder.
constexpr uint32_t kTarskStart = 1780000000, kTarskUntil = 1790000000;
Blob TarskRecord();

// The entry ids the fixtures use: a folder's, and a mailbox's as the
// address book makes it (flags, the directory's provider uid, version 1,
// display type 0, the DN).
Blob Eid(uint8_t n);
Blob MailboxEid(uint8_t n);

}  // namespace oldfix
