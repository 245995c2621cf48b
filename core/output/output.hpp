#pragma once
// What the engine knows about transcript files: naming, output folder, JSON reader.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace lq::output {

struct Word {
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  std::string Text;  // with its leading blank when it follows another word
  bool operator==(const Word&) const = default;
};

struct Segment {
  std::int64_t StartMs = 0;
  std::int64_t EndMs = 0;
  std::string Text;
  // From the tool's token times (-ojf); empty when the JSON has none.
  std::vector<Word> Words;
  bool operator==(const Segment&) const = default;
};

std::string ResolveOutputDir(const std::string& inputPath, const std::string& outputDir);
std::string TranscriptBase(const std::string& folder, const std::string& inputPath);
// Claims the first base among base, base + "-2", base + "-3", … for which no file
// base + ext exists for any of exts (e.g. ".txt", ".json"), by creating each of those
// files empty and exclusively, so no other run can take the same names meanwhile.
// The caller renames its finished files over the claims, or releases them.
Result<std::string> ClaimTranscriptBase(const std::string& base, std::span<const std::string> exts);
// Whether the paths are transcript files of inputPath as a run names them: one folder,
// one claimed base (TranscriptBase of that folder, perhaps numbered) and the known
// extensions.
bool TranscriptsOf(const std::string& inputPath, std::span<const std::string> paths);
// Removes the claimed files of base that are still empty.
void ReleaseTranscriptBase(const std::string& base, std::span<const std::string> exts);
// Words come in order inside their segment (FitWords).
Result<std::vector<Segment>> ParseWhisperJSON(const std::string& path);
// True when the text ends before its JSON document does (an empty text included):
// a file whose writing stopped early, as opposed to one that is merely malformed.
bool JSONCutShort(const std::string& text);
// The parse step alone, for text already in memory.
Result<std::vector<Segment>> ParseWhisperJSONText(const std::string& text);
// Makes each segment's words lie in order inside the segment: starts never go back,
// no word ends before it starts or outside its segment.
void FitWords(Segment& s);
// The tool's own form of a time in its JSON: "00:00:01,500".
std::string ToolStamp(std::int64_t ms);
// The full JSON transcript with every token's times passed through toFile, in
// milliseconds; segments and everything else as they were. For token times the tool
// left in the scale of the audio it kept after skipping silence.
Result<std::string> MapTokenTimes(const std::string& text, const std::function<std::int64_t(std::int64_t)>& toFile);

}  // namespace lq::output
