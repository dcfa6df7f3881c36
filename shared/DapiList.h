// DapiList: attribute names or values laid out for DAPIRead and DAPIWrite
// (texts and numbers one value each, a binary attribute as a chain of
// values). It points into what it was given, which must outlive the calls.
#pragma once

#include <windows.h>

#include <dapi.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct DapiList {
    std::vector<ATT_VALUE> items;
    std::vector<std::vector<ATT_VALUE>> chains;  // further values of a multi-valued attribute
    DAPI_ENTRY entry{};

    void Text(LPCSTR s) {
        ATT_VALUE v{};
        v.DapiType = DAPI_STRING8;
        v.Value.pszA = const_cast<LPSTR>(s);
        v.size = UINT(strlen(s));
        items.push_back(v);
    }
    void Int(DAPI_DATA_TYPE type, INT i) {
        ATT_VALUE v{};
        v.DapiType = type;
        v.Value.iValue = i;
        items.push_back(v);
    }
    // One attribute of many binary values (the vectors stay alive meanwhile).
    void Blobs(std::vector<std::vector<uint8_t>>& blobs) {
        std::vector<ATT_VALUE> c;
        for (auto& b : blobs) {
            ATT_VALUE v{};
            v.DapiType = DAPI_BINARY;
            v.Value.lpBinary = b.data();
            v.size = UINT(b.size());
            c.push_back(v);
        }
        chains.push_back(std::move(c));
        auto& chain = chains.back();
        for (size_t i = 1; i < chain.size(); ++i) chain[i - 1].pNextValue = &chain[i];
        items.push_back(chain[0]);
    }
    PDAPI_ENTRY Entry() {
        // The first value of each chain lives in items; link it to the rest.
        size_t c = 0;
        for (auto& v : items)
            if (v.DapiType == DAPI_BINARY && c < chains.size()) {
                v.pNextValue = chains[c].size() > 1 ? &chains[c][1] : nullptr;
                ++c;
            }
        entry = {UINT(items.size()), VALUE_ARRAY, items.data()};
        return &entry;
    }
};
