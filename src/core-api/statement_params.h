// StatementParams: the parameters of one statement in the two forms the engines read: the
// compiled path's values (which cannot hold null) and the general engine's (which can, at
// any depth). Built from either form; the other is converted on first use only, so a
// statement that never reaches an engine costs no conversion for it. Borrows the form it
// was built from; one statement's call only.
#pragma once

#include <optional>

#include "core-query/eval_env.h"
#include "core-query/lang/eval.h"

namespace tervane {

class StatementParams {
public:
    explicit StatementParams(const query::Params& values) : values_(&values) {}
    explicit StatementParams(const lang::ValParams& vals) : vals_(&vals) {}

    // The compiled path's form; null when some parameter holds null (only the general
    // engine can take the statement then).
    [[nodiscard]] const query::Params* values() const {
        if (values_ == nullptr && !converted_values_) {
            converted_values_.emplace();
            for (const auto& [name, val] : *vals_) {
                auto value = lang::to_value(val);
                if (!value) {
                    has_null_ = true;
                    break;
                }
                converted_values_->emplace(name, std::move(*value));
            }
        }
        if (values_ != nullptr) return values_;
        return has_null_ ? nullptr : &*converted_values_;
    }

    [[nodiscard]] const lang::ValParams& vals() const {
        if (vals_ != nullptr) return *vals_;
        if (!converted_vals_) {
            converted_vals_.emplace();
            for (const auto& [name, value] : *values_) {
                converted_vals_->emplace(name, lang::from_value(value));
            }
        }
        return *converted_vals_;
    }

private:
    const query::Params* values_ = nullptr;
    const lang::ValParams* vals_ = nullptr;
    mutable std::optional<query::Params> converted_values_;
    mutable std::optional<lang::ValParams> converted_vals_;
    mutable bool has_null_ = false;
};

}  // namespace tervane
