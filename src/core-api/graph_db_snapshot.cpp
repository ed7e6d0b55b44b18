// GraphDbImpl snapshots: writing the whole state as a version-8 file and mapping it as the new
// base; restoring a handle from a mapped version-8 base or from a decoded older snapshot;
// migrating an older snapshot at open.
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

#include "common/text_format.h"
#include "core-api/graph_db_impl.h"
#include "core-api/open_trace.h"
#include "core-rules/engine/side_index_file.h"
#include "core-rules/rule_codec.h"
#include "core-rules/views/view_codec.h"
#include "core-storage/key_index.h"
#include "core-storage/mapped_snapshot/compact_sections.h"
#include "core-storage/mapped_snapshot/dictionary_convert.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/mapped_snapshot/header.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/wal.h"
#include "core-storage/wal_cover.h"

namespace tervane {

namespace {

constexpr std::uint16_t kCurrentSnapshotVersion = 8;

GraphError corrupt(std::string_view prefix, std::string_view detail) {
    return GraphError::corrupt(std::string(prefix) + std::string(detail));
}

// The id map over the `ids` section of a snapshot just written from `table` (its live keys'
// index, built from the map the file was written from), its keys left in the mapped bytes.
Result<IdMap> restore_written_ids(const std::shared_ptr<const mapped_snapshot::MappedBase>& mapped,
                                  std::vector<KeyIndex::Slot> table) {
    auto data = mapped->ids_located();
    if (!data) return std::unexpected(corrupt("v8: ids section: ", data.error().to_string()));
    auto index = KeyIndex::over_table(std::move(table), data->keys, mapped, data->tombstones);
    auto ids =
        mapped_snapshot::archived_to_idmap_indexed(std::move(*data), mapped, std::move(index));
    if (!ids) return std::unexpected(corrupt("v8: ids section: ", ids.error().to_string()));
    return ids;
}

// The file of `kind` beside the snapshot, or nothing when it is missing or unreadable.
std::optional<MappedFile> read_beside(Fs& fs, FileKind kind) {
    auto file = fs.map(kind);
    if (!file) return std::nullopt;
    return std::move(*file);
}

// The key index that "snapshot.keys" holds for the snapshot `mapped` (whose located ids are
// `ids`), or null when the file is missing, unreadable, damaged in its header or names
// another snapshot.
std::shared_ptr<const KeyIndex> stored_key_index(
    Fs& fs, const std::shared_ptr<const mapped_snapshot::MappedBase>& mapped,
    const mapped_snapshot::IdMapInPlace& ids) {
    std::optional<MappedFile> file = read_beside(fs, FileKind::KeyIndex);
    if (!file) return nullptr;
    return KeyIndex::over_file(file->bytes, std::move(file->owner), mapped->file_bytes(), ids.keys,
                               mapped, ids.tombstones);
}

// The rules' candidate indexes that "snapshot.sides" holds for the snapshot `mapped`, or null
// when the file is missing, unreadable, damaged in its header or names another snapshot.
std::shared_ptr<const SideIndexFile> stored_side_indexes(
    Fs& fs, const mapped_snapshot::MappedBase& mapped) {
    std::optional<MappedFile> file = read_beside(fs, FileKind::SideIndexes);
    if (!file) return nullptr;
    return SideIndexFile::over_file(file->bytes, std::move(file->owner), mapped.file_bytes());
}

// Writes "snapshot.keys" for the snapshot whose file begins with `snapshot_head`, with the
// facts its writer vouches for. The file only saves an open work: when it cannot be written,
// the directory is left without one (or with one naming an earlier snapshot, which opens
// ignore), and the next open builds the index and reads the sections again. So its failure
// is not the caller's.
void write_key_index(Fs& fs, std::span<const KeyIndex::Slot> table, const IdMap& ids,
                     ByteSpan snapshot_head, const SnapshotFacts& facts) {
    const Bytes file =
        KeyIndex::encode(table, ids.live_count(), ids.slot_count(), snapshot_head, facts);
    static_cast<void>(fs.write_atomic(FileKind::KeyIndex, file));
}

// The facts about `file`, a snapshot just encoded, that its key index carries: the summary
// of its last_change section as written, and whether its labels passed the checks.
SnapshotFacts facts_of_written(ByteSpan file, bool labels_checked) {
    SnapshotFacts facts{.stamps = std::nullopt, .labels_checked = labels_checked};
    auto directory = mapped_snapshot::parse_header(file);
    if (!directory) return facts;
    ByteSpan stamps;
    if (const mapped_snapshot::DirEntry* entry = mapped_snapshot::find_entry(
            *directory, mapped_snapshot::section_index(mapped_snapshot::SectionId::LastChange))) {
        if (std::uint64_t{entry->offset} + entry->length > file.size()) return facts;
        stamps = file.subspan(entry->offset, entry->length);
    }
    facts.stamps = ChangeStamps::summarize(stamps);
    return facts;
}

// Writes "snapshot.sides", the engine's candidate indexes for the snapshot whose file begins
// with `snapshot_head`. Like "snapshot.keys", the file only saves work: a write that fails
// leaves the rules to file the live nodes at the first change after the next open.
void write_side_indexes(Fs& fs, const RuleEngine& rules, ByteSpan snapshot_head) {
    static_cast<void>(fs.write_atomic(FileKind::SideIndexes, rules.side_index_file(snapshot_head)));
}

// What restore_v8_base reads on another core while it checks the ids section and finds the
// keys: the symbols and labels, each with its failure.
struct SideSections {
    Result<mapped_snapshot::InternerData> syms_data;
    Result<Interner> syms;
    Result<ByteSpan> meta_bytes;
    Decoded<mapped_snapshot::V8Meta> meta;
};

SideSections read_side_sections(const mapped_snapshot::MappedBase& base) {
    SideSections side;
    side.syms_data = base.syms();
    if (side.syms_data) {
        side.syms = mapped_snapshot::archived_to_interner(std::move(*side.syms_data));
    }
    side.meta_bytes = base.meta_bytes();
    if (side.meta_bytes) side.meta = mapped_snapshot::decode_meta(*side.meta_bytes);
    return side;
}

// The change stamps of a snapshot, with the failure of its last_change section.
struct StampsRead {
    Result<ByteSpan> last_change;
    ChangeStamps stamps;
};

// The stamps read from the section, its CRC checked first.
StampsRead read_stamps(const std::shared_ptr<const mapped_snapshot::MappedBase>& mapped) {
    StampsRead read{mapped->last_change_bytes(), {}};
    if (read.last_change) read.stamps = ChangeStamps::over_section(*read.last_change, mapped);
    return read;
}

// The stamps over the section as `summary` (from the snapshot's key index) describes it,
// without reading it: its CRC is checked before an entry is first read, and a failure then
// is the one an open that read the section would have reported. Empty when the section
// cannot hold what the summary says.
std::optional<StampsRead> summarized_stamps(
    const std::shared_ptr<const mapped_snapshot::MappedBase>& mapped,
    ChangeStamps::Summary summary) {
    auto bytes = mapped->section_bytes_unchecked(mapped_snapshot::SectionId::LastChange);
    if (!bytes) return std::nullopt;
    auto check = [mapped]() -> Status {
        if (auto checked = mapped->last_change_bytes(); !checked) {
            return std::unexpected(
                corrupt("v8: last_change section: ", checked.error().to_string()));
        }
        return {};
    };
    auto stamps = ChangeStamps::over_summarized(*bytes, mapped, summary, std::move(check));
    if (!stamps) return std::nullopt;
    return StampsRead{*bytes, std::move(*stamps)};
}

// What an open without a key index of its snapshot reads on another core while it builds
// the index: the full check of the ids section, and the stamps.
struct UnindexedSections {
    Status ids_valid;
    StampsRead stamps;
};

// The rule sections a restored engine holds back, with the stored candidate indexes.
// Unreadable sections count as empty: the engine then rebuilds what it needs.
RetainedState retained_state_of(const mapped_snapshot::MappedBase& mapped,
                                std::shared_ptr<const SideIndexFile> side_indexes) {
    const auto started = std::chrono::steady_clock::now();
    RetainedState state;
    state.side_indexes = std::move(side_indexes);
    if (auto bytes = mapped.provenance_raw_bytes()) state.provenance.assign(bytes->begin(), bytes->end());
    if (auto section = mapped.hnsw_section()) state.hnsw = section->to_state();
    if (auto bytes = mapped.ivf_bytes()) state.ivf.assign(bytes->begin(), bytes->end());
    trace_line(kTraceOpenVar, "retained rule sections read: " +
                                  format_elapsed(std::chrono::steady_clock::now() - started));
    return state;
}

// Runs `fn` on a thread of its own, or, when no thread can be had, at the first get().
template <typename Fn>
std::future<std::invoke_result_t<Fn&>> on_another_core(const Fn& fn) {
    try {
        return std::async(std::launch::async, fn);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, fn);
    }
}

// An error as a program would print it for debugging: its kind and its payload.
std::string debug_text(const GraphError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, err::KeyNotFound>) {
                return "KeyNotFound(" + tervane::quoted(e.key) + ")";
            } else if constexpr (std::is_same_v<E, err::DuplicateKey>) {
                return "DuplicateKey(" + tervane::quoted(e.key) + ")";
            } else if constexpr (std::is_same_v<E, err::Io>) {
                return "Io(" + GraphError{e}.to_string() + ")";
            } else if constexpr (std::is_same_v<E, err::Corrupt>) {
                return "Corrupt(" + tervane::quoted(e.detail) + ")";
            } else if constexpr (std::is_same_v<E, err::RuleInvalid>) {
                return "RuleInvalid(" + tervane::quoted(e.detail) + ")";
            } else if constexpr (std::is_same_v<E, err::RuleOwned>) {
                return "RuleOwned(" + tervane::quoted(e.detail) + ")";
            } else if constexpr (std::is_same_v<E, err::RuleNotFound>) {
                return "RuleNotFound(" + tervane::quoted(e.name) + ")";
            } else if constexpr (std::is_same_v<E, err::QueryError>) {
                return "QueryError(" + tervane::quoted(e.detail) + ")";
            } else if constexpr (std::is_same_v<E, err::IngestError>) {
                return "IngestError(" + tervane::quoted(e.detail) + ")";
            } else {
                return "ViewPropReadOnly(" + tervane::quoted(e.view_name) + ")";
            }
        },
        error.data);
}

// Checks a restored label list against the id map and interner; `prefix` names the source.
// With `each_slot` false (the labels' writer checked them), only their count is checked.
Status check_labels(std::span<const SymbolId> labels, const IdMap& ids, const Interner& syms,
                    std::string_view prefix, std::string_view list_name, bool each_slot = true) {
    if (labels.size() != ids.slot_count()) {
        return std::unexpected(GraphError::corrupt(
            std::string(prefix) + std::string(list_name) + " has " +
            std::to_string(labels.size()) + " entries but id table has " +
            std::to_string(ids.slot_count()) + " total slots"));
    }
    if (!each_slot) return {};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const SymbolId label = labels[i];
        if (label == kNoLabel) {
            if (!ids.is_tombstoned(static_cast<NodeId>(i))) {
                return std::unexpected(GraphError::corrupt(
                    std::string(prefix) + "live node at id slot " + std::to_string(i) +
                    " has sentinel label (u32::MAX)"));
            }
            continue;
        }
        if (label >= syms.size()) {
            return std::unexpected(GraphError::corrupt(
                std::string(prefix) + "label at id slot " + std::to_string(i) +
                " references sym " + std::to_string(label) + " which is out of interner range (" +
                std::to_string(syms.size()) + ")"));
        }
    }
    return {};
}

Result<std::vector<RuleDef>> decode_rules(std::span<const Bytes> defs, std::string_view prefix) {
    std::vector<RuleDef> rules;
    rules.reserve(defs.size());
    for (const Bytes& bytes : defs) {
        auto def = decode_rule_def(bytes);
        if (!def) return std::unexpected(corrupt(prefix, def.error().to_string()));
        rules.push_back(std::move(*def));
    }
    return rules;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Mapping

Result<BaseSections> GraphDbImpl::base_sections_of(
    std::shared_ptr<const mapped_snapshot::MappedBase> mapped) {
    auto topology = mapped->topology();
    if (!topology) return std::unexpected(std::move(topology.error()));
    auto columns = mapped->columns();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto edge_props = mapped->edge_props_section();
    if (!edge_props) return std::unexpected(std::move(edge_props.error()));
    return BaseSections{std::move(mapped), *topology, *columns, *edge_props};
}

Result<std::shared_ptr<const mapped_snapshot::MappedBase>> GraphDbImpl::map_snapshot_file() {
    auto file = fs_->map(FileKind::Snapshot);
    if (!file) return std::unexpected(std::move(file.error()));
    auto mapped = mapped_snapshot::MappedBase::from_file(std::move(*file));
    if (!mapped) return std::unexpected(std::move(mapped.error()));
    return std::make_shared<const mapped_snapshot::MappedBase>(std::move(*mapped));
}

// ---------------------------------------------------------------------------------------
// Restore at open

Status GraphDbImpl::restore_snapshot(std::uint16_t version, OpenTrace& trace) {
    if (version == kCurrentSnapshotVersion) {
        auto mapped = map_snapshot_file();
        if (!mapped) return std::unexpected(corrupt("v8: mmap open: ", debug_text(mapped.error())));
        if (auto st = restore_v8_base(*mapped); !st) return st;
        trace.point("restore_v8_base");
        auto sections = base_sections_of(std::move(*mapped));
        if (!sections) {
            return std::unexpected(corrupt("v8: section bounds: ", sections.error().to_string()));
        }
        base_ = std::move(*sections);
        trace.point("base assigned");
        return {};
    }
    auto bytes = fs_->read(FileKind::Snapshot);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto state = streamed_snapshot::decode(*bytes);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) return {};
    return restore_snapshot_state(std::move(**state));
}

Status GraphDbImpl::restore_v8_base(std::shared_ptr<const mapped_snapshot::MappedBase> mapped) {
    const mapped_snapshot::MappedBase& base = *mapped;
    // The id map is the largest piece. Another thread reads the symbols and labels from the
    // start, while this one checks the ids section's CRC once and restores the map over the
    // keys in place. When "snapshot.keys" holds this snapshot's key index, the map probes it
    // where it lies: its writer proved the live keys distinct, so neither an index build nor
    // a check of the whole section is needed, and the facts it holds stand in for the read
    // of the change stamps and the check of each label. Otherwise this thread builds the
    // index while a third checks the section and reads the stamps. Failures are reported in
    // section order.
    std::future<SideSections> side_job =
        on_another_core([mapped] { return read_side_sections(*mapped); });
    if (auto bytes = base.section_bytes(mapped_snapshot::SectionId::Ids); !bytes) {
        return std::unexpected(corrupt("v8: ids section: ", bytes.error().to_string()));
    }
    auto located = base.ids_located();
    std::shared_ptr<const KeyIndex> stored =
        located ? stored_key_index(*fs_, mapped, *located) : nullptr;
    const std::optional<SnapshotFacts> facts = stored ? stored->facts() : std::nullopt;
    std::optional<StampsRead> summarized =
        facts && facts->stamps ? summarized_stamps(mapped, *facts->stamps) : std::nullopt;
    std::future<UnindexedSections> unindexed_job;
    if (!stored) {
        unindexed_job = on_another_core([mapped] {
            return UnindexedSections{mapped->validate_ids(), read_stamps(mapped)};
        });
    }
    auto ids = located
                   ? mapped_snapshot::archived_to_idmap_indexed(std::move(*located), mapped, stored)
                   : Result<IdMap>(std::unexpected(located.error()));
    Status ids_valid;
    StampsRead stamps_read;
    if (unindexed_job.valid()) {
        UnindexedSections unindexed = unindexed_job.get();
        ids_valid = std::move(unindexed.ids_valid);
        stamps_read = std::move(unindexed.stamps);
    } else {
        stamps_read = summarized ? std::move(*summarized) : read_stamps(mapped);
    }
    SideSections side = side_job.get();

    if (!ids_valid) {
        return std::unexpected(corrupt("v8: ids section: ", ids_valid.error().to_string()));
    }
    if (!ids) return std::unexpected(corrupt("v8: ids section: ", ids.error().to_string()));
    auto& [syms_data, syms, meta_bytes, meta] = side;
    auto& [last_change, stamps] = stamps_read;
    if (!syms_data) return std::unexpected(corrupt("v8: syms section: ", syms_data.error().to_string()));
    if (!syms) return std::unexpected(corrupt("v8: syms section: ", syms.error().to_string()));
    if (!meta_bytes) {
        return std::unexpected(corrupt("v8: meta section: ", meta_bytes.error().to_string()));
    }
    if (!meta) return std::unexpected(corrupt("v8: meta decode: ", meta.error().message));
    const bool labels_checked = facts && facts->labels_checked;
    if (auto st = check_labels(meta->labels, *ids, *syms, "v8: ", "labels section", !labels_checked);
        !st) {
        return st;
    }

    auto rules_meta = base.rules_meta_section();
    if (!rules_meta) {
        return std::unexpected(corrupt("v8: rules_meta section: ", rules_meta.error().to_string()));
    }
    mapped_snapshot::RulesMetaState rules_state =
        mapped_snapshot::archived_rules_meta_to_owned(*rules_meta);
    auto rules = decode_rules(rules_state.defs, "v8: rules_meta section: ");
    if (!rules) return std::unexpected(std::move(rules.error()));

    auto views_data = base.views_section();
    if (!views_data) {
        return std::unexpected(corrupt("v8: views section: ", views_data.error().to_string()));
    }
    ViewStore views;
    for (const Bytes& bytes : mapped_snapshot::archived_views_to_owned(*views_data)) {
        auto def = decode_view_def(bytes);
        if (!def) return std::unexpected(corrupt("v8: view_def deserialize: ", def.error()));
        if (auto st = views.restore_view(std::move(*def)); !st) {
            return std::unexpected(corrupt("v8: view restore: ", st.error()));
        }
    }

    if (!last_change) {
        return std::unexpected(
            corrupt("v8: last_change section: ", last_change.error().to_string()));
    }
    if (auto st = base.validate_section_bounds(); !st) {
        return std::unexpected(corrupt("v8: section bounds: ", st.error().to_string()));
    }

    // Everything checked: install. A writer leaves the index it had to build for the next
    // open, with the facts this open established: the stamps as read, the labels checked.
    if (!stored && !fs_->read_only()) {
        const SnapshotFacts established{.stamps = ChangeStamps::summarize(*last_change),
                                        .labels_checked = true};
        write_key_index(*fs_, ids->base_index()->table(), *ids, base.file_bytes(), established);
    }
    idmap_ = std::move(*ids);
    interner_ = std::move(*syms);
    labels_ = std::move(meta->labels);
    // Provenance, HNSW graphs and IVF cells stay in the file until the engine first needs them.
    rules_ = RuleEngine::from_persist(std::move(*rules), {}, std::move(rules_state.trips),
                                      std::move(rules_state.fires), rules_.options());
    // The stored candidate indexes are looked up now: a later snapshot replaces the file.
    std::shared_ptr<const SideIndexFile> side_indexes =
        rules_.rules().empty() ? nullptr : stored_side_indexes(*fs_, base);
    rules_.retain_from([mapped, side_indexes] { return retained_state_of(*mapped, side_indexes); });
    views_ = std::move(views);
    last_change_ = std::move(stamps);
    return {};
}

Status GraphDbImpl::restore_snapshot_state(streamed_snapshot::LegacySnapshotState state) {
    if (auto st = check_labels(state.labels, state.ids, state.syms, "snapshot: ", "labels vec");
        !st) {
        return st;
    }
    auto rules = decode_rules(state.rule_defs, "snapshot rule_def deserialize: ");
    if (!rules) return std::unexpected(std::move(rules.error()));
    ViewStore views;
    for (const Bytes& bytes : state.view_defs) {
        auto def = decode_view_def(bytes);
        if (!def) return std::unexpected(corrupt("snapshot view_def deserialize: ", def.error()));
        if (auto st = views.restore_view(std::move(*def)); !st) {
            return std::unexpected(corrupt("snapshot view restore: ", st.error()));
        }
    }

    idmap_ = std::move(state.ids);
    interner_ = std::move(state.syms);
    topology_ = std::move(state.topo);
    columns_ = std::move(state.props);
    edge_props_ = std::move(state.edge_props);
    labels_ = std::move(state.labels);
    last_change_ = mapped_snapshot::change_stamps_from(state.last_change);
    rules_ = RuleEngine::from_persist(std::move(*rules), state.provenance,
                                      std::move(state.rule_tripped), std::move(state.rule_fires),
                                      rules_.options());
    rules_.store_snapshot_state(std::move(state.hnsw),
                                mapped_snapshot::encode_ivf_state(state.ivf_state));
    views_ = std::move(views);
    return {};
}

Status GraphDbImpl::migrate_snapshot(std::uint16_t version) {
    if (version >= kCurrentSnapshotVersion) return fs_->remove(FileKind::SnapshotBak);
    const OpenTrace trace(kTraceMigrateVar);
    auto old = fs_->read(FileKind::Snapshot);
    if (!old) return std::unexpected(std::move(old.error()));
    if (auto st = fs_->write_atomic(FileKind::SnapshotBak, *old); !st) return st;
    trace.point("bak copy done");
    if (auto st = snapshot_with(SnapshotMode::KeepLog); !st) return st;
    trace.point("snapshot_with done");
    return {};
}

// ---------------------------------------------------------------------------------------
// Writing

Status GraphDbImpl::snapshot() { return snapshot_with(SnapshotMode::RewriteLog); }

Status GraphDbImpl::snapshot_with(SnapshotMode mode) {
    // The new file replaces the base the engine may still keep provenance back in (see
    // graph_db.h on who loads the engine's retained state).
    rules_.ensure_provenance_loaded_mut();

    const PersistedRuleState persisted = rules_.to_persist();
    std::vector<Bytes> rule_defs;
    rule_defs.reserve(persisted.rules.size());
    for (const RuleDef& rule : persisted.rules) rule_defs.push_back(encode_rule_def(rule));
    const mapped_snapshot::HnswState hnsw = rules_.export_hnsw_state_passthrough();
    const Bytes ivf = rules_.indexes_loaded()
                          ? mapped_snapshot::encode_ivf_state(rules_.export_ivf_state())
                          : rules_.retained_ivf_bytes_clone().value_or(Bytes{});
    std::vector<Bytes> view_defs;
    view_defs.reserve(views_.defs().size());
    for (const auto& [name, def] : views_.defs()) view_defs.push_back(encode_view_def(def));
    // The index of the live keys, written beside the file: building it proves them distinct,
    // which the opens that use it no longer check.
    const std::vector<NodeId> tombstones(idmap_.tombstones().begin(), idmap_.tombstones().end());
    auto key_table = KeyIndex::build_table(idmap_.slot_count(), tombstones,
                                           [this](NodeId id) { return idmap_.slot_key(id); });
    if (!key_table) return std::unexpected(std::move(key_table.error()));
    // The stamps restored without a read are checked before the file takes them in.
    if (auto st = last_change_.check_base(); !st) return st;
    // The labels are checked as an open checks them, so that the index can vouch for them.
    const bool labels_checked = check_labels(labels_, idmap_, interner_, "", "").has_value();

    std::optional<mapped_snapshot::SnapshotBase> merge_base;
    if (base_) {
        const mapped_snapshot::MappedBase& mapped = *base_->mapped;
        auto topology = mapped.topology();
        if (!topology) {
            return std::unexpected(
                corrupt("v8 snapshot: topology section: ", debug_text(topology.error())));
        }
        auto columns = mapped.columns();
        if (!columns) {
            return std::unexpected(
                corrupt("v8 snapshot: columns section: ", debug_text(columns.error())));
        }
        auto edge_props = mapped.edge_props_section();
        auto edge_props_raw = mapped.edge_props_raw_bytes();
        if (!edge_props || !edge_props_raw) {
            return std::unexpected(corrupt(
                "v8 snapshot: edge_props section: ",
                debug_text(!edge_props ? edge_props.error() : edge_props_raw.error())));
        }
        merge_base =
            mapped_snapshot::SnapshotBase{*topology, *columns, *edge_props, *edge_props_raw};
    }

    mapped_snapshot::EncodeInputs inputs;
    inputs.base = merge_base ? &*merge_base : nullptr;
    inputs.topology = &topology_;
    inputs.columns = &columns_;
    inputs.edge_props = &edge_props_;
    inputs.ids = &idmap_;
    inputs.syms = &interner_;
    inputs.labels = labels_;
    inputs.rule_defs = rule_defs;
    inputs.trips = &persisted.trips;
    inputs.fires = &persisted.fires;
    inputs.hnsw = &hnsw;
    inputs.provenance = &persisted.provenance;
    inputs.ivf_bytes = ivf;
    inputs.view_defs = view_defs;
    inputs.wal_truncated = mode == SnapshotMode::RewriteLog;
    inputs.last_change = &last_change_;
    Bytes file;
    if (auto st = mapped_snapshot::encode_v8(inputs, file); !st) return st;

    // The log that replaces the old one: the full-text registrations, which the snapshot
    // does not hold.
    Bytes next_log;
    for (const auto& [label, field] : fulltext_.enabled()) {
        append_record_frame(next_log, WalRecord{wal::EnableFulltext{label, field}});
    }
    // The log is replaced only after the new file is in place; until then a cover names the
    // part of it the new file holds, for an open that finds the two side by side. Its
    // changes go to the archive before either, so that no open finds the log retired and
    // its changes nowhere.
    std::uint64_t retired_len = 0;
    if (mode == SnapshotMode::RewriteLog) {
        auto log = fs_->read(FileKind::Wal);
        if (!log) return std::unexpected(std::move(log.error()));
        retired_len = log->size();
        if (!log->empty()) {
            if (auto st = fs_->sync(FileKind::Wal); !st) return st;
            if (auto st = archive_changes(*log, file, next_log.size()); !st) return st;
            const Bytes cover = encode_wal_cover(WalCover::of(*log, file));
            if (auto st = fs_->write_atomic(FileKind::WalCover, cover); !st) return st;
        } else {
            // A first snapshot of an empty log still starts the archive: without one, an
            // open takes the snapshot for one written before the history was kept.
            auto archive = fs_->read_prefix(FileKind::ChangeArchive, 1);
            if (!archive) return std::unexpected(std::move(archive.error()));
            if (archive->empty()) {
                if (auto st = archive_changes(*log, file, next_log.size()); !st) return st;
            }
        }
    }
    if (auto st = fs_->write_atomic(FileKind::Snapshot, file); !st) return st;
    write_key_index(*fs_, *key_table, idmap_, file, facts_of_written(file, labels_checked));
    write_side_indexes(*fs_, rules_, file);
    file = Bytes();

    const bool had_base = base_.has_value();
    auto mapped = map_snapshot_file();
    Result<BaseSections> sections = mapped ? base_sections_of(std::move(*mapped))
                                           : Result<BaseSections>(std::unexpected(mapped.error()));
    if (!sections) {
        return std::unexpected(corrupt(had_base ? "v8 snapshot: remap new base: "
                                                : "v8 snapshot: remap new base (legacy path): ",
                                       debug_text(sections.error())));
    }
    base_ = std::move(*sections);
    topology_ = Topology();
    columns_ = ColumnStore();
    // Keys and change stamps now read the new file, which holds exactly what they held, so
    // that the old file's bytes are let go. Should a section not read back, the held copy
    // stays: it is still right.
    const std::shared_ptr<const mapped_snapshot::MappedBase>& new_base = base_->mapped;
    if (auto rebased = restore_written_ids(new_base, std::move(*key_table))) {
        idmap_ = std::move(*rebased);
    }
    if (auto stamps = new_base->last_change_bytes()) {
        last_change_ = ChangeStamps::over_section(*stamps, new_base);
    }

    if (mode == SnapshotMode::KeepLog) return {};
    if (genesis_marker_) {
        if (auto st = fs_->delete_genesis_marker(); !st) return st;
        genesis_marker_ = false;
    }
    if (auto st = fs_->write_atomic(FileKind::Wal, next_log); !st) return st;
    feed_.log_replaced(retired_len, next_log.size());
    log_len_ = log_synced_ = next_log.size();
    return remove_wal_cover();
}

}  // namespace tervane
