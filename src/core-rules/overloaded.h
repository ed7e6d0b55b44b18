// Overloaded: builds a visitor for std::visit from a set of lambdas.
#pragma once

namespace tervane {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

}  // namespace tervane
