#pragma once
// What the simulated device knows: its records, the read-out it sends for them, and
// how it picks command frames out of the bytes it receives.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devsim {

struct Record {
    int Year = 2000, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    char Channel = '0';
    std::string Text;
};

// Longest data text: the header line carries the first record in at most 200 bytes.
constexpr size_t MaxRecordText = 192;
constexpr size_t SerialLength = 8;
constexpr int MaxRecords = 99999;

// One line "YYYY-MM-DD hh:mm:ss channel text" (text may be empty); nullopt with a
// reason in error for anything else.
std::optional<Record> ParseRecordLine(const std::string& line, std::string& error);
// N records a minute apart from 2026-01-01 00:00:00, channels 0..9 in turn.
std::vector<Record> GenerateRecords(int count);

// The read-out: a first byte (STX), the serial number, the 5-digit count and the first
// record, CR LF; every further record on a line of its own, CR LF; then "END" CR LF.
// A record is six date and time bytes (each value + 16, the year as year - 2000), the
// channel byte, the data text and a check byte.
std::string BuildReadout(const std::string& serial, const std::vector<Record>& records);
// (sum of the record's bytes AND 0x7F) OR 0x20: never CR, LF or NUL.
char RecordCheckByte(const std::string& recordBytes);
std::string RecordBytes(const Record& record);

// A stop in the middle of an answer: after the given line (from 1, with its CR LF) or
// byte (from 1) the device sends nothing for Length.
struct Pause {
    size_t After = 0;
    std::chrono::milliseconds Length{0};
};

// How a device that behaves less well than a good one departs from the read-out.
struct ReadoutQuirks {
    std::optional<std::string> CountField; // the 5 bytes sent in place of the count
    std::optional<size_t> StopAfterLine;   // the lines sent before it stops for good
    std::vector<Pause> PausesAfterLine;
    std::vector<Pause> PausesAfterByte;
};

struct QuirkyReadout {
    std::string Bytes;
    // After counts bytes: each pause falls inside Bytes, in order of position.
    std::vector<Pause> Pauses;
};

// The read-out as such a device sends it. A line or byte beyond what is sent has no
// effect; pauses at the same place add up.
QuirkyReadout ApplyQuirks(std::string readout, const ReadoutQuirks& quirks);

// The answer to the clear command.
inline const std::string ClearAcknowledgement = "OK\r\n";

// Frames STX, eight blanks, letter, CR, check character, ETX picked out of a byte
// stream fed in pieces split anywhere.
class FrameScanner {
public:
    struct Event {
        enum Kind { Command, Rejected, Skipped } What;
        char Letter = 0;    // Command: D or E
        std::string Reason; // Rejected: bad-check, unknown-letter, malformed
        std::string Bytes;  // the frame, or the skipped bytes
    };

    // Events for everything that can be told from the bytes so far, in order; an
    // incomplete frame is held until the rest arrives. A frame with the right layout
    // but a wrong check character or an unknown letter is rejected whole; one whose
    // layout is wrong is rejected up to the next STX inside it, where scanning goes on.
    std::vector<Event> Feed(const std::string& bytes);

private:
    std::string FPending;
};

std::string HexBytes(const std::string& bytes);

} // namespace devsim
