// The infection-action texts of every language DLL that carries them, read
// against the action codes: each text says what its code does, and the
// combo boxes list the actions in the dialogs' order.
#include "ScanTaskIds.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <span>
#include <string>

namespace {

struct ActionCase {
    unsigned long nCode;
    unsigned int nId;
    const char* pszText;
};

// In combo-box order: log only, then quarantine, clean else quarantine,
// clean else delete, delete.
constexpr ActionCase kAttachment[] = {
    {0x40000, 2318, "Log the detection only"},
    {0x80, 2310, "Quarantine the attachment"},
    {0x200, 2312, "Clean the attachment, else quarantine it"},
    {0x20000, 2314, "Clean the attachment, else delete it"},
    {0x8000, 2316, "Delete the attachment"},
};
constexpr ActionCase kMessage[] = {
    {0x40000, 2318, "Log the detection only"},
    {0x40, 2311, "Quarantine the message"},
    {0x400, 2313, "Clean the message, else quarantine it"},
    {0x10000, 2315, "Clean the message, else delete it"},
    {0x4000, 2317, "Delete the message"},
};

std::string Text(HMODULE h, unsigned int nId) {
    char buf[512] = {};
    LoadStringA(h, nId, buf, sizeof buf);
    return buf;
}

void Check(std::span<const CvxActionText> table, std::span<const ActionCase> expected, const char* pszKind) {
    ASSERT_EQ(table.size(), expected.size()) << pszKind;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table[i].nCode, expected[i].nCode) << pszKind << " entry " << i;
        EXPECT_EQ(table[i].nTextId, expected[i].nId) << pszKind << " code " << std::hex << expected[i].nCode;
    }
}

TEST(ActionTexts, EveryCodeNamesItsOwnTextInComboOrder) {
    Check(kCvxAttachmentActions, kAttachment, "attachment");
    Check(kCvxMessageActions, kMessage, "message");
}

TEST(ActionTexts, EveryLanguageDllSaysWhatEachCodeDoes) {
    for (const char* dll : {"SAD50409.DLL", "VARN0409.DLL"}) {
        HMODULE h = LoadLibraryExA((testkit::BinDir() + dll).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr) << dll;
        for (std::span<const ActionCase> kind : {std::span<const ActionCase>(kAttachment), std::span<const ActionCase>(kMessage)})
            for (const ActionCase& c : kind)
                EXPECT_EQ(Text(h, c.nId), c.pszText) << dll << " string " << c.nId << " for code " << std::hex << c.nCode;
        FreeLibrary(h);
    }
}

}  // namespace
