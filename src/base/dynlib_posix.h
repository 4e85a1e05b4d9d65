#pragma once
// Binding a shared library's functions by name, for libraries loaded on first use.

#include <dlfcn.h>

#include <string>

namespace zu::base {

// dlopen with the loader's reason on failure. The handle is never closed: the libraries
// loaded this way keep global state for the life of the process.
inline void* OpenLibrary(const char* soname, std::string& err) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    err = why != nullptr ? why : std::string(soname) + " not found";
  }
  return lib;
}

// Looks `name` up in `lib`; the first name missing is kept in `err`, so a caller can bind
// every name and then report one.
template <class Fn>
bool BindSymbol(void* lib, const char* name, Fn& out, std::string& err) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (out == nullptr && err.empty()) err = std::string("missing ") + name;
  return out != nullptr;
}

}  // namespace zu::base
