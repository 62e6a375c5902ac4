#pragma once
// Broken programming contracts. A contract failure is an internal fault, never an error
// value: it unwinds to the entry guard of the binding layer, which turns it into the
// dedicated exception that ordinary `except Exception` handlers do not catch.

#include <exception>
#include <string>
#include <string_view>

namespace zelvorin {

class ContractFailure : public std::exception {
 public:
  explicit ContractFailure(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void contract_failure(std::string_view message);

// Fails the contract with `message` unless `condition` holds.
inline void require(bool condition, std::string_view message) {
  if (!condition) contract_failure(message);
}

}  // namespace zelvorin
