// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's error display. Qt must never see an exception: every
// handler of ours (actions, timers, events, signals) runs inside RunGuarded,
// which swallows the silent abort and shows any other error's message in an
// error box (kind mkError, Cancel), as the message seam shows every box.
#include <exception>
#include <functional>
#include <utility>

namespace aldrabm {

// Shows the error of a failed handler; the silent abort shows nothing. Never
// throws.
void ShowApplicationError(std::exception_ptr error) noexcept;

// Runs the handler; no exception leaves it.
template <class F>
void RunGuarded(F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    ShowApplicationError(std::current_exception());
  }
}

// Wraps a handler for connecting it to a signal; arguments are passed through.
template <class F>
auto Guarded(F handler) {
  return [handler = std::move(handler)](auto&&... args) mutable noexcept {
    RunGuarded([&] { handler(std::forward<decltype(args)>(args)...); });
  };
}

}  // namespace aldrabm
