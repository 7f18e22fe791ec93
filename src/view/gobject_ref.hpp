#pragma once

#include <glib-object.h>

#include <utility>

namespace view {

// One counted reference to a GObject. Taking a floating object sinks it, so a widget held
// here before it gets a parent is owned by this handle, and the parent adds its own.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* object) : object_(object) {
    if (object_ != nullptr) {
      g_object_ref_sink(object_);
    }
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) {
      g_object_ref(object_);
    }
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (object_ != nullptr) {
      g_object_unref(std::exchange(object_, nullptr));
    }
  }

  T* get() const { return object_; }
  // The C API takes raw pointers everywhere; converting implicitly keeps those calls short.
  operator T*() const { return object_; }  // NOLINT(google-explicit-constructor)
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace view
