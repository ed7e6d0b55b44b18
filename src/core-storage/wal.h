// Framing of WalRecords for the write-ahead log (layout in wal_format.h).
//
// encode_record builds one complete frame; it cannot fail for a record whose payload fits
// the 32-bit length field, and aborts the process rather than write a frame whose length
// would be truncated. decode_all never fails: damage shows as a valid length shorter than
// the input, and nothing after the first rejected frame is read. Decoding reads the input
// in place; decoded records own copies of their strings and values.
#pragma once

#include <cstddef>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/bytes.h"
#include "core-storage/wal_record.h"

namespace tervane {

// One frame: header and payload, in a single allocation.
[[nodiscard]] Bytes encode_record(const WalRecord& record);

// Appends one frame to `out`, e.g. to build a log of several frames in one buffer.
void append_record_frame(Bytes& out, const WalRecord& record);

// Exact payload size of `record` (the frame is kFrameHeaderSize bytes longer).
[[nodiscard]] std::size_t encoded_record_size(const WalRecord& record);

struct WalDecodeResult {
    std::vector<WalRecord> records;  // accepted frames, in file order
    std::size_t valid_len = 0;       // offset just past the last accepted frame
};

// Decodes frames from the start of `bytes` until the data ends or a frame is torn, fails
// its CRC, does not decode, or is a Batch holding a Batch.
[[nodiscard]] WalDecodeResult decode_all(ByteSpan bytes);

// The same walk one record at a time: on_record receives each accepted record in file order,
// with the offset just past its frame, and returns false to stop after it. Returns the offset just past the last frame handed
// over, so nothing of the file is held decoded at once.
std::size_t decode_frames(ByteSpan bytes,
                          absl::FunctionRef<bool(WalRecord&&, std::size_t)> on_record);

// Decodes one record payload at the reader's position; bytes after it are left unread.
// Failures: an early end, invalid UTF-8, a bad bool byte or value tag, a record tag of 21 or
// more ("invalid value: integer `N`, expected variant index 0 <= i < 21"), or a Batch
// inside a Batch.
[[nodiscard]] Decoded<WalRecord> decode_record(ByteReader& reader);

}  // namespace tervane
