#pragma once
// Errors are values. An Error is a chain of nodes, newest first: each node has the
// full text at that level, an optional typed part and an optional identity, so a caller
// can search the chain by type (As<T>) or by identity (Is) the way it would unwrap.

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zu::base {

// A fixed error value compared by identity, e.g. "no saved auth".
struct Sentinel {
  std::string_view text;
};

class Error {
 public:
  // A plain error with its text.
  static Error New(std::string text);
  // The fixed value itself; Is(sentinel) is true for it and for anything wrapping it.
  static Error From(const Sentinel& sentinel);
  // An error carrying a typed part; As<T>() finds it anywhere in a chain.
  template <class T>
  static Error Typed(T value, std::string text) {
    return Error(std::make_shared<Node>(Node{std::move(text), nullptr, std::any(std::move(value)), nullptr}));
  }
  template <class T>
  static Error TypedWrap(T value, std::string text, Error cause) {
    return Error(
        std::make_shared<Node>(Node{std::move(text), std::move(cause.node_), std::any(std::move(value)), nullptr}));
  }
  // Wraps `cause` with a prefix: the text becomes prefix + cause's text (Go's "prefix%w").
  static Error Wrap(std::string_view prefix, const Error& cause);
  // Wraps `cause` under a text the caller composed in full (the cause stays searchable).
  static Error WrapAs(std::string text, const Error& cause);

  const std::string& Text() const { return node_->text; }
  // The wrapped error, or nullptr at the end of the chain.
  std::shared_ptr<const Error> Unwrap() const;

  bool Is(const Sentinel& sentinel) const;

  template <class T>
  const T* As() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* t = std::any_cast<T>(&n->typed)) return t;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::any typed;
    const Sentinel* identity;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error::New(std::move(text))); }
inline std::unexpected<Error> Fail(Error err) { return std::unexpected(std::move(err)); }

// Stops the program with the message: for broken internal invariants only, never for input.
[[noreturn]] void Panic(std::string_view message);

}  // namespace zu::base
