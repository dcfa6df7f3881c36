// One SMTP conversation of the store's listener, as a state machine over the
// bytes a client sends: it returns the reply lines to write back. Portable;
// bounded line and message sizes. One instance per connection, one thread.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace smtp {

struct Envelope {
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<uint8_t> data; // dot-stuffing removed, CRLF line ends
};

struct Hooks {
    // True when the address is a mailbox of this store.
    std::function<bool(const std::string&)> isLocal;
    // Stores the message; returns the full reply line ("250 ...", "554 ...").
    std::function<std::string(const Envelope&)> deliver;
};

class Session {
public:
    Session(Hooks hooks, size_t maxMessage, std::string hostName);

    std::string Greeting() const;
    // Feeds received bytes; appends reply text to `out`. Returns false once
    // the client has quit (the caller closes after sending `out`).
    bool Feed(std::span<const uint8_t> bytes, std::string& out);

    static constexpr size_t kMaxCommandLine = 1024;
    static constexpr size_t kMaxRecipients = 100;

private:
    void Command(const std::string& line, std::string& out);
    void DataLine(std::string_view line, std::string& out);
    void Reset();

    Hooks m_hooks;
    size_t m_maxMessage;
    std::string m_host;
    enum class State { Command, Data } m_state = State::Command;
    bool m_greeted = false, m_haveSender = false, m_tooBig = false, m_quit = false;
    std::string m_line;     // partial line
    bool m_lineOverflow = false;
    Envelope m_env;
};

// "<addr>" or "addr" after "FROM:"/"TO:", without parameters; empty when bad.
std::string PathArgument(std::string_view arg);

} // namespace smtp
