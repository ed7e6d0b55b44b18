// GuardedDb: the database handle of one Python GraphDb object behind its mutex.
//
// The handle is present while the object is open and absent once it was closed. Arguments
// are converted before run() and results after it, with the interpreter lock held; the
// database operation itself runs with the lock released, so other Python threads go on
// meanwhile, and under the mutex, so one handle runs one operation at a time. The mutex is
// only ever taken with the interpreter lock released (and a thread holding it never asks for
// the interpreter lock), so the two cannot deadlock. Functions passed to run() touch no
// Python object and return values that own their data.
//
// Poisoning: a C++ exception escaping from a database call (an allocation failure or a
// broken internal invariant) leaves the handle in an unknown state. The call reports it as
// a Fault, the object is marked poisoned, and every later call, close() included, is
// refused with Poisoned. The handle is not used again; it is dropped with the object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core-api/graph_db.h"
#include "core-storage/graph_error.h"
#include "gil.h"

namespace tervane::py {

struct Closed {};
struct Poisoned {};
// A write on a handle opened read-only.
struct ReadOnly {};
struct Fault {
    std::string what;
};
// Why a guarded call produced no result.
using CallError = std::variant<Closed, Poisoned, Fault, ReadOnly, GraphError>;

template <typename T>
using Outcome = std::expected<T, CallError>;

namespace detail {
// A database result as an Outcome: Result<T> keeps T and turns its GraphError into a
// CallError; any other type is kept whole.
template <typename R>
struct Settle {
    using type = R;
    static Outcome<R> apply(R&& result) { return Outcome<R>(std::move(result)); }
};
template <typename T>
struct Settle<std::expected<T, GraphError>> {
    using type = T;
    static Outcome<T> apply(std::expected<T, GraphError>&& result) {
        if (!result) return std::unexpected(CallError(std::move(result.error())));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return Outcome<T>(std::move(*result));
        }
    }
};
}  // namespace detail

class GuardedDb {
public:
    explicit GuardedDb(std::unique_ptr<GraphDb> db) : db_(std::move(db)) {}
    GuardedDb(const GuardedDb&) = delete;
    GuardedDb& operator=(const GuardedDb&) = delete;

    // A call that only reads the database.
    // REQUIRES: the interpreter lock is held; fn(GraphDb&) touches no Python object.
    // Returns with the interpreter lock held again.
    template <typename Fn>
    auto run(Fn&& fn) {
        return run_as(Access::Read, std::forward<Fn>(fn));
    }
    // A call that may write: refused with ReadOnly, right after the closed check, on a
    // handle opened read-only.
    template <typename Fn>
    auto run_write(Fn&& fn) {
        return run_as(Access::Write, std::forward<Fn>(fn));
    }

    // Drops the handle, waiting for a running operation to end; nothing when already
    // closed. Refused only when poisoned.
    // REQUIRES: the interpreter lock is held.
    Outcome<void> close() {
        const GilReleased released;
        const std::lock_guard lock(mu_);
        if (poisoned_) return std::unexpected(CallError(Poisoned{}));
        db_.reset();
        return {};
    }

private:
    enum class Access : std::uint8_t { Read, Write };

    template <typename Fn>
    auto run_as(Access access, Fn&& fn)
        -> Outcome<typename detail::Settle<std::invoke_result_t<Fn&, GraphDb&>>::type> {
        using S = detail::Settle<std::invoke_result_t<Fn&, GraphDb&>>;
        using Out = Outcome<typename S::type>;
        const GilReleased released;
        const std::lock_guard lock(mu_);
        if (poisoned_) return Out(std::unexpected(CallError(Poisoned{})));
        if (!db_) return Out(std::unexpected(CallError(Closed{})));
        if (access == Access::Write && db_->read_only()) {
            return Out(std::unexpected(CallError(ReadOnly{})));
        }
        try {
            return S::apply(fn(*db_));
        } catch (const std::exception& e) {
            poisoned_ = true;
            return Out(std::unexpected(CallError(Fault{e.what()})));
        } catch (...) {
            poisoned_ = true;
            return Out(std::unexpected(CallError(Fault{"unknown exception"})));
        }
    }

    std::mutex mu_;
    // Guarded by mu_.
    bool poisoned_ = false;
    std::unique_ptr<GraphDb> db_;
};

}  // namespace tervane::py
