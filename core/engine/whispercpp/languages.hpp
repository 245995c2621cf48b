#pragma once
// The spoken languages the recognition tool knows, by its own codes.
#include <span>
#include <string_view>

#include "core/engine/engine.hpp"

namespace lq::engine::whispercpp {

// Codes as the tool takes them after "-l".
using engine::Language;

// In the tool's own order (its language ids).
std::span<const Language> Languages();

// True for a code of Languages() and for "auto" (detection). Exact match: the tool
// compares case and blanks too.
bool KnownLanguage(std::string_view code);

}  // namespace lq::engine::whispercpp
