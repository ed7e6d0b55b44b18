// Overloaded: builds one visitor for std::visit from several lambdas. The one such helper of
// every package.
#pragma once

namespace tervane {

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tervane
