// Delivery: see Delivery.h.
#include "Delivery.h"

#include "Mime.h"
#include "Tnef.h"

using storepipe::Store;

namespace {

// Parses a MIME message, turns it into the store's message form and writes a copy to the Inbox of
// each mailbox found. DeliverMime builds the message and hands it to DeliverToMailboxes, which
// sets the SMTP-style reply. Forwarded messages take a side path: AttachmentOf and Inner call each
// other, once per nesting level, and pack each one as an embedded message.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Text of a mail header in its charsets as UTF-16: each piece from its
// charset's code page, or from the system code page when it names none, is
// unknown here or does not convert there.
std::u16string Wide(const std::vector<mime::Text>& pieces)
{
    // Asks for the needed length first, then converts. Text is appended only after both calls
    // succeed, so a failed attempt leaves `out` unchanged for the fallback. The cast relies on
    // wchar_t being 16 bits wide, as it is on Windows.
    auto convert = [](UINT cp, const std::string& bytes, std::u16string& out) {
        const int n = static_cast<int>(bytes.size());
        int need = MultiByteToWideChar(cp, 0, bytes.data(), n, nullptr, 0);
        if (need <= 0) return false;
        std::u16string part(static_cast<size_t>(need), u'\0');
        int got = MultiByteToWideChar(cp, 0, bytes.data(), n, reinterpret_cast<wchar_t*>(part.data()), need);
        if (got <= 0) return false;
        out.append(part, 0, static_cast<size_t>(got));
        return true;
    };
    std::u16string w;
    for (const auto& p : pieces) {
        // MultiByteToWideChar fails on a length of zero, so empty pieces are skipped.
        if (p.bytes.empty()) continue;
        UINT cp = mime::CodePageOf(p.charset);
        // A code page of 0 counts as no usable charset. A piece that fails in the system code page
        // too is left out, and the rest are still converted.
        if (!(cp && convert(cp, p.bytes, w))) convert(CP_ACP, p.bytes, w);
    }
    return w;
}

std::u16string Wide(std::string_view s) { return Wide(std::vector<mime::Text>{{"", std::string(s)}}); }

// Declared ahead because AttachmentOf needs it and Inner in turn calls AttachmentOf.
storepipe::Message Inner(const mime::Message& m);

// An attachment of a delivered message: a forwarded message that reads is
// kept as an embedded message, anything else by value.
NewAttachment AttachmentOf(const mime::Part& p)
{
    std::u16string name = p.name.empty() ? Wide(p.fileName) : Wide(p.name);
    if (!p.embedded) return {name, p.data};
    // An embedded message without a name takes its decoded subject, and failing that a fixed name,
    // so it does not end up nameless.
    if (name.empty()) name = Wide(mime::DecodeWords(p.embedded->subject));
    if (name.empty()) name = u"message";
    return {name, storepipe::PackMessage(Inner(*p.embedded)), storepipe::kAttachEmbedded};
}

storepipe::Message Inner(const mime::Message& m)
{
    using namespace storepipe;
    Message out;
    out.props.push_back({kPrMessageClass, Bytes("IPM.Note")});
    out.props.push_back({kPrSubject, Bytes(m.subject)});
    // Without an address neither sender property is written, even if a display name is present.
    if (!m.from.address.empty()) {
        out.props.push_back({kPrSenderName, Bytes(m.from.displayName.empty() ? m.from.address : m.from.displayName)});
        out.props.push_back({kPrSenderAddress, Bytes(m.from.address)});
    }
    if (m.date) {
        // Stored as the eight raw bytes of the value in memory order, which is little-endian on
        // Windows.
        uint64_t ft = *m.date;
        const auto* b = reinterpret_cast<const uint8_t*>(&ft);
        out.props.push_back({kPrClientSubmitTime, {b, b + 8}});
    }
    out.props.push_back({kPrBody, Bytes(m.body)});
    out.props.push_back({kPrTransportHeaders, Bytes(m.headers)});
    // Type 1 is a To recipient and 2 a Cc recipient; the address stands in for a missing display
    // name.
    for (const auto& a : m.to) out.recipients.push_back({1, a.displayName.empty() ? a.address : a.displayName, a.address});
    for (const auto& a : m.cc) out.recipients.push_back({2, a.displayName.empty() ? a.address : a.displayName, a.address});
    for (const auto& p : m.attachments) {
        NewAttachment na = AttachmentOf(p);
        Attachment a;
        a.displayName = a.fileName = a.longFileName = na.fileName;
        // The extension runs from the last dot and includes it: "a.tar.gz" gives ".gz". A name
        // without a dot leaves it unset.
        size_t dot = na.fileName.rfind(u'.');
        if (dot != std::u16string::npos) a.extension = na.fileName.substr(dot);
        // Has to be read before the data are moved out below.
        a.size = static_cast<uint32_t>(na.data.size());
        a.method = na.method;
        a.data = std::move(na.data);
        out.attachments.push_back(std::move(a));
    }
    return out;
}

} // namespace

DeliveryResult Delivery::DeliverMime(const std::string& envelopeSender, const std::vector<std::string>& recipients,
                                     std::span<const uint8_t> data)
{
    DeliveryResult r;
    mime::Result parsed = mime::Parse(data);
    // Malformed input is refused here, before any mailbox is looked up.
    if (!parsed.message) {
        r.smtpCode = 554;
        r.text = "5.6.0 Malformed message refused: " + parsed.error;
        return r;
    }
    const mime::Message& m = *parsed.message;
    NewMessage msg;
    msg.subject = m.subject;
    // The From header wins over the envelope sender, which fills in only when the header has no
    // address.
    msg.sender = {1, m.from.displayName, m.from.address.empty() ? envelopeSender : m.from.address};
    for (const auto& a : m.to) msg.recipients.push_back({1, a.displayName, a.address});
    for (const auto& a : m.cc) msg.recipients.push_back({2, a.displayName, a.address});
    // Envelope recipients are shown in the message only when To and Cc are both empty. Who gets a
    // copy depends on the envelope alone, through the call at the end.
    if (msg.recipients.empty())
        for (const auto& a : recipients) msg.recipients.push_back({1, "", a});
    for (auto& rc : msg.recipients)
        if (rc.displayName.empty()) rc.displayName = rc.address;
    if (msg.sender.displayName.empty()) msg.sender.displayName = msg.sender.address;
    msg.bodyText = m.body;
    msg.transportHeaders = m.headers;
    for (const auto& p : m.attachments) {
        // A rich-text body sent as TNEF becomes the message's RTF body; a
        // stream that gives none stays an attachment.
        if (msg.rtfCompressed.empty() && p.contentType == "application/ms-tnef")
            if (auto rtf = tnef::RtfBody(p.data)) {
                msg.rtfCompressed = std::move(*rtf);
                // Skips the push below, so the stream used as the body is not also listed as an
                // attachment. Later TNEF parts stay attachments once a body has been set.
                continue;
            }
        msg.attachments.push_back(AttachmentOf(p));
    }
    return DeliverToMailboxes(msg, recipients);
}

DeliveryResult Delivery::DeliverToMailboxes(const NewMessage& msg, const std::vector<std::string>& addresses)
{
    DeliveryResult r;
    for (const std::string& addr : addresses) {
        // An unknown address is skipped, so the remaining ones still get their copies.
        auto mbx = m_store.FindMailbox(addr);
        if (!mbx) {
            if (r.stored == 0) {
                r.smtpCode = 550;
                r.text = "5.1.1 No such mailbox: " + addr;
            }
            continue;
        }
        uint64_t inbox = m_store.FindFolder(Store::Private, mbx->rootFolder, u"Inbox");
        uint64_t mid = 0;
        // A mailbox without an Inbox gives -1 and takes the same path as a refused write.
        long e = inbox ? m_store.WriteMessage(Store::Private, inbox, msg, mid) : -1;
        if (e < 0) {
            // A refused commit (the ESE shim refuses blocked subjects) or any
            // other failure: this copy is not stored, nothing of it remains.
            char text[96];
            wsprintfA(text, "store refused the message (error %ld)", e);
            r.smtpCode = 554;
            r.text = std::string("5.7.1 ") + text;
            return r;
        }
        ++r.stored;
        // Called once per stored copy, after its write has succeeded and `mid` is set; the
        // callback may be unset.
        if (onStored) onStored(Store::Private, inbox, mid);
    }
    if (r.stored) {
        r.smtpCode = 250;
        r.text = "2.6.0 Message stored in " + std::to_string(r.stored) + " mailbox(es)";
    }
    return r;
}
