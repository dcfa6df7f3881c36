// The text the engine reads out of an RTF object: the document's text as a
// reader shows it, the same whether the object comes whole or in pieces.
#include "RtfText.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// The result borrows the string's bytes, so the string must outlive each use of the span.
std::span<const uint8_t> Span(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(RtfText, ReadsTheTextOfTheDocument)
{
    struct Case {
        const char* what;
        std::string rtf, text;
    } cases[] = {
        {"plain text as the store keeps it",
         "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n{\\f0\\fswiss Arial;}}\r\n"
         "\\uc1\\pard\\plain\\f0\\fs20 Dear all,\\par\r\nsee C:\\\\Data\\\\\\{2026\\}.txt\\tab now\r\n\\par }",
         "Dear all,\r\nsee C:\\Data\\{2026}.txt\tnow\r\n"},
        {"hex escapes are bytes", "{\\rtf1 caf\\'e9 \\'41\\'4A}", "caf\xe9 AJ"},
        {"a broken hex escape reads on", "{\\rtf1 a\\'4xb\\'}", "axb"},
        {"unicode with its fallback dropped", "{\\rtf1\\uc1 \\u8364?5 \\u-3 x}", "\xe2\x82\xac" "5 \xef\xbf\xbd"},
        {"unicode without fallback", "{\\rtf1\\uc0\\u65\\u66 C}", "ABC"},
        {"a fallback of two ends at a group", "{\\rtf1\\uc2\\u945\\'e1\\'e2b{\\u946 x}y}", "\xce\xb1" "b\xce\xb2y"},
        {"a surrogate pair", "{\\rtf1\\uc0\\u-10179\\u-8704 }", "\xf0\x9f\x98\x80"},
        {"tables, pictures and ignorable destinations hold no text",
         "{\\rtf1{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\author Ann}}{\\*\\generator W;}"
         "a{\\pict\\wmetafile8 0102ff}b{\\*\\unknown c}d\\*e}",
         "abde"},
        {"encapsulated HTML is text", "{\\rtf1\\fromhtml1{\\*\\htmltag64 <p>}hi{\\*\\htmltag72 </p>}}", "<p>hi</p>"},
        {"binary data is passed over", "{\\rtf1 a\\bin4 {}\\}b}", "ab"},
        {"control words end at a blank, a digit run or anything else", "{\\rtf1\\b1 x\\b0y\\i-2z\\foo\\bar.}", "xyz."},
        {"symbols", "{\\rtf1 a\\~b\\_c\\-d\\|e\\\r\nf}", "a b-cde\r\nf"},
        {"text after the document and unbalanced braces", "{\\rtf1 a}}}b{c", "abc"},
        {"deep groups keep their text", "{\\rtf1 " + std::string(2000, '{') + "x" + std::string(2000, '}') + "y}", "xy"},
        {"not RTF", "{\\rtx1 plain}", ""},
        {"too short to be RTF", "{\\rt", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(torscan::RtfToText(Span(k.rtf)), k.text);
        torscan::RtfTextReader pieces;
        // One byte at a time puts a cut inside every control word, escape and surrogate pair. The
        // temporary string dies after the call, so the reader cannot rely on the span later.
        for (char c : k.rtf)
            pieces.Feed(Span(std::string(1, c)));
        // Text() counts only once IsRtf() holds; the four-byte case never gets that far.
        EXPECT_EQ(pieces.IsRtf() ? pieces.Text() : std::string(), k.text);
        EXPECT_LE(k.text.size(), k.rtf.size());
    }
}

TEST(RtfText, StopsReadingWhatIsNoRtf)
{
    torscan::RtfTextReader reader;
    // Three bytes are fewer than the signature, yet the first already rules it out, and a later
    // valid header must not reverse that.
    reader.Feed(Span("MZ\x90"));
    EXPECT_FALSE(reader.IsRtf());
    reader.Feed(Span("{\\rtf1 hidden}"));
    EXPECT_FALSE(reader.IsRtf());
    EXPECT_TRUE(reader.Text().empty());
}

} // namespace
