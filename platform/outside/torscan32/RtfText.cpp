// The text of an RTF document (see RtfText.h): a byte-at-a-time state
// machine, so an object read in pieces decodes exactly as one read whole.
#include "RtfText.h"
#include <algorithm>
#include <array>
#include <string_view>

namespace torscan {
namespace {

// Decodes RTF to plain text one byte at a time, keeping all progress in the reader, so input may
// be split anywhere. Feed passes bytes to Byte, which switches on the current state and hands
// finished control words to EndWord. Text reaches the output through Char, Put or Unicode, and
// each drops it when the top group is marked skip. Char also uses up the fallback characters that
// Unicode announced.
constexpr std::string_view kHeader = "{\\rtf";

// Destinations whose groups hold no text of the document.
constexpr std::array<std::string_view, 16> kNoText = {
    "fonttbl", "colortbl", "stylesheet", "info",     "pict",       "listtable",         "listoverridetable",
    "rsidtbl", "generator", "themedata", "datastore", "latentstyles", "colorschememapping", "xmlnstbl",
    "filetbl", "objdata"};
// "\*" destinations that do: the HTML a mail program encapsulated.
constexpr std::array<std::string_view, 2> kStarredText = {"htmltag", "mhtmltag"};

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

int HexValue(uint8_t c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

// Writes one to four bytes by size: 0x20AC becomes E2 82 AC. Surrogates must be resolved before
// the call, as Unicode does.
void AppendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

void RtfTextReader::Feed(std::span<const uint8_t> bytes)
{
    for (uint8_t c : bytes) {
        if (state_ == State::NotRtf)
            return;
        Byte(c);
    }
}

void RtfTextReader::Byte(uint8_t c)
{
    switch (state_) {
    case State::NotRtf:
        return;
    case State::Header:
        if (c != static_cast<uint8_t>(kHeader[header_])) {
            state_ = State::NotRtf;
            return;
        }
        if (++header_ == kHeaderSize) {
            // The matched header is replayed as ordinary input, so its brace opens a group and
            // "rtf" is left as an unfinished word that can still take its number. The state must
            // change first, or the replay would re-enter the header check.
            state_ = State::Text;
            for (char h : kHeader)
                Byte(static_cast<uint8_t>(h));
        }
        return;
    case State::Binary:
        // EndWord enters this state only with a count of at least 1, so the decrement cannot wrap.
        // Braces and backslashes in the data are passed over uninterpreted.
        if (--binary_ == 0)
            state_ = State::Text;
        return;
    case State::Text:
        if (c == '{') {
            OpenGroup();
        } else if (c == '}') {
            CloseGroup();
        } else if (c == '\\') {
            state_ = State::Escape;
        } else if (c != '\r' && c != '\n') {
            // Once text is seen, a later word in this group is no longer taken as its destination.
            // Raw line breaks do not count as text.
            Top().first = false;
            Char(c);
        }
        return;
    case State::Escape:
        state_ = State::Text;
        if (IsLetter(c)) {
            word_.assign(1, static_cast<char>(c));
            state_ = State::Word;
            return;
        }
        // The first flag stays set here, so the word after "\*" is still judged as a destination.
        if (c == '*') {
            if (Top().first)
                Top().starred = true;
            return;
        }
        Top().first = false;
        if (c == '\\' || c == '{' || c == '}')
            Char(c);
        else if (c == '\'')
            hex_ = -1, state_ = State::Hex;
        else if (c == '~')
            Char(' ');
        else if (c == '_')
            Char('-');
        else if (c == '\r' || c == '\n')
            Put("\r\n");
        return;  // other control symbols carry no text
    case State::Word:
        // The cap bounds memory: a 33rd letter ends the word and is read as text.
        if (IsLetter(c) && word_.size() < kMaxWord) {
            word_ += static_cast<char>(c);
            return;
        }
        // A lone "-" is not yet a number; hasNumber_ turns true only when a digit follows.
        if (IsDigit(c) || c == '-') {
            negative_ = c == '-';
            hasNumber_ = !negative_;
            number_ = negative_ ? 0 : c - '0';
            state_ = State::Number;
            return;
        }
        hasNumber_ = false;
        number_ = 0;
        EndWord();
        if (c != ' ')
            Byte(c);
        return;
    case State::Number:
        if (IsDigit(c)) {
            // Further digits are dropped once the value reaches 100000000000, which prevents
            // overflow yet stays above every limit applied later.
            if (number_ < 100000000000LL)
                number_ = number_ * 10 + (c - '0');
            hasNumber_ = true;
            return;
        }
        if (negative_)
            number_ = -number_;
        EndWord();
        // One space is the word's delimiter and is swallowed. Another byte is read again in the
        // state EndWord chose, so after "\bin3" it counts as the first of the three data bytes.
        if (c != ' ')
            Byte(c);
        return;
    case State::Hex: {
        int v = HexValue(c);
        if (v < 0) {  // a broken escape: read on as text
            state_ = State::Text;
            Byte(c);
        } else if (hex_ < 0) {
            hex_ = v;
        } else {
            state_ = State::Text;
            // "\'e9" gives 14 * 16 + 9 = 233, stored as that single byte without conversion. It
            // also counts as one fallback character.
            Char(static_cast<uint8_t>(hex_ * 16 + v));
        }
        return;
    }
    }
}

void RtfTextReader::EndWord()
{
    state_ = State::Text;
    const std::string_view word = word_;
    // Handled before the group's flags, so binary data is passed over even in skipped groups and a
    // missing, zero or negative count changes nothing.
    if (word == "bin") {
        if (hasNumber_ && number_ > 0) {
            binary_ = static_cast<uint32_t>(std::min<long long>(number_, UINT32_MAX));
            state_ = State::Binary;
        }
        return;
    }
    Group& g = Top();
    const bool first = g.first;
    g.first = false;
    // Beyond the depth limit the top group is shared by all deeper ones, so a destination word
    // there must not hide the rest of it.
    if (first && deeper_ == 0 && (OneOf(kNoText, word) || (g.starred && !OneOf(kStarredText, word)))) {
        g.skip = true;
        return;
    }
    if (word == "par" || word == "line" || word == "sect" || word == "page" || word == "row")
        Put("\r\n");
    else if (word == "tab" || word == "cell")
        Put("\t");
    else if (word == "uc" && hasNumber_ && deeper_ == 0)
        g.uc = static_cast<uint8_t>(std::clamp<long long>(number_, 0, 10));
    else if (word == "u" && hasNumber_)
        Unicode(number_);
}

void RtfTextReader::Unicode(long long n)
{
    // A 16-bit value, negative above 32767 as older writers give it.
    uint32_t cp = n < -32768 || n > 0xFFFF ? 0xFFFD : static_cast<uint32_t>(n < 0 ? n + 65536 : n);
    uint32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (cp >= 0xD800 && cp < 0xDC00) {
        highSurrogate_ = cp;  // its pair follows
    } else {
        if (cp >= 0xDC00 && cp < 0xE000)
            cp = high ? 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00) : 0xFFFD;
        if (!Top().skip)
            AppendUtf8(text_, cp);
    }
    fallback_ = Top().uc;
}

void RtfTextReader::Char(uint8_t c)
{
    if (fallback_ > 0) {
        --fallback_;
        return;
    }
    if (!Top().skip)
        text_ += static_cast<char>(c);
}

void RtfTextReader::Put(std::string_view s)
{
    fallback_ = 0;
    if (!Top().skip)
        text_ += s;
}

void RtfTextReader::OpenGroup()
{
    // A brace ends any fallback still pending, so a short fallback cannot eat text outside its
    // group.
    fallback_ = 0;
    if (groups_.size() >= kMaxDepth) {
        ++deeper_;  // read as part of the deepest group kept
        return;
    }
    Group g;
    // Skipping and the fallback count are inherited, so groups nested in a skipped destination
    // stay hidden. Both are copied before push_back, which may move the groups.
    g.skip = Top().skip;
    g.uc = Top().uc;
    groups_.push_back(g);
}

void RtfTextReader::CloseGroup()
{
    fallback_ = 0;
    // Closings are matched to uncounted deep groups first. The bottom group is never removed, so
    // Top() stays valid when there are surplus closing braces.
    if (deeper_ > 0)
        --deeper_;
    else if (groups_.size() > 1)
        groups_.pop_back();
}

std::string RtfToText(std::span<const uint8_t> bytes)
{
    RtfTextReader reader;
    reader.Feed(bytes);
    return reader.IsRtf() ? reader.Text() : std::string();
}

} // namespace torscan
