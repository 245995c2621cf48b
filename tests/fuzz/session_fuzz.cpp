// The session file's content: whatever decodes writes back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backend/session.hpp"

using lq::backend::Session;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  auto doc = nlohmann::json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + n,
                                   nullptr, /*allow_exceptions=*/false);
  // Input that is no JSON object, or that a decoder refuses, ends the run quietly; only accepted
  // values must survive the round trip.
  if (doc.is_discarded() || !doc.is_object()) return 0;
  Session s;
  // Missing or null settings leave the default in place, while a null jobs value still goes to its
  // decoder.
  if (auto it = doc.find("settings"); it != doc.end() && !it->is_null()) {
    auto settings = lq::backend::decodeSessionSettings(*it);
    if (!settings) return 0;
    s.Settings = *settings;
  }
  if (auto it = doc.find("jobs"); it != doc.end()) {
    auto jobs = lq::backend::decodeSessionJobs(*it);
    if (!jobs) return 0;
    s.Jobs = *jobs;
  }
  // Written as the backend writes it, and read again.
  std::string text = nlohmann::json(s).dump(1, '\t', false, nlohmann::json::error_handler_t::strict);
  // Parsing may throw here, and value() below fails on an error: nothing catches either, so
  // unreadable output of our own stops the fuzzer.
  auto again = nlohmann::json::parse(text);
  Session back;
  if (!again["settings"].is_null()) back.Settings = lq::backend::decodeSessionSettings(again["settings"]).value();
  back.Jobs = lq::backend::decodeSessionJobs(again["jobs"]).value();
  if (!(back == s)) std::abort();
  return 0;
}
