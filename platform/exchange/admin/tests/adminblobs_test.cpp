// The host's named blobs: names read from packed blobs, and a write that
// replaces the value of its name, appends only when asked to, and leaves
// the values alone when the blob has no name.
#include "AdminBlobs.h"

#include <gtest/gtest.h>

namespace {

adminhost::Blob Named(const char* name, std::vector<uint8_t> tail) {
    adminhost::Blob b;
    for (const char* p = name; *p; ++p) {
        b.push_back(static_cast<uint8_t>(*p));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(AdminBlobs, ReadsOnlyCompleteNames) {
    struct Case {
        adminhost::Blob blob;
        const char16_t* name;  // null: no name
    } cases[] = {
        {Named("TRSKLOG", {0x10, 0x10}), u"TRSKLOG"},
        {{'A', 0, 'B'}, nullptr},           // no terminator
        {{'A', 0, 'B', 0, 0}, nullptr},     // terminator cut in half
        {{0, 0, 'A', 0}, nullptr},          // empty name
        {{}, nullptr},
        {adminhost::Blob(2 * (adminhost::kMaxNameChars + 1), 'x'), nullptr},
    };
    for (const auto& c : cases) {
        auto n = adminhost::BlobName(c.blob);
        if (c.name) {
            ASSERT_TRUE(n);
            EXPECT_EQ(*n, c.name);
        } else {
            EXPECT_FALSE(n);
        }
    }
}

TEST(AdminBlobs, WriteReplacesByNameAndAppendsOnlyWhenAsked) {
    std::vector<adminhost::Blob> values = {Named("TRSKADMIN", {1}), Named("TRSKLOG", {2})};
    EXPECT_EQ(adminhost::PutBlob(values, Named("TRSKLOG", {9, 9}), false), adminhost::PutResult::replaced);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[1], Named("TRSKLOG", {9, 9}));
    EXPECT_EQ(values[0], Named("TRSKADMIN", {1}));

    EXPECT_EQ(adminhost::PutBlob(values, Named("TRSKNTFY", {3}), false), adminhost::PutResult::missing);
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(adminhost::PutBlob(values, Named("TRSKNTFY", {3}), true), adminhost::PutResult::appended);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(adminhost::FindBlob(values, u"TRSKNTFY"), 2);

    const adminhost::Blob unnamed = {'x', 0};
    EXPECT_EQ(adminhost::PutBlob(values, unnamed, true), adminhost::PutResult::unnamed);
    EXPECT_EQ(values.size(), 3u);
}

}  // namespace
