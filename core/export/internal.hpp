#pragma once
// What the export writers share: clock times and the cues subtitles are made of.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export.hpp"
#include "core/output/subtitles.hpp"

namespace lq::exports {

// "01:02:03.456" with sep before the milliseconds; hours always two digits or more.
std::string clock(std::int64_t ms, char sep = '.');
// "01:02:03", or "02:03" under an hour: the short form documents show.
std::string shortClock(std::int64_t ms);
// A segment's text as people read it: valid UTF-8, the tool's leading blank and
// surrounding white space gone, line breaks inside it kept as spaces.
std::string cleanText(std::string_view s);
// True when the text's first strong character is of a right-to-left script.
bool rightToLeft(std::string_view s);

using output::Cue;
// Cues for both subtitle formats: the run's own cue layout over the texts as people read them.
std::vector<Cue> cuesOf(const std::vector<output::Segment>& segs, std::int64_t maxLineChars);

std::string renderText(const Transcript& t);
std::string renderTimedText(const Transcript& t);
std::string renderSrt(const Transcript& t, const Options& o);
std::string renderVtt(const Transcript& t, const Options& o);
Result<std::string> renderJson(const Transcript& t);
std::string renderCsv(const Transcript& t);
std::string renderTsv(const Transcript& t);
std::string renderLrc(const Transcript& t);
std::string renderMarkdown(const Transcript& t, const Options& o);
std::string renderHtml(const Transcript& t, const Options& o);
Result<std::string> renderDocx(const Transcript& t, const Options& o);
Result<std::string> renderPdf(const Transcript& t, const Options& o);

}  // namespace lq::exports
