/*
 * Each contract failure throws a ContractFailure that holds a copy of the message.
 */
#include "support/contract.hpp"

namespace zelvorin {

void contract_failure(std::string_view message) { throw ContractFailure(std::string(message)); }

}  // namespace zelvorin
