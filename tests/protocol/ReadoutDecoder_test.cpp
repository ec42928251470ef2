/*
 * Checks that a read-out fed block by block decodes to the same output as one decoded whole,
 * wherever the cuts fall. Stream feeds the blocks, ends the read-out and gathers the result, and
 * ExpectSameAsWhole compares it with DecodeWhole. ExpectSteps looks closer and checks the sink
 * after every single block, which pins when output and errors appear. The last tests reuse one
 * decoder for several read-outs: End closes a read-out, and the next non-empty block begins
 * another with its own options and no leftovers.
 */
#include "tests/protocol/ReadoutTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

namespace {

using namespace readout_test;
using namespace std::string_literals;

const std::string HeaderLines = "Serial: SN123456\r\nAnzahl: 00003\r\n";

// Feeds the blocks as one read-out and collects what it wrote and the errors raised.
struct StreamedOutput : Output {
    // Holds only errors returned by Feed; the one from End goes to the inherited error field, so
    // the two can be compared.
    std::vector<ReadoutError> raisedByFeed;
    bool emptyCall = false;
};

// Feeds one complete read-out to a decoder that may have handled others before. The sink must be
// the one the decoder was built with, or the result stays empty.
StreamedOutput Stream(TReadoutDecoder& decoder, RecordingSink& sink,
                      const std::vector<std::string_view>& blocks, const ReadoutOptions& options) {
    StreamedOutput out;
    // The sink keeps growing over several read-outs, so the sizes are noted first and only what is
    // added behind them is returned.
    const size_t memoBefore = sink.memo.size(), fileBefore = sink.file.size();
    const size_t callsBefore = sink.calls.size();
    for (const std::string_view block : blocks) {
        const ReadoutStatus status = decoder.Feed(block, options);
        if (status.Error != ReadoutError::None)
            out.raisedByFeed.push_back(status.Error);
    }
    // End is called even if a block raised an error, because it closes the read-out and reports
    // that error again.
    out.error = decoder.End().Error;
    out.memo = sink.memo.substr(memoBefore);
    out.file = sink.file.substr(fileBefore);
    out.calls.assign(sink.calls.begin() + static_cast<std::ptrdiff_t>(callsBefore),
                     sink.calls.end());
    // Unlike the texts, this flag is not limited to the current read-out: once set in the sink, it
    // shows in later results too.
    out.emptyCall = sink.emptyCall;
    return out;
}

StreamedOutput Stream(const std::vector<std::string_view>& blocks, const ReadoutOptions& options) {
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    return Stream(decoder, sink, blocks, options);
}

// Gives one block more than there are cuts: abcde cut at 2 and 2 yields ab, an empty block and
// cde. The cuts must ascend and not exceed the size; with a descending pair, cut - start would
// wrap around and the blocks would overlap. The blocks are views, so the read-out must outlive
// them.
std::vector<std::string_view> SplitAt(std::string_view readout, const std::vector<size_t>& cuts) {
    std::vector<std::string_view> blocks;
    size_t start = 0;
    for (const size_t cut : cuts) {
        blocks.push_back(readout.substr(start, cut - start));
        start = cut;
    }
    blocks.push_back(readout.substr(start));
    return blocks;
}

// Cut points in ascending order, repeats allowed (they give empty blocks).
std::vector<size_t> RandomCuts(std::mt19937& random, size_t size) {
    // Draws from 1 to half the size, so 10 bytes get 1 to 5 cuts. The inner maximum keeps the
    // upper limit at 1 for tiny sizes, since the distribution requires its lower limit not to
    // exceed the upper.
    const size_t count =
        std::uniform_int_distribution<size_t>(1, std::max<size_t>(1, size / 2))(random);
    std::vector<size_t> cuts(count);
    for (size_t& cut : cuts)
        cut = std::uniform_int_distribution<size_t>(0, size)(random);
    // SplitAt relies on ascending cuts.
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Raw bytes may pass in other pieces than in one-block decoding, but each piece goes
// to the memo (up to a NUL) before it goes to the file.
void ExpectEachMemoPieceBeforeItsFileBytes(const std::vector<std::string>& calls) {
    for (size_t i = 0; i < calls.size(); ++i) {
        // File calls without a memo call before them are allowed, since after a NUL only the file
        // still receives bytes.
        if (calls[i].rfind("M:", 0) != 0)
            continue;
        // Fatal, because the next line would otherwise read past the end of the list.
        ASSERT_LT(i + 1, calls.size()) << "memo piece without file bytes";
        // The file piece has to start with the memo piece but may be longer: a memo call with abc
        // may be followed by a file call with abc, a NUL and def.
        EXPECT_EQ(calls[i + 1].rfind("F:" + calls[i].substr(2), 0), 0u)
            << testing::PrintToString(calls[i]) << " then " << testing::PrintToString(calls[i + 1]);
    }
}

void ExpectSameAsWhole(const StreamedOutput& streamed, const Output& whole,
                       const ReadoutOptions& options) {
    EXPECT_EQ(streamed.file, whole.file);
    EXPECT_EQ(streamed.memo, whole.memo);
    // A text line goes whole to the memo, then whole to the file, as in one-block
    // decoding.
    if (options.DataFormat != 0) {
        // For text the exact sequence of calls must match, so a line handed over in two parts
        // fails even if the joined text is right.
        EXPECT_EQ(streamed.calls, whole.calls);
    } else {
        ExpectEachMemoPieceBeforeItsFileBytes(whole.calls);
        ExpectEachMemoPieceBeforeItsFileBytes(streamed.calls);
    }
    EXPECT_EQ(streamed.error, whole.error);
    // The error is raised once: by the block that shows it, or by End.
    EXPECT_LE(streamed.raisedByFeed.size(), 1u);
    for (const ReadoutError raised : streamed.raisedByFeed)
        EXPECT_EQ(raised, whole.error);
    EXPECT_FALSE(streamed.emptyCall);
}

struct SplitCase {
    const char* name;
    std::string readout;
};

std::vector<SplitCase> SplitCases() {
    std::string longLine1 = Header("LONGLINE", "00002") + R1;
    while (longLine1.size() < 260)
        longLine1 += static_cast<char>('a' + longLine1.size() % 26);
    // The cases gather places where a cut could change the result: inside a CR LF pair, beside a
    // NUL, within the header or count, and around empty lines. The last text pair has ten and nine
    // bytes, on either side of the size below which nothing is written.
    return {
        {"crLfBreaks", H + R1 + "\r\n" + R2 + "\r\n" + R1 + "\r\nEND"},
        {"everyKindOfBreak", H + R1 + "\n" + R2 + "\r" + R1 + "\n\r" + R2 + "\r\r\n\n\rEND"},
        {"breakAtTheEnd", H + R1 + "\r\n" + R2 + "\r\n"},
        {"crAtTheEnd", H + R1 + "\r\n" + R2 + "\r"},
        {"singleLine", H + R1},
        {"nulInRecords", H + R1 + "\r\n" + R2 + "\r\n\0"s + R1 + "\r\nEND"},
        {"nulAfterCr", H + R1 + "\r\0\n"s + R2 + "\r\nEND"},
        {"nulInLine1", H + "AB\0\r\n"s + R2 + "\r\nEND"},
        {"nulFirst", "\0"s + H + R1 + "\r\nEND"},
        {"badCount", Header("SN123456", "  12a") + R1 + "\r\n" + R2 + "\r\nEND"},
        {"lfLfAndTenLetters", "\n\nABCDEFGHIJ"},
        {"countZero", Header("SN123456", "$0000") + R1 + "\r\n" + R2 + "\r\nEND"},
        {"longLine1", longLine1 + "\r\n" + R2 + "\r\nEND"},
        {"shortRecordsAndEmptyLines", H + "\r\n\r\nABCDEFGH\r\nABCDEFGHI\r\nx\r\n\r\nEND"},
        {"tenBytes", "\r\n34567890"},
        {"nineBytes", "\r\n3456789"},
        {"rawBytesWithNuls", "ab\0\r\n\0\xff\x80 more bytes\r"s},
    };
}

// Every split runs under each of these sets, so the raw set also meets read-outs meant as text and
// the text sets meet the raw bytes.
const ReadoutOptions OptionSets[] = {AllOn(), AllOff(), Text(true, false, true), Raw()};

TEST(ReadoutDecoder, everySplitIntoTwoBlocks_equalsWholeDecoding) {
    for (const auto& c : SplitCases()) {
        for (const ReadoutOptions& options : OptionSets) {
            const Output whole = DecodeWhole(c.readout, options);
            // Both ends are included, so the first or the last block can be empty; a nine-byte
            // read-out is tried with ten cuts.
            for (size_t cut = 0; cut <= c.readout.size(); ++cut) {
                SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(options.DataFormat) +
                             " date " + std::to_string(options.ShowDate) + " cut " +
                             std::to_string(cut));
                ExpectSameAsWhole(Stream(SplitAt(c.readout, {cut}), options), whole, options);
            }
        }
    }
}

TEST(ReadoutDecoder, randomSplitsAndSingleBytes_equalWholeDecoding) {
    // The fixed seed repeats the same cuts on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20081205);
    for (const auto& c : SplitCases()) {
        for (const ReadoutOptions& options : OptionSets) {
            const Output whole = DecodeWhole(c.readout, options);
            // Cuts at 0, 1, 2 and so on give an empty block followed by blocks of one byte each;
            // three bytes make four blocks.
            std::vector<size_t> everyByte(c.readout.size());
            for (size_t i = 0; i < everyByte.size(); ++i)
                everyByte[i] = i;
            SCOPED_TRACE(std::string(c.name) + " format " + std::to_string(options.DataFormat));
            ExpectSameAsWhole(Stream(SplitAt(c.readout, everyByte), options), whole, options);
            for (int round = 0; round < 40; ++round) {
                const std::vector<size_t> cuts = RandomCuts(random, c.readout.size());
                SCOPED_TRACE("cuts " + testing::PrintToString(cuts));
                ExpectSameAsWhole(Stream(SplitAt(c.readout, cuts), options), whole, options);
            }
        }
    }
}

// One step of feeding a read-out and what the sinks must hold after it.
struct Step {
    std::string feed; // fed as one block; "" with end = true ends the read-out
    // Holds everything written since the first step, not just what this step adds, so a repeated
    // text means that the step must write nothing.
    std::string fileSoFar;
    ReadoutError raised = ReadoutError::None;
    bool end = false;
    std::optional<std::string> memoSoFar = {}; // the file's bytes unless given
};

// Plays the steps on one decoder and one sink. Every Feed gets the same options.
void ExpectSteps(const std::vector<Step>& steps, const ReadoutOptions& options) {
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + testing::PrintToString(step.feed));
        // An end step ignores its feed text and takes the status from End instead.
        const ReadoutStatus status = step.end ? decoder.End() : decoder.Feed(step.feed, options);
        EXPECT_EQ(status.Error, step.raised);
        EXPECT_EQ(sink.file, step.fileSoFar);
        EXPECT_EQ(sink.memo, step.memoSoFar.value_or(step.fileSoFar));
    }
}

TEST(ReadoutDecoder, textLines_areWrittenOnceCertainAndTheLastLineNever) {
    // Missing bytes read as 0, so the year is 1984 + 0 and the other five fields are 0 - 16, each
    // with a zero in front.
    const std::string empty = "1984.0-16.0-16/0-16:0-16:0-16,\r\n";
    ExpectSteps(
        {
            {"#SN12", ""},   // fewer than 10 bytes
            {"3456000", ""}, // line 1 goes on
            {"03" + R1, ""},
            {"\r", HeaderLines},                 // line 1 complete
            {"\n", HeaderLines},                 // same break; no line begun yet
            {R2.substr(0, 1), HeaderLines + D1}, // line 2 begun: line 1's record
            {R2.substr(1) + "\r", HeaderLines + D1},
            {"\r", HeaderLines + D1 + D2},        // CR CR: an empty line begun
            {"\n", HeaderLines + D1 + D2},        // joins the second CR
            {"E", HeaderLines + D1 + D2 + empty}, // the empty line was a record
            {"ND\r\n", HeaderLines + D1 + D2 + empty},
            {"", HeaderLines + D1 + D2 + empty, ReadoutError::None, true}, // END is the last line
        },
        AllOn());
}

TEST(ReadoutDecoder, nulAfterBreak_endsTheTextWithoutAnotherRecord) {
    // The NUL comes where a new line could begin, so the second line remains the last and its
    // hello is never written. What follows the NUL is ignored, line breaks included.
    ExpectSteps(
        {
            {H + R1 + "\r\n", HeaderLines},
            {R2 + "\r\n", HeaderLines + "ABC\r\n"},
            {"\0"s + R1 + "\r\nmore", HeaderLines + "ABC\r\n"},
            {"", HeaderLines + "ABC\r\n", ReadoutError::None, true},
        },
        Text(true, true, false));
}

TEST(ReadoutDecoder, headerOfALineWithoutBreak_isWrittenAtEnd) {
    ExpectSteps({{H + R1, ""}, {"", HeaderLines, ReadoutError::None, true}}, AllOn());
}

TEST(ReadoutDecoder, tenByteRule_holdsOutputAndErrorsUntilTheTenthByte) {
    ExpectSteps(
        {
            {"\n\n\n", ""},
            {"123456", ""},
            {"7", "Serial: \r\nAnzahl: \r\n", ReadoutError::BadCount},
            {"more\r\n", "Serial: \r\nAnzahl: \r\n"},
            {"", "Serial: \r\nAnzahl: \r\n", ReadoutError::BadCount, true},
        },
        AllOn());
    // Nine bytes starting with a NUL end without an error, although ten or more would give
    // NoLines.
    ExpectSteps({{"\0"s + "12345678", ""}, {"", "", ReadoutError::None, true}}, AllOn());
}

TEST(ReadoutDecoder, rawBytes_passThroughOnceTheReadoutHasTenBytes) {
    // The first nine bytes are held back and come out together with the block that brings the
    // tenth. The decoder has to remember a NUL across blocks: the later ef reaches the file but no
    // longer the memo.
    ExpectSteps(
        {
            {"12345678", ""},
            {"9", ""},
            {"0ab", "1234567890ab"},
            {"c\0d"s, "1234567890abc\0d"s, ReadoutError::None, false, "1234567890abc"},
            {"ef\r\n", "1234567890abc\0def\r\n"s, ReadoutError::None, false, "1234567890abc"},
            {"", "1234567890abc\0def\r\n"s, ReadoutError::None, true, "1234567890abc"},
        },
        Raw());
}

TEST(ReadoutDecoder, optionsChangedDuringAReadout_applyFromTheNextOne) {
    const std::string readout = H + R1 + "\r\n" + R2 + "\r\nEND";
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    // If this empty block did begin the read-out, its raw format would apply to all that follows
    // and the comparison below would fail.
    decoder.Feed("", Raw()); // an empty block begins nothing
    const std::string_view whole(readout);
    const StreamedOutput first = [&] {
        // Five bytes are enough to fix the options, although no output can appear before the tenth
        // byte. The raw options passed with the later blocks must have no effect.
        decoder.Feed(whole.substr(0, 5), AllOff());
        return Stream(decoder, sink, {whole.substr(5, 20), whole.substr(25)}, Raw());
    }();
    const Output expectedFirst = DecodeWhole(readout, AllOff());
    EXPECT_EQ(sink.file, expectedFirst.file);
    EXPECT_EQ(sink.memo, expectedFirst.memo);
    EXPECT_EQ(first.error, ReadoutError::None);

    // End was called inside the first Stream, so the same decoder now takes up the new options.
    const StreamedOutput second = Stream(decoder, sink, SplitAt(readout, {3, 30}), AllOn());
    EXPECT_EQ(second.file, HeaderLines + D1 + D2);
    EXPECT_EQ(second.memo, HeaderLines + D1 + D2);
}

TEST(ReadoutDecoder, afterAnError_theRestIsIgnoredAndTheNextReadoutDecodes) {
    const std::string good = H + R1 + "\r\n" + R2 + "\r\nEND";
    const std::pair<std::string, ReadoutError> failing[] = {
        {Header("SN123456", "12 34") + R1 + "\r\n" + R2 + "\r\nEND", ReadoutError::BadCount},
        {"\0"s + good, ReadoutError::NoLines},
    };
    for (const auto& [readout, error] : failing) {
        SCOPED_TRACE(testing::PrintToString(readout));
        RecordingSink sink;
        TReadoutDecoder decoder(sink);
        // The NUL put in front adds no line break, so in both cases the cut falls just behind the
        // first LF and the error must show in the first block.
        const size_t cut = readout.find('\n') + 1; // line 1 complete, records follow
        EXPECT_EQ(decoder.Feed(std::string_view(readout).substr(0, cut), AllOn()).Error, error);
        const std::string writtenAtError = sink.file;
        // The remaining block neither raises the error again nor writes anything, so a caller can
        // go on feeding without special handling.
        EXPECT_EQ(decoder.Feed(std::string_view(readout).substr(cut), AllOn()).Error,
                  ReadoutError::None);
        EXPECT_EQ(sink.file, writtenAtError);
        EXPECT_TRUE(decoder.InReadout());
        // Ignored bytes are counted as well, and the read-out stays open until End is called.
        EXPECT_EQ(decoder.ReadoutBytes(), readout.size());
        const ReadoutStatus end = decoder.End();
        EXPECT_EQ(end.Error, error);
        EXPECT_FALSE(end.Message.empty());
        EXPECT_FALSE(decoder.InReadout());

        // The failed state must not outlive End, otherwise this valid read-out would be ignored
        // too.
        const StreamedOutput next = Stream(decoder, sink, SplitAt(good, {7}), AllOn());
        EXPECT_EQ(next.file, HeaderLines + D1 + D2);
        EXPECT_EQ(next.error, ReadoutError::None);
    }
}

TEST(ReadoutDecoder, shortReadoutEnded_leavesNothingForTheNext) {
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    // Five bytes with a NUL and a line break stay below the limit, so they are still held when End
    // comes. If they or the NUL carried over, the next header would be misread or its text cut
    // off.
    decoder.Feed("\0\r\n45"s, AllOn());
    EXPECT_EQ(decoder.End().Error, ReadoutError::None);
    const std::string readout = H + R1 + "\r\n" + R2 + "\r\nEND";
    const StreamedOutput next = Stream(decoder, sink, SplitAt(readout, {4}), AllOn());
    EXPECT_EQ(next.file, HeaderLines + D1 + D2);
    // Comparing the whole sink, not only the second read-out's share, also shows that the short
    // one wrote nothing.
    EXPECT_EQ(sink.file, HeaderLines + D1 + D2);
}

} // namespace
