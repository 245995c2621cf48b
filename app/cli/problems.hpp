#pragma once
// A failure as one plain sentence for the terminal, from the problem it carries.
#include <string>

#include "platform/error.hpp"

namespace lq::cli {

// The sentence for the problem, with the error's own message after it as the details;
// the message alone when the error names no problem.
std::string sentence(const Error& e);

}  // namespace lq::cli
