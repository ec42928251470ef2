/*
 * Checks number parsing, file name splitting and the handle-based file functions, the last of
 * these on real files. Each FileFunctions test gets a folder of its own, makes its starting files
 * with std::ofstream and then works through FileOpen, FileCreate, FileSeek and FileWrite. Those
 * return -1 on failure and leave an errno value for the calling thread, which GetLastError reads
 * and SysErrorMessage turns into text. A file opened for reading and writing must be closed with
 * FileClose before it can be opened that way again.
 */
#include "platform/SysUtils.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

struct AcceptedCase {
    const char* text;
    int32_t value;
};

TEST(StrToInt, acceptedForms_giveTheirValue) {
    // The accepted form is leading blanks, at most one sign, an optional hex prefix ($, x or 0x)
    // and digits. Leading zeros do not mean octal: "00012" is 12. Hex may use all 32 bits and
    // wraps to negative, so "$FFFFFFFF" is -1, and a sign applies after that prefix is read: "
    // +$aF" is 10 * 16 + 15 = 175.
    const AcceptedCase cases[] = {{"00012", 12},
                                  {"   00", 0},
                                  {"$001F", 31},
                                  {"$0000", 0},
                                  {"-12", -12},
                                  {"+7", 7},
                                  {"x1f", 31},
                                  {"X1F", 31},
                                  {"0x10", 16},
                                  {"0X10", 16},
                                  {"  -$10", -16},
                                  {"00000", 0},
                                  {"2147483647", 2147483647},
                                  {"-2147483648", INT32_MIN},
                                  {"$FFFFFFFF", -1},
                                  {"-0x10", -16},
                                  {" +$aF", 175}};
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(StrToInt, otherTexts_raiseConversionError) {
    // Blanks are allowed only in front, and a tab is not a blank. A sign or prefix needs digits
    // right after it. "2147483648" is one past the largest decimal, and "$100000000" needs 33
    // bits.
    const char* rejected[] = {"",    "     ", "0012 ", "  12a",      "-",          "+",
                              "$",   "0x",    "x",     "1 2",        "\t1",        "--1",
                              "+-1", "$G",    "12.0",  "2147483648", "$100000000", "-0x",
                              "$ 1", "- 1",   "0x$1",  "1-"};
    for (const char* text : rejected)
        EXPECT_THROW(StrToInt(text), EConvertError) << '"' << text << '"';
}

TEST(ExtractFileName, takesTextAfterLastBackslashOrColon) {
    EXPECT_EQ(ExtractFileName("\\Device\\Parallel0"), "Parallel0");
    EXPECT_EQ(ExtractFileName("LPT1:"), "");
    EXPECT_EQ(ExtractFileName("a:b"), "b");
    // A forward slash does not separate here, so a Unix path comes back whole.
    EXPECT_EQ(ExtractFileName("/dev/parport0"), "/dev/parport0");
}

class FileFunctions : public ::testing::Test {
protected:
    std::string path(const char* name) const { return folder.File(name); }
    // Declared before dir, which is initialized from it; members are built in the order of
    // declaration.
    TestFolder folder{"tiravel-files"};
    const std::filesystem::path dir = folder.Path();
};

TEST_F(FileFunctions, fileExists_onlyForFilesThatAreNotFolders) {
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before the next line looks at it.
    std::ofstream(path("f")) << "x";
    EXPECT_TRUE(FileExists(path("f")));
    EXPECT_FALSE(FileExists(dir.string()));
    EXPECT_FALSE(FileExists(path("missing")));
    EXPECT_FALSE(FileExists(""));
}

TEST_F(FileFunctions, openedFile_cannotBeOpenedAgainUntilClosed) {
    std::ofstream(path("f")) << "x";
    const int first = FileOpen(path("f"), fmOpenReadWrite);
    ASSERT_GE(first, 0);
    // The second open is refused even though the same process holds the first.
    EXPECT_EQ(FileOpen(path("f"), fmOpenReadWrite), -1);
    FileClose(first);
    const int again = FileOpen(path("f"), fmOpenReadWrite);
    EXPECT_GE(again, 0);
    FileClose(again);
}

TEST_F(FileFunctions, createNeverTruncatesAnExistingFile) {
    std::ofstream(path("f")) << "old contents";
    EXPECT_EQ(FileCreate(path("f")), -1);
    EXPECT_EQ(std::filesystem::file_size(path("f")), 12u);
}

TEST_F(FileFunctions, writesAfterSeekToEnd_append) {
    std::ofstream(path("f")) << "old";
    const int h = FileOpen(path("f"), fmOpenReadWrite);
    ASSERT_GE(h, 0);
    // Origin 2 counts from the end of the file, and the result is the new position: 3, the length
    // of "old".
    EXPECT_EQ(FileSeek(h, 0, 2), 3);
    // The length is given because of the zero byte inside: 3 + 1 + 5 = 9.
    const std::string more("new\0bytes", 9);
    EXPECT_EQ(FileWrite(h, more.data(), 9), 9);
    FileClose(h);
    std::ifstream in(path("f"), std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "old" + more);
}

TEST_F(FileFunctions, writeToNoFile_fails) {
    EXPECT_EQ(FileWrite(-1, "x", 1), -1);
}

TEST_F(FileFunctions, failingCalls_leaveTheirReasonForThisThreadOnly) {
    std::ofstream(path("f")) << "x";
    const int held = FileOpen(path("f"), fmOpenReadWrite);
    ASSERT_GE(held, 0);
    // Paired by index with the expected errno values below, so a case added here needs its value
    // at the same place there. The cases for a held and an already created file rely on the handle
    // opened above.
    const std::pair<const char*, std::function<int64_t()>> failures[] = {
        {"missing file", [&] { return FileOpen(path("missing"), fmOpenRead); }},
        {"missing folder", [&] { return FileCreate(path("no-folder/f")); }},
        {"held by another handle", [&] { return FileOpen(path("f"), fmOpenReadWrite); }},
        {"created twice", [&] { return FileCreate(path("f")); }},
        {"unknown open mode", [&] { return FileOpen(path("f"), 7); }},
        {"seek on no file", [&] { return FileSeek(-1, 0, 2); }},
        {"write to no file", [&] { return FileWrite(-1, "x", 1); }},
    };
    const int expected[] = {ENOENT, ENOENT, EWOULDBLOCK, EEXIST, EINVAL, EBADF, EBADF};
    for (size_t i = 0; i < std::size(failures); ++i) {
        SCOPED_TRACE(failures[i].first);
        // Cleared first, so the reason found afterwards cannot be left over from the case before.
        SetLastError(0);
        EXPECT_EQ(failures[i].second(), -1);
        EXPECT_EQ(GetLastError(), expected[i]) << SysErrorMessage(GetLastError());
    }
    // A call that succeeds leaves the reason as it was.
    EXPECT_EQ(FileSeek(held, 0, 0), 0);
    // Still the reason of the last case in the table, the write to no file.
    EXPECT_EQ(GetLastError(), EBADF);
    int seenByOtherThread = -1;
    // A new thread starts with no reason of its own. It is joined within the statement, so its
    // answer is there before it is checked.
    std::thread([&] { seenByOtherThread = GetLastError(); }).join();
    EXPECT_EQ(seenByOtherThread, 0);
    FileClose(held);
}

TEST(SysErrorMessage, givesTheSystemsText) {
    EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
    EXPECT_EQ(SysErrorMessage(EACCES), "Permission denied");
}

} // namespace
