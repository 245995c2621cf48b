// What the recognition tool prints and writes: its report lines and JSON transcript.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/whispercpp/toolreport.hpp"
#include "core/output/output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t n) {
  std::string text(reinterpret_cast<const char*>(data), n);
  lq::engine::whispercpp::ToolReport report;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    report.feed(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }
  (void)lq::output::ParseWhisperJSONText(text);
  (void)lq::output::JSONCutShort(text);
  return 0;
}
