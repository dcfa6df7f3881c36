// CStringLineList: order, lookups and the list's life cycle.
#include "StringLineList.h"

#include <gtest/gtest.h>

#include <string>

// LastIndex is 0 for an empty list as well, so emptiness has to be asked of IsEmpty or EmptyCode,
// which gives -1 when empty and 0 otherwise. GetNext returns the line at nPos and moves nPos on,
// to -1 after the last; a position past the end, 3 here, gives null and also -1.
TEST(StringLineList, KeepsOrderAndWalksToTheEnd)
{
    CStringLineList list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.EmptyCode(), -1);
    EXPECT_EQ(list.LastIndex(), 0);
    list.Add("one");
    list.Add("two");
    list.Add("three");
    EXPECT_EQ(list.EmptyCode(), 0);
    EXPECT_EQ(list.LastIndex(), 2);
    int nPos = 0;
    std::string walked;
    while (nPos != -1) walked += list.GetNext(nPos)->szText;
    EXPECT_EQ(walked, "onetwothree");
    nPos = 3;
    EXPECT_EQ(list.GetNext(nPos), nullptr);
    EXPECT_EQ(nPos, -1);
}

// A line of 3000 characters keeps its first 1024 and the rest is dropped without an error.
TEST(StringLineList, CutsLongLinesToTheirCapacity)
{
    CStringLineList list;
    list.Add(std::string(3000, 'x').c_str());
    int nPos = 0;
    EXPECT_EQ(std::string(list.GetNext(nPos)->szText), std::string(1024, 'x'));
}

TEST(StringLineList, FindsExactContainingAndPatterns)
{
    CStringLineList list;
    list.Add("same");
    list.Add("same");
    list.Add("same");
    // Positions from FindExact count from 1, unlike those of GetNext, and the first of several
    // equal lines is the one found.
    EXPECT_EQ(list.FindExact("same"), 1);
    EXPECT_EQ(list.FindExact("sam"), -1);

    CStringLineList params;
    params.Add("NAME=x");
    params.Add("  XLENGTH=12");
    params.Add("LENGTH=7");
    ASSERT_NE(params.FindContaining("LENGTH="), nullptr);
    // The key may stand anywhere in the line, so the XLENGTH line wins by coming first.
    EXPECT_STREQ(params.FindContaining("LENGTH=")->szText, "  XLENGTH=12");
    EXPECT_EQ(params.FindContaining("SIZE="), nullptr);

    CStringLineList patterns;
    patterns.Add("da*");
    patterns.Add("*");
    patterns.Add("exact.dat");
    patterns.Add("dat-*");
    struct {
        const char* text;
        int expected;
    } cases[] = {
        {"dat-4105.zip", 4}, {"dat-", 4}, {"da", -1}, {"dax", -1}, {"exact.dat", 3}, {"exact.dat2", -1}, {"", -1},
    };
    // The answer is the pattern's position counted from 1. The short patterns "da*" and "*" match
    // none of these texts, while "dat-*" also takes "dat-" with nothing after it.
    for (const auto& c : cases) EXPECT_EQ(patterns.MatchPattern(c.text), c.expected) << c.text;
}

// RemoveHead on an empty list does nothing. After the last line has gone, by RemoveHead or Clear,
// added lines count from the start again: "e" is at 2.
TEST(StringLineList, RemoveHeadAndClearStartAfresh)
{
    CStringLineList list;
    list.RemoveHead();
    EXPECT_TRUE(list.IsEmpty());
    list.Add("a");
    list.Add("b");
    list.RemoveHead();
    int nPos = 0;
    EXPECT_STREQ(list.GetNext(nPos)->szText, "b");
    list.RemoveHead();
    EXPECT_TRUE(list.IsEmpty());
    list.Add("c");
    list.Clear();
    EXPECT_TRUE(list.IsEmpty());
    list.Add("d");
    list.Add("e");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FindExact("e"), 2);
}
