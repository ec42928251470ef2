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
        bytes, [this] { return !textEnded_; }, [this](std::string_view run) { OnLineText(run); },
        [this](char c) { OnBreak(c); }, [this] { textEnded_ = true; });
    if (textEnded_ && breaks_ == 0)
        JudgeCount(); // line 1 is the only line, and complete
}

void TRecordCensus::OnLineText(std::string_view run) {
    afterCr_ = false;
    lineBegun_ = true;
    if (breaks_ > 0 || (countState_ != AnnouncedCount::NotYet && line1IsRecord_))
        return;
    const size_t room = Line1RecordByte - std::min(line1_.size(), Line1RecordByte);
    line1_.append(run.substr(0, room));
    if (line1_.size() >= CountFirst + CountLength - 1 && countState_ == AnnouncedCount::NotYet)
        JudgeCount();
    line1IsRecord_ = line1_.size() >= Line1RecordByte;
}

void TRecordCensus::OnBreak(char c) {
    if (c == '\n' && afterCr_) {
        afterCr_ = false; // CR LF is one break
        return;
    }
    afterCr_ = c == '\r';
    if (breaks_ == 0 && countState_ == AnnouncedCount::NotYet)
        JudgeCount(); // line 1 ended before its count was whole
    ++breaks_;
    lineBegun_ = false;
}

void TRecordCensus::JudgeCount() {
    const std::string_view count = readout::Positions(line1_, CountFirst, CountLength);
    try {
        announced_ = StrToInt(AnsiString(count));
        countState_ = AnnouncedCount::Number;
    } catch (const EConvertError&) {
        countState_ = AnnouncedCount::NotConvertible;
    }
}

uint64_t TRecordCensus::RecordsArrived() const {
    // Every line but the one that is still the last: the lines before the last break,
    // and the line after it once it has begun.
    const uint64_t lines = breaks_ + (lineBegun_ ? 1 : 0);
    if (lines < 2)
        return 0;
    return lines - 1 - (line1IsRecord_ ? 0 : 1);
}

bool TRecordCensus::AwaitingAnnouncedRecords() const {
    return countState_ == AnnouncedCount::Number && announced_ > 0 &&
           RecordsArrived() < static_cast<uint64_t>(announced_);
}
