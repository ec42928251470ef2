// The streaming decoder. The serial thread hands over whatever has arrived at each
// poll, so one answer of the device comes in many blocks split anywhere; the decoder
// keeps just enough state to give, line by line, the output the whole read-out gives:
// the first 9 bytes (until the read-out is long enough to produce anything), the line
// being read (line 1 only up to its last used position) and whether a CR may still be
// joined by an LF.
#include "protocol/ReadoutDecoder.h"
#include "protocol/ReadoutLines.h"

#include <algorithm>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char NUL = '\0';

// A line buffer that once held a very long line is not kept at that size.
constexpr size_t KeptLineCapacity = 64 * 1024;

void ReleaseLargeBuffer(AnsiString& buffer) {
    buffer.clear();
    if (buffer.capacity() > KeptLineCapacity)
        AnsiString().swap(buffer);
}

} // namespace

TReadoutDecoder::TReadoutDecoder(IReadoutSink& sink) : sink_(sink) {}

bool TReadoutDecoder::InReadout() const {
    return phase_ != Phase::Idle;
}

uint64_t TReadoutDecoder::ReadoutBytes() const {
    return bytes_;
}

ReadoutStatus TReadoutDecoder::Feed(std::string_view block, const ReadoutOptions& options) {
    if (block.empty())
        return {};
    if (phase_ == Phase::Idle)
        Begin(options);
    bytes_ += block.size();
    census_.Feed(block);
    const bool failedBefore = status_.Error != ReadoutError::None;
    if (phase_ == Phase::HoldingBack) {
        if (bytes_ < readout::MinReadoutBytes) {
            heldBack_.append(block);
            return {};
        }
        phase_ = options_.DataFormat == 0 ? Phase::Raw : Phase::Text;
        Release(heldBack_);
        heldBack_.clear();
    }
    Release(block);
    return failedBefore || status_.Error == ReadoutError::None ? ReadoutStatus() : status_;
}

ReadoutStatus TReadoutDecoder::End() {
    // Without a break, line 1 is the read-out's only line: its header is certain now.
    if (phase_ == Phase::Text && !headerDone_)
        CompleteHeader();
    ReadoutStatus result = std::move(status_);
    phase_ = Phase::Idle;
    bytes_ = 0;
    status_ = {};
    heldBack_.clear();
    ReleaseLargeBuffer(line_);
    ReleaseLargeBuffer(out_);
    return result;
}

void TReadoutDecoder::Begin(const ReadoutOptions& options) {
    options_ = options;
    census_.Reset();
    phase_ = Phase::HoldingBack;
    bytes_ = 0;
    status_ = {};
    heldBack_.clear();
    memoClosed_ = false;
    textStarted_ = false;
    headerDone_ = false;
    afterCr_ = false;
    linePending_ = false;
    line_.clear();
}

void TReadoutDecoder::Release(std::string_view bytes) {
    if (phase_ == Phase::Raw)
        PassRaw(bytes);
    else if (phase_ == Phase::Text)
        SplitText(bytes);
}

void TReadoutDecoder::PassRaw(std::string_view bytes) {
    if (!memoClosed_) {
        const size_t nul = bytes.find(NUL);
        memoClosed_ = nul != std::string_view::npos;
        const std::string_view memo = bytes.substr(0, nul);
        if (!memo.empty())
            sink_.AppendToMemo(memo);
    }
    if (!bytes.empty())
        sink_.AppendToFile(bytes);
}

void TReadoutDecoder::SplitText(std::string_view bytes) {
    readout::WalkText(
        bytes, [this] { return phase_ == Phase::Text; },
        [this](std::string_view run) { AppendToLine(run); }, [this](char c) { OnBreak(c); },
        [this] { OnNul(); });
}

void TReadoutDecoder::AppendToLine(std::string_view run) {
    textStarted_ = true;
    afterCr_ = false;
    if (linePending_)
        BeginNextLine();
    if (headerDone_) {
        line_.append(run);
        return;
    }
    const size_t room =
        readout::HeaderKeptLength - std::min(line_.size(), readout::HeaderKeptLength);
    line_.append(run.substr(0, room));
}

void TReadoutDecoder::OnBreak(char c) {
    textStarted_ = true;
    if (c == LF && afterCr_) {
        afterCr_ = false; // CR LF is one break
        return;
    }
    afterCr_ = c == CR;
    if (linePending_)
        BeginNextLine(); // two breaks in a row: the empty line between them has begun
    CompleteLine();
}

void TReadoutDecoder::OnNul() {
    if (!textStarted_) {
        Fail(readout::NoLinesStatus());
        return;
    }
    // What was read so far is the last line; only line 1 still gives something.
    if (!headerDone_)
        CompleteHeader();
    phase_ = Phase::Done;
}

// The pending line is not the last one: it is a record.
void TReadoutDecoder::BeginNextLine() {
    readout::FormatRecordLine(out_, line_, options_.ShowDate);
    Write(out_);
    line_.clear();
    linePending_ = false;
}

void TReadoutDecoder::CompleteLine() {
    if (headerDone_)
        linePending_ = true;
    else
        CompleteHeader();
}

void TReadoutDecoder::CompleteHeader() {
    headerDone_ = true;
    readout::HeaderVerdict verdict = readout::WriteHeader(line_, options_, sink_);
    if (verdict.Status.Error != ReadoutError::None) {
        Fail(std::move(verdict.Status));
        return;
    }
    if (!verdict.RecordsFollow) {
        phase_ = Phase::Done;
        return;
    }
    // The rest of line 1 is its first record.
    line_.erase(0, std::min(line_.size(), readout::FirstRecordStart - 1));
    line_.resize(std::min(line_.size(), readout::FirstRecordLength));
    linePending_ = true;
}

void TReadoutDecoder::Fail(ReadoutStatus status) {
    status_ = std::move(status);
    phase_ = Phase::Done;
}

void TReadoutDecoder::Write(std::string_view text) {
    readout::WriteLine(sink_, text);
}
