#pragma once
// The spoken languages the recognition tool knows, by its own codes.
#include <span>
#include <string_view>

namespace lq::engine::whispercpp {

struct Language {
  std::string_view Code;  // as the tool takes it after "-l"
  std::string_view Name;  // English name
};

// In the tool's own order (its language ids).
std::span<const Language> Languages();

// True for a code of Languages() and for "auto" (detection). Exact match: the tool
// compares case and blanks too.
bool KnownLanguage(std::string_view code);

}  // namespace lq::engine::whispercpp
