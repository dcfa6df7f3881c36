// The infection actions of an on-demand run, carried out through the
// product's own scan code (scandll's CGScanner and CLocalScanner): the engine
// cleans where it can, a quarantined case goes to the work folder and is
// handed over to the scanning service (which files it and sends its alert),
// a deleted item is replaced by its alert text, log only leaves it. One
// thread (the program's).
#pragma once

#include <windows.h>

struct IMessage;

#include <string>
#include <vector>

namespace brelm {

// The action of "/OVF=" or "/OVFM=" (QA, CQA, DA, CDA, LC and the message
// forms) as the scan code's effective action; anything else is CQA.
DWORD ActionFromSwitch(const std::string& value);

// Who a case's message came from and went to, for its header.
struct CaseNames {
    std::string subject, sender;
    std::vector<std::string> recipients;
};

struct ItemOutcome {
    enum class Kind { Clean, Infected, NotScanned } kind = Kind::NotScanned;
    std::string virus;
    bool cleaned = false;      // the engine repaired it: bytes below
    bool replaced = false;     // quarantined or deleted: replaced by its alert (name and bytes below)
    std::string name, bytes;   // what the item becomes in the store
};

class ProductScanner {
public:
    ProductScanner() = default;
    ProductScanner(const ProductScanner&) = delete;
    ProductScanner& operator=(const ProductScanner&) = delete;
    ~ProductScanner();
    // The process's scanner over the engine beside this program; false when
    // it cannot be had or the scanning service does not run (nothing would
    // file the cases).
    bool Open();
    // Scans one item with the action, carries the action out on the work
    // folder's side and tells what becomes of the item.
    ItemOutcome Scan(const std::string& bytes, const std::string& name, bool attachment, DWORD action,
                     const CaseNames& names);

    // Files the whole message as a case of a blocked subject, handed over
    // to the scanning service; false when the case could not be written
    // (the message must then stay).
    bool QuarantineMessage(IMessage* msg, const std::string& body, const CaseNames& names);

private:
    void* m_client = nullptr;
};

}  // namespace brelm
