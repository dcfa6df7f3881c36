// The text of an RTF document, as a reader shows it, so the engine can match
// signatures against what a message body says as well as against its bytes.
// Portable (no Win32 types), decoded piece by piece as the object is read.
// One reader per object; not shared between threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace torscan {

// Escapes ("\\", "\{", "\}", "\'hh", "\uN" with its fallback characters
// dropped), paragraph and line ends as "\r\n", tabs, groups; destinations
// that hold no text (font, colour and style tables, document information,
// pictures, "\*" destinations other than encapsulated HTML) and "\binN" data
// are left out. The text is never longer than the bytes read.
class RtfTextReader {
public:
    // The next bytes of the object.
    void Feed(std::span<const uint8_t> bytes);
    // The object begins as an RTF document does ("{\rtf"); false as soon as
    // its first bytes say otherwise (nothing more is decoded then).
    bool IsRtf() const { return state_ != State::NotRtf && header_ == kHeaderSize; }
    // The text decoded so far (bytes as the document gives them, characters
    // of "\uN" above 0x7F in UTF-8).
    const std::string& Text() const { return text_; }

private:
    enum class State { Header, NotRtf, Text, Escape, Word, Number, Hex, Binary };
    struct Group {
        bool skip = false;   // its text is left out
        bool first = true;   // nothing read in it yet (a destination word may follow)
        bool starred = false;  // opened by "\*"
        uint8_t uc = 1;      // fallback characters after "\uN"
    };
    static constexpr std::size_t kHeaderSize = 5;
    static constexpr std::size_t kMaxWord = 32;
    static constexpr std::size_t kMaxDepth = 512;

    void Byte(uint8_t c);
    void Char(uint8_t c);  // one character of the text (or of a fallback)
    void Put(std::string_view s);
    void OpenGroup();
    void CloseGroup();
    void EndWord();
    void Unicode(long long n);
    Group& Top() { return groups_.back(); }

    State state_ = State::Header;
    std::size_t header_ = 0;
    std::vector<Group> groups_{Group{}};
    std::size_t deeper_ = 0;  // groups opened beyond kMaxDepth (read as skipped)
    std::string word_;
    bool negative_ = false, hasNumber_ = false;
    long long number_ = 0;
    int hex_ = -1;            // the first digit of "\'hh" once read
    uint32_t binary_ = 0;     // bytes of "\binN" still to pass over
    unsigned fallback_ = 0;   // characters still to drop after "\uN"
    uint32_t highSurrogate_ = 0;
    std::string text_;
};

// The whole text of an RTF document, or an empty text when it is none.
std::string RtfToText(std::span<const uint8_t> bytes);

} // namespace torscan
