#pragma once
// An error that carries the process exit code; its text is the wrapped error's text.

#include "base/error.h"

namespace zu::cmd {

struct codedError {
  int code;
};

inline base::Error newCodedError(int code, const base::Error& err) {
  return base::Error::TypedWrap(codedError{code}, err.Text(), err);
}

// The exit code for an error: a codedError's code anywhere in the chain, else 1.
inline int exitCodeFor(const base::Error& err) {
  if (const codedError* c = err.As<codedError>()) return c->code;
  return 1;
}

}  // namespace zu::cmd
