#pragma once
// The command line's grammar: what `lumenquill transcribe …` and `lumenquill models …`
// were asked to do, or the usage error that says what is wrong with the words.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/export/export.hpp"
#include "platform/error.hpp"

namespace lq::cli {

struct TranscribeArgs {
  std::vector<std::string> files;
  std::string model;     // from --model, or the preset's model
  std::string language;  // "" detects the language
  bool translate = false;
  bool subtitles = false;
  std::int64_t maxLineChars = 0;
  bool skipSilence = false;
  bool quickDecoding = false;  // --decoding quick, or the preset's
  std::vector<exports::Format> formats;  // --format, in the order given
  std::string outputDir;  // "" writes beside each input
  int jobs = 1;  // 0: as many at once as the machine allows
  bool json = false;
  bool quiet = false;
};

struct ModelsArgs {
  std::string action;  // "list", "download", "delete", "path"
  std::string name;    // download and delete
  bool json = false;
  bool quiet = false;
};

struct Command {
  enum class Kind { Help, Transcribe, Models } kind = Kind::Help;
  std::string helpText;  // Help: what to print
  TranscribeArgs transcribe;
  ModelsArgs models;
};

inline constexpr int kMaxJobs = 64;

// args are the words after the program's name. A failure's message is the usage error,
// one line, without the program's name.
Result<Command> parse(std::span<const std::string> args);

std::string mainHelp();
std::string transcribeHelp();
std::string modelsHelp();

}  // namespace lq::cli
