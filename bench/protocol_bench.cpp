// Decoding speed of a large text read-out. The serial line brings 1,920 bytes/s; the
// decoder must never be what limits anything, also when the serial thread hands the
// read-out over in small blocks.
#include "protocol/ReadoutDecoder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Counts instead of keeping, so that the sink costs next to nothing.
struct CountingSink : IReadoutSink {
    uint64_t memoBytes = 0;
    uint64_t fileBytes = 0;
    void AppendToMemo(std::string_view text) override { memoBytes += text.size(); }
    void AppendToFile(std::string_view bytes) override { fileBytes += bytes.size(); }
};

constexpr size_t ReadoutSize = 4 << 20;
constexpr ReadoutOptions AllOptions{1, true, true, true};

// Records with stamps that vary and data fields of 8 to 40 characters.
const std::string& LargeReadout() {
    static const std::string readout = [] {
        std::string text = "#SN12345699999";
        for (unsigned i = 0; text.size() < ReadoutSize; ++i) {
            text += static_cast<char>(0x18 + i % 8);  // year
            text += static_cast<char>(0x11 + i % 12); // date fields
            text += static_cast<char>(0x11 + i % 28);
            text += static_cast<char>(0x10 + i % 24); // time fields
            text += static_cast<char>(0x10 + i % 60);
            text += static_cast<char>(0x10 + i % 60);
            text += '~';
            text.append(8 + i % 33, static_cast<char>('A' + i % 26));
            text += "*\r\n";
        }
        return text + "END";
    }();
    return readout;
}

void Report(benchmark::State& state, const CountingSink& sink) {
    benchmark::DoNotOptimize(sink.fileBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(LargeReadout().size()));
    state.counters["output_bytes"] =
        static_cast<double>(sink.fileBytes) / static_cast<double>(state.iterations());
}

void BM_StreamedText(benchmark::State& state) {
    const std::string_view readout = LargeReadout();
    const auto blockSize = static_cast<size_t>(state.range(0));
    CountingSink sink;
    TReadoutDecoder decoder(sink);
    for (auto _ : state) {
        for (size_t at = 0; at < readout.size(); at += blockSize)
            decoder.Feed(readout.substr(at, blockSize), AllOptions);
        benchmark::DoNotOptimize(decoder.End());
    }
    Report(state, sink);
}
// 32-byte blocks, and blocks larger than the read-out: one block.
BENCHMARK(BM_StreamedText)->Arg(32)->Arg(ReadoutSize * 2)->Unit(benchmark::kMillisecond);

// The one-block decoding, for comparison.
void BM_WholeText(benchmark::State& state) {
    CountingSink sink;
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeReadout(LargeReadout(), AllOptions, sink));
    Report(state, sink);
}
BENCHMARK(BM_WholeText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
