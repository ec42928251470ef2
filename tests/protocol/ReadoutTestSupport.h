#pragma once
// Sinks and read-out builders shared by the decoder tests.

#include "protocol/ReadoutDecoder.h"

#include <string>
#include <string_view>
#include <vector>

namespace readout_test {

// Keeps what each sink received, and the order of the calls.
struct RecordingSink : IReadoutSink {
    std::string memo;
    std::string file;
    std::vector<std::string> calls; // "M:" or "F:" followed by the text
    bool emptyCall = false;

    void AppendToMemo(std::string_view text) override {
        emptyCall |= text.empty();
        memo.append(text);
        calls.push_back("M:" + std::string(text));
    }
    void AppendToFile(std::string_view bytes) override {
        emptyCall |= bytes.empty();
        file.append(bytes);
        calls.push_back("F:" + std::string(bytes));
    }
};

struct Output {
    std::string memo;
    std::string file;
    ReadoutError error = ReadoutError::None;
    std::vector<std::string> calls; // as RecordingSink::calls
};

inline Output DecodeWhole(std::string_view readout, const ReadoutOptions& options) {
    RecordingSink sink;
    const ReadoutStatus status = DecodeReadout(readout, options, sink);
    return {sink.memo, sink.file, status.Error, sink.calls};
}

inline ReadoutOptions Text(bool serial, bool count, bool date) {
    return {1, serial, count, date};
}
inline ReadoutOptions AllOn() {
    return Text(true, true, true);
}
inline ReadoutOptions AllOff() {
    return Text(false, false, false);
}
inline ReadoutOptions Raw() {
    return {0, true, true, true};
}

// Line 1 up to the first record: an unused byte, the 8-character serial, the count.
inline std::string Header(std::string_view serial, std::string_view count) {
    std::string header = "#";
    header.append(serial).append(count);
    return header;
}

// The six stamp bytes of a date and time (each field is stored plus 16, the year as
// its offset from 1984).
inline std::string Stamp(int year, int month, int day, int hour, int minute, int second) {
    return {static_cast<char>(year - 1984), static_cast<char>(month + 16),
            static_cast<char>(day + 16),    static_cast<char>(hour + 16),
            static_cast<char>(minute + 16), static_cast<char>(second + 16)};
}

// A record line: stamp, an unused byte, the data field, a last byte that is not copied.
inline std::string Record(std::string_view stamp, std::string_view data) {
    return std::string(stamp) + "~" + std::string(data) + "*";
}

// A small read-out the tests build on: a header counting three records, two records
// and the lines they decode to.
inline const std::string H = Header("SN123456", "00003");
inline const std::string R1 = Record(Stamp(2008, 12, 5, 14, 19, 32), "ABC");
inline const std::string R2 = Record(Stamp(2024, 1, 2, 3, 4, 5), "hello");
inline const std::string D1 = "2008.12.05/14:19:32,ABC\r\n";
inline const std::string D2 = "2024.01.02/03:04:05,hello\r\n";

} // namespace readout_test
