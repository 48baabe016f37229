#pragma once

namespace dbc::model {

// One visitor for std::visit made of several lambdas.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Spelled out: not every compiler deduces the arguments of an aggregate template yet.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace dbc::model
