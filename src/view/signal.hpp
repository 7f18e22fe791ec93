#pragma once

#include <glib-object.h>

#include <type_traits>
#include <utility>

// Signal handlers and main-loop timers as C++ lambdas. Each lambda moves to the heap and is
// freed by GLib's destroy notify, so a handler lives exactly as long as its connection.
namespace sig {
namespace detail {

template <class F, class Signature>
struct Trampoline;

// GLib passes the handler's own data last; the lambda takes the signal's arguments only.
template <class F, class R, class... Args>
struct Trampoline<F, R (F::*)(Args...) const> {
  static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};
template <class F, class R, class... Args>
struct Trampoline<F, R (F::*)(Args...)> {
  static R call(Args... args, gpointer data) { return (*static_cast<F*>(data))(args...); }
};

template <class F>
void destroy(gpointer data, GClosure*) {
  delete static_cast<F*>(data);
}

template <class F>
gboolean tick(gpointer data) {
  return (*static_cast<F*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

template <class F>
void drop(gpointer data) {
  delete static_cast<F*>(data);
}

}  // namespace detail

// The lambda's parameters must match the signal's C signature, instance first, e.g.
// `sig::connect(button, "clicked", [tx](GtkButton*) { ... })`.
template <class F>
gulong connect(gpointer instance, const char* signal, F&& handler) {
  using Fn = std::decay_t<F>;
  auto* heap = new Fn(std::forward<F>(handler));
  return g_signal_connect_data(instance, signal, G_CALLBACK((detail::Trampoline<Fn, decltype(&Fn::operator())>::call)),
                               heap, &detail::destroy<Fn>, GConnectFlags{});
}

// Calls `tick` every `interval_ms` on the default main context while it answers true.
template <class F>
guint every(guint interval_ms, F&& tick) {
  using Fn = std::decay_t<F>;
  return g_timeout_add_full(G_PRIORITY_DEFAULT, interval_ms, &detail::tick<Fn>, new Fn(std::forward<F>(tick)),
                            &detail::drop<Fn>);
}

// Calls `once` a single time after `delay_ms`.
template <class F>
guint after(guint delay_ms, F&& once) {
  return every(delay_ms, [once = std::forward<F>(once)]() mutable {
    once();
    return false;
  });
}

}  // namespace sig
