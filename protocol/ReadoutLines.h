#pragma once
// The pieces of a read-out's text output that do not depend on how the read-out was
// split into blocks: the header's serial and count lines, the count's verdict and the
// record lines with their date and time prefix. Shared by the one-block decoding and
// the streaming decoder.

#include "platform/SysUtils.h"
#include "protocol/ReadoutTypes.h"

#include <algorithm>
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

// The bytes of the text before the first that ends a line (CR, LF) or the text (NUL).
inline size_t TextRunLength(std::string_view bytes) {
    const auto stop = std::find_if(bytes.begin(), bytes.end(),
                                   [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return static_cast<size_t>(stop - bytes.begin());
}

// Walks one block of the text for as long as goesOn() holds: each run of line text goes
// to onText, each line break byte (CR or LF) to onBreak, the NUL that ends the text to
// onNul. A block may end anywhere; the next one goes on where it stopped.
template <class GoesOn, class OnText, class OnBreak, class OnNul>
void WalkText(std::string_view bytes, GoesOn&& goesOn, OnText&& onText, OnBreak&& onBreak,
              OnNul&& onNul) {
    while (!bytes.empty() && goesOn()) {
        const size_t run = TextRunLength(bytes);
        if (run > 0)
            onText(bytes.substr(0, run));
        if (run == bytes.size())
            return;
        const char stop = bytes[run];
        bytes.remove_prefix(run + 1);
        if (stop == '\0')
            onNul();
        else
            onBreak(stop);
    }
}

} // namespace readout
