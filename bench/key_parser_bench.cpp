// The key reader's cost per byte: a letter, an arrow, a reply, a paste, a
// control string and a chain of malformed bytes, each fed as the reader
// feeds it. The paste, the string and the chain are timed at several
// lengths: the time per byte stays the same as the key grows ("per_byte" in
// the counters, in seconds).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "key_parser.h"
#include "terminal_charset.h"

namespace {

using key_parser::KeyParser;
using key_parser::KeyProgress;

const terminal_charset::Charset& Utf8()
{
    static const terminal_charset::Charset charset("C.UTF-8");
    return charset;
}

// Feeds `key` whole, as many times as the benchmark asks.
void FeedKey(benchmark::State& state, const std::string& key)
{
    for (auto _ : state) {
        KeyParser parser(Utf8());
        KeyProgress progress = KeyProgress::kNeedsByte;
        for (const char byte : key)
            progress = parser.Feed(static_cast<unsigned char>(byte));
        benchmark::DoNotOptimize(progress);
    }
    const auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(key.size());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["per_byte"] =
        benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Letter(benchmark::State& state)
{
    FeedKey(state, "x");
}
BENCHMARK(Letter);

void Arrow(benchmark::State& state)
{
    FeedKey(state, "\x1b[A");
}
BENCHMARK(Arrow);

// A terminal's reply to a query for its device attributes.
void DeviceAttributes(benchmark::State& state)
{
    FeedKey(state, "\x1b[?62;22c");
}
BENCHMARK(DeviceAttributes);

// A clipboard reply (OSC 52) of `range(0)` bytes of text.
void ControlString(benchmark::State& state)
{
    FeedKey(state,
            "\x1b]52;c;" + std::string(static_cast<std::size_t>(state.range(0)), 'a') + "\x07");
}
BENCHMARK(ControlString)->Arg(1000)->Arg(1000000);

// A bracketed paste of `range(0)` bytes of text.
void Paste(benchmark::State& state)
{
    FeedKey(state,
            "\x1b[200~" + std::string(static_cast<std::size_t>(state.range(0)), 'a') + "\x1b[201~");
}
BENCHMARK(Paste)->Arg(1000)->Arg(1000000);

// UTF-8 lead bytes back to back, none of them continued: one key for as
// long as they keep coming.
void MalformedChain(benchmark::State& state)
{
    FeedKey(state, std::string(static_cast<std::size_t>(state.range(0)), '\xdf'));
}
BENCHMARK(MalformedChain)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
