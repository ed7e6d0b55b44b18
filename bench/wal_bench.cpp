// Log framing throughput: small SetProp records one frame each, and 10,000-record batches.
// items_per_second counts records (inner records for batches); bytes_per_second frame bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "core-storage/wal.h"

namespace tervane {
namespace {

// kBatchSize serves twice: as the record count inside big_batch and as the number of separate
// small frames in the decode log, so one pass of either decode benchmark covers 10,000 records and
// their items_per_second can be compared directly.
constexpr int kBatchSize = 10'000;

// The id text grows with i ("node-0" up to "node-9999"), so the frames built from these records
// are not all the same length.
WalRecord small_set_prop(int i) {
    return WalRecord{wal::SetProp{"node-" + std::to_string(i), "age", Value::Int(i)}};
}

// reserve sizes the vector once for all 10,000 pushes, and the finished batch is moved into the
// single WalRecord that wraps it.
WalRecord big_batch() {
    wal::Batch batch;
    batch.records.reserve(kBatchSize);
    for (int i = 0; i < kBatchSize; ++i) batch.records.push_back(small_set_prop(i));
    return WalRecord{std::move(batch)};
}

void BM_EncodeSmallSetProp(benchmark::State& state) {
    const WalRecord record = small_set_prop(12345);
    // Sums the real frame sizes across iterations, so bytes_per_second reflects what encode_record
    // produced rather than an assumed size.
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes frame = encode_record(record);
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeSmallSetProp);

// decode_all over a log of small frames.
void BM_DecodeSmallSetProps(benchmark::State& state) {
    // The log is built once, before the timed loop, so only decode_all is measured.
    Bytes log;
    for (int i = 0; i < kBatchSize; ++i) append_record_frame(log, small_set_prop(i));
    for (auto _ : state) {
        WalDecodeResult result = decode_all(log);
        benchmark::DoNotOptimize(result.records.data());
    }
    // Each pass decodes kBatchSize separate frames, hence iterations times 10,000 items.
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_DecodeSmallSetProps);

void BM_EncodeBatch10k(benchmark::State& state) {
    const WalRecord batch = big_batch();
    std::size_t bytes = 0;
    for (auto _ : state) {
        Bytes frame = encode_record(batch);
        bytes += frame.size();
        benchmark::DoNotOptimize(frame.data());
    }
    // One encode covers all 10,000 inner records, so items count those records, not frames.
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeBatch10k);

void BM_DecodeBatch10k(benchmark::State& state) {
    // Encoded once outside the loop; the temporary batch is dropped and only the frame is kept.
    const Bytes frame = encode_record(big_batch());
    for (auto _ : state) {
        WalDecodeResult result = decode_all(frame);
        benchmark::DoNotOptimize(result.records.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_DecodeBatch10k);

}  // namespace
}  // namespace tervane
