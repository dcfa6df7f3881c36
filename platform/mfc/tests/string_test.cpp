// CString behaviour the product relies on: printf conversions, searches,
// slicing, trimming, case and raw buffer access; and the fixed exception
// report.
#include <afx.h>

#include <gtest/gtest.h>

// Checks string results against literal values, one group of operations to a test, then the text
// built from exceptions and the ownership rules of thrown exception objects. Each test makes its
// own strings and exceptions, so no order between tests is needed. The edge cases matter most:
// positions past the end, negative counts, empty search text and null pointers all have a fixed
// result here that callers can build on.
TEST(CString, FormatConversions) {
    struct Case {
        CString got;
        const char* want;
    };
    // Format fills an object and returns nothing, so this wrapper returns the string and lets each
    // table row be a single expression.
    auto fmt = [](const char* f, auto... a) {
        CString s;
        s.Format(f, a...);
        return s;
    };
    // Widths are minimums: %3x pads 0xa to two blanks and a digit, while 0x1a4 already fills three
    // places. %08lx pads 0x1f with six zeros.
    const Case cases[] = {
        {fmt("%d", -42), "-42"},
        {fmt("%ld", 2147483647L), "2147483647"},
        {fmt("%x", 0x80004005u), "80004005"},
        {fmt("%#x", 0x57u), "0x57"},
        {fmt("%08lx", 0x1fUL), "0000001f"},
        {fmt("%3x", 0xau), "  a"},
        {fmt("%s and %s", "one", ""), "one and "},
        {fmt("%c%c", 'o', 'k'), "ok"},
        {fmt("100%%"), "100%"},
        {fmt("<%x>", 0u), "<0>"},
        {fmt("%s : %3x : %s\n", "12:00:00", 0x1a4u, "text"), "12:00:00 : 1a4 : text\n"},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.got, c.want);
}

TEST(CString, FormatGrowsPastAnyFixedBuffer) {
    CString big('x', 5000);
    CString s;
    // The cast passes a plain character pointer through the variable arguments, as %s expects.
    // 5000 characters and two brackets give 5002.
    s.Format("[%s]", static_cast<LPCSTR>(big));
    ASSERT_EQ(s.GetLength(), 5002);
    EXPECT_EQ(s.Left(2), "[x");
    EXPECT_EQ(s.Right(2), "x]");
}

TEST(CString, SearchesAndSlices) {
    // Positions count from 0: the backslashes stand at 2, 16 and 24, and the file name starts at
    // 25.
    CString s("C:\\Program Files\\Corvane\\file.txt");
    EXPECT_EQ(s.Find('\\'), 2);
    EXPECT_EQ(s.Find('\\', 3), 16);
    EXPECT_EQ(s.Find("Corvane"), 17);
    EXPECT_EQ(s.Find("corvane"), -1);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.Find('C', 100), -1);
    EXPECT_EQ(s.ReverseFind('\\'), 24);
    EXPECT_EQ(s.ReverseFind('#'), -1);
    // The earliest match in the string wins, not the first character of the set: the colon at 1
    // comes before the dot at 29.
    EXPECT_EQ(s.FindOneOf(".:"), 1);
    EXPECT_EQ(s.Mid(25), "file.txt");
    EXPECT_EQ(s.Mid(25, 4), "file");
    EXPECT_EQ(s.Mid(30, 100), "txt");
    EXPECT_EQ(s.Mid(100), "");
    // A negative start counts as 0 and leaves the count at 2, so two characters come back.
    EXPECT_EQ(s.Mid(-3, 2), "C:");
    EXPECT_EQ(s.Left(2), "C:");
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Left(1000), s);
    EXPECT_EQ(s.Right(3), "txt");
    EXPECT_EQ(s.Right(0), "");
}

TEST(CString, EditsInPlace) {
    CString s("  \t a.b.c \r\n");
    s.TrimLeft();
    EXPECT_EQ(s, "a.b.c \r\n");
    s.TrimRight();
    EXPECT_EQ(s, "a.b.c");
    EXPECT_EQ(s.Replace('.', '-'), 2);
    EXPECT_EQ(s, "a-b-c");
    EXPECT_EQ(s.Replace("-", "::"), 2);
    EXPECT_EQ(s, "a::b::c");
    // An empty search text matches nothing, so the string stays as it is and the count is 0.
    EXPECT_EQ(s.Replace("", "x"), 0);
    CString t("xxhixx");
    t.TrimLeft('x');
    t.TrimRight("x");
    EXPECT_EQ(t, "hi");
    t.MakeUpper();
    EXPECT_EQ(t, "HI");
    t.MakeLower();
    EXPECT_EQ(t, "hi");
    EXPECT_EQ(t.Remove('h'), 1);
    EXPECT_EQ(t, "i");
}

TEST(CString, ComparesWithAndWithoutCase) {
    CString a("Mailbox"), b("MAILBOX");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.CompareNoCase(b), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CString("abd").CompareNoCase("ABC"), 0);
    // With equal leading characters the longer string is the greater one.
    EXPECT_GT(CString("abc").CompareNoCase("AB"), 0);
    // A null pointer compares like an empty string.
    EXPECT_EQ(CString("").CompareNoCase(nullptr), 0);
    EXPECT_TRUE(CString("a") < CString("b"));
}

TEST(CString, RawBufferAndValueSemantics) {
    CString s("abc");
    CString copy = s;
    char* p = s.GetBuffer(260);
    lstrcpyA(p, "written by an API");
    // Without an argument the length is taken again from the terminating zero, here 17. Until this
    // call the object does not know what was written.
    s.ReleaseBuffer();
    EXPECT_EQ(s, "written by an API");
    EXPECT_EQ(copy, "abc");  // copies never share a buffer
    p = s.GetBuffer(10);
    p[3] = 'X';
    // An explicit length cuts the text: index 3 became X, and only the first four characters stay.
    s.ReleaseBuffer(4);
    EXPECT_EQ(s, "wriX");
    CString n(static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(n.IsEmpty());
    EXPECT_EQ(CString("ab") + 'c' + "de" + CString("f"), "abcdef");
}

TEST(CString, AllocSysStringConvertsFromAnsi) {
    // The caller owns the returned BSTR and must free it with SysFreeString.
    BSTR b = CString("Public Folders").AllocSysString();
    ASSERT_NE(b, nullptr);
    // Counts wide characters, not bytes.
    EXPECT_EQ(SysStringLen(b), 14u);
    EXPECT_STREQ(b, L"Public Folders");
    SysFreeString(b);
    EXPECT_EQ(CString(L"wide"), "wide");
}

TEST(ExceptionReport, FixedTextWithCauseModuleAndLine) {
    EXPECT_STREQ(CvxExceptionReport("Unknown", "Eidlist", 120),
                 "An Error has occurred !!! An exception was caught.\n"
                 "Please contact Technical Support with the following details : \n\n"
                 "Cause:\t\tUnknown\nModule:\t\tEidlist\nLine No:\t\t120");
    CFileException fe(CFileException::fileNotFound, ERROR_FILE_NOT_FOUND, "C:\\x.cvx");
    EXPECT_NE(CvxExceptionCause(&fe).Find("C:\\x.cvx"), -1);
    EXPECT_EQ(CvxExceptionCause(nullptr), "Unknown");
    // This exception carries no text of its own, so the cause falls back to the same word as for a
    // null pointer.
    CUserException ue;
    EXPECT_EQ(CvxExceptionCause(&ue), "Unknown");
    CString longCause(CvxExceptionCause(&fe));
    EXPECT_LE(longCause.GetLength(), 255);
}

TEST(Exceptions, CatchBlocksDeleteOnceWhateverTheIdiom) {
    // TRY/CATCH deletes at END_CATCH, also when the block called Delete().
    int caught = 0;
    TRY { AfxThrowFileException(CFileException::diskFull); }
    CATCH(CFileException, e) {
        EXPECT_EQ(e->m_cause, CFileException::diskFull);
        e->Delete();
        ++caught;
    }
    END_CATCH
    // Plain try/catch: the handler deletes, and base handlers catch.
    try {
        AfxThrowArchiveException(CArchiveException::badClass);
    } catch (CException* e) {
        EXPECT_TRUE(e->IsKindOf(RUNTIME_CLASS(CArchiveException)));
        EXPECT_FALSE(e->IsKindOf(RUNTIME_CLASS(CFileException)));
        e->Delete();
        ++caught;
    }
    // THROW_LAST hands the same object to the outer handler.
    try {
        TRY { AfxThrowMemoryException(); }
        CATCH_ALL(e) { THROW_LAST(); }
        END_CATCH_ALL
    } catch (CMemoryException* e) {
        e->Delete();
        ++caught;
    }
    // One count from each of the three blocks. A throw function that simply returned would
    // otherwise go unnoticed.
    EXPECT_EQ(caught, 3);
}
