// Test support for archive images: a little-endian byte builder for golden
// images and the image a write through a CArchive leaves in memory.
#pragma once

#include <afx.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
    Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Bytes& str(const std::string& s) { return u8(uint8_t(s.size())).raw(s); }
    // A class record the first time the class occurs in an archive.
    Bytes& newClass(const char* name, uint16_t schema = 1) {
        return u16(0xFFFF).u16(schema).u16(uint16_t(strlen(name))).raw(name);
    }
};

template <class F>
std::vector<uint8_t> Store(F write) {
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        write(ar);
        ar.Close();
    }
    std::vector<uint8_t> out(f.GetLength());
    f.SeekToBegin();
    f.Read(out.data(), UINT(out.size()));
    return out;
}
