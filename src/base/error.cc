#include "base/error.h"

#include <cstdio>
#include <cstdlib>

namespace zu::base {

Error Error::New(std::string text) {
  return Error(std::make_shared<Node>(Node{std::move(text), nullptr, {}, nullptr}));
}

Error Error::From(const Sentinel& sentinel) {
  return Error(std::make_shared<Node>(Node{std::string(sentinel.text), nullptr, {}, &sentinel}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.Text();
  return WrapAs(std::move(text), cause);
}

Error Error::WrapAs(std::string text, const Error& cause) {
  return Error(std::make_shared<Node>(Node{std::move(text), cause.node_, {}, nullptr}));
}

std::shared_ptr<const Error> Error::Unwrap() const {
  if (!node_->cause) return nullptr;
  return std::make_shared<const Error>(Error(node_->cause));
}

bool Error::Is(const Sentinel& sentinel) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->identity == &sentinel) return true;
  }
  return false;
}

void Panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zu::base
