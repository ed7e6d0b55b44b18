/*
 * Decompresses a whole zstd input into one growing buffer through a streaming context, so the
 * output size need not be known beforehand and frames written back to back decode in turn.
 */
#include "core-storage/streamed_snapshot/zstd_stream.h"

#include <zstd.h>

#include <memory>
#include <string>

namespace tervane::streamed_snapshot {
namespace {

struct DctxFree {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

GraphError failed(std::string reason) {
    return GraphError::corrupt("snapshot: zstd decompress failed: " + reason);
}

}  // namespace

Result<Bytes> zstd_decompress(ByteSpan bytes) {
    Bytes out;
    // Empty input returns before any context is created, giving empty output rather than an error.
    if (bytes.empty()) return out;
    const std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
    if (!ctx) return std::unexpected(failed("out of memory"));
    const std::size_t step = ZSTD_DStreamOutSize();
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::size_t written = 0;
    for (;;) {
        // The buffer grows by the decoder's recommended output size whenever less than that is
        // free; `written` tracks the filled part and the unused tail is trimmed at the end.
        if (out.size() - written < step) out.resize(written + step);
        ZSTD_outBuffer dst{out.data() + written, out.size() - written, 0};
        const std::size_t hint = ZSTD_decompressStream(ctx.get(), &dst, &in);
        if (ZSTD_isError(hint)) return std::unexpected(failed(ZSTD_getErrorName(hint)));
        written += dst.pos;
        const bool input_done = in.pos == in.size;
        if (hint == 0 && input_done) break;
        // With room left in the output, the decoder stopped because it wants more input.
        if (input_done && dst.pos < dst.size) return std::unexpected(failed("incomplete frame"));
    }
    out.resize(written);
    return out;
}

}  // namespace tervane::streamed_snapshot
