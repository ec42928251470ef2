/*
 * Decodes whole read-outs in one call and compares what reaches the memo, the file and the
 * returned status. Tables of cases go through ExpectDecodes, which gives each case a fresh
 * RecordingSink, so no case sees another's output. The text cases pin how lines are split, when
 * the count stops or fails the decoding, and which part of a line becomes data. The raw cases pin
 * that bytes pass unchanged to the file while the memo stops at the first NUL. The remaining tests
 * cover the date prefix, the order of sink calls and the error message.
 */
#include "tests/protocol/ReadoutTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace readout_test;
using namespace std::string_literals;

const std::string SerialLine = "Serial: SN123456\r\n";
const std::string CountLine = "Anzahl: 00003\r\n";

struct DecodeCase {
    const char* name;
    std::string readout;
    // A format of 0 passes raw bytes and a non-zero one decodes text; the three flags after it
    // switch the serial line, the count line and the date prefix.
    ReadoutOptions options;
    std::string file;
    ReadoutError error = ReadoutError::None;
    std::optional<std::string> memo = {}; // the file's bytes unless given
};

std::string HeaderWithCount(std::string_view count) {
    return Header("SN123456", count);
}

// Line 1 of 250 characters: positions 15 to 20 the stamp, 22 onwards a running text.
std::string LongLine1() {
    std::string line = HeaderWithCount("00001") + Stamp(2010, 6, 7, 8, 9, 10) + "~";
    // The letters run from a to z and start again, so a slice taken one position off differs from
    // the expected text. The 14 header characters, 6 stamp bytes and the tilde leave 229 letters
    // to reach 250.
    for (char c = 'a'; line.size() < 250; c = c == 'z' ? 'a' : c + 1)
        line += c;
    return line;
}

std::vector<DecodeCase> TextCases() {
    const std::string longLine = LongLine1();
    // The last line is never written as a record, which is why most read-outs here close with END.
    // Only a count of zero stops the decoding; other valid counts do not limit the records, as
    // -0001 still yields one. The count line is written before the count is checked, so BadCount
    // cases still expect it when its option is on. A record's data runs from its 8th character to
    // the one before its last: ABCDEFGHIJ gives HI and ABCDEFGH gives nothing. In the
    // 250-character line this makes positions 22 to 213, the 192 characters from index 21.
    return {
        {"allOptions_headerLinesAndDatedRecords", H + R1 + "\r\n" + R2 + "\r\nEND", AllOn(),
         SerialLine + CountLine + D1 + D2},
        {"noOptions_onlyDataFields", H + R1 + "\r\n" + R2 + "\r\nEND", AllOff(),
         "ABC\r\nhello\r\n"},
        {"serialOnly", H + R1 + "\r\n" + R2 + "\r\nEND", Text(true, false, false),
         SerialLine + "ABC\r\nhello\r\n"},
        {"anyNonZeroFormat_isText",
         H + R1 + "\r\nEND",
         {2, false, true, false},
         CountLine + "ABC\r\n"},
        {"breakAtTheVeryEnd_addsNoLine_soLastRecordIsTheLastLine", H + R1 + "\r\n" + R2 + "\r\n",
         AllOff(), "ABC\r\n"},
        {"singleLine_headerOnly", H + R1, AllOn(), SerialLine + CountLine},
        {"countZero_stopsBeforeRecords", HeaderWithCount("00000") + R1 + "\r\n" + R2 + "\r\nEND",
         AllOn(), "Serial: SN123456\r\nAnzahl: 00000\r\n"},
        {"countBlanksAndZeros_stops", HeaderWithCount("   00") + R1 + "\r\nEND", AllOn(),
         "Serial: SN123456\r\nAnzahl:    00\r\n"},
        {"countHexZero_stops", HeaderWithCount("$0000") + R1 + "\r\nEND", Text(false, true, false),
         "Anzahl: $0000\r\n"},
        {"countNegative_goesOn", HeaderWithCount("-0001") + R1 + "\r\nEND",
         Text(false, true, false), "Anzahl: -0001\r\nABC\r\n"},
        {"countHex_goesOn", HeaderWithCount("$001F") + R1 + "\r\nEND", AllOff(), "ABC\r\n"},
        {"recordOf8Characters_emptyData_of9_only8th", H + "ABCDEFGH\nABCDEFGHI\nABCDEFGHIJ\nEND",
         AllOff(), "\r\nH\r\nHI\r\n"},
        {"emptyLineWithDate", H + R1 + "\r\n\r\n" + R2 + "\r\nEND", Text(false, false, true),
         D1 + "1984.0-16.0-16/0-16:0-16:0-16,\r\n" + D2},
        {"emptyLineWithoutDate", H + R1 + "\r\n\r\n" + R2 + "\r\nEND", AllOff(),
         "ABC\r\n\r\nhello\r\n"},
        // LF, CR, LF CR (an empty line between), CR then CR LF (an empty line between).
        {"everyKindOfBreak", H + R1 + "\n" + R2 + "\r" + R1 + "\n\r" + R2 + "\r\r\nEND", AllOff(),
         "ABC\r\nhello\r\nABC\r\n\r\nhello\r\n\r\n"},
        {"line1Of250Characters_firstRecordIsPositions15To214", longLine + "\r\nEND",
         Text(false, false, true), "2010.06.07/08:09:10," + longLine.substr(21, 192) + "\r\n"},
        {"nulEndsTheText", H + R1 + "\r\n" + R2 + "\0\r\n"s + R1 + "\r\nEND", AllOff(), "ABC\r\n"},
        {"nulInLine1_headerOnly", H + R1 + "\0\r\n"s + R2 + "\r\nEND", AllOn(),
         SerialLine + CountLine},
        {"crBeforeNul_noLineAfterIt", H + R1 + "\r\0\n"s + R2 + "\r\nEND", Text(false, true, false),
         CountLine},
        {"countWithLetter_errorAfterHeaderLines", HeaderWithCount("  12a") + R1 + "\r\nEND",
         AllOn(), "Serial: SN123456\r\nAnzahl:   12a\r\n", ReadoutError::BadCount},
        {"countOfFiveBlanks_error", HeaderWithCount("     ") + R1 + "\r\nEND",
         Text(false, true, false), "Anzahl:      \r\n", ReadoutError::BadCount},
        {"countWithTrailingBlank_error", HeaderWithCount("0012 ") + R1 + "\r\nEND", AllOff(), "",
         ReadoutError::BadCount},
        {"headerShorterThan10_emptyCount_error", "#SN12\r\n" + R1 + "\r\nEND", AllOn(),
         "Serial: SN12\r\nAnzahl: \r\n", ReadoutError::BadCount},
        {"lfLfAndTenLetters_emptyLine1_error", "\n\nABCDEFGHIJ", AllOn(),
         "Serial: \r\nAnzahl: \r\n", ReadoutError::BadCount},
        {"nulFirst_noLines_nothingWritten", "\0"s + H + R1 + "\r\nEND", AllOn(), "",
         ReadoutError::NoLines},
        {"nineBytes_text_nothing", "\n\n\n\n\n\n\n\n\n", AllOn(), ""},
    };
}

std::vector<DecodeCase> RawCases() {
    // The s suffix keeps the bytes behind the embedded NULs; a plain literal converted to a string
    // would end at the first one.
    const std::string withNul = "abc\0def\r\n\0ghi"s;
    return {
        {"nineBytes_raw_nothing", "123456789", Raw(), ""},
        {"tenBytes_raw_unchanged", "12345\r\n890", Raw(), "12345\r\n890"},
        {"nul_fileGetsAll_memoUpToFirstNul", withNul, Raw(), withNul, ReadoutError::None, "abc"},
        {"nulFirst_raw_memoGetsNothing", "\0"s + H + R1, Raw(), "\0"s + H + R1, ReadoutError::None,
         ""},
    };
}

void ExpectDecodes(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        const ReadoutStatus status = DecodeReadout(c.readout, c.options, sink);
        EXPECT_EQ(sink.file, c.file);
        // Memo and file must agree unless the case names a separate memo text, which the raw cases
        // with a NUL need.
        EXPECT_EQ(sink.memo, c.memo.value_or(c.file));
        EXPECT_EQ(status.Error, c.error);
        // A message must be present exactly when there is an error, so a success with a leftover
        // text fails as well.
        EXPECT_EQ(status.Message.empty(), c.error == ReadoutError::None) << status.Message;
        EXPECT_FALSE(sink.emptyCall);
    }
}

TEST(DecodeReadout, textFormat_linesAsTheReadoutLaysThemOut) {
    ExpectDecodes(TextCases());
}

TEST(DecodeReadout, rawFormat_passesBytesThrough) {
    ExpectDecodes(RawCases());
}

struct StampCase {
    std::string line;
    std::string prefix;
};

TEST(DecodeReadout, dateAndTimePrefix_signedBytesWithLeadingZeroBelow10) {
    // Each byte is read as signed: the first plus 1984 is the year, the others minus 16 are month,
    // day, hour, minute and second. So 0x18 gives 24 + 1984 = 2008, and 0x90 gives -112 - 16 =
    // -128. The zero is put before any value below 10, negative ones too, hence 0-128.
    const StampCase cases[] = {
        {"\x18\x1C\x15\x1E\x23\x30", "2008.12.05/14:19:32,"},
        {"\x0F\x19\x1A\x0F\x90\xFF", "1999.09.10/0-1:0-128:0-17,"},
        {"\x80\x7F\x10\x1F\x20\x01", "1856.111.00/15:16:0-15,"},
        {"\x7F", "2111.0-16.0-16/0-16:0-16:0-16,"}, // missing positions read as 0
        {"\x18\x1C\x15", "2008.12.05/0-16:0-16:0-16,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        const Output out =
            DecodeWhole(H + R1 + "\r\n" + c.line + "\r\nEND", Text(false, false, true));
        // None of these lines reaches nine characters, so the record consists of the prefix and a
        // line break with no data between.
        EXPECT_EQ(out.file, D1 + c.prefix + "\r\n");
    }
}

TEST(DecodeReadout, everyLineGoesToMemoFirstThenFile) {
    RecordingSink sink;
    DecodeReadout(H + R1 + "\r\n" + R2 + "\r\nEND", AllOn(), sink);
    // The sink logs each call in order with M: for the memo and F: for the file, so a decoder that
    // wrote all memo lines first would fail here although both texts were right.
    const std::vector<std::string> expected = {
        "M:" + SerialLine, "F:" + SerialLine, "M:" + CountLine, "F:" + CountLine,
        "M:" + D1,         "F:" + D1,         "M:" + D2,        "F:" + D2};
    EXPECT_EQ(sink.calls, expected);
}

TEST(DecodeReadout, badCountMessage_isOneLineNamingTheCountText) {
    RecordingSink sink;
    const ReadoutStatus status =
        DecodeReadout(Header("SN123456", "1\x1b\x7f\\x") + "\r\nEND", AllOff(), sink);
    ASSERT_EQ(status.Error, ReadoutError::BadCount);
    // Control characters appear as \x and two hex digits. The backslash is escaped too, as \x5C,
    // so a count that contains a literal backslash and x cannot be mistaken for an escaped byte.
    EXPECT_NE(status.Message.find("\"1\\x1B\\x7F\\x5Cx\""), std::string::npos) << status.Message;
}

} // namespace
