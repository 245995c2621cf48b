#pragma once
// The limits on a job's options, shared with the page (which is told them through
// its generated contract module), so both sides hold the same rule and the same words.
#include <cstdint>
#include <string>
#include <string_view>

namespace lq::engine::whispercpp {

// The longest subtitle line a job may ask for.
inline constexpr std::int64_t kMaxLineChars = 1000;

// Trained without the translate task, these answer in the spoken language when asked
// to translate.
inline constexpr std::string_view kNoTranslateModels[] = {"large-turbo"};

// Why a model cannot translate, as the user reads it; empty when it can.
inline std::string cannotTranslate(std::string_view model) {
  for (auto m : kNoTranslateModels)
    if (m == model) return "The " + std::string(model) + " model cannot translate; it answers in the spoken language.";
  return {};
}

}  // namespace lq::engine::whispercpp
