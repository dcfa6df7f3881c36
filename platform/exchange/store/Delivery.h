// Delivery into the store: a MIME message for a list of recipient addresses
// becomes one stored message in each local recipient's Inbox (SMTP, the
// deliver tool), and a submitted message goes to its recipients' Inboxes
// (mail between mailboxes). Thread-safe through the store's lock.
#pragma once
#include "MessageStore.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

struct DeliveryResult {
    int smtpCode = 250;       // 250, 554 malformed or refused, 451 store failure, 550 no mailbox
    std::string text;
    uint32_t stored = 0;
};

class Delivery {
public:
    explicit Delivery(MessageStore& store) : m_store(store) {}

    DeliveryResult DeliverMime(const std::string& envelopeSender, const std::vector<std::string>& recipients,
                               std::span<const uint8_t> mime);
    DeliveryResult DeliverToMailboxes(const NewMessage& msg, const std::vector<std::string>& addresses);

    // Called after each stored message (store, folder, message), for notices.
    std::function<void(storepipe::Store, uint64_t, uint64_t)> onStored;

private:
    MessageStore& m_store;
};
