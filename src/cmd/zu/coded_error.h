#pragma once
// An error that carries the process exit code; its text is the wrapped error's text.

#include "base/error.h"

namespace zu::cmd {

struct CodedError {
  int code;
};

inline base::Error NewCodedError(int code, const base::Error& err) {
  return base::Error::TypedWrap(CodedError{code}, err.Text(), err);
}

// The exit code for an error: a codedError's code anywhere in the chain, else 1.
inline int ExitCodeFor(const base::Error& err) {
  if (const CodedError* c = err.As<CodedError>()) return c->code;
  return 1;
}

}  // namespace zu::cmd
