// The stand-in ESE's database file: a 16-byte header, then one checksummed
// frame per committed transaction or schema change, replayed at attach.
// Portable C++ over byte spans (the file is outside input once written);
// no state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ese {

// CRC-32 (reflected polynomial 0xEDB88320, initial and final inversion).
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);

inline constexpr size_t kFileHeaderSize = 16;
inline constexpr size_t kFrameHeaderSize = 12;
inline constexpr uint32_t kFrameMagic = 0x4E584554;  // "TEXN"
// A frame larger than this is taken as damage rather than data.
inline constexpr uint32_t kMaxFramePayload = 0x7FFFFFFF - kFrameHeaderSize;

std::vector<uint8_t> FileHeader();
std::vector<uint8_t> Frame(std::span<const uint8_t> payload);

enum class ScanStatus {
    Ok,         // every frame valid, or only a torn last frame (dropped)
    BadHeader,  // not a database file of ours
    Corrupt,    // a damaged frame followed by a valid one: data would be lost
};

struct ScanResult {
    ScanStatus status = ScanStatus::Ok;
    uint64_t validEnd = 0;  // end of the last valid frame; the file is cut there
    std::vector<std::span<const uint8_t>> payloads;
};

// Splits a whole file image into frame payloads (spans into `file`).
ScanResult ScanFile(std::span<const uint8_t> file);

// Little-endian payload encoding.
class PayloadWriter {
public:
    void U8(uint8_t v) { buf_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Bytes(std::string_view s);
    std::vector<uint8_t>& Data() { return buf_; }

private:
    std::vector<uint8_t> buf_;
};

// Every read is bounded; after the first failed read Ok() stays false and
// reads return zero/empty.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const uint8_t> data) : data_(data) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();
    std::string Bytes();
    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ == data_.size(); }

private:
    bool Need(size_t n);
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace ese
