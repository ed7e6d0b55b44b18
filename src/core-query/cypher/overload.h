// Overload: builds one visitor for std::visit from several lambdas.
#pragma once

namespace tervane::cypher {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace tervane::cypher
