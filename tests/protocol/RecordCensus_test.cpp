/*
 * Runs a table of complete and damaged read-outs through TRecordCensus and checks the announced
 * count and the records that have arrived. The table is fed whole and cut in two at each position,
 * with the same figures expected, and then byte by byte, where the record figure may only grow
 * towards the final one. The remaining tests follow AwaitingAnnouncedRecords while a read-out
 * arrives, and the census inside a TReadoutDecoder, which stays readable after End and starts
 * afresh with the next Feed.
 */
#include "tests/protocol/ReadoutTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace readout_test;

struct CensusCase {
    const char* name;
    std::string readout;
    AnnouncedCount count;
    int32_t announced; // when count is Number
    // Records certain once the whole read-out is in; the byte-by-byte test also uses it as the
    // ceiling for each earlier moment.
    uint64_t records;
};

const std::string R3 = Record(Stamp(2025, 6, 7, 8, 9, 10), "third");

std::vector<CensusCase> Cases() {
    const std::string end = "END\r\n";
    return {
        {"three announced, three arrive, closing line",
         H + R1 + "\r\n" + R2 + "\r\n" + R3 + "\r\n" + end, AnnouncedCount::Number, 3, 3},
        {"the last record without a line after it is not a record",
         H + R1 + "\r\n" + R2 + "\r\n" + R3 + "\r\n", AnnouncedCount::Number, 3, 2},
        {"the closing line's first byte makes the last record certain",
         H + R1 + "\r\n" + R2 + "\r\nE", AnnouncedCount::Number, 3, 2},
        {"an empty device: header, count 0, closing line",
         Header("SN123456", "00000") + "\r\n" + end, AnnouncedCount::Number, 0, 0},
        {"count 0 with records behind it",
         Header("SN123456", "00000") + R1 + "\r\n" + R2 + "\r\n" + end, AnnouncedCount::Number, 0,
         2},
        {"negative count", Header("SN123456", "-0002") + R1 + "\r\n" + end, AnnouncedCount::Number,
         -2, 1},
        {"hexadecimal count", Header("SN123456", "$0002") + R1 + "\r\n" + R2 + "\r\n" + end,
         AnnouncedCount::Number, 2, 2},
        {"a count that is no number", Header("SN123456", "12ab ") + R1 + "\r\n" + end,
         AnnouncedCount::NotConvertible, 0, 1},
        {"line 1 ends before its count is whole", "#SN123456\r\n" + R1 + "\r\n" + end,
         AnnouncedCount::NotConvertible, 0, 1},
        {"line 1 still short: count not yet known", "#SN1234560", AnnouncedCount::NotYet, 0, 0},
        {"count whole, line 1 still arriving", Header("SN123456", "00020") + "ab",
         AnnouncedCount::Number, 20, 0},
        {"empty lines are records too", H + R1 + "\n\n" + R2 + "\r\n" + end, AnnouncedCount::Number,
         3, 3},
        {"CR, LF and CR LF each end one line", H + R1 + "\r" + R2 + "\n" + R3 + "\r\n" + end,
         AnnouncedCount::Number, 3, 3},
        {"a NUL ends the text",
         H + R1 + "\r\n" + R2 + std::string(1, '\0') + "\r\n" + R3 + "\r\n" + end,
         AnnouncedCount::Number, 3, 1},
        {"three lines merged into one by a lost stretch", H + R1 + R3 + "\r\n" + end,
         AnnouncedCount::Number, 3, 1},
    };
}

TRecordCensus CountWhole(std::string_view readout) {
    TRecordCensus census;
    census.Feed(readout);
    return census;
}

// The announced figure is compared only for a Number; the 0 in the table's other cases is a
// filler.
void ExpectCensus(const TRecordCensus& census, const CensusCase& c, const std::string& how) {
    EXPECT_EQ(census.CountState(), c.count) << c.name << how;
    if (c.count == AnnouncedCount::Number) {
        EXPECT_EQ(census.Announced(), c.announced) << c.name << how;
    }
    EXPECT_EQ(census.RecordsArrived(), c.records) << c.name << how;
}

TEST(RecordCensus, countsAnnouncedAndArrivedRecordsAsTheLinesGo) {
    for (const CensusCase& c : Cases())
        ExpectCensus(CountWhole(c.readout), c, " (whole)");
}

TEST(RecordCensus, givesTheSameVerdictForEverySplitIntoTwoBlocks) {
    for (const CensusCase& c : Cases()) {
        // The first and last cut feed an empty block, which must change nothing. Some cuts fall
        // between CR and LF, and the LF opening the second block must then neither count as an
        // empty line nor confirm the line before it.
        for (size_t cut = 0; cut <= c.readout.size(); ++cut) {
            TRecordCensus census;
            census.Feed(std::string_view(c.readout).substr(0, cut));
            census.Feed(std::string_view(c.readout).substr(cut));
            ExpectCensus(census, c, " (cut at " + std::to_string(cut) + ")");
        }
    }
}

TEST(RecordCensus, neverCountsMoreThanTheWholeReadoutGivesWhileBytesArrive) {
    // Fed byte by byte, the records arrived so far only grow and never pass the final
    // figure, so a pause anywhere never makes an unfinished read-out look whole.
    for (const CensusCase& c : Cases()) {
        TRecordCensus census;
        uint64_t before = 0;
        for (const char byte : c.readout) {
            census.Feed(std::string_view(&byte, 1));
            ASSERT_GE(census.RecordsArrived(), before) << c.name;
            ASSERT_LE(census.RecordsArrived(), c.records) << c.name;
            before = census.RecordsArrived();
        }
    }
}

TEST(RecordCensus, awaitsOnlyWhileAPositiveCountIsNotReached) {
    const std::string readout = H + R1 + "\r\n" + R2 + "\r\n" + R3 + "\r\nEND\r\n";
    TRecordCensus census;
    EXPECT_FALSE(census.AwaitingAnnouncedRecords()) << "no count yet";
    census.Feed(readout.substr(0, H.size()));
    EXPECT_TRUE(census.AwaitingAnnouncedRecords());
    // Holds back the 5 bytes of the closing line: the third record's line end is in, but with
    // nothing behind it only 2 of 3 records are certain.
    census.Feed(readout.substr(H.size(), readout.size() - H.size() - 5));
    EXPECT_TRUE(census.AwaitingAnnouncedRecords()) << "the third record is not certain yet";
    // The E alone confirms the third record, so the wait ends before the closing line is complete.
    census.Feed(readout.substr(readout.size() - 5, 1));
    EXPECT_FALSE(census.AwaitingAnnouncedRecords());

    // R1 has no line end here, so no record has arrived; it is the count alone that rules out
    // waiting.
    for (const char* count : {"00000", "-0003", "abcde"}) {
        EXPECT_FALSE(CountWhole(Header("SN123456", count) + R1).AwaitingAnnouncedRecords())
            << count;
    }
}

TEST(RecordCensus, decoderCountsRawReadoutsTooAndKeepsTheFiguresAfterEnd) {
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    const std::string readout = H + R1 + "\r\n" + R2 + "\r\n" + R3 + "\r\nEND\r\n";
    decoder.Feed(readout, Raw());
    decoder.End();
    EXPECT_EQ(sink.file, readout) << "raw output unchanged";
    EXPECT_EQ(decoder.Census().Announced(), 3);
    EXPECT_EQ(decoder.Census().RecordsArrived(), 3u);
    decoder.Feed("#SN", Raw());
    EXPECT_EQ(decoder.Census().CountState(), AnnouncedCount::NotYet)
        << "a new read-out counts afresh";
}

} // namespace
