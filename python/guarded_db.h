// GuardedDb: the database handle of one Python GraphDb object behind its mutex.
//
// The handle is present while the object is open and absent once it was closed. Arguments
// are converted before run() and results after it, with the interpreter lock held; the
// database operation itself runs with the lock released, so other Python threads go on
// meanwhile. Reads share the handle's lock: any number run at once, each seeing the state
// of one commit. Writes, close() and the few reads that fill the engine's state take it
// alone. The lock is only ever taken with the interpreter lock released (and a thread
// holding it never asks for the interpreter lock), so the two cannot deadlock. Functions
// passed to run() touch no Python object and return values that own their data.
//
// A read-only handle follows the directory's writer: each call first looks whether the
// writer committed since (two stat calls) and, if so, takes the lock alone to apply those
// commits (or to build the handle again from files the writer replaced), then goes on as it
// would have. So every call sees every commit acknowledged before it began.
//
// Fairness: a caller that wants the lock alone queues at a turnstile that every caller
// passes on the way in, and holds it until it has the lock; readers arriving meanwhile wait
// behind it. So a stream of reads never starves a write: the write runs once the reads
// already running end, and the reads queued behind it run after it.
//
// Poisoning: a C++ exception escaping from a database call (an allocation failure or a
// broken internal invariant) leaves the handle in an unknown state. The call reports it as
// a Fault, the object is marked poisoned, and every later call, close() included, is
// refused with Poisoned. The handle is not used again; it is dropped with the object.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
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
struct OutcomeOf {
    using type = R;
    static Outcome<R> apply(R&& result) { return Outcome<R>(std::move(result)); }
};
template <typename T>
struct OutcomeOf<std::expected<T, GraphError>> {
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

    // A call that only reads the database and reads only what readers may share.
    // REQUIRES: the interpreter lock is held; fn(GraphDb&) touches no Python object.
    // Returns with the interpreter lock held again.
    template <typename Fn>
    auto run(Fn&& fn) {
        return run_as(Access::Read, std::forward<Fn>(fn));
    }
    // A read that takes about a microsecond (a key lookup): when the lock is free to share
    // at once, it runs with the interpreter lock held, since letting that go and taking it
    // back would cost more than the read; otherwise it waits as run() does.
    template <typename Fn>
    auto run_quick(Fn&& fn) {
        return run_as(Access::ReadQuick, std::forward<Fn>(fn));
    }
    // A read that may fill state the handle keeps for later reads (the rule engine's
    // indexes): it runs alone, but a read-only handle runs it too.
    template <typename Fn>
    auto run_alone(Fn&& fn) {
        return run_as(Access::ReadAlone, std::forward<Fn>(fn));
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
        const std::unique_lock lock = lock_alone();
        if (poisoned_) return std::unexpected(CallError(Poisoned{}));
        db_.reset();
        return {};
    }

private:
    enum class Access : std::uint8_t { Read, ReadQuick, ReadAlone, Write };

    std::unique_lock<std::shared_mutex> lock_alone() {
        std::unique_lock gate(turnstile_);
        std::unique_lock lock(mu_);
        gate.unlock();
        return lock;
    }
    std::shared_lock<std::shared_mutex> lock_shared() {
        std::unique_lock gate(turnstile_);
        std::shared_lock lock(mu_);
        gate.unlock();
        return lock;
    }

    template <typename Fn>
    auto run_as(Access access, Fn&& fn)
        -> Outcome<typename detail::OutcomeOf<std::invoke_result_t<Fn&, GraphDb&>>::type> {
        using S = detail::OutcomeOf<std::invoke_result_t<Fn&, GraphDb&>>;
        using Out = Outcome<typename S::type>;
        // Declared first, so the database lock is let go before the interpreter lock is
        // taken back.
        std::optional<GilReleased> released;
        std::shared_lock<std::shared_mutex> shared;
        std::unique_lock<std::shared_mutex> alone;
        // Whether the handle already looked for its writer's commits in this call.
        bool looked = false;
        if (access == Access::ReadQuick) {
            // Never waits while holding the interpreter lock: a writer queued at the
            // turnstile or running, or a commit of the directory's writer to catch up
            // with, makes this a plain read.
            std::unique_lock gate(turnstile_, std::try_to_lock);
            if (gate.owns_lock()) shared = std::shared_lock(mu_, std::try_to_lock);
            if (shared.owns_lock() && db_) {
                looked = db_->log_news() == LogNews::None;
                if (!looked) shared.unlock();
            }
        }
        const bool reads = access == Access::Read || access == Access::ReadQuick;
        if (!shared.owns_lock()) {
            released.emplace();
            if (reads) {
                shared = lock_shared();
            } else {
                alone = lock_alone();
            }
        }
        if (poisoned_) return Out(std::unexpected(CallError(Poisoned{})));
        if (!db_) return Out(std::unexpected(CallError(Closed{})));
        if (access == Access::Write && db_->read_only()) {
            return Out(std::unexpected(CallError(ReadOnly{})));
        }
        if (!looked && db_->log_news() != LogNews::None) {
            // A read-only handle first takes in what the directory's writer committed.
            if (shared.owns_lock()) {
                shared.unlock();
                alone = lock_alone();
            }
            if (poisoned_) return Out(std::unexpected(CallError(Poisoned{})));
            if (!db_) return Out(std::unexpected(CallError(Closed{})));
            if (auto followed = follow_writer(); !followed) {
                return Out(std::unexpected(std::move(followed.error())));
            }
            if (reads) {
                alone.unlock();
                shared = lock_shared();
                if (poisoned_) return Out(std::unexpected(CallError(Poisoned{})));
                if (!db_) return Out(std::unexpected(CallError(Closed{})));
            }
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

    // Brings a read-only handle up to its writer's last commit: the new frames applied, or
    // the handle built again when the writer replaced its files. A handle left part way
    // through a commit that cannot be built again is poisoned.
    // REQUIRES: mu_ held alone; db_ present.
    Outcome<void> follow_writer() {
        try {
            auto current = db_->catch_up();
            if (current && *current) return {};
            auto fresh = db_->reopened();
            if (!fresh) {
                if (!current) poisoned_ = true;
                return std::unexpected(CallError(std::move(fresh.error())));
            }
            db_ = std::move(*fresh);
            return {};
        } catch (const std::exception& e) {
            poisoned_ = true;
            return std::unexpected(CallError(Fault{e.what()}));
        }
    }

    std::mutex turnstile_;
    std::shared_mutex mu_;
    // Set under either hold of mu_ (a read that faults sets it too), hence atomic.
    std::atomic<bool> poisoned_ = false;
    // Replaced only with mu_ held alone.
    std::unique_ptr<GraphDb> db_;
};

}  // namespace tervane::py
