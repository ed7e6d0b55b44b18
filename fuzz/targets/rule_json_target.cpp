/*
 * Takes the bytes as JSON rule text. Text that parses must come back unchanged through both the
 * JSON and the binary forms. Creating the rule on the fixture may succeed only when it validates,
 * and a refusal must not be reported as Corrupt or Io. A created rule is rebuilt and then deleted,
 * and durability is checked after each step.
 */
#include <string_view>

#include "core-rules/rule_codec.h"
#include "core-rules/rule_def.h"
#include "core-rules/rule_json.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace tervane::fuzz {

void run_rule_json(ByteSpan input) {
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    auto rule = parse_rule_def_json(text);
    if (!rule) return;
    // validate returns an optional error, and the rule is valid when that error is empty; the
    // result is kept to judge create_rule below.
    const bool valid = !validate(*rule).has_value();

    // Both written forms give the rule back; compared as bytes, so NaN thresholds compare.
    const Bytes encoded = encode_rule_def(*rule);
    auto from_json = parse_rule_def_json(rule_def_to_json(*rule));
    require(from_json.has_value(), "rule_def_to_json output parses");
    require(encode_rule_def(*from_json) == encoded, "rule JSON round trip");
    auto from_binary = decode_rule_def(encoded);
    require(from_binary.has_value(), "encoded rule decodes");
    require(encode_rule_def(*from_binary) == encoded, "rule binary round trip");

    auto fs = mem_dir(fixture_files());
    const MemFs& dir = *fs;
    auto opened = GraphDb::open_fs(std::move(fs), true);
    require(opened.has_value(), "fixture reopens");
    GraphDb& db = **opened;
    const auto created = db.create_rule(*rule);
    // Creation is also tried for rules that fail validation, so the database must refuse each of
    // them on its own.
    require(!created || valid, "only a valid rule is created");
    require(created || (created.error().kind() != GraphErrorKind::Corrupt &&
                        created.error().kind() != GraphErrorKind::Io),
            "a refused rule is refused as invalid, not as damage");
    if (created) {
        (void)db.rebuild_rule(rule->name);
        check_durable(db, dir, "create_rule");
        (void)db.delete_rule(rule->name);
        check_durable(db, dir, "delete_rule");
    }
}

}  // namespace tervane::fuzz
