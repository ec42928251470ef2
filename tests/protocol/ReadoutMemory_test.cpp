// The decoder's memory must stay bounded by the longest line, not grow with the
// read-out: this executable counts the bytes held through operator new while a large
// read-out streams through the decoder.
#include "tests/protocol/ReadoutTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// Each allocation carries its size and whether it was counted, so that memory taken
// before counting began is not subtracted when it is freed.
constexpr size_t HeaderSize = 2 * sizeof(size_t);
static_assert(HeaderSize % alignof(std::max_align_t) == 0);

void* Allocate(size_t size) {
    auto* header = static_cast<size_t*>(std::malloc(size + HeaderSize));
    if (header == nullptr)
        throw std::bad_alloc();
    const bool counted = counting.load();
    header[0] = size;
    header[1] = counted;
    if (counted) {
        const size_t live = liveBytes += size;
        size_t peak = peakBytes.load();
        while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return reinterpret_cast<char*>(header) + HeaderSize;
}

void Release(void* p) noexcept {
    if (p == nullptr)
        return;
    auto* header = reinterpret_cast<size_t*>(static_cast<char*>(p) - HeaderSize);
    if (header[1] != 0)
        liveBytes -= header[0];
    std::free(header);
}

} // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, size_t) noexcept {
    Release(p);
}

namespace {

using namespace readout_test;

struct CountingSink : IReadoutSink {
    uint64_t memoBytes = 0;
    uint64_t fileBytes = 0;
    void AppendToMemo(std::string_view text) override { memoBytes += text.size(); }
    void AppendToFile(std::string_view bytes) override { fileBytes += bytes.size(); }
};

// The most the decoder holds while the read-out is fed in 32-byte blocks.
size_t PeakWhileDecoding(const std::string& readout, const ReadoutOptions& options,
                         CountingSink& sink) {
    TReadoutDecoder decoder(sink);
    peakBytes = liveBytes.load();
    const size_t before = liveBytes.load();
    counting = true;
    for (size_t at = 0; at < readout.size(); at += 32)
        decoder.Feed(std::string_view(readout).substr(at, 32), options);
    decoder.End();
    counting = false;
    return peakBytes.load() - before;
}

constexpr size_t FourMiB = 4 << 20;
constexpr size_t Bound = 64 << 10; // far above any line of these read-outs

std::string ManyRecords() {
    const std::string record = Record(Stamp(2008, 12, 5, 14, 19, 32), "0123456789abcdefghijklmnop");
    std::string readout = Header("SN123456", "99999") + record;
    while (readout.size() < FourMiB)
        readout += "\r\n" + record;
    return readout + "\r\nEND";
}

// Without this the bound below could hold only because nothing was counted.
TEST(ReadoutMemory, counter_seesHeldAllocations) {
    const size_t before = liveBytes.load();
    counting = true;
    auto* held = new std::string(Bound * 2, 'x');
    counting = false;
    EXPECT_GE(liveBytes.load() - before, Bound * 2);
    delete held;
    EXPECT_EQ(liveBytes.load(), before);
}

TEST(ReadoutMemory, largeReadouts_keepOnlyAboutOneLine) {
    struct Case {
        const char* name;
        std::string readout;
        ReadoutOptions options;
    };
    const Case cases[] = {
        {"manyRecords", ManyRecords(), AllOn()},
        {"line1WithoutBreak", Header("SN123456", "00001") + std::string(FourMiB, 'x'), AllOn()},
        {"raw", ManyRecords(), Raw()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSink sink;
        const size_t peak = PeakWhileDecoding(c.readout, c.options, sink);
        EXPECT_LT(peak, Bound);
        EXPECT_GT(sink.fileBytes, 0u); // the read-out did reach the sink
    }
}

} // namespace
