// The readers of the store's sender and recipient columns: each layout with
// its checks, the recipient lines and their limits, the address search in a
// recipient's payload, and generated values placed against an inaccessible
// page so that any read past the value faults; the transport-header rewrite
// for alert names.
#include "AttachmentScan.h"
#include "MessageCapture.h"
#include "StoreColumns.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// The tail is a std::string rather than a C string, so it can carry NUL bytes in the middle and at
// the end of a value.
std::vector<BYTE> V(std::initializer_list<int> head, const std::string& tail = {})
{
    std::vector<BYTE> v;
    for (int b : head) v.push_back(static_cast<BYTE>(b));
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
}

// Checks the parse result here and hands back the text, so a caller can compare both in one
// expression.
std::string Sender(const std::vector<BYTE>& v, SenderParse expect)
{
    std::string s;
    EXPECT_EQ(ParseSender(v.data(), v.size(), s), expect) << s;
    return s;
}

TEST(QuilseCapture, SenderLayouts)
{
    using std::string;
    // A NUL as a one-character string; appending the literal "\0" would add nothing.
    const string z(1, '\0');
    // Any result but Ok must leave the sender empty. A length byte past the end is Malformed: 9 is
    // refused where "abcd" and its NUL leave 5 bytes. A NUL inside the length ends the text early,
    // so "q" comes from a length of 2. Two texts of 300 with "\tSMTP\t" between them make 606
    // characters, which is TooLong. "\x03" and "\x40" stand in literals of their own because a hex
    // escape would take the following "Dee" as more digits.
    struct Case {
        std::vector<BYTE> value;
        SenderParse result;
        string sender;
    } cases[] = {
        {V({0xB0, 0xB4, 0x08, 0, 4}, "abcd" + z), SenderParse::Ok, "abcd"},
        {V({0xB0, 0xB4, 0x08, 0, 9}, "abcd" + z), SenderParse::Malformed, ""},
        {V({0xB1, 0x34, 3}, "xyzw"), SenderParse::Ok, "xyz"},
        {V({0xE4, 0x34, 2}, "q" + z + "rr"), SenderParse::Ok, "q"},
        {V({0xE4, 0x34, 9}, "qr"), SenderParse::Malformed, ""},
        {V({0xAD, 0x0F, 0}, "Ann" + z + "ann@x.test" + z + "EX" + z), SenderParse::Ok, "Ann\tSMTP\tann@x.test"},
        {V({0xFF, 0x0E, 0}, "Ann" + z + "ann@x.test" + z + "EX"), SenderParse::Malformed, ""},
        {V({0xB0, 0xB4, 0xC8, 0, 15}, "Bob" + z + "bob@y.test" + z), SenderParse::Ok, "Bob\tSMTP\tbob@y.test"},
        {V({0xB0, 0xB4, 0xC8, 0, 4}, "Bob" + z + "bob@y"), SenderParse::Ok, "Bob\tSMTP\t"},
        {V({0xB0, 0x84, 0x18, 0, 3}, "Cy" + z + "EX" + z + "cy@z.test" + z), SenderParse::Ok, "Cy\tSMTP\tcy@z.test"},
        {V({0xB0, 0x84, 0x1D, 0, 2}, "..\x03" "Dee" "x" + z + "d@q.test" + z), SenderParse::Ok,
         "Dee\tSMTP\td@q.test"},
        {V({0xB0, 0xA4, 0x1D, 0, 2}, "..\x40" "Dee"), SenderParse::Malformed, ""},
        {V({0xB0, 0xA4, 0x1D, 0, 9}, "..."), SenderParse::Malformed, ""},
        {V({0x12, 0x34, 0x56, 0, 0}), SenderParse::Unknown, ""},
        {V({0xB0, 0xB4, 0xC8, 0, 1}, string(300, 'a') + z + string(300, 'b') + z), SenderParse::TooLong, ""},
        // A first text longer than its length byte counts with its own length.
        {V({0xB0, 0x84, 0x18, 0, 3}, string(600, 'c') + z + "EX" + z + "cy@z.test" + z), SenderParse::TooLong, ""},
    };
    for (auto& c : cases) EXPECT_EQ(Sender(c.value, c.result), c.sender);
    // The store's own packing.
    auto packed = storecol::PackSender({1, "Alice Sender", "alice@example.org"});
    // Reads back what the store's packer wrote, so a change of format on one side alone fails
    // here.
    EXPECT_EQ(Sender(std::vector<BYTE>(packed.begin(), packed.end()), SenderParse::Ok),
              "Alice Sender\tSMTP\talice@example.org");
}

// Copies each line inside the callback, so the result doesn't depend on how long the reader keeps
// its buffer.
std::vector<std::string> Lines(const std::vector<uint8_t>& v)
{
    std::vector<std::string> out;
    ParseRecipients(v.data(), v.size(), [&](const char* l) { out.push_back(l); });
    return out;
}

TEST(QuilseCapture, RecipientLinesFromTheStoresPacking)
{
    std::vector<storecol::Name> names;
    for (int i = 0; i < 25; ++i)
        names.push_back({1, "User " + std::to_string(i), "u" + std::to_string(i) + "@corp.test"});
    names[3].displayName = "";  // the address stands for a missing name
    auto lines = Lines(storecol::PackRecipients(names));
    // Stops the test on a wrong count, since the indexing below would otherwise read past the end
    // of the vector.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "User 0\tSMTP\tu0@corp.test");
    // The empty name keeps its tab, so the address is still the third field.
    EXPECT_EQ(lines[3], "\tSMTP\tu3@corp.test");
}

// UTF-16 bytes of an ASCII text with its terminating NUL.
std::string Wide(const std::string& ascii)
{
    std::string w;
    // Braces make a string of the two characters, low byte first; parentheses would mean a repeat
    // count.
    for (char ch : ascii) w += std::string{ch, '\0'};
    return w + std::string(2, '\0');
}

TEST(QuilseCapture, AddressSearchInAPayload)
{
    struct Case {
        std::string payload;
        HRESULT hr;
        std::string address;
    } cases[] = {
        {std::string("xx <joe@a.test>\0", 16), E_FAIL, ""},
        {std::string("xx joe@a.test\0", 14), S_OK, "joe@a.test"},
        {std::string("no at sign\0", 11), E_FAIL, ""},
        {std::string("j\0o\0@\0a\0.\0t\0\0\0", 14), S_OK, "jo@a.t"},
        {std::string("bad@x y@ok.test\0", 16), S_OK, "y@ok.test"},
        {std::string("@", 1), E_FAIL, ""},
        {std::string("a@b c", 5), E_FAIL, ""},
        // Longer than a line: refused whole, never cut to a head without its domain.
        {std::string(600, 'x') + "@y.test" + std::string(1, '\0'), E_FAIL, ""},
        {"a@b.test" + std::string(1, '\0') + std::string(600, 'x') + "@y.test" + std::string(1, '\0'), S_OK,
         "a@b.test"},
        {Wide(std::string(600, 'x') + "@y.test"), E_FAIL, ""},
        {Wide(std::string(500, 'x') + "@y.test"), S_OK, std::string(500, 'x') + "@y.test"},
    };
    for (auto& c : cases) {
        // Fresh for each case, so a failed search must leave it empty and no earlier address can
        // show through.
        std::string a;
        EXPECT_EQ(ExtractSmtpAddress(reinterpret_cast<const BYTE*>(c.payload.data()), c.payload.size(), a), c.hr)
            << c.payload;
        EXPECT_EQ(a, c.address);
    }
}

// A million generated values, each ending at an inaccessible page.
TEST(QuilseCapture, GeneratedValuesAreReadOnlyInsideThemselves)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    // Both pages are committed, as VirtualProtect can change only committed pages; the second then
    // becomes the barrier.
    BYTE* base = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_TRUE(base);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(base + page, page, PAGE_NOACCESS, &old));
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937 rng(15);
    const int heads[][3] = {{0xB0, 0xB4, 0x08}, {0xB1, 0x34, 0}, {0xE4, 0x34, 0}, {0xAD, 0x0F, 0}, {0xFF, 0x0E, 0},
                            {0xB0, 0xB4, 0xC8}, {0xB0, 0x84, 0x18}, {0xB0, 0x84, 0x1D}, {0xB0, 0xA4, 0x1D}};
    for (int i = 0; i < 1000000; ++i) {
        size_t n = rng() % 300;
        // Puts v[n] on the first byte of the barrier page. With n = 0, v itself points there and
        // even reading one byte faults.
        BYTE* v = base + page - n;
        for (size_t k = 0; k < n; ++k) {
            unsigned r = rng();
            // A quarter of the bytes are 0 and a quarter are 0 to 11, so that terminators and
            // short lengths turn up often; the rest take any value. The choice uses the low two
            // bits and the value uses higher ones, which keeps them independent.
            v[k] = r % 4 == 0 ? 0 : r % 4 == 1 ? static_cast<BYTE>(r >> 8) % 12 : static_cast<BYTE>(r >> 8);
        }
        // Every second value starts with a known layout, since random bytes would seldom match
        // one. The length check keeps the three writes off the barrier page.
        if (n >= 3 && i % 2) {
            const int* h = heads[rng() % 9];
            for (int k = 0; k < 3; ++k) v[k] = static_cast<BYTE>(h[k]);
        }
        std::string s;
        ParseSender(v, n, s);
        ASSERT_LT(s.size(), 512u);
        // Done after ParseSender, which has to see the layout head intact. Every third value now
        // begins with 0 to 3 and then a zero.
        if (n >= 2 && i % 3 == 0) v[1] = 0, v[0] = static_cast<BYTE>(rng() % 4);
        ParseRecipients(v, n, [](const char* l) { ASSERT_LT(std::strlen(l), 512u); });
        // The result is ignored: this call passes as long as it doesn't fault.
        ExtractSmtpAddress(v, n, s);
    }
    // MEM_RELEASE requires a size of 0 and frees both pages at once.
    VirtualFree(base, 0, MEM_RELEASE);
}

} // namespace

namespace {

// The marker tells a refusal to rewrite from a rewritten text, even an empty one.
std::string Rewrite(CEseSession& c, const std::string& text)
{
    std::string out;
    if (!RewriteTransportHeaders(&c, reinterpret_cast<const BYTE*>(text.data()), static_cast<unsigned long>(text.size()),
                                 out))
        return "<unchanged>";
    return out;
}

} // namespace

TEST(QuilseCapture, TransportHeadersNameTheAlertFileInPlaceOfTheReplacedOne)
{
    // Clears a name left in the registry by an earlier run, so that the expected "alert.txt"
    // doesn't depend on it. A missing key or value is fine.
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane\\Corvane Exchange", 0, KEY_SET_VALUE, &k) == ERROR_SUCCESS) {
        RegDeleteValueA(k, "ReplaceName_Infected");
        RegCloseKey(k);
    }
    CEseSession c(1);
    EXPECT_EQ(Rewrite(c, "filename=\"Report.doc\""), "<unchanged>");  // no alert record
    // The former name is what stands between "#" and the final ".txt", here "Report.DOC". It has
    // 10 characters and "alert.txt" has 9, so one blank follows each closing quote.
    ASSERT_EQ(c.AddWorkRecord("alert_OB1_2_X_1#Report.DOC.txt", nullptr, 0, 7, 0), S_OK);
    // Shorter replacement: blanks keep the length; any letter case matches.
    EXPECT_EQ(Rewrite(c, "a: filename=\"REPORT.doc\"; b=\"report.doc\"\r\n"),
              "a: filename=\"alert.txt\" ; b=\"alert.txt\" \r\n");
    // Added to the same session, which now holds two records. Each "a.b" grows by 6 characters,
    // taking the text from 15 to 27.
    ASSERT_EQ(c.AddWorkRecord("alert_OB1_2_X_1#a.b.txt", nullptr, 0, 8, 0), S_OK);
    // Longer replacement: the text grows at each place.
    EXPECT_EQ(Rewrite(c, "x \"a.b\" y \"A.B\""), "x \"alert.txt\" y \"alert.txt\"");
    // An empty former name takes no part.
    CEseSession d(2);
    // A second session keeps the records above out of this check. Nothing stands between "#" and
    // ".txt"; if that empty name counted, it would match every pair of empty quotes.
    ASSERT_EQ(d.AddWorkRecord("alert_OB1_2_X_1#.txt", nullptr, 0, 9, 0), S_OK);
    EXPECT_EQ(Rewrite(d, "name=\"\""), "<unchanged>");
}
