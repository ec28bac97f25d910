// A module that exercises the edge between the executable and a module the way the GTK
// and OpenSSL modules use it: an object behind a virtual interface, strings both ways,
// errors both ways. The executable may link the C++ run-time statically while the module
// keeps the shared one; the module_boundary test checks that this stays sound.
#pragma once

#include <string>

namespace tolvik::test {

class BoundaryProbe {
 public:
  using Callback = void (*)(void* context);
  virtual ~BoundaryProbe() = default;

  // Throws std::bad_alloc, as any allocation of the module may.
  virtual void ThrowBadAlloc() = 0;
  // Throws one of our own error classes (tolvik::EInOutError) with `message`.
  virtual void ThrowOwnError(const std::string& message) = 0;
  // Calls `fn` and keeps whatever escapes it, as the GTK back-end keeps an error that
  // escapes an event handler while GLib runs...
  virtual void Deliver(Callback fn, void* context) = 0;
  // ...and throws it again after GLib has returned.
  virtual void RethrowPending() = 0;
  // Calls `fn` with an object of the module alive on the stack and no handler: an error
  // of `fn` unwinds through the module's frames. The object counts its destructions.
  virtual void PassThrough(Callback fn, void* context) = 0;
  virtual int Cleanups() const = 0;
  // A string made by the module from one made by the executable.
  virtual std::string Echo(const std::string& text) = 0;
};

inline constexpr char kBoundaryProbeFile[] = "tolvik-boundary-probe.so";
inline constexpr char kBoundaryProbeEntry[] = "tolvik_boundary_probe";
using BoundaryProbeEntry = BoundaryProbe* (*)();

}  // namespace tolvik::test
