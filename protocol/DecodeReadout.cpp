// Decoding of one whole read-out held in memory: the rules as the device's answer is
// laid out, applied in their plainest form. The streaming decoder must give exactly
// this output for every split of the read-out into blocks.
#include "protocol/ReadoutDecoder.h"
#include "protocol/ReadoutLines.h"

#include <vector>

namespace {

constexpr char CR = '\r';
constexpr char LF = '\n';

// A line ends at CR, LF or the pair CR LF; text after the last break is a last line,
// a break at the very end adds none.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != CR && text[i] != LF)
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == CR && i + 1 < text.size() && text[i + 1] == LF)
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A NUL ends the text: nothing after it is seen.
std::string_view TextPart(std::string_view readout) {
    return readout.substr(0, readout.find('\0'));
}

ReadoutStatus PassRaw(std::string_view readout, IReadoutSink& sink) {
    const std::string_view memo = TextPart(readout);
    if (!memo.empty())
        sink.AppendToMemo(memo);
    sink.AppendToFile(readout);
    return {};
}

ReadoutStatus DecodeText(std::string_view readout, const ReadoutOptions& options,
                         IReadoutSink& sink) {
    std::vector<std::string_view> lines = SplitLines(TextPart(readout));
    if (lines.empty())
        return readout::NoLinesStatus();
    const readout::HeaderVerdict verdict = readout::WriteHeader(lines[0], options, sink);
    if (!verdict.RecordsFollow)
        return verdict.Status;
    lines[0] = readout::Positions(lines[0], readout::FirstRecordStart, readout::FirstRecordLength);
    AnsiString out;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        readout::FormatRecordLine(out, lines[i], options.ShowDate);
        readout::WriteLine(sink, out);
    }
    return {};
}

} // namespace

ReadoutStatus DecodeReadout(std::string_view readout, const ReadoutOptions& options,
                            IReadoutSink& sink) {
    if (readout.size() < readout::MinReadoutBytes)
        return {};
    if (options.DataFormat == 0)
        return PassRaw(readout, sink);
    return DecodeText(readout, options, sink);
}
