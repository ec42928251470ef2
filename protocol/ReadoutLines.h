#pragma once
// The pieces of a read-out's text output that do not depend on how the read-out was
// split into blocks: the header's serial and count lines, the count's verdict and the
// record lines with their date and time prefix. Shared by the one-block decoding and
// the streaming decoder.

#include "platform/SysUtils.h"
#include "protocol/ReadoutTypes.h"

#include <cstddef>
#include <string_view>

namespace readout {

// A read-out shorter than this writes nothing, in either format.
constexpr uint64_t MinReadoutBytes = 10;
// Line 1 holds the serial (positions 2 to 9), the count (10 to 14) and the first
// record (15 to 214); nothing after position 214 is used.
constexpr size_t HeaderKeptLength = 214;
constexpr size_t FirstRecordStart = 15;
constexpr size_t FirstRecordLength = 200;

// Positions first .. first + length - 1 (1-based) of a line; a start beyond the end
// gives the empty text, a length past the end is cut there.
std::string_view Positions(std::string_view line, size_t first, size_t length);

// The memo first, then the file.
void WriteLine(IReadoutSink& sink, std::string_view line);

struct HeaderVerdict {
    bool RecordsFollow = false; // false for a count of 0 and for a rejected count
    ReadoutStatus Status;       // BadCount when the count was rejected
};

// Writes the serial and count lines the options ask for, then judges the count text.
HeaderVerdict WriteHeader(std::string_view line1, const ReadoutOptions& options,
                          IReadoutSink& sink);

// out := the output line of one record line, CR LF included.
void FormatRecordLine(AnsiString& out, std::string_view line, bool showDate);

ReadoutStatus NoLinesStatus();

} // namespace readout
