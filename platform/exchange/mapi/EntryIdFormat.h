// Entry ids of the store objects (stores, folders, messages) in a long form
// (PR_ENTRYID of objects and tables) and a short form (notifications). Both
// name the same object; CompareEntryIDs and OpenEntry accept either.
//
//   0  4  flags: 0 long, 0x80 0 0 0 short (MAPI_SHORTTERM)
//   4 16  provider uid kStoreProviderUid
//  20  1  version 1
//  21  1  kind: 1 store, 2 folder, 3 message
//  22  1  store: 1 private, 2 public
//  23  1  form: 0 long, 1 short
//  long:  24 u64 mailbox (0 public), 32 u64 folder, 40 u64 message; a store
//         id has only the mailbox, then its mailbox DN with a NUL
//  short: 24 u64 the object's own id (mailbox, folder or message)
// Portable C++ over byte spans, no Win32 types (EntryId.h adds the MAPI
// forms). Thread-safe (no state).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace eid {

enum class Kind : uint8_t { Store = 1, Folder = 2, Message = 3 };

struct StoreObject {
    Kind kind = Kind::Folder;
    uint8_t store = 1; // storepipe::Store
    bool shortForm = false;
    uint64_t mailbox = 0, folder = 0, message = 0;
    std::string mailboxDN; // stores only
    // The object's own id (mailbox for a store).
    uint64_t Id() const { return kind == Kind::Store ? mailbox : kind == Kind::Folder ? folder : message; }
};

extern const uint8_t kStoreProviderUid[16];

std::vector<uint8_t> Encode(const StoreObject& o);
std::vector<uint8_t> EncodeShort(const StoreObject& o);
// nullopt for anything that is not exactly one of our store entry ids.
std::optional<StoreObject> Decode(std::span<const uint8_t> id);
// True when the bytes start with our provider uid (a store entry id, maybe malformed).
bool IsStoreEntryID(std::span<const uint8_t> id);
// Equal objects, whatever the forms.
bool Same(const StoreObject& a, const StoreObject& b);

} // namespace eid
