/*
 * Implements the scalar function library of the general engine. call_function looks the name up
 * case-insensitively in the kSpecs table and checks the argument count against the entry's bounds.
 * For entries marked null-in-null-out it returns null as soon as any argument is null; otherwise
 * it calls the entry's handler with an Fn holding the name as written, the graph view and the
 * optional transaction state. Handlers check their own argument kinds and build errors through Fn.
 * String functions count and slice by UTF-8 code point using lead bytes, and case mapping goes
 * through ICU's root locale.
 */
#include "core-query/lang/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/ascii.h"
#include "core-query/eval_env.h"
#include "core-query/functions.h"
#include "core-query/lang/eval.h"
#include "core-query/lang/number_text.h"

namespace tervane::lang {

namespace {

using Args = std::span<const Val>;
using query::backquoted;

// Upper bound on the number of elements range() may build; a larger count fails before any
// allocation.
constexpr std::int64_t kMaxRange = 10'000'000;

GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// Errors name the function as it was written.
struct Fn {
    // Kept as written in the call, not lowercased, so messages echo the caller's spelling.
    std::string_view name;
    const query::GraphView& view;
    // May be null. It is passed unchanged to node_key, element_label and element_properties.
    const TxState* tx;

    // Message shape is "<name> expects <what>, got <kind>", with the kind text taken from
    // kind_name of the offending value.
    GraphError expects(const char* what, const Val& got) const {
        return error(std::string(name) + " expects " + what + ", got " + kind_name(got.kind()));
    }
    GraphError fail(std::string_view text) const {
        return error(std::string(name) + ": " + std::string(text));
    }
};

// ---- UTF-8 helpers --------------------------------------------------------------------

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts code points as bytes that are not continuation bytes (10xxxxxx). For "héllo", 6 bytes
// with é taking two, the count is 5.
std::int64_t char_count(std::string_view s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); });
}

// Byte offset of the character at `index` (the end when past it).
std::size_t char_offset(std::string_view s, std::int64_t index) {
    // Each step passes one lead byte and its continuation bytes. For "héllo" and index 2, the walk
    // covers h (1 byte) and é (2 more), giving offset 3. An index of zero or less gives 0, and an
    // index past the end gives s.size().
    std::size_t pos = 0;
    while (index > 0 && pos < s.size()) {
        ++pos;
        while (pos < s.size() && is_continuation(s[pos])) ++pos;
        --index;
    }
    return pos;
}

// Returns one view per code point. The views point into s, so they must not outlive the string s
// refers to.
std::vector<std::string_view> chars_of(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = pos + 1;
        while (end < s.size() && is_continuation(s[end])) ++end;
        out.push_back(s.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// ASCII whitespace only, so Unicode spaces such as the no-break space are not trimmed.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    return s;
}
std::string_view trim_right(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The root locale gives language-neutral mapping. The output can differ in byte length from the
// input: upper-casing "ß" gives "SS".
std::string case_map(const std::string& s, bool upper) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(s);
    if (upper) {
        text.toUpper(icu::Locale::getRoot());
    } else {
        text.toLower(icu::Locale::getRoot());
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ---- conversions ----------------------------------------------------------------------

std::optional<std::int64_t> parse_int(std::string_view s) {
    // Trims surrounding whitespace and drops one leading '+', because from_chars accepts neither.
    // " +42 " therefore parses to 42.
    s = trim_right(trim_left(s));
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed, so "42abc" fails. A value beyond int64, such as
    // "9223372036854775808", reports an out-of-range error and gives empty. The empty check covers
    // input that was only "+" or spaces.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return out;
}

std::optional<double> parse_float(std::string_view s) {
    s = trim_right(trim_left(s));
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // Only decimal forms: from_chars would also accept "inf" and "nan".
    for (char c : s) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' ||
              c == 'E' || c == '-' || c == '+')) {
            return std::nullopt;
        }
    }
    double out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // An exponent too large for a double, such as "1e999", reports out of range and gives empty.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

std::optional<std::int64_t> float_to_int(double d) {
    // The bounds are ±2^63 as doubles. 2^63 does not fit in int64 and is rejected, while -2^63
    // fits and is allowed. NaN needs its own test because every comparison with it is false.
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(d));
}

// The conversions give empty when the value does not convert and an error for a kind that
// never converts.
Result<Val> to_string_of(const Fn& fn, const Val& v) {
    switch (v.kind()) {
        case ValKind::Null:
            return Val();
        case ValKind::Str:
            return v;
        case ValKind::Int:
            return Val::Str(int_text(v.as_int()));
        case ValKind::Float:
            return Val::Str(float_text(v.as_float()));
        case ValKind::Bool:
            return Val::Str(v.as_bool() ? "true" : "false");
        default:
            return std::unexpected(fn.expects("a String, Integer, Float or Boolean", v));
    }
}

// Strings try the integer parse first, so "42" stays exact. Only then does the float parse run
// with truncation, so "3.9" gives 3 and "1e20" gives null because it is outside int64.
Result<Val> to_integer_of(const Fn& fn, const Val& v) {
    switch (v.kind()) {
        case ValKind::Null:
            return Val();
        case ValKind::Int:
            return v;
        case ValKind::Float: {
            auto i = float_to_int(v.as_float());
            return i ? Val::Int(*i) : Val();
        }
        case ValKind::Str: {
            if (auto i = parse_int(v.as_str())) return Val::Int(*i);
            if (auto d = parse_float(v.as_str())) {
                auto i = float_to_int(*d);
                return i ? Val::Int(*i) : Val();
            }
            return Val();
        }
        default:
            return std::unexpected(fn.expects("a String, Integer or Float", v));
    }
}

Result<Val> to_float_of(const Fn& fn, const Val& v) {
    switch (v.kind()) {
        case ValKind::Null:
            return Val();
        case ValKind::Float:
            return v;
        case ValKind::Int:
            // Integers beyond 2^53 in magnitude can lose precision in this conversion.
            return Val::Float(static_cast<double>(v.as_int()));
        case ValKind::Str: {
            auto d = parse_float(v.as_str());
            return d ? Val::Float(*d) : Val();
        }
        default:
            return std::unexpected(fn.expects("a String, Integer or Float", v));
    }
}

Result<Val> to_boolean_of(const Fn& fn, const Val& v) {
    switch (v.kind()) {
        case ValKind::Null:
            return Val();
        case ValKind::Bool:
            return v;
        case ValKind::Str: {
            // Compared case-insensitively after trimming: " TRUE " gives true, while "1" or "yes"
            // gives null.
            const std::string_view s = trim_right(trim_left(v.as_str()));
            if (ascii_iequals(s, "true")) return Val::Bool(true);
            if (ascii_iequals(s, "false")) return Val::Bool(false);
            return Val();
        }
        default:
            return std::unexpected(fn.expects("a String or Boolean", v));
    }
}

// The OrNull forms: null instead of the error.
template <Result<Val> (*F)(const Fn&, const Val&)>
Result<Val> or_null(const Fn& fn, Args args) {
    // Any error from F, including the wrong-kind error, is replaced by a null success.
    auto out = F(fn, args[0]);
    if (!out) return Val();
    return out;
}

// Passes the single argument straight through; the arity check in call_function guarantees args[0]
// exists.
template <Result<Val> (*F)(const Fn&, const Val&)>
Result<Val> unary(const Fn& fn, Args args) {
    return F(fn, args[0]);
}

// ---- helpers for argument kinds -------------------------------------------------------

Result<std::int64_t> int_arg(const Fn& fn, const Val& v) {
    // A Float is not taken where an Integer is expected, so range(1.0, 3) fails.
    if (v.is_int()) return v.as_int();
    return std::unexpected(fn.expects("an Integer", v));
}

Result<double> number_arg(const Fn& fn, const Val& v) {
    // Takes Integer or Float and hands back a double either way.
    if (v.is_number()) return v.as_number();
    return std::unexpected(fn.expects("a number", v));
}

// The pointer refers into the argument Val, so it stays valid only while args does.
Result<const std::string*> str_arg(const Fn& fn, const Val& v) {
    if (v.is_str()) return &v.as_str();
    return std::unexpected(fn.expects("a String", v));
}

template <double (*F)(double)>
Result<Val> math1(const Fn& fn, Args args) {
    auto x = number_arg(fn, args[0]);
    if (!x) return std::unexpected(x.error());
    return Val::Float(F(*x));
}

// Under IEEE arithmetic cot(0) is 1/0, which is positive infinity.
double cot(double x) { return 1.0 / std::tan(x); }
double degrees(double x) { return x * 180.0 / std::numbers::pi; }
double radians(double x) { return x * std::numbers::pi / 180.0; }
double haversin(double x) { return (1.0 - std::cos(x)) / 2.0; }
double sqrt_of(double x) { return std::sqrt(x); }
double exp_of(double x) { return std::exp(x); }
double log_of(double x) { return std::log(x); }
double log10_of(double x) { return std::log10(x); }
double sin_of(double x) { return std::sin(x); }
double cos_of(double x) { return std::cos(x); }
double tan_of(double x) { return std::tan(x); }
double asin_of(double x) { return std::asin(x); }
double acos_of(double x) { return std::acos(x); }
double atan_of(double x) { return std::atan(x); }
double ceil_of(double x) { return std::ceil(x); }
double floor_of(double x) { return std::floor(x); }
// Halves go up: round(2.5) = 3.0, round(-2.5) = -2.0.
double round_of(double x) {
    // For round(-2.6) the floor is -3.0 and the remainder 0.4 is below one half, so the result is
    // -3.0.
    const double down = std::floor(x);
    return x - down >= 0.5 ? down + 1.0 : down;
}

// ---- graph elements -------------------------------------------------------------------

std::string rel_key(const Fn& fn, const RelVal& rel) {
    // Builds "<source key>|<label>|<target key>". A relationship without a label gets an empty
    // middle part, and two relationships with the same ends and label produce the same text.
    const Val element = Val::Rel(rel);
    return node_key(fn.view, rel.src, fn.tx) + "|" +
           std::string(element_label(fn.view, element, fn.tx).value_or("")) + "|" +
           node_key(fn.view, rel.dst, fn.tx);
}

Result<Val> fn_labels(const Fn& fn, Args args) {
    const Val& v = args[0];
    if (!v.is_node()) return std::unexpected(fn.expects("a Node", v));
    ValList out;
    const auto name = element_label(fn.view, v, fn.tx);
    // The list holds at most one label. It is empty when the label is absent or is the empty
    // string.
    if (name && !name->empty()) out.push_back(Val::Str(std::string(*name)));
    return Val::List(std::move(out));
}

Result<Val> fn_properties(const Fn& fn, Args args) {
    const Val& v = args[0];
    // A Map passes through unchanged, so properties(m) returns m itself.
    if (v.is_map()) return v;
    if (v.is_node() || v.is_rel()) return Val::Map(element_properties(fn.view, v, fn.tx));
    return std::unexpected(fn.expects("a Node, Relationship or Map", v));
}

Result<Val> fn_keys(const Fn& fn, Args args) {
    // Reuses fn_properties for the kind check, so a wrong kind gives that function's "expects"
    // text under the caller's name. Keys follow the map's iteration order.
    auto props = fn_properties(fn, args);
    if (!props) return props;
    ValList out;
    for (const auto& [key, value] : props->as_map()) out.push_back(Val::Str(key));
    return Val::List(std::move(out));
}

Result<Val> fn_type(const Fn& fn, Args args) {
    const Val& v = args[0];
    if (!v.is_rel()) return std::unexpected(fn.expects("a Relationship", v));
    // A relationship without a label gives the empty string, not null.
    return Val::Str(std::string(element_label(fn.view, v, fn.tx).value_or("")));
}

Result<Val> fn_id(const Fn& fn, Args args) {
    const Val& v = args[0];
    // Ids are strings, never integers: node_key text for nodes and rel_key text for relationships.
    // elementId maps to this same handler.
    if (v.is_node()) return Val::Str(node_key(fn.view, v.as_node(), fn.tx));
    if (v.is_rel()) return Val::Str(rel_key(fn, v.as_rel()));
    return std::unexpected(fn.expects("a Node or Relationship", v));
}

Result<Val> fn_start_node(const Fn& fn, Args args) {
    if (!args[0].is_rel()) return std::unexpected(fn.expects("a Relationship", args[0]));
    // The endpoint is read from the relationship value itself; the view is not consulted.
    return Val::Node(args[0].as_rel().src);
}

Result<Val> fn_end_node(const Fn& fn, Args args) {
    if (!args[0].is_rel()) return std::unexpected(fn.expects("a Relationship", args[0]));
    return Val::Node(args[0].as_rel().dst);
}

Result<Val> fn_nodes(const Fn& fn, Args args) {
    if (!args[0].is_path()) return std::unexpected(fn.expects("a Path", args[0]));
    ValList out;
    for (NodeId node : args[0].as_path().nodes) out.push_back(Val::Node(node));
    return Val::List(std::move(out));
}

Result<Val> fn_relationships(const Fn& fn, Args args) {
    if (!args[0].is_path()) return std::unexpected(fn.expects("a Path", args[0]));
    ValList out;
    for (const RelVal& rel : args[0].as_path().rels) out.push_back(Val::Rel(rel));
    return Val::List(std::move(out));
}

// ---- lists and strings ----------------------------------------------------------------

Result<Val> fn_length(const Fn& fn, Args args) {
    const Val& v = args[0];
    // A path's length counts relationships, so a path of three nodes has length 2. Strings and
    // lists are also accepted, although the error message names only Path.
    if (v.is_path()) return Val::Int(static_cast<std::int64_t>(v.as_path().rels.size()));
    if (v.is_str()) return Val::Int(char_count(v.as_str()));
    if (v.is_list()) return Val::Int(static_cast<std::int64_t>(v.as_list().size()));
    return std::unexpected(fn.expects("a Path", v));
}

Result<Val> fn_size(const Fn& fn, Args args) {
    const Val& v = args[0];
    if (v.is_list()) return Val::Int(static_cast<std::int64_t>(v.as_list().size()));
    if (v.is_str()) return Val::Int(char_count(v.as_str()));
    return std::unexpected(fn.expects("a List or String", v));
}

Result<Val> fn_head(const Fn& fn, Args args) {
    if (!args[0].is_list()) return std::unexpected(fn.expects("a List", args[0]));
    const ValList& list = args[0].as_list();
    // An empty list gives null, not an error.
    return list.empty() ? Val() : list.front();
}

Result<Val> fn_last(const Fn& fn, Args args) {
    if (!args[0].is_list()) return std::unexpected(fn.expects("a List", args[0]));
    const ValList& list = args[0].as_list();
    return list.empty() ? Val() : list.back();
}

Result<Val> fn_tail(const Fn& fn, Args args) {
    if (!args[0].is_list()) return std::unexpected(fn.expects("a List", args[0]));
    const ValList& list = args[0].as_list();
    // The tail of an empty list is an empty list.
    if (list.empty()) return Val::List({});
    return Val::List(ValList(list.begin() + 1, list.end()));
}

Result<Val> fn_range(const Fn& fn, Args args) {
    auto start = int_arg(fn, args[0]);
    if (!start) return std::unexpected(start.error());
    auto end = int_arg(fn, args[1]);
    if (!end) return std::unexpected(end.error());
    std::int64_t step = 1;
    if (args.size() == 3) {
        auto s = int_arg(fn, args[2]);
        if (!s) return std::unexpected(s.error());
        step = *s;
    }
    if (step == 0) return std::unexpected(fn.fail("step must not be zero"));
    // Uses 128-bit arithmetic because end minus start can overflow int64, for example with the
    // extreme int64 values at both ends.
    const __int128 span = static_cast<__int128>(*end) - *start;
    // When the direction does not match the step, the result is an empty list rather than an
    // error: range(5, 1) gives [].
    if ((span < 0 && step > 0) || (span > 0 && step < 0)) return Val::List({});
    // Division truncates. range(0, 10, 3) has span 10 and count 10/3+1 = 4, giving 0, 3, 6, 9.
    // range(5, 1, -2) has span -4 and count 3, giving 5, 3, 1.
    const __int128 count = span / step + 1;
    if (count > kMaxRange) {
        return std::unexpected(
            fn.fail("the list would hold more than " + std::to_string(kMaxRange) + " elements"));
    }
    ValList out;
    out.reserve(static_cast<std::size_t>(count));
    __int128 at = *start;
    // Because count comes from span/step, every value of at stays between start and end, so
    // narrowing it to int64 cannot overflow.
    for (__int128 idx = 0; idx < count; ++idx, at += step) {
        out.push_back(Val::Int(static_cast<std::int64_t>(at)));
    }
    return Val::List(std::move(out));
}

Result<Val> fn_reverse(const Fn& fn, Args args) {
    const Val& v = args[0];
    if (v.is_list()) {
        ValList out(v.as_list().rbegin(), v.as_list().rend());
        return Val::List(std::move(out));
    }
    if (v.is_str()) {
        // Reverses code points, not bytes, so each multi-byte character keeps its byte order.
        auto chars = chars_of(v.as_str());
        std::string out;
        out.reserve(v.as_str().size());
        for (auto it = chars.rbegin(); it != chars.rend(); ++it) out.append(*it);
        return Val::Str(std::move(out));
    }
    return std::unexpected(fn.expects("a List or String", v));
}

Result<std::int64_t> count_arg(const Fn& fn, const Val& v) {
    auto n = int_arg(fn, v);
    if (!n) return n;
    // A negative value is an error; it is never treated as counting from the end.
    if (*n < 0) return std::unexpected(fn.fail("expects a non-negative length or index"));
    return n;
}

Result<Val> fn_substring(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    auto start = count_arg(fn, args[1]);
    if (!start) return std::unexpected(start.error());
    const std::string_view text = **s;
    // A start past the end maps to the end offset, so substring("abc", 5) gives "" rather than an
    // error.
    const std::size_t from = char_offset(text, *start);
    if (args.size() == 2) return Val::Str(std::string(text.substr(from)));
    auto len = count_arg(fn, args[2]);
    if (!len) return std::unexpected(len.error());
    const std::string_view rest = text.substr(from);
    // The length is measured within rest. substring("héllo", 1, 2) takes rest "éllo", where two
    // characters span 3 bytes, giving "él".
    return Val::Str(std::string(rest.substr(0, char_offset(rest, *len))));
}

Result<Val> fn_left(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    auto len = count_arg(fn, args[1]);
    if (!len) return std::unexpected(len.error());
    // left("héllo", 2) gives "hé". A length past the end returns the whole string.
    return Val::Str((*s)->substr(0, char_offset(**s, *len)));
}

Result<Val> fn_right(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    auto len = count_arg(fn, args[1]);
    if (!len) return std::unexpected(len.error());
    const std::int64_t total = char_count(**s);
    // right("héllo", 2) has total 5 and skip 3, giving "lo". A length at or above total makes skip
    // 0 and returns the whole string.
    const std::int64_t skip = std::max<std::int64_t>(0, total - *len);
    return Val::Str((*s)->substr(char_offset(**s, skip)));
}

template <bool Left, bool Right>
Result<Val> fn_trim(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    std::string_view text = **s;
    if (Left) text = trim_left(text);
    if (Right) text = trim_right(text);
    return Val::Str(std::string(text));
}

template <bool Upper>
Result<Val> fn_case(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    return Val::Str(case_map(**s, Upper));
}

Result<Val> fn_split(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    auto sep = str_arg(fn, args[1]);
    if (!sep) return std::unexpected(sep.error());
    const std::string_view text = **s;
    const std::string_view delim = **sep;
    ValList out;
    // An empty delimiter splits into single characters: split("ab", "") gives ["a", "b"], and an
    // empty text gives [].
    if (delim.empty()) {
        for (std::string_view c : chars_of(text)) out.push_back(Val::Str(std::string(c)));
        return Val::List(std::move(out));
    }
    std::size_t pos = 0;
    // Matches are found left to right without overlap, and the trailing piece is always pushed. So
    // split("a,b,", ",") gives ["a", "b", ""] and split("", ",") gives [""].
    while (true) {
        const std::size_t hit = text.find(delim, pos);
        if (hit == std::string_view::npos) break;
        out.push_back(Val::Str(std::string(text.substr(pos, hit - pos))));
        pos = hit + delim.size();
    }
    out.push_back(Val::Str(std::string(text.substr(pos))));
    return Val::List(std::move(out));
}

Result<Val> fn_replace(const Fn& fn, Args args) {
    auto s = str_arg(fn, args[0]);
    if (!s) return std::unexpected(s.error());
    auto search = str_arg(fn, args[1]);
    if (!search) return std::unexpected(search.error());
    auto repl = str_arg(fn, args[2]);
    if (!repl) return std::unexpected(repl.error());
    const std::string_view text = **s;
    const std::string_view from = **search;
    const std::string& to = **repl;
    std::string out;
    if (from.empty()) {
        // An empty search string matches between every two characters and at both ends.
        out += to;
        for (std::string_view c : chars_of(text)) {
            out.append(c);
            out += to;
        }
        return Val::Str(std::move(out));
    }
    std::size_t pos = 0;
    while (true) {
        // Matches are taken left to right without overlap: replace("aaa", "aa", "b") gives "ba".
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out += to;
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return Val::Str(std::move(out));
}

// ---- numbers --------------------------------------------------------------------------

Result<Val> fn_abs(const Fn& fn, Args args) {
    const Val& v = args[0];
    if (v.is_int()) {
        // Negating the minimum int64 cannot be represented, so abs of it fails with an overflow
        // error.
        if (v.as_int() == std::numeric_limits<std::int64_t>::min()) {
            return std::unexpected(error("integer overflow"));
        }
        return Val::Int(v.as_int() < 0 ? -v.as_int() : v.as_int());
    }
    if (v.is_float()) return Val::Float(std::fabs(v.as_float()));
    return std::unexpected(fn.expects("a number", v));
}

Result<Val> fn_sign(const Fn& fn, Args args) {
    const Val& v = args[0];
    // Always returns an Integer -1, 0 or 1, even for a Float input. NaN gives 0 because both
    // comparisons are false.
    if (v.is_int()) return Val::Int((v.as_int() > 0) - (v.as_int() < 0));
    if (v.is_float()) return Val::Int((v.as_float() > 0) - (v.as_float() < 0));
    return std::unexpected(fn.expects("a number", v));
}

Result<Val> fn_atan2(const Fn& fn, Args args) {
    auto y = number_arg(fn, args[0]);
    if (!y) return std::unexpected(y.error());
    auto x = number_arg(fn, args[1]);
    if (!x) return std::unexpected(x.error());
    return Val::Float(std::atan2(*y, *x));
}

Result<Val> fn_e(const Fn&, Args) { return Val::Float(std::numbers::e); }
Result<Val> fn_pi(const Fn&, Args) { return Val::Float(std::numbers::pi); }

Result<Val> fn_rand(const Fn&, Args) {
    // There is one engine per thread, seeded once from random_device on first use. Results lie in
    // [0, 1).
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return Val::Float(std::uniform_real_distribution<double>(0.0, 1.0)(engine));
}

Result<Val> fn_is_nan(const Fn& fn, Args args) {
    const Val& v = args[0];
    // An Integer is never NaN.
    if (v.is_int()) return Val::Bool(false);
    if (v.is_float()) return Val::Bool(std::isnan(v.as_float()));
    return std::unexpected(fn.expects("a number", v));
}

// ---- null-tolerant --------------------------------------------------------------------

Result<Val> fn_coalesce(const Fn&, Args args) {
    // Returns the first non-null argument, or null when every argument is null.
    for (const Val& v : args) {
        if (!v.is_null()) return v;
    }
    return Val();
}

// True for any non-null value, including false or an empty list.
Result<Val> fn_exists(const Fn&, Args args) { return Val::Bool(!args[0].is_null()); }

// ---- full text -------------------------------------------------------------------------

// The same rule as the compiled path's, over stored values.
Result<Val> fn_text_matches(const Fn&, Args args) {
    // Both arguments are converted with to_value. An empty result from scalar::text_matches
    // becomes null.
    auto out = query::scalar::text_matches(to_value(args[0]), to_value(args[1]));
    return out ? from_value(std::move(*out)) : Val();
}

// ---- the table ------------------------------------------------------------------------

struct Spec {
    // Compared case-insensitively with the call's name, so toUpper, TOUPPER and toupper all find
    // the same entry.
    std::string_view lower_name;
    std::size_t min_args;
    std::size_t max_args;
    // Most functions give null for any null argument without looking further.
    bool null_in_null_out;
    // Runs only after the arity check and, where the flag is set, the null check.
    Result<Val> (*run)(const Fn&, Args);
};

// Used as max_args to mean no upper bound on the argument count.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// Several names share a handler, such as id and elementId. coalesce and exists are the only
// entries that receive null arguments themselves, and e, pi and rand take no arguments.
constexpr Spec kSpecs[] = {
    {"coalesce", 1, kAny, false, fn_coalesce},
    {"exists", 1, 1, false, fn_exists},
    {"textmatches", 2, 2, true, fn_text_matches},
    {"labels", 1, 1, true, fn_labels},
    {"keys", 1, 1, true, fn_keys},
    {"properties", 1, 1, true, fn_properties},
    {"type", 1, 1, true, fn_type},
    {"id", 1, 1, true, fn_id},
    {"elementid", 1, 1, true, fn_id},
    {"startnode", 1, 1, true, fn_start_node},
    {"endnode", 1, 1, true, fn_end_node},
    {"nodes", 1, 1, true, fn_nodes},
    {"relationships", 1, 1, true, fn_relationships},
    {"length", 1, 1, true, fn_length},
    {"size", 1, 1, true, fn_size},
    {"head", 1, 1, true, fn_head},
    {"last", 1, 1, true, fn_last},
    {"tail", 1, 1, true, fn_tail},
    {"range", 2, 3, true, fn_range},
    {"reverse", 1, 1, true, fn_reverse},
    {"substring", 2, 3, true, fn_substring},
    {"left", 2, 2, true, fn_left},
    {"right", 2, 2, true, fn_right},
    {"trim", 1, 1, true, fn_trim<true, true>},
    {"ltrim", 1, 1, true, fn_trim<true, false>},
    {"rtrim", 1, 1, true, fn_trim<false, true>},
    {"toupper", 1, 1, true, fn_case<true>},
    {"tolower", 1, 1, true, fn_case<false>},
    {"split", 2, 2, true, fn_split},
    {"replace", 3, 3, true, fn_replace},
    {"tostring", 1, 1, true, unary<to_string_of>},
    {"tostringornull", 1, 1, true, or_null<to_string_of>},
    {"tointeger", 1, 1, true, unary<to_integer_of>},
    {"tointegerornull", 1, 1, true, or_null<to_integer_of>},
    {"tofloat", 1, 1, true, unary<to_float_of>},
    {"tofloatornull", 1, 1, true, or_null<to_float_of>},
    {"toboolean", 1, 1, true, unary<to_boolean_of>},
    {"tobooleanornull", 1, 1, true, or_null<to_boolean_of>},
    {"abs", 1, 1, true, fn_abs},
    {"ceil", 1, 1, true, math1<ceil_of>},
    {"floor", 1, 1, true, math1<floor_of>},
    {"round", 1, 1, true, math1<round_of>},
    {"sign", 1, 1, true, fn_sign},
    {"sqrt", 1, 1, true, math1<sqrt_of>},
    {"exp", 1, 1, true, math1<exp_of>},
    {"log", 1, 1, true, math1<log_of>},
    {"log10", 1, 1, true, math1<log10_of>},
    {"sin", 1, 1, true, math1<sin_of>},
    {"cos", 1, 1, true, math1<cos_of>},
    {"tan", 1, 1, true, math1<tan_of>},
    {"cot", 1, 1, true, math1<cot>},
    {"asin", 1, 1, true, math1<asin_of>},
    {"acos", 1, 1, true, math1<acos_of>},
    {"atan", 1, 1, true, math1<atan_of>},
    {"atan2", 2, 2, true, fn_atan2},
    {"degrees", 1, 1, true, math1<degrees>},
    {"radians", 1, 1, true, math1<radians>},
    {"haversin", 1, 1, true, math1<haversin>},
    {"e", 0, 0, true, fn_e},
    {"pi", 0, 0, true, fn_pi},
    {"rand", 0, 0, true, fn_rand},
    {"isnan", 1, 1, true, fn_is_nan},
};

// Linear scan in table order; gives nullptr when no entry matches.
const Spec* find_spec(std::string_view name) {
    for (const Spec& spec : kSpecs) {
        if (ascii_iequals(name, spec.lower_name)) return &spec;
    }
    return nullptr;
}

std::string arity_text(const Spec& spec) {
    // Produces text such as "at least 1", "2" or "2 to 3".
    if (spec.max_args == kAny) return "at least " + std::to_string(spec.min_args);
    if (spec.min_args == spec.max_args) return std::to_string(spec.min_args);
    return std::to_string(spec.min_args) + " to " + std::to_string(spec.max_args);
}

}  // namespace

Result<Val> call_function(const query::GraphView& view, std::string_view name,
                          std::span<const Val> args, const TxState* tx) {
    const Spec* spec = find_spec(name);
    if (spec == nullptr) return std::unexpected(error("unknown function " + backquoted(name)));
    // A message reads like "left expects 2 arguments, got 1". The singular "argument" is used only
    // when max_args is 1, so substring called with one argument reads "substring expects 2 to 3
    // arguments, got 1".
    if (args.size() < spec->min_args || args.size() > spec->max_args) {
        return std::unexpected(error(std::string(name) + " expects " + arity_text(*spec) +
                                     (spec->max_args == 1 ? " argument" : " arguments") +
                                     ", got " + std::to_string(args.size())));
    }
    // Runs after the arity check, so left(null) still fails on its count while left(null, 2) gives
    // null. Kind checks in the handler never see a null argument here.
    if (spec->null_in_null_out) {
        for (const Val& arg : args) {
            if (arg.is_null()) return Val();
        }
    }
    // Fn holds references to name and view, so it is valid only for the duration of this call.
    return spec->run(Fn{name, view, tx}, args);
}

// Uses the same case-insensitive lookup as call_function.
bool is_known_function(std::string_view name) { return find_spec(name) != nullptr; }

}  // namespace tervane::lang
