// Raw DEFLATE decoding, bounded: see Inflate.h. Canonical Huffman codes are
// decoded bit by bit from per-length counts; every table is checked for
// over-subscription and every distance against the output written so far.
#include "Inflate.h"

#include <array>

namespace torarc {

namespace {

// Decodes raw DEFLATE data into a byte vector and computes ZIP checksums. Inflate reads the three
// header bits of a block and passes one shared BitReader to Stored, Fixed or Dynamic; the two
// Huffman forms differ in where their tables come from and meet again in Codes. The output vector
// doubles as the history that back references copy from, so it must keep its contents from block
// to block. A table has to go through Build before Decode walks it, and a failure at any depth
// ends the whole run with its result code.
constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 286;
constexpr int kMaxDist = 30;

// A canonical code needs no stored bit patterns: count holds how many codes each length has, and
// symbol lists the symbols ordered by code length, then by value.
struct Huffman {
    std::array<short, kMaxBits + 1> count{};
    std::array<short, 288> symbol{};
};

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> in) : m_in(in) {}
    // -1 when the input has ended.
    int Bits(int n)
    {
        // Bytes enter above the bits still buffered, so the lowest bit is the oldest. The largest
        // request here is 13 bits, which keeps v within 20 bits, and a request for 0 bits returns
        // 0 without reading.
        long v = m_bitBuf;
        while (m_bitCount < n) {
            if (m_pos >= m_in.size()) return -1;
            v |= static_cast<long>(m_in[m_pos++]) << m_bitCount;
            m_bitCount += 8;
        }
        m_bitBuf = v >> n;
        m_bitCount -= n;
        return static_cast<int>(v & ((1L << n) - 1));
    }
    // Bits fetches a byte only when it runs short, so fewer than 8 bits are ever left over and
    // dropping them lands exactly on the next byte.
    void AlignToByte() { m_bitBuf = 0, m_bitCount = 0; }
    std::size_t Pos() const { return m_pos; }
    void Skip(std::size_t n) { m_pos += n; }
    std::size_t Left() const { return m_in.size() - m_pos; }
    const std::uint8_t* Here() const { return m_in.data() + m_pos; }

private:
    std::span<const std::uint8_t> m_in;
    std::size_t m_pos = 0;
    long m_bitBuf = 0;
    int m_bitCount = 0;
};

// Builds the code from the code lengths. False when the lengths
// over-subscribe the code space; an incomplete code is allowed (a single
// distance code) and fails only when an unused code is met.
bool Build(Huffman& h, const short* lengths, int n)
{
    h.count.fill(0);
    for (int s = 0; s < n; ++s) h.count[lengths[s]]++;
    // With no codes at all the table is still accepted; Decode then finds every count zero and
    // returns -2. A block of literals alone can have such a distance table.
    if (h.count[0] == n) return true;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        // left is the number of codes still free at this length. Lengths 2, 1, 2 for symbols 0, 1,
        // 2 give 2-1=1, then 2-2=0, a complete code; a third code of length 2 would make it -1.
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    // offs[len] is where the symbols of that length start. For lengths 2, 1, 2 the symbol list
    // becomes 1, 0, 2.
    std::array<short, kMaxBits + 2> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) h.symbol[offs[lengths[s]]++] = static_cast<short>(s);
    return true;
}

// A symbol, or -1 at the end of input, -2 for an unused code.
int Decode(BitReader& br, const Huffman& h)
{
    // first is the lowest code of the current length and index the position of its symbol. With
    // the list 1, 0, 2 (codes 0, 10, 11), the bits 1, 1 miss at length 1, then give code 3, first
    // 2, index 1, so symbol[2], which is 2.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        int bit = br.Bits(1);
        if (bit < 0) return -1;
        code |= bit;
        int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -2;
}

const short kLenBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const short kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const short kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                             257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const short kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Runs one block's symbols until the end code 256. Throughout, out.size() stays at or below
// maxOut, which the unsigned subtraction in the length check relies on.
InflateResult Codes(BitReader& br, std::vector<std::uint8_t>& out, std::size_t maxOut, const Huffman& lit,
                    const Huffman& dist)
{
    for (;;) {
        int sym = Decode(br, lit);
        if (sym == -1) return InflateResult::Truncated;
        if (sym < 0) return InflateResult::BadData;
        if (sym < 256) {
            if (out.size() >= maxOut) return InflateResult::TooLarge;
            out.push_back(static_cast<std::uint8_t>(sym));
        } else if (sym == 256) {
            return InflateResult::Ok;
        } else {
            sym -= 257;
            // The fixed code also assigns codes to symbols 286 and 287, which have no entry in the
            // length tables.
            if (sym >= 29) return InflateResult::BadData;
            int extra = br.Bits(kLenExtra[sym]);
            if (extra < 0) return InflateResult::Truncated;
            // Symbol 266 becomes index 9, base 13 with one extra bit, so the length is 13 or 14.
            std::size_t len = static_cast<std::size_t>(kLenBase[sym] + extra);
            int dsym = Decode(br, dist);
            if (dsym == -1) return InflateResult::Truncated;
            if (dsym < 0 || dsym >= 30) return InflateResult::BadData;
            int dextra = br.Bits(kDistExtra[dsym]);
            if (dextra < 0) return InflateResult::Truncated;
            std::size_t d = static_cast<std::size_t>(kDistBase[dsym] + dextra);
            if (d > out.size()) return InflateResult::BadData;
            if (len > maxOut - out.size()) return InflateResult::TooLarge;
            std::size_t from = out.size() - d;
            // The copy goes byte by byte because source and target may overlap: distance 1 with
            // length 5 repeats the last byte five times. Indexing is used since push_back may move
            // the buffer.
            for (std::size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        }
    }
}

InflateResult Stored(BitReader& br, std::vector<std::uint8_t>& out, std::size_t maxOut)
{
    br.AlignToByte();
    if (br.Left() < 4) return InflateResult::Truncated;
    const std::uint8_t* p = br.Here();
    unsigned len = p[0] | (p[1] << 8);
    unsigned nlen = p[2] | (p[3] << 8);
    br.Skip(4);
    // The length is followed by its complement, so a length of 5 must come with 0xFFFA.
    if (len != (~nlen & 0xFFFFu)) return InflateResult::BadData;
    if (br.Left() < len) return InflateResult::Truncated;
    if (len > maxOut - out.size()) return InflateResult::TooLarge;
    out.insert(out.end(), br.Here(), br.Here() + len);
    br.Skip(len);
    return InflateResult::Ok;
}

InflateResult Fixed(BitReader& br, std::vector<std::uint8_t>& out, std::size_t maxOut)
{
    // Built once, on the first fixed block, and only read afterwards.
    static const auto tables = [] {
        std::pair<Huffman, Huffman> t;
        short lengths[288];
        int s = 0;
        for (; s < 144; ++s) lengths[s] = 8;
        for (; s < 256; ++s) lengths[s] = 9;
        for (; s < 280; ++s) lengths[s] = 7;
        for (; s < 288; ++s) lengths[s] = 8;
        Build(t.first, lengths, 288);
        // Thirty of the 32 five-bit codes are assigned; the other two decode to -2 and end as
        // BadData.
        for (s = 0; s < 30; ++s) lengths[s] = 5;
        Build(t.second, lengths, 30);
        return t;
    }();
    return Codes(br, out, maxOut, tables.first, tables.second);
}

InflateResult Dynamic(BitReader& br, std::vector<std::uint8_t>& out, std::size_t maxOut)
{
    // The code length lengths arrive in this order, so that the rarely used ones at the end can be
    // left out; those not sent stay 0.
    static const short kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int nlen = br.Bits(5), ndist = br.Bits(5), ncode = br.Bits(4);
    if (nlen < 0 || ndist < 0 || ncode < 0) return InflateResult::Truncated;
    nlen += 257, ndist += 1, ncode += 4;
    // The five-bit fields can reach 288 and 32, beyond what the lengths array holds.
    if (nlen > kMaxLitLen || ndist > kMaxDist) return InflateResult::BadData;
    short lengths[kMaxLitLen + kMaxDist] = {};
    for (int i = 0; i < ncode; ++i) {
        int v = br.Bits(3);
        if (v < 0) return InflateResult::Truncated;
        lengths[kOrder[i]] = static_cast<short>(v);
    }
    Huffman lencode, distcode;
    if (!Build(lencode, lengths, 19)) return InflateResult::BadData;
    int index = 0;
    // Literal and distance lengths form one sequence, so a repeat may run across the border
    // between them. At least 258 entries are written, which overwrites the 19 code length lengths
    // kept in the same array.
    while (index < nlen + ndist) {
        int sym = Decode(br, lencode);
        if (sym == -1) return InflateResult::Truncated;
        if (sym < 0) return InflateResult::BadData;
        if (sym < 16) {
            lengths[index++] = static_cast<short>(sym);
            continue;
        }
        short len = 0;
        int rep;
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138 zeros.
        if (sym == 16) {
            if (index == 0) return InflateResult::BadData;
            len = lengths[index - 1];
            rep = br.Bits(2);
            if (rep < 0) return InflateResult::Truncated;
            rep += 3;
        } else if (sym == 17) {
            rep = br.Bits(3);
            if (rep < 0) return InflateResult::Truncated;
            rep += 3;
        } else {
            rep = br.Bits(7);
            if (rep < 0) return InflateResult::Truncated;
            rep += 11;
        }
        if (index + rep > nlen + ndist) return InflateResult::BadData;
        while (rep--) lengths[index++] = len;
    }
    if (lengths[256] == 0) return InflateResult::BadData;  // no end-of-block code
    // lencode is reused for the literal code; this is possible only now, after the last length has
    // been decoded with it.
    if (!Build(lencode, lengths, nlen)) return InflateResult::BadData;
    if (!Build(distcode, lengths + nlen, ndist)) return InflateResult::BadData;
    return Codes(br, out, maxOut, lencode, distcode);
}

}  // namespace

// On failure out keeps what was decoded so far, so callers must go by the result. Input after the
// last block is ignored.
InflateResult Inflate(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out, std::size_t maxOut)
{
    out.clear();
    BitReader br(in);
    for (;;) {
        int last = br.Bits(1);
        int type = br.Bits(2);
        if (last < 0 || type < 0) return InflateResult::Truncated;
        InflateResult r;
        if (type == 0)
            r = Stored(br, out, maxOut);
        else if (type == 1)
            r = Fixed(br, out, maxOut);
        else if (type == 2)
            r = Dynamic(br, out, maxOut);
        else
            return InflateResult::BadData;
        if (r != InflateResult::Ok) return r;
        if (last) return InflateResult::Ok;
    }
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    // Each entry is the effect of eight single-bit steps on one byte value, so the loop below
    // handles a byte per lookup.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count; empty input gives 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace torarc
