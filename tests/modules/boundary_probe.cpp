// The probe module of the module_boundary test (see boundary_probe.h).
#include "modules/boundary_probe.h"

#include <exception>
#include <new>

#include "base/exception.h"

namespace tolvik::test {
namespace {

// Implements every BoundaryProbe call inside the module, so each throw, catch, rethrow and unwind
// here uses the module's copy of the C++ run-time.
class Probe final : public BoundaryProbe {
 public:
  void ThrowBadAlloc() override { throw std::bad_alloc(); }
  void ThrowOwnError(const std::string& message) override { throw EInOutError(message); }
  void Deliver(Callback fn, void* context) override {
    try {
      fn(context);
    } catch (...) {
      // Only the first error to escape is kept; later ones are dropped until RethrowPending
      // empties the slot.
      if (!pending_) pending_ = std::current_exception();
    }
  }
  void RethrowPending() override {
    if (!pending_) return;
    std::exception_ptr e = pending_;
    // The slot is emptied before the rethrow, so a second call returns quietly instead of throwing
    // the same error again.
    pending_ = nullptr;
    std::rethrow_exception(e);
  }
  void PassThrough(Callback fn, void* context) override {
    struct Counted {
      int* count;
      // Runs on a normal return and while an error unwinds through PassThrough, so each call adds
      // exactly one.
      ~Counted() { ++*count; }
    } alive{&cleanups_};
    fn(context);
  }
  int Cleanups() const override { return cleanups_; }
  std::string Echo(const std::string& text) override { return "module saw " + text; }

 private:
  std::exception_ptr pending_;
  int cleanups_ = 0;
};

}  // namespace
}  // namespace tolvik::test

extern "C" __attribute__((visibility("default"))) tolvik::test::BoundaryProbe* tolvik_boundary_probe() {
  // The caller owns the result; the test deletes it through the virtual destructor.
  return new tolvik::test::Probe();
}
