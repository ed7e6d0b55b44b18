// Scan parts: a block scan of the node ids [0, bound) cut into ranges of whole 64-id blocks,
// one per core, run at once: the first on the calling thread, each other on a thread of its
// own, all ended before run_parts returns. Part p's ids all come before part p + 1's, so a
// consumer that merges the parts' results in part order sees the rows in the order a single
// scan gives them. A scan too small to gain from a second thread is one part.
//
// The parts share what the scan reads (the view) and nothing else: each part opens its own
// fields and scan. A part whose thread cannot be started runs on the calling thread.
#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace tervane::query::exec {

struct ScanPart {
    std::size_t first = 0;  // a multiple of the block size
    std::size_t end = 0;
};

// The parts a scan of the ids below `bound` is cut into: up to one per core, none smaller
// than a few hundred thousand ids' worth of a thread's start-up cost.
[[nodiscard]] std::vector<ScanPart> scan_parts(std::size_t bound);

// Calls fn(index, part) for every part, at once; returns when all have returned. The first
// exception a part throws is rethrown then.
template <typename F>
void run_parts(std::span<const ScanPart> parts, F&& fn) {
    std::vector<std::exception_ptr> failed(parts.size());
    const auto guarded = [&](std::size_t i) {
        try {
            fn(i, parts[i]);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<std::size_t> on_caller;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        try {
            threads.emplace_back(guarded, i);
        } catch (const std::system_error&) {
            on_caller.push_back(i);
        }
    }
    if (!parts.empty()) guarded(0);
    for (const std::size_t i : on_caller) guarded(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed) {
        if (e) std::rethrow_exception(e);
    }
}

}  // namespace tervane::query::exec
