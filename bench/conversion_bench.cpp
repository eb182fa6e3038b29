// ToConsoleText's throughput on Windows-1251 Cyrillic text, beside glibc's
// iconv doing the same conversion and memcpy of the same length.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console_text.h"
#include "expected_output.h"

namespace {

// `size` bytes of Cyrillic text: the second caption in Windows-1251 over and over.
std::string Text(std::size_t size)
{
    const std::string caption(expected_output::kSecondCaptionCp1251);
    std::string text;
    while (text.size() < size)
        text += caption;
    text.resize(size);
    return text;
}

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(36)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
}

void BM_ToConsoleText(benchmark::State& state)
{
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string converted = ToConsoleText(text);
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToConsoleText)->Apply(Sizes);

void BM_Iconv(benchmark::State& state)
{
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    std::string in = text;
    std::vector<char> out(text.size());
    const iconv_t converter = iconv_open("CP866", "CP1251");
    for (auto _ : state) {
        char* in_next = in.data();
        char* out_next = out.data();
        std::size_t in_left = in.size();
        std::size_t out_left = out.size();
        if (iconv(converter, &in_next, &in_left, &out_next, &out_left) ==
            static_cast<std::size_t>(-1))
            state.SkipWithError("iconv failed");
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(converter);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Iconv)->Apply(Sizes);

void BM_Memcpy(benchmark::State& state)
{
    const std::string text = Text(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(text.size());
    for (auto _ : state) {
        std::memcpy(out.data(), text.data(), text.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Apply(Sizes);

}  // namespace
