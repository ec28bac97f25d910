// A shared module of this program, loaded at run time from the executable's folder.
// Modules hold what most runs never need (the window toolkit, OpenSSL), so that a run
// that does not need it does not pay for mapping those libraries.
// Threads: any; one object is used by one thread at a time. Never throws but bad_alloc.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

namespace tolvik {

class SharedModule {
 public:
  // Loads `file_name` from the executable's folder; Loaded() tells whether it worked and
  // Error() why not. A module is never unmapped: the libraries it pulls in (GTK, GLib,
  // OpenSSL) cannot be unloaded safely once they ran.
  explicit SharedModule(const std::string& file_name) {
    const std::string path = ExecutableFolder() + "/" + file_name;
    handle_.reset(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
    if (!handle_) error_ = ::dlerror();
  }

  bool Loaded() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }

  // The exported function `name` as type `F`, or null (Error() then says why).
  template <class F>
  F Function(const char* name) {
    if (!handle_) return nullptr;
    void* symbol = ::dlsym(handle_.get(), name);
    if (!symbol) error_ = std::string("no ") + name + " in the module";
    return reinterpret_cast<F>(symbol);
  }

 private:
  static std::string ExecutableFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    const std::string exe(buffer, size_t(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
  }

  struct Closer {
    void operator()(void* handle) const { ::dlclose(handle); }
  };
  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

}  // namespace tolvik
