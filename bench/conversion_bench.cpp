// ToConsoleText's throughput on Windows-1251 Cyrillic text, beside glibc's
// iconv doing the same conversion and memcpy of the same length: at the size
// that one run of the program converts (both captions), and at larger ones.
// Ends with a line for each size that says how many times as fast as iconv
// the conversion was, a comparison and no goal: a run converts some 65
// bytes, which take well under a microsecond either way.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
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

// What one run of the program converts: both captions.
const std::size_t kOneRun =
    expected_output::kFirstCaptionCp1251.size() + expected_output::kSecondCaptionCp1251.size();

const long kSizes[] = {static_cast<long>(kOneRun), 1 << 10, 64 << 10, 1 << 20};

void Sizes(benchmark::internal::Benchmark* benchmark)
{
    for (const long size : kSizes)
        benchmark->Arg(size);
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

// The same text with an Ё (A8) every 64 bytes, a letter outside А-я.
void BM_ToConsoleTextWithYo(benchmark::State& state)
{
    std::string text = Text(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 32; i < text.size(); i += 64)
        text[i] = '\xA8';
    for (auto _ : state) {
        std::string converted = ToConsoleText(text);
        benchmark::DoNotOptimize(converted.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToConsoleTextWithYo)->Apply(Sizes);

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

// Prints the runs as the library does, and keeps each benchmark's CPU time an
// iteration: the median where the runs were repeated.
class TimeKeeper final : public benchmark::ConsoleReporter {
public:
    TimeKeeper() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                last_[run.run_name.str()] = run.GetAdjustedCPUTime();
            else if (run.aggregate_name == "median")
                median_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }

    [[nodiscard]] std::optional<double> Time(const std::string& name) const
    {
        for (const auto* times : {&median_, &last_}) {
            const auto found = times->find(name);
            if (found != times->end())
                return found->second;
        }
        return std::nullopt;
    }

private:
    std::map<std::string, double> median_;
    std::map<std::string, double> last_;
};

std::optional<double> Ratio(std::optional<double> numerator, std::optional<double> denominator)
{
    if (!numerator || !denominator)
        return std::nullopt;
    return *numerator / *denominator;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    TimeKeeper times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    for (const long size : kSizes) {
        const std::string arg = "/" + std::to_string(size);
        const std::optional<double> iconv = times.Time("BM_Iconv" + arg);
        for (const char* name : {"BM_ToConsoleText", "BM_ToConsoleTextWithYo"}) {
            const std::optional<double> ratio = Ratio(iconv, times.Time(name + arg));
            if (ratio)
                std::printf("%s at %ld bytes: %.1f times as fast as iconv\n", name, size, *ratio);
        }
    }
    return 0;
}
