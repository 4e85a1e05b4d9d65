#pragma once
// An error that carries the process exit code; its text is the wrapped error's text.

#include <string>

#include "base/error.h"

namespace zu::cmd {

// A command line zu could not make sense of: an option or word the command does not take,
// an option without its value.
inline constexpr int kExitUsage = 2;
// The account cannot be used now (refused by the gateway for its state, or signed out).
inline constexpr int kExitAccount = 3;

struct CodedError {
  int code;
};

inline base::Error NewCodedError(int code, const base::Error& err) {
  return base::Error::TypedWrap(CodedError{code}, err.Text(), err);
}

inline base::Error NewCodedError(int code, std::string text) {
  return NewCodedError(code, base::Error::New(std::move(text)));
}

// The exit code for an error: a codedError's code anywhere in the chain, else 1.
inline int ExitCodeFor(const base::Error& err) {
  if (const CodedError* c = err.As<CodedError>()) return c->code;
  return 1;
}

}  // namespace zu::cmd
