#include "protocol/ReadoutLines.h"

namespace readout {

namespace {

constexpr std::string_view LineEnd = "\r\n";
constexpr int YearBase = 1984; // a year byte of 16 is the year 2000
constexpr int FieldOffset = 16;

// Positions 1 to 6 of a record line; a position beyond the end reads as 0.
int StampByte(std::string_view line, size_t index) {
    return index < line.size() ? static_cast<signed char>(line[index]) : 0;
}

// The prefix is formatted into a small buffer first: a read-out holds many short
// records, and one append per line is much cheaper than one per character.
constexpr size_t MaxPrefixLength = 4 + 1 + 5 * 6; // "1856." and five fields like "0-144,"

// Writes the decimal text of value (-144 to 2111) at out; returns the end.
char* PutDecimal(char* out, int value) {
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    char digits[4];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        *out++ = digits[--count];
    return out;
}

// Every field below 10 gets a leading "0", negative ones included ("0-1").
char* PutStampField(char* out, int value, char separator) {
    if (value < 10)
        *out++ = '0';
    out = PutDecimal(out, value);
    *out++ = separator;
    return out;
}

void AppendDateAndTime(AnsiString& out, std::string_view line) {
    char prefix[MaxPrefixLength];
    char* end = PutDecimal(prefix, StampByte(line, 0) + YearBase);
    *end++ = '.';
    static constexpr char Separators[] = {'.', '/', ':', ':', ','};
    for (size_t i = 0; i < sizeof Separators; ++i)
        end = PutStampField(end, StampByte(line, i + 1) - FieldOffset, Separators[i]);
    out.append(prefix, end);
}

// Non-printable bytes are shown as \xNN so that the message stays one harmless line.
AnsiString Printable(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    AnsiString shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += Hex[byte >> 4];
            shown += Hex[byte & 0x0F];
        }
    }
    return shown;
}

ReadoutStatus BadCountStatus(std::string_view countText) {
    return {ReadoutError::BadCount,
            "the record count in the header is not a number: \"" + Printable(countText) + "\""};
}

} // namespace

std::string_view Positions(std::string_view line, size_t first, size_t length) {
    if (first > line.size())
        return {};
    return line.substr(first - 1, length);
}

void WriteLine(IReadoutSink& sink, std::string_view line) {
    sink.AppendToMemo(line);
    sink.AppendToFile(line);
}

HeaderVerdict WriteHeader(std::string_view line1, const ReadoutOptions& options,
                          IReadoutSink& sink) {
    const std::string_view serial = Positions(line1, 2, 8);
    const std::string_view count = Positions(line1, 10, 5);
    if (options.ShowDeviceNumber)
        WriteLine(sink, "Serial: " + AnsiString(serial) + AnsiString(LineEnd));
    if (options.ShowCount)
        WriteLine(sink, "Anzahl: " + AnsiString(count) + AnsiString(LineEnd));
    try {
        // Only a count of 0 matters: the number of lines decides how many records follow.
        return {StrToInt(AnsiString(count)) != 0, {}};
    } catch (const EConvertError&) {
        return {false, BadCountStatus(count)};
    }
}

void FormatRecordLine(AnsiString& out, std::string_view line, bool showDate) {
    out.clear();
    if (showDate)
        AppendDateAndTime(out, line);
    // The data field runs from position 8 up to, not including, the line's last byte.
    if (line.size() > 8)
        out.append(line.substr(7, line.size() - 8));
    out.append(LineEnd);
}

ReadoutStatus NoLinesStatus() {
    return {ReadoutError::NoLines, "the read-out holds no lines: its first byte is NUL"};
}

} // namespace readout
