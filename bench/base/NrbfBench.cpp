// Encoding and decoding of one player record (17 members) with the record stream codec.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/NrbfPlayerRecord.h"
#include "base/NrbfReader.h"
#include "base/NrbfWriter.h"

namespace {

using base::DateTime;
using base::DateTimeKind;
using base::NrbfClassDecl;
using base::NrbfValue;

// Both benchmarks use this one declaration and the values below, so they measure the same record.
// The decoder is fed what the encoder produced, written once ahead of the timed loop, and both
// report bytes per second over the encoded size.
const NrbfClassDecl& playerRecord() {
    return test::playerRecordDecl();
}

// Values are matched to the declaration by position, so the order must follow its members. The C++
// type of each literal counts too: 1.5f is a float, where 1.5 would be a double.
std::vector<NrbfValue> playerValues() {
    return {std::string("Kx8d2mQpZ4VbN7sT1wYc9Lr3aJf6"),
            12500,
            300,
            -150,
            42,
            DateTime::FromParts(2024, 5, 6, 7, 8, 9, DateTimeKind::Local),
            DateTime::FromParts(2024, 5, 6, 8, 8, 9, DateTimeKind::Local),
            std::string("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"),
            false,
            std::string("AB12CD"),
            std::string("ZX98YW"),
            40,
            75,
            2,
            1,
            1.5f,
            250};
}

void BM_EncodePlayerRecord(benchmark::State& state) {
    const auto values = playerValues();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = base::nrbfWrite(playerRecord(), values);
        // The values never change, so the size left by the last iteration stands for all of them.
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodePlayerRecord);

void BM_DecodePlayerRecord(benchmark::State& state) {
    const auto bytes = base::nrbfWrite(playerRecord(), playerValues());
    for (auto _ : state) {
        auto values = base::nrbfRead(bytes, playerRecord());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodePlayerRecord);

}  // namespace
