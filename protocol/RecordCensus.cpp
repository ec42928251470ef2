#include "protocol/RecordCensus.h"

#include "platform/SysUtils.h"
#include "protocol/ReadoutLines.h"

#include <algorithm>

namespace {

constexpr size_t CountFirst = 10;
constexpr size_t CountLength = 5;
// Line 1 holds a record once it has a byte at this position.
constexpr size_t Line1RecordByte = readout::FirstRecordStart;

} // namespace

void TRecordCensus::Reset() {
    *this = TRecordCensus();
}

void TRecordCensus::Feed(std::string_view bytes) {
    readout::WalkText(
        bytes, [this] { return !FTextEnded; }, [this](std::string_view run) { OnLineText(run); },
        [this](char c) { OnBreak(c); }, [this] { FTextEnded = true; });
    if (FTextEnded && FBreaks == 0)
        JudgeCount(); // line 1 is the only line, and complete
}

void TRecordCensus::OnLineText(std::string_view run) {
    FAfterCr = false;
    FLineBegun = true;
    if (FBreaks > 0 || (FCountState != AnnouncedCount::NotYet && FLine1IsRecord))
        return;
    const size_t room = Line1RecordByte - std::min(FLine1.size(), Line1RecordByte);
    FLine1.append(run.substr(0, room));
    if (FLine1.size() >= CountFirst + CountLength - 1 && FCountState == AnnouncedCount::NotYet)
        JudgeCount();
    FLine1IsRecord = FLine1.size() >= Line1RecordByte;
}

void TRecordCensus::OnBreak(char c) {
    if (c == '\n' && FAfterCr) {
        FAfterCr = false; // CR LF is one break
        return;
    }
    FAfterCr = c == '\r';
    if (FBreaks == 0 && FCountState == AnnouncedCount::NotYet)
        JudgeCount(); // line 1 ended before its count was whole
    ++FBreaks;
    FLineBegun = false;
}

void TRecordCensus::JudgeCount() {
    const std::string_view count = readout::Positions(FLine1, CountFirst, CountLength);
    try {
        FAnnounced = StrToInt(AnsiString(count));
        FCountState = AnnouncedCount::Number;
    } catch (const EConvertError&) {
        FCountState = AnnouncedCount::NotConvertible;
    }
}

uint64_t TRecordCensus::RecordsArrived() const {
    // Every line but the one that is still the last: the lines before the last break,
    // and the line after it once it has begun.
    const uint64_t lines = FBreaks + (FLineBegun ? 1 : 0);
    if (lines < 2)
        return 0;
    return lines - 1 - (FLine1IsRecord ? 0 : 1);
}

bool TRecordCensus::AwaitingAnnouncedRecords() const {
    return FCountState == AnnouncedCount::Number && FAnnounced > 0 &&
           RecordsArrived() < static_cast<uint64_t>(FAnnounced);
}
