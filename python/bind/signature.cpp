#include "python/bind/signature.hpp"

#include <deque>
#include <mutex>

#include "support/contract.hpp"
#include "support/format.hpp"

namespace zelvorin::bind {
namespace {

template <class Part>
std::string join_parameters(std::span<const Arg> args, std::string_view first, Part&& part) {
  std::string out = "(";
  out += first;
  bool star_written = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 || !first.empty()) out += ", ";
    if (args[i].keyword_only && !star_written) {
      out += "*, ";
      star_written = true;
    }
    out += part(i);
  }
  out += ')';
  return out;
}

std::string receiver_text(Receiver receiver, std::string_view prefix) {
  switch (receiver) {
    case Receiver::Self:
      return std::string(prefix) + "self";
    case Receiver::Class:
      return std::string(prefix) + "cls";
    case Receiver::None:
      break;
  }
  return {};
}

}  // namespace

const Signature& Signature::keep(const char* owner, const char* member, std::span<const Arg> args,
                                 Receiver receiver, const char* result) {
  auto* kept = new Signature();  // lives as long as the member that uses it: for the process
  kept->result_ = result;
  kept->args_.assign(args.begin(), args.end());
  kept->receiver_ = receiver;
  bool keyword_seen = false;
  for (const Arg& a : args) {
    // Positional parameters after a keyword-only one would make the text signature lie.
    if (!a.keyword_only && keyword_seen) {
      contract_failure(text::format("`{}`: positional parameter after a keyword-only one", member));
    }
    keyword_seen = keyword_seen || a.keyword_only;
    (a.keyword_only ? kept->keyword_only_ : kept->positional_).push_back({a.name, !a.default_value});
  }
  kept->spec_ = ArgSpec{owner, member, kept->positional_, kept->keyword_only_};
  return *kept;
}

std::string Signature::text_parameters() const {
  return join_parameters(args_, receiver_text(receiver_, "$"), [&](std::size_t i) {
    const Arg& a = args_[i];
    if (!a.default_value) return std::string(a.name);
    return text::format("{}={}", a.name, a.elided ? std::string("...") : a.default_value->literal('"'));
  });
}

std::string Signature::stub_parameters(std::span<const std::string> annotations) const {
  require(annotations.size() == args_.size(), "one annotation per parameter");
  return join_parameters(args_, receiver_text(receiver_, ""), [&](std::size_t i) {
    const Arg& a = args_[i];
    std::string annotation = a.annotation != nullptr ? std::string(a.annotation) : annotations[i];
    // A parameter that defaults to None accepts None, whatever else its type says.
    if (a.default_value && a.default_value->is_none() && !annotation.starts_with("typing.Optional[")) {
      annotation = text::format("typing.Optional[{}]", annotation);
    }
    std::string out = text::format("{}: {}", a.name, annotation);
    // The stub writes strs the way Python's repr does, in single quotes.
    if (a.default_value) out += text::format(" = {}", a.default_value->literal('\''));
    return out;
  });
}

const char* keep_text(std::string text) {
  // Declarations are made while the library loads; the lock covers a later one on any thread.
  static std::mutex mutex;
  static auto* texts = new std::deque<std::string>();
  std::lock_guard lock(mutex);
  return texts->emplace_back(std::move(text)).c_str();
}

std::string docstring(std::string_view text_signature, std::string_view documentation) {
  return text::format("{}\n--\n\n{}", text_signature, documentation);
}

}  // namespace zelvorin::bind
