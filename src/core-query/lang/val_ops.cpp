/*
 * Implements the value semantics declared in val_ops.h: three-valued equality and comparison for
 * expressions, a total ORDER BY order, a grouping identity with a hash that agrees with it, and
 * the arithmetic operators. Every mixed Int/Float comparison goes through compare_int_float, so
 * large integers are never rounded. equals and compare recurse into lists and maps and fold nulls
 * with EqFold. order ranks kinds first and then compares within a kind, and hash_val mirrors
 * equivalent so that values it groups together hash alike. arith dispatches by operator, and add
 * handles the numeric, list and string forms of +.
 */
#include "core-query/lang/val_ops.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "core-query/lang/number_text.h"

namespace tervane::lang {

namespace {

// An integer against a double without rounding the integer to a double first (which would
// make 2^53 + 1 equal 2^53).
std::partial_ordering compare_int_float(std::int64_t i, double d) {
    // NaN orders against nothing, so every comparison with it is unordered.
    if (std::isnan(d)) return std::partial_ordering::unordered;
    // 2^63 is exactly representable. Any d at or above it exceeds every int64, and any d below
    // -2^63 is below every int64, so both cases are settled without a cast that would be out of
    // range.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (d >= kTwo63) return std::partial_ordering::less;
    if (d < -kTwo63) return std::partial_ordering::greater;
    // Within range the integer part casts exactly, and if it differs from i that decides. Example:
    // i = 2^53 + 1 and d = 2^53 give t = 2^53, so i is greater, where converting i to a double
    // would have called them equal.
    const double whole = std::trunc(d);
    const auto t = static_cast<std::int64_t>(whole);
    if (i != t) return i <=> t;
    // With equal integer parts the fractional rest decides. For i = -1 and d = -1.5, whole = -1
    // and frac = -0.5, so i is greater.
    const double frac = d - whole;
    if (frac > 0) return std::partial_ordering::less;
    if (frac < 0) return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

// Pairs of the same kind compare natively; mixed pairs go through compare_int_float with the
// integer first.
std::partial_ordering compare_numbers(const Val& a, const Val& b) {
    if (a.is_int() && b.is_int()) return a.as_int() <=> b.as_int();
    if (a.is_float() && b.is_float()) return a.as_float() <=> b.as_float();
    if (a.is_int()) return compare_int_float(a.as_int(), b.as_float());
    // Here a is the Float and b the Int; 0 <=> c flips the result so it reads as a against b.
    return 0 <=> compare_int_float(b.as_int(), a.as_float());
}

// Folds element-wise equality: false wins, then null, then true.
struct EqFold {
    // Set once any element compared as null. A later false still makes add return false, so a
    // definite inequality beats null.
    bool saw_null = false;
    // Returns false when a definite inequality was found.
    bool add(std::optional<bool> eq) {
        // A null comparison does not stop the scan; the caller keeps looking for a false.
        if (!eq) {
            saw_null = true;
            return true;
        }
        return *eq;
    }
    // Reached only when no element gave false: null if any element was null, otherwise true.
    std::optional<bool> result() const {
        if (saw_null) return std::nullopt;
        return true;
    }
};

// Ranks of the ORDER BY order across kinds.
int order_rank(ValKind kind) {
    switch (kind) {
        case ValKind::Map:
            return 0;
        case ValKind::Node:
            return 1;
        case ValKind::Rel:
            return 2;
        case ValKind::List:
            return 3;
        case ValKind::Path:
            return 4;
        case ValKind::Str:
            return 5;
        case ValKind::Bool:
            return 6;
        case ValKind::Int:
        case ValKind::Float:
            return 7;
        case ValKind::Null:
            return 8;
    }
    return 9;
}

// Turns the strong ordering of integer or string comparisons into the weak_ordering that order
// returns.
std::weak_ordering weak(std::strong_ordering o) {
    if (o < 0) return std::weak_ordering::less;
    if (o > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

std::weak_ordering order_numbers(const Val& a, const Val& b) {
    // NaN sorts after every other number and two NaNs tie, which makes this order total where
    // compare_numbers is only partial.
    const bool a_nan = a.is_float() && std::isnan(a.as_float());
    const bool b_nan = b.is_float() && std::isnan(b.as_float());
    if (a_nan || b_nan) {
        if (a_nan && b_nan) return std::weak_ordering::equivalent;
        return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    // Once NaN is excluded the partial result is always ordered, so it maps onto less, greater or
    // equivalent.
    const auto c = compare_numbers(a, b);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

// Relationships order by type symbol, then source node, then target node, the three fields that
// identify one.
std::weak_ordering order_rel(const RelVal& a, const RelVal& b) {
    if (a.etype != b.etype) return weak(a.etype <=> b.etype);
    if (a.src != b.src) return weak(a.src <=> b.src);
    return weak(a.dst <=> b.dst);
}

template <typename T, typename F>
std::weak_ordering order_seq(const std::vector<T>& a, const std::vector<T>& b, F&& cmp) {
    // Lexicographic: the first differing element decides. If one sequence is a prefix of the
    // other, the shorter sorts first, so [1, 2] comes before [1, 2, 0].
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::weak_ordering c = cmp(a[i], b[i]);
        if (c != 0) return c;
    }
    return weak(a.size() <=> b.size());
}

// Folds value into seed. The result depends on the order of the calls, so sequences hash their
// elements in position order.
void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

GraphError type_error(BinaryOp op, const Val& a, const Val& b) {
    // The index is the operator's offset from BinaryOp::Add, following the Add..Pow order; an
    // offset outside 0..5 prints "?".
    static constexpr const char* kNames[] = {"+", "-", "*", "/", "%", "^"};
    const auto idx = static_cast<int>(op) - static_cast<int>(BinaryOp::Add);
    const char* name = idx >= 0 && idx < 6 ? kNames[idx] : "?";
    return GraphError::query(std::string("cannot apply ") + name + " to " +
                             kind_name(a.kind()) + " and " + kind_name(b.kind()));
}

GraphError overflow() { return GraphError::query("integer overflow"); }

// The text a value contributes to a string concatenation; empty for kinds that do not.
std::optional<std::string> concat_text(const Val& v) {
    // Str, Int, Float and Bool give text. Lists, maps, nulls and graph elements give nothing,
    // which makes add report a type error.
    switch (v.kind()) {
        case ValKind::Str:
            return v.as_str();
        case ValKind::Int:
            return int_text(v.as_int());
        case ValKind::Float:
            return float_text(v.as_float());
        case ValKind::Bool:
            return v.as_bool() ? "true" : "false";
        default:
            return std::nullopt;
    }
}

Result<Val> add(const Val& a, const Val& b) {
    // Integer sums are checked: overflow is an error, never a wrap and never a switch to Float.
    if (a.is_int() && b.is_int()) {
        std::int64_t out = 0;
        if (__builtin_add_overflow(a.as_int(), b.as_int(), &out)) return std::unexpected(overflow());
        return Val::Int(out);
    }
    // Any other pair of numbers adds as doubles: 1 + 0.5 gives Float 1.5.
    if (a.is_number() && b.is_number()) return Val::Float(a.as_number() + b.as_number());
    // A list on the left is copied, then a right-hand list is concatenated or any other right-hand
    // value is appended as one element. [1] + [2] and [1] + 2 both give [1, 2].
    if (a.is_list()) {
        ValList out = a.as_list();
        if (b.is_list()) {
            out.insert(out.end(), b.as_list().begin(), b.as_list().end());
        } else {
            out.push_back(b);
        }
        return Val::List(std::move(out));
    }
    // When the list is only on the right, the left value is prepended. This is checked before
    // strings, so "a" + [1] gives ["a", 1].
    if (b.is_list()) {
        ValList out;
        out.reserve(b.as_list().size() + 1);
        out.push_back(a);
        out.insert(out.end(), b.as_list().begin(), b.as_list().end());
        return Val::List(std::move(out));
    }
    // With one string side, both sides need text: "n" + 1 gives "n1", while "n" + {} falls through
    // to the type error.
    if (a.is_str() || b.is_str()) {
        auto lhs = concat_text(a);
        auto rhs = concat_text(b);
        if (lhs && rhs) return Val::Str(std::move(*lhs) + *rhs);
    }
    return std::unexpected(type_error(BinaryOp::Add, a, b));
}

}  // namespace

std::optional<bool> equals(const Val& a, const Val& b) {
    // Null on either side makes the result unknown, before kinds are compared.
    if (a.is_null() || b.is_null()) return std::nullopt;
    // Numbers compare across Int and Float, so 1 = 1.0 is true. NaN compares as unordered and is
    // therefore unequal to everything.
    if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ValKind::List: {
            const ValList& x = a.as_list();
            const ValList& y = b.as_list();
            // Lists of different lengths are unequal even when they hold nulls.
            if (x.size() != y.size()) return false;
            EqFold fold;
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!fold.add(equals(x[i], y[i]))) return false;
            }
            return fold.result();
        }
        case ValKind::Map: {
            const ValMap& x = a.as_map();
            const ValMap& y = b.as_map();
            // Keys are checked in a separate first pass, so maps with different key sets are false
            // even where a shared key's values would compare as null. Sorted keys let both
            // iterators walk in step.
            if (x.size() != y.size()) return false;
            for (auto xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
                if (xi->first != yi->first) return false;
            }
            EqFold fold;
            for (auto xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
                if (!fold.add(equals(xi->second, yi->second))) return false;
            }
            return fold.result();
        }
        default:
            // Strings, booleans and graph elements compare structurally.
            return a == b;
    }
}

std::optional<std::partial_ordering> compare(const Val& a, const Val& b) {
    // Unlike order, a null or a mismatch of kinds gives no ordering, so [1] < "a" is null.
    if (a.is_null() || b.is_null()) return std::nullopt;
    if (a.is_number() && b.is_number()) return compare_numbers(a, b);
    if (a.kind() != b.kind()) return std::nullopt;
    switch (a.kind()) {
        case ValKind::Str:
            // Strings order by std::string::compare, character by character.
            return a.as_str().compare(b.as_str()) <=> 0;
        case ValKind::Bool:
            return a.as_bool() <=> b.as_bool();
        case ValKind::List: {
            const ValList& x = a.as_list();
            const ValList& y = b.as_list();
            const std::size_t n = std::min(x.size(), y.size());
            for (std::size_t i = 0; i < n; ++i) {
                // An element that orders and differs decides the list; elements that compare equal
                // move on.
                const auto c = compare(x[i], y[i]);
                if (c) {
                    if (*c != 0) return c;
                    continue;
                }
                // Elements that do not order may still be equal (two equal maps).
                if (equals(x[i], y[i]) != true) return std::nullopt;
            }
            // When every shared position is equal, the shorter list is less, so [1] < [1, 2].
            return x.size() <=> y.size();
        }
        default:
            return std::nullopt;
    }
}

std::weak_ordering order(const Val& a, const Val& b) {
    // Kinds of different rank order by rank alone. Int and Float share a rank, so they interleave
    // by value.
    const int ra = order_rank(a.kind());
    const int rb = order_rank(b.kind());
    if (ra != rb) return weak(ra <=> rb);
    switch (a.kind()) {
        case ValKind::Null:
            return std::weak_ordering::equivalent;
        case ValKind::Int:
        case ValKind::Float:
            return order_numbers(a, b);
        case ValKind::Bool:
            return weak(a.as_bool() <=> b.as_bool());
        case ValKind::Str:
            return weak(a.as_str().compare(b.as_str()) <=> 0);
        case ValKind::List:
            return order_seq(a.as_list(), b.as_list(),
                             [](const Val& x, const Val& y) { return order(x, y); });
        case ValKind::Map: {
            const ValMap& x = a.as_map();
            const ValMap& y = b.as_map();
            auto xi = x.begin();
            auto yi = y.begin();
            // Maps order first by their sorted key sequences, then by size, then value by value in
            // key order. {a: 1} sorts before {b: 0} on keys, and {a: 1} sorts before {a: 1, b: 0}
            // on size.
            for (; xi != x.end() && yi != y.end(); ++xi, ++yi) {
                const int c = xi->first.compare(yi->first);
                if (c != 0) return weak(c <=> 0);
            }
            if (x.size() != y.size()) return weak(x.size() <=> y.size());
            for (xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
                const auto c = order(xi->second, yi->second);
                if (c != 0) return c;
            }
            return std::weak_ordering::equivalent;
        }
        case ValKind::Node:
            return weak(a.as_node() <=> b.as_node());
        case ValKind::Rel:
            return order_rel(a.as_rel(), b.as_rel());
        case ValKind::Path: {
            // Paths order by their node sequences first and by their relationship sequences only
            // on a tie.
            const auto c = order_seq(a.as_path().nodes, b.as_path().nodes,
                                     [](NodeId x, NodeId y) { return weak(x <=> y); });
            if (c != 0) return c;
            return order_seq(a.as_path().rels, b.as_path().rels, order_rel);
        }
    }
    // Every enumerator has a case above, so this is only reached for a value outside ValKind.
    return std::weak_ordering::equivalent;
}

bool equivalent(const Val& a, const Val& b) {
    // This is the grouping identity: unlike equals, NaN matches NaN, and null matches null through
    // the final a == b.
    if (a.is_number() && b.is_number()) {
        const bool a_nan = a.is_float() && std::isnan(a.as_float());
        const bool b_nan = b.is_float() && std::isnan(b.as_float());
        if (a_nan || b_nan) return a_nan && b_nan;
        return compare_numbers(a, b) == 0;
    }
    // Different kinds never group together; numbers were the one mixed case, handled above.
    if (a.kind() != b.kind()) return false;
    if (a.is_list()) {
        const ValList& x = a.as_list();
        const ValList& y = b.as_list();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!equivalent(x[i], y[i])) return false;
        }
        return true;
    }
    if (a.is_map()) {
        const ValMap& x = a.as_map();
        const ValMap& y = b.as_map();
        if (x.size() != y.size()) return false;
        for (auto xi = x.begin(), yi = y.begin(); xi != x.end(); ++xi, ++yi) {
            if (xi->first != yi->first || !equivalent(xi->second, yi->second)) return false;
        }
        return true;
    }
    return a == b;
}

std::size_t hash_val(const Val& v) {
    // A Float seeds with the Int kind, so integral floats, which equivalent matches with ints,
    // start from the same seed.
    std::size_t seed = static_cast<std::size_t>(v.is_float() ? ValKind::Int : v.kind());
    switch (v.kind()) {
        case ValKind::Null:
            break;
        case ValKind::Bool:
            mix(seed, v.as_bool() ? 1 : 0);
            break;
        case ValKind::Int:
            mix(seed, std::hash<std::int64_t>{}(v.as_int()));
            break;
        case ValKind::Float: {
            // Agrees with Int for integral values (1.0 ~ 1); every NaN hashes alike.
            const double d = v.as_float();
            if (std::isnan(d)) {
                // Every NaN mixes the same constant, since equivalent treats all NaNs as one.
                mix(seed, 0x7ff8);
            } else if (d == std::trunc(d) && d >= -9223372036854775808.0 &&
                       d < 9223372036854775808.0) {
                // Integral doubles within int64 range hash as that integer, so 3.0 hashes like 3
                // and -0.0 like 0. The range test keeps the cast defined.
                mix(seed, std::hash<std::int64_t>{}(static_cast<std::int64_t>(d)));
            } else {
                // Other doubles hash their bit pattern. No Int is equivalent to them, so only
                // float-to-float agreement matters here.
                mix(seed, std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d)));
            }
            break;
        }
        case ValKind::Str:
            mix(seed, std::hash<std::string>{}(v.as_str()));
            break;
        case ValKind::List:
            for (const Val& item : v.as_list()) mix(seed, hash_val(item));
            // The length is mixed after the elements.
            mix(seed, v.as_list().size());
            break;
        case ValKind::Map:
            // Keys iterate in sorted order, so equivalent maps mix their entries in the same
            // sequence.
            for (const auto& [key, item] : v.as_map()) {
                mix(seed, std::hash<std::string>{}(key));
                mix(seed, hash_val(item));
            }
            break;
        case ValKind::Node:
            mix(seed, v.as_node());
            break;
        case ValKind::Rel:
            mix(seed, v.as_rel().etype);
            mix(seed, v.as_rel().src);
            mix(seed, v.as_rel().dst);
            break;
        case ValKind::Path:
            for (NodeId node : v.as_path().nodes) mix(seed, node);
            for (const RelVal& rel : v.as_path().rels) {
                mix(seed, rel.etype);
                mix(seed, rel.src);
                mix(seed, rel.dst);
            }
            break;
    }
    return seed;
}

Result<Val> arith(BinaryOp op, const Val& a, const Val& b) {
    // Null in either operand gives null for every operator, + included, before any type check.
    if (a.is_null() || b.is_null()) return Val();
    if (op == BinaryOp::Add) return add(a, b);
    // Only + accepts non-numbers; every other operator on strings, lists or maps is a type error.
    if (!a.is_number() || !b.is_number()) return std::unexpected(type_error(op, a, b));
    const bool ints = a.is_int() && b.is_int();
    switch (op) {
        case BinaryOp::Sub:
        case BinaryOp::Mul: {
            // Any Float operand makes the whole operation Float.
            if (!ints) {
                const double x = a.as_number();
                const double y = b.as_number();
                return Val::Float(op == BinaryOp::Sub ? x - y : x * y);
            }
            std::int64_t out = 0;
            // Integer - and * are checked like +: overflow is an error.
            const bool over = op == BinaryOp::Sub
                                  ? __builtin_sub_overflow(a.as_int(), b.as_int(), &out)
                                  : __builtin_mul_overflow(a.as_int(), b.as_int(), &out);
            if (over) return std::unexpected(overflow());
            return Val::Int(out);
        }
        case BinaryOp::Div:
        case BinaryOp::Mod: {
            if (!ints) {
                const double x = a.as_number();
                const double y = b.as_number();
                // Float division and fmod follow IEEE, so 1.0 / 0 gives infinity without an error.
                // Only integer division by zero is rejected below.
                return Val::Float(op == BinaryOp::Div ? x / y : std::fmod(x, y));
            }
            const std::int64_t x = a.as_int();
            const std::int64_t y = b.as_int();
            if (y == 0) return std::unexpected(GraphError::query("division by zero"));
            // INT64_MIN / -1 does not fit in int64. The quotient is reported as overflow, and the
            // remainder is returned as its exact value, 0.
            if (x == std::numeric_limits<std::int64_t>::min() && y == -1) {
                if (op == BinaryOp::Mod) return Val::Int(0);
                return std::unexpected(overflow());
            }
            // C++ integer division truncates toward zero: -7 / 2 gives -3 and -7 % 2 gives -1.
            return Val::Int(op == BinaryOp::Div ? x / y : x % y);
        }
        case BinaryOp::Pow:
            // Power always gives Float, even for two ints: 2 ^ 3 gives 8.0.
            return Val::Float(std::pow(a.as_number(), b.as_number()));
        default:
            // Reached for any operator outside Add..Pow.
            return std::unexpected(
                GraphError::query("operator is not arithmetic"));
    }
}

}  // namespace tervane::lang
