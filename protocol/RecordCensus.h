#pragma once
// Counts what a read-out brings, for judging whether it arrived whole: the record count
// its header announces and the records that have arrived so far, whatever the output
// format and whether or not the decoding shows them.
//
// The lines are those the decoding sees (a line ends at CR, LF or CR LF; a NUL ends the
// text). Line 1 is a record when it holds bytes after the header's 14 positions and is
// not the last line; every further line but the last is a record. A line counts once the
// next line has begun, so a device that stops after a record's line break has sent that
// record only when a line follows it, as the decoding writes it only then.

#include <cstdint>
#include <string>
#include <string_view>

enum class AnnouncedCount {
    NotYet,        // positions 10 to 14 of line 1 have not all arrived
    Number,        // converted: see Announced()
    NotConvertible // the count text is not an integer
};

class TRecordCensus {
public:
    // Forgets the read-out counted so far.
    void Reset();
    void Feed(std::string_view bytes);

    AnnouncedCount CountState() const { return FCountState; }
    int32_t Announced() const { return FAnnounced; } // meaningful for Number only
    uint64_t RecordsArrived() const;
    // The header announced N > 0 records and fewer have arrived: a device may be pausing.
    bool AwaitingAnnouncedRecords() const;

private:
    void OnLineText(std::string_view run);
    void OnBreak(char c);
    void JudgeCount();

    bool FTextEnded = false; // a NUL has ended the text
    bool FAfterCr = false;   // the last byte was a CR that an LF may join
    uint64_t FBreaks = 0;    // line breaks seen
    bool FLineBegun = false; // the line after the last break holds a byte
    std::string FLine1;      // line 1 up to position 15, while it is being read
    bool FLine1IsRecord = false;
    AnnouncedCount FCountState = AnnouncedCount::NotYet;
    int32_t FAnnounced = 0;
};
