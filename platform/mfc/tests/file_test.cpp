// Files on a real disk under Wine: CStdioFile text mode (CR LF on disk,
// ReadString on CR LF and LF files), CFile share and creation flags, and
// CMemFile growth in whole steps.
#include <afx.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string TempPath(const char* name) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA ends the directory with a backslash, so the name can be appended directly.
    return std::string(dir) + name;
}

// Reads through plain CFile, which translates nothing, so the tests see each CR and LF as it lies
// on disk. An empty file gives an empty string without a read.
std::string ReadRaw(const std::string& path) {
    CFile f(path.c_str(), CFile::modeRead | CFile::shareDenyNone);
    std::string s(f.GetLength(), '\0');
    if (!s.empty()) f.Read(s.data(), static_cast<UINT>(s.size()));
    return s;
}

// Replaces any earlier content with exactly these bytes. The file closes when f goes out of scope,
// so the next open meets no leftover share lock.
void WriteRaw(const std::string& path, const std::string& bytes) {
    CFile f(path.c_str(), CFile::modeCreate | CFile::modeWrite);
    f.Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Turns an open attempt into a cause code that can be compared; a file that did open is closed
// again on return.
int OpenCause(const std::string& path, UINT flags) {
    CFile f;
    CFileException e;
    if (f.Open(path.c_str(), flags, &e)) return CFileException::none;
    return e.m_cause;
}

} // namespace

TEST(CStdioFile, TextModeWritesCrLfOnDisk) {
    std::string path = TempPath("cvx_text.log");
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone));
        f.WriteString("Corvane for Exchange LogFile\n");
        // WriteString adds no line end of its own. Only the "\n" in the text becomes CR LF, so
        // "line three" ends the file bare.
        f.WriteString("line two\nline three");
        f.Close();
    }
    EXPECT_EQ(ReadRaw(path), "Corvane for Exchange LogFile\r\nline two\r\nline three");
    {
        CStdioFile f;
        // typeBinary switches the translation off, so "\n" stays a single byte.
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary));
        f.WriteString("raw\n");
    }
    EXPECT_EQ(ReadRaw(path), "raw\n");
    DeleteFileA(path.c_str());
}

TEST(CStdioFile, ReadStringOnCrLfAndLfFiles) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // All three must give the same four lines: the empty second line counts, a final line end adds
    // no fifth line, and a missing one does not lose "last".
    const Case cases[] = {
        {"CR LF", "first\r\n\r\nthird\r\nlast"},
        {"LF", "first\n\nthird\nlast"},
        {"mixed, final line end", "first\r\n\nthird\nlast\r\n"},
    };
    std::string path = TempPath("cvx_lines.txt");
    for (const Case& c : cases) {
        WriteRaw(path, c.bytes);
        // f closes at the end of each round. Its shareDenyWrite would otherwise make the next
        // WriteRaw fail.
        CStdioFile f(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
        CString line;
        std::vector<std::string> lines;
        while (f.ReadString(line)) lines.emplace_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "third", "last"})) << c.what;
    }
    // A line longer than any internal chunk arrives whole.
    WriteRaw(path, std::string(1000, 'x') + "\r\ny");
    CStdioFile f(path.c_str(), CFile::modeRead);
    CString line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.GetLength(), 1000);
    // The last line has no line end but still counts as read; ReadString returns FALSE only once
    // nothing is left.
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line, "y");
    EXPECT_FALSE(f.ReadString(line));
    // Closed by hand because Windows does not delete a file that is held open without delete
    // sharing.
    f.Close();
    DeleteFileA(path.c_str());
}

TEST(CFile, ShareAndCreationFlagsMapToCreateFile) {
    std::string path = TempPath("cvx_share.hdr");
    // Clears a leftover of an earlier run, so that the first open really meets a missing file.
    DeleteFileA(path.c_str());
    // Write with readers shut out, on a file that must exist.
    EXPECT_EQ(OpenCause(path, CFile::modeWrite | CFile::shareDenyRead), CFileException::fileNotFound);
    WriteRaw(path, "key=value\n");
    {
        CFile holder(path.c_str(), CFile::modeWrite | CFile::shareDenyRead);
        EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareDenyNone), CFileException::sharingViolation);
        // Opening for writing starts at offset 0, so without this the 7 bytes would overwrite
        // "key=val".
        holder.SeekToEnd();
        holder.Write("name=x\n", 7);
    }
    {
        CFile holder(path.c_str(), CFile::modeRead | CFile::shareDenyWrite);
        EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareDenyNone), CFileException::none);
        EXPECT_EQ(OpenCause(path, CFile::modeWrite | CFile::shareDenyNone), CFileException::sharingViolation);
        // This open wants only to read, yet it fails: it would deny others the read access that
        // holder already has.
        EXPECT_EQ(OpenCause(path, CFile::modeRead | CFile::shareExclusive), CFileException::sharingViolation);
    }
    // modeNoTruncate keeps the content; modeCreate alone empties it.
    { CFile keep(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite); }
    EXPECT_EQ(ReadRaw(path), "key=value\nname=x\n");
    { CFile empty(path.c_str(), CFile::modeCreate | CFile::modeWrite); }
    EXPECT_EQ(ReadRaw(path), "");
    DeleteFileA(path.c_str());

    // The throwing constructor carries the cause, the system code and the name.
    try {
        CFile missing(path.c_str(), CFile::modeRead);
        FAIL() << "opened a missing file";
    } catch (CFileException* e) {
        EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
        EXPECT_EQ(e->m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e->m_strFileName, path.c_str());
        // MFC throws exceptions by pointer, and the catcher must release them, after the last use
        // of e.
        e->Delete();
    }
}

namespace {
// Makes the protected buffer size visible, so the test can tell the allocated size from the file
// length.
class CProbeMemFile : public CMemFile {
public:
    using CMemFile::CMemFile;
    DWORD Capacity() const { return m_nBufferSize; }
};
} // namespace

TEST(CMemFile, GrowsInWholeStepsAndReadsBack) {
    // The argument is the growth step: 1 byte takes one step of 1024, and 1 + 1024 = 1025 bytes
    // take two, 2048.
    CProbeMemFile f(1024);
    f.Write("a", 1);
    EXPECT_EQ(f.Capacity(), 1024u);
    std::string block(1024, 'b');
    f.Write(block.data(), 1024);
    EXPECT_EQ(f.Capacity(), 2048u);
    EXPECT_EQ(f.GetLength(), 1025u);
    // Seeking past the end does not lengthen the file; the write at offset 2000 does, to 2001.
    f.Seek(2000, CFile::begin);
    f.Write("z", 1);  // the gap reads as zeros
    EXPECT_EQ(f.GetLength(), 2001u);
    f.SeekToBegin();
    // Filled with '?' so that the zero found at 1500 must come from the file and not from the
    // string.
    std::string back(2001, '?');
    // The read stops at the end of the file: 5000 bytes are asked for, 2001 arrive.
    EXPECT_EQ(f.Read(back.data(), 5000), 2001u);
    EXPECT_EQ(back[0], 'a');
    EXPECT_EQ(back[1024], 'b');
    EXPECT_EQ(back[1500], '\0');
    EXPECT_EQ(back[2000], 'z');
    EXPECT_EQ(f.Read(back.data(), 1), 0u);

    // A fixed buffer (no growth step) refuses to grow.
    BYTE fixed[4] = {1, 2, 3, 4};
    // The four bytes count as existing content, so the length starts at 4 and a write at the end
    // would need a fifth byte.
    CMemFile fx(fixed, sizeof fixed);
    EXPECT_EQ(fx.GetLength(), 4u);
    fx.SeekToEnd();
    EXPECT_THROW(fx.Write("x", 1), CMemoryException*);
}
