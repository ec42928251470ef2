// Fuzz target: a random read-out, random options and random block sizes. The oracle is
// the split property: streaming the read-out through TReadoutDecoder in those blocks
// (with other options passed after the first bytes, which must not take effect) writes
// to both sinks exactly what decoding it whole writes, and ends with the same error.
// The same decoder then decodes the read-out again as one block with the other
// options, which must equal whole decoding with those.
//
// Input: byte 0 the read-out's options, byte 1 the options passed later, byte 2 the
// number n of block lengths (modulo 16), n bytes of block lengths (used in turn), then
// the read-out.
#include "protocol/ReadoutDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct RecordingSink : IReadoutSink {
    std::string memo;
    std::string file;
    bool emptyCall = false;
    void AppendToMemo(std::string_view text) override {
        emptyCall |= text.empty();
        memo.append(text);
    }
    void AppendToFile(std::string_view bytes) override {
        emptyCall |= bytes.empty();
        file.append(bytes);
    }
};

struct Outcome {
    std::string memo;
    std::string file;
    ReadoutError error = ReadoutError::None;
};

[[noreturn]] void Mismatch(const char* what) {
    std::fprintf(stderr, "split property violated: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds)
        Mismatch(what);
}

ReadoutOptions OptionsFrom(uint8_t bits) {
    return {bits & 3, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
}

Outcome Whole(std::string_view readout, const ReadoutOptions& options) {
    RecordingSink sink;
    const ReadoutError error = DecodeReadout(readout, options, sink).Error;
    Check(!sink.emptyCall, "whole decoding called a sink with nothing");
    return {sink.memo, sink.file, error};
}

// Feeds the read-out in blocks of the given lengths, in turn; a run of empty blocks
// as long as the list ends in the rest as one block.
Outcome Streamed(TReadoutDecoder& decoder, RecordingSink& sink, std::string_view readout,
                 const std::vector<size_t>& lengths, const ReadoutOptions& first,
                 const ReadoutOptions& later) {
    const size_t memoBefore = sink.memo.size(), fileBefore = sink.file.size();
    std::vector<ReadoutError> raised;
    size_t emptyRun = 0;
    bool begun = false;
    for (size_t i = 0; !readout.empty(); ++i) {
        size_t length = lengths.empty() ? readout.size() : lengths[i % lengths.size()];
        if (length == 0 && ++emptyRun > lengths.size())
            length = readout.size();
        if (length > 0)
            emptyRun = 0;
        const std::string_view block = readout.substr(0, length);
        readout.remove_prefix(block.size());
        // An empty block begins nothing: the first bytes fix the options.
        const ReadoutError error = decoder.Feed(block, begun ? later : first).Error;
        begun |= !block.empty();
        if (error != ReadoutError::None)
            raised.push_back(error);
    }
    const ReadoutError error = decoder.End().Error;
    Check(raised.size() <= 1, "an error was raised by more than one block");
    Check(raised.empty() || raised[0] == error, "End reported another error than the block");
    Check(!decoder.InReadout() && decoder.ReadoutBytes() == 0, "End left a read-out open");
    return {sink.memo.substr(memoBefore), sink.file.substr(fileBefore), error};
}

void ExpectSame(const Outcome& streamed, const Outcome& whole) {
    Check(streamed.file == whole.file, "file bytes differ");
    Check(streamed.memo == whole.memo, "memo text differs");
    Check(streamed.error == whole.error, "errors differ");
}

// What whole decoding must give whatever the split: the memo never holds a NUL; in text
// format it equals the file; in raw format the file is the read-out.
void CheckWholeInvariants(const Outcome& whole, std::string_view readout,
                          const ReadoutOptions& options) {
    Check(whole.memo.find('\0') == std::string::npos, "the memo received a NUL");
    if (options.DataFormat != 0)
        Check(whole.memo == whole.file, "text memo and file differ");
    else
        Check(whole.file == (readout.size() < 10 ? std::string_view() : readout),
              "raw file bytes are not the read-out");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const ReadoutOptions first = OptionsFrom(data[0]);
    const ReadoutOptions later = OptionsFrom(data[1]);
    const size_t lengthCount = data[2] % 16;
    if (size < 3 + lengthCount)
        return 0;
    const std::vector<size_t> lengths(data + 3, data + 3 + lengthCount);
    const std::string_view readout(reinterpret_cast<const char*>(data) + 3 + lengthCount,
                                   size - 3 - lengthCount);

    const Outcome whole = Whole(readout, first);
    CheckWholeInvariants(whole, readout, first);
    RecordingSink sink;
    TReadoutDecoder decoder(sink);
    ExpectSame(Streamed(decoder, sink, readout, lengths, first, later), whole);
    Check(!sink.emptyCall, "the streaming decoder called a sink with nothing");
    ExpectSame(Streamed(decoder, sink, readout, {}, later, first), Whole(readout, later));
    return 0;
}
