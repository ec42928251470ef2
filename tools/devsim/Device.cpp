/*
 * Makes the bytes a simulated device sends and takes apart the commands it receives, doing no
 * input or output itself. Records are parsed from text or generated, BuildReadout joins them into
 * one read-out, and ApplyQuirks changes the finished bytes and places the pauses. In the other
 * direction FrameScanner keeps unfinished input between calls and turns the stream into events.
 */
#include "tools/devsim/Device.h"

#include "protocol/CommandFrames.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace devsim {

namespace {

// STX, eight blanks, the letter at 9, CR at 10, the check character at 11 and ETX at 12.
constexpr size_t FrameLength = 13;
// The count field of line 1 follows STX and the serial number.
constexpr size_t CountOffset = 1 + SerialLength;
constexpr size_t CountLength = 5;

bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// Days of a month in the Gregorian calendar.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// A CR LF inside a text would pass for the end of a line in the read-out. The length counts bytes,
// not characters.
bool ValidText(const std::string& text, std::string& error) {
    if (text.size() > MaxRecordText) {
        error = "the text is longer than " + std::to_string(MaxRecordText) + " bytes";
        return false;
    }
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') {
            error = "the text holds CR, LF or NUL";
            return false;
        }
    }
    return true;
}

// Needs all 13 bytes. The letter and the check character are left to Feed, which has separate
// reasons for rejecting them.
bool SameLayoutAsCommand(const std::string& frame) {
    return frame[0] == STX && frame.compare(1, 8, "        ") == 0 && frame[10] == '\r' &&
           frame[12] == ETX;
}

// Bytes from the start of the read-out to the end of line `line` (1 is the first),
// or npos when the read-out has fewer lines.
size_t EndOfLine(const std::string& readout, size_t line) {
    size_t end = 0;
    for (size_t i = 0; i < line; ++i) {
        const size_t lineFeed = readout.find("\r\n", end);
        if (lineFeed == std::string::npos)
            return std::string::npos;
        end = lineFeed + 2;
    }
    return end;
}

} // namespace

std::optional<Record> ParseRecordLine(const std::string& line, std::string& error) {
    Record record;
    char channel = 0;
    int consumed = 0;
    // sscanf alone would accept shorter numbers, so the separators are also tested at their fixed
    // places: "2026-1-05" fails at index 7. The size test stands before the indexing.
    if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%n", &record.Year, &record.Month,
                    &record.Day, &record.Hour, &record.Minute, &record.Second, &channel,
                    &consumed) != 7 ||
        line.size() < 21 || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ' || consumed != 21) {
        error = "expected 'YYYY-MM-DD hh:mm:ss channel text'";
        return std::nullopt;
    }
    // The month is tested before DaysInMonth uses it as a table index. Year 2111 is the last that
    // RecordBytes can hold in seven bits: 111 + 16 = 127.
    if (!InRange(record.Year, 2000, 2111) || !InRange(record.Month, 1, 12) ||
        !InRange(record.Day, 1, DaysInMonth(record.Year, record.Month)) ||
        !InRange(record.Hour, 0, 23) || !InRange(record.Minute, 0, 59) ||
        !InRange(record.Second, 0, 59)) {
        error = "the date or time is out of range (years 2000 to 2111)";
        return std::nullopt;
    }
    if (channel < '0' || channel > '9') {
        error = "the channel is not a digit 0 to 9";
        return std::nullopt;
    }
    record.Channel = channel;
    if (line.size() > 21 && line[21] != ' ') {
        error = "the channel is a single digit followed by a blank";
        return std::nullopt;
    }
    // A line ending at the channel, or at the blank after it, gives an empty text.
    record.Text = line.size() > 22 ? line.substr(22) : "";
    if (!ValidText(record.Text, error))
        return std::nullopt;
    return record;
}

// The same count gives the same records, a minute apart from 2026-01-01 00:00:00; working in UTC
// keeps the local time zone out of it. The third has time 00:02:00, channel 2 and text "R000003
// V=0074". A count of zero gives none.
std::vector<Record> GenerateRecords(int count) {
    std::vector<Record> records;
    std::tm start{};
    start.tm_year = 2026 - 1900;
    start.tm_mon = 0;
    start.tm_mday = 1;
    const time_t base = timegm(&start);
    for (int i = 0; i < count; ++i) {
        const time_t at = base + static_cast<time_t>(i) * 60;
        std::tm t{};
        gmtime_r(&at, &t);
        char text[32];
        std::snprintf(text, sizeof text, "R%06d V=%04d", i + 1, (i * 37) % 10000);
        records.push_back({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                           static_cast<char>('0' + i % 10), text});
    }
    return records;
}

// Seven bits of the sum, with 0x20 set so that the result is never a control character. The bytes
// "AB" add up to 0x83, which leaves 0x03 and becomes 0x23, '#'.
char RecordCheckByte(const std::string& recordBytes) {
    unsigned sum = 0;
    for (unsigned char c : recordBytes)
        sum += c;
    return static_cast<char>((sum & 0x7F) | 0x20);
}

std::string RecordBytes(const Record& record) {
    std::string bytes;
    // Adding 16 keeps a zero field above CR, LF and STX, so dates cannot look like line ends. Year
    // 2026 becomes 42, '*'.
    for (int field :
         {record.Year - 2000, record.Month, record.Day, record.Hour, record.Minute, record.Second})
        bytes += static_cast<char>(field + 16);
    bytes += record.Channel;
    bytes += record.Text;
    bytes += RecordCheckByte(bytes);
    return bytes;
}

std::string BuildReadout(const std::string& serial, const std::vector<Record>& records) {
    char count[8];
    std::snprintf(count, sizeof count, "%05d", static_cast<int>(records.size()));
    std::string readout(1, STX);
    readout += serial;
    readout += count;
    if (!records.empty())
        readout += RecordBytes(records.front());
    readout += "\r\n";
    for (size_t i = 1; i < records.size(); ++i)
        readout += RecordBytes(records[i]) + "\r\n";
    readout += "END\r\n";
    return readout;
}

QuirkyReadout ApplyQuirks(std::string readout, const ReadoutQuirks& quirks) {
    // Done first: a field of another length shifts what follows, and the line ends below must be
    // measured on the changed bytes.
    if (quirks.CountField && readout.size() >= CountOffset + CountLength)
        readout.replace(CountOffset, CountLength, *quirks.CountField);
    std::vector<Pause> pauses = quirks.PausesAfterByte;
    for (const Pause& pause : quirks.PausesAfterLine)
        pauses.push_back({EndOfLine(readout, pause.After), pause.Length});
    // Too few lines give npos, and the minimum then keeps the whole read-out.
    if (quirks.StopAfterLine)
        readout.resize(std::min(readout.size(), EndOfLine(readout, *quirks.StopAfterLine)));

    // Sorting puts equal positions side by side, so comparing with the last pause kept is enough
    // to merge them.
    std::sort(pauses.begin(), pauses.end(),
              [](const Pause& a, const Pause& b) { return a.After < b.After; });
    QuirkyReadout quirky{std::move(readout), {}};
    for (const Pause& pause : pauses) {
        // Pauses before the first byte or after the last are dropped, including those whose line
        // was not found (npos).
        if (pause.After == 0 || pause.After >= quirky.Bytes.size())
            continue;
        if (!quirky.Pauses.empty() && quirky.Pauses.back().After == pause.After)
            quirky.Pauses.back().Length += pause.Length;
        else
            quirky.Pauses.push_back(pause);
    }
    return quirky;
}

// Bytes end up in one event or stay in FPending, so a frame may arrive in pieces over several
// calls.
std::vector<FrameScanner::Event> FrameScanner::Feed(const std::string& bytes) {
    std::vector<Event> events;
    FPending += bytes;
    for (;;) {
        const size_t start = FPending.find(STX);
        const size_t skipped = start == std::string::npos ? FPending.size() : start;
        if (skipped > 0) {
            events.push_back({Event::Skipped, 0, "", FPending.substr(0, skipped)});
            FPending.erase(0, skipped);
        }
        if (FPending.size() < FrameLength)
            return events;
        const std::string frame = FPending.substr(0, FrameLength);
        if (!SameLayoutAsCommand(frame)) {
            // Drops only up to the next STX, as a real frame may start inside these 13 bytes:
            // after STX and 'x', a following frame is still found.
            const size_t next = frame.find(STX, 1);
            const size_t length = next == std::string::npos ? FrameLength : next;
            events.push_back({Event::Rejected, 0, "malformed", frame.substr(0, length)});
            FPending.erase(0, length);
            continue;
        }
        const char letter = frame[9];
        // Covers the blanks, the letter and CR. It is tested before the letter, so a damaged frame
        // is reported as bad-check even if its letter is unknown.
        if (frame[11] != CheckCharacter(frame.substr(1, 10)))
            events.push_back({Event::Rejected, letter, "bad-check", frame});
        else if (letter != ReadDataLetter && letter != ClearMemoryLetter)
            events.push_back({Event::Rejected, letter, "unknown-letter", frame});
        else
            events.push_back({Event::Command, letter, "", frame});
        FPending.erase(0, FrameLength);
    }
}

std::string HexBytes(const std::string& bytes) {
    std::string hex;
    char digits[4];
    // Unsigned, because a negative char would print as more than two digits and not fit the
    // buffer.
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, hex.empty() ? "%02X" : " %02X", c);
        hex += digits;
    }
    return hex;
}

} // namespace devsim
