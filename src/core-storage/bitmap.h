// Bitmap: a growable presence set over node ids. Node n is present when bit (n mod 64) of
// word (n div 64) is set, least significant bit first; this word layout is also the stored
// form in packed images and snapshots. Bits beyond the words are clear.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tervane {

class Bitmap {
public:
    Bitmap() = default;
    explicit Bitmap(std::vector<std::uint64_t> words) : words_(std::move(words)) {}

    [[nodiscard]] bool test(std::size_t n) const {
        const std::size_t word = n / 64;
        return word < words_.size() && ((words_[word] >> (n % 64)) & 1u) != 0;
    }

    // Sets bit n, growing as needed; true when it was clear.
    bool set(std::size_t n) {
        const std::size_t word = n / 64;
        if (word >= words_.size()) words_.resize(word + 1, 0);
        const std::uint64_t mask = std::uint64_t{1} << (n % 64);
        const bool was_clear = (words_[word] & mask) == 0;
        words_[word] |= mask;
        return was_clear;
    }

    // Clears bit n; true when it was set.
    bool clear(std::size_t n) {
        if (!test(n)) return false;
        words_[n / 64] &= ~(std::uint64_t{1} << (n % 64));
        return true;
    }

    // Clears every bit at position `n` or beyond; the word count is kept.
    void clear_from(std::size_t n) {
        for (std::size_t word = (n + 63) / 64; word < words_.size(); ++word) words_[word] = 0;
        if (n % 64 != 0 && n / 64 < words_.size()) {
            words_[n / 64] &= (std::uint64_t{1} << (n % 64)) - 1;
        }
    }

    [[nodiscard]] std::size_t count() const {
        std::size_t total = 0;
        for (std::uint64_t w : words_) total += static_cast<std::size_t>(std::popcount(w));
        return total;
    }

    // Calls f(n) for every set bit, ascending.
    template <typename F>
    void for_each_set(F&& f) const {
        for (std::size_t word = 0; word < words_.size(); ++word) {
            for (std::uint64_t w = words_[word]; w != 0; w &= w - 1) {
                f(word * 64 + static_cast<std::size_t>(std::countr_zero(w)));
            }
        }
    }

    [[nodiscard]] const std::vector<std::uint64_t>& words() const { return words_; }

    bool operator==(const Bitmap&) const = default;

private:
    std::vector<std::uint64_t> words_;
};

}  // namespace tervane
