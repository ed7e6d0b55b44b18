#include "core-index/hnsw_codec.h"
#include "core-rules/rule_codec.h"
#include "core-rules/rule_def.h"
#include "core-rules/views/view_codec.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {
namespace {

// A definition that decodes re-encodes to bytes that decode to the same definition; the
// first encoding may differ from the input (an older rule shape is written as the current).
template <typename Decode, typename Encode>
void check_round_trip(ByteSpan input, Decode decode, Encode encode, std::string_view what) {
    auto first = decode(input);
    if (!first) return;
    const Bytes encoded = encode(*first);
    auto second = decode(encoded);
    require(second.has_value(), std::string(what) + ": its encoding decodes");
    require(encode(*second) == encoded, std::string(what) + ": encoding is stable");
}

}  // namespace

void run_codecs(ByteSpan input) {
    check_round_trip(
        input, [](ByteSpan b) { return decode_rule_def(b); },
        [](const RuleDef& r) { return encode_rule_def(r); }, "rule");
    check_round_trip(
        input, [](ByteSpan b) { return decode_view_def(b); },
        [](const ViewDef& v) { return encode_view_def(v); }, "view");
    check_round_trip(
        input, [](ByteSpan b) { return decode_hnsw(b); },
        [](const HnswIndex& index) { return encode_hnsw(index); }, "hnsw");

    // A definition that decodes and validates is what a CreateRule or CreateView record
    // carries: creating it on a graph must commit cleanly or be refused as invalid.
    auto rule = decode_rule_def(input);
    auto view = decode_view_def(input);
    const bool rule_ok = rule && !validate(*rule);
    const bool view_ok = view && !view->validate();
    if (!rule_ok && !view_ok) return;
    auto fs = mem_dir(fixture_files());
    const MemFs& dir = *fs;
    auto opened = GraphDb::open_fs(std::move(fs), true);
    require(opened.has_value(), "fixture reopens");
    GraphDb& db = **opened;
    if (rule_ok) {
        const auto created = db.create_rule(*rule);
        require(created || created.error().kind() != GraphErrorKind::Corrupt,
                "a valid binary rule is not refused as damage");
    }
    if (view_ok) {
        const auto created = db.create_view(*view);
        require(created || created.error().kind() != GraphErrorKind::Corrupt,
                "a valid binary view is not refused as damage");
    }
    check_durable(db, dir, "binary definitions");
}

}  // namespace tervane::fuzz
