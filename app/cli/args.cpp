/*
 * Turns the command line's words into a Command or a one-line usage error. One Words cursor runs
 * over the arguments: parse takes the command word and hands the same cursor on, so
 * parseTranscribe or parseModels carries on right behind it. Both gather what they read first and
 * judge combinations after the last word, so those checks don't depend on the order of the
 * options. A help option ends parsing at once with a Kind::Help command that carries its text.
 * Preset and format names in the help come from the same helpers as those in the error messages.
 */
#include "app/cli/args.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/cli/exports.hpp"
#include "core/engine/whispercpp/languages.hpp"
#include "core/engine/whispercpp/whispercpp.hpp"
#include "core/models/presets.hpp"

namespace lq::cli {

namespace {

std::string presetList() {
  std::string s;
  // The separator goes in front of an entry once s holds something, so ids a and b give "a|b" with
  // no bar at either end.
  for (const auto& p : models::Presets()) s += (s.empty() ? "" : "|") + p.Id;
  return s;
}

// Whole decimal numbers only: "12" gives 12, while "12x", "+5", " 5", an empty word or a value
// beyond 64 bits gives nullopt. A minus sign is accepted, so callers check the range themselves.
std::optional<std::int64_t> number(const std::string& s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it can't use and still reports success, so the end
  // pointer has to be compared to refuse "12x".
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Walks the words, splitting "--name=value" and handing out values.
class Words {
 public:
  // Keeps a view, not a copy: the words must outlive this object.
  explicit Words(std::span<const std::string> w) : w_(w) {}
  bool done() const { return i_ >= w_.size(); }
  // The next word; for "--name=value", "--name" with the value kept for value().
  std::string next() {
    // There must be a word left; callers ask done() first.
    std::string a = w_[i_++];
    // Drops a value the previous word may have left behind, so it can't be taken for this one's.
    inline_.reset();
    // Only the long form is split: "--jobs=4" becomes "--jobs" with "4" kept, but "-j=4" stays
    // whole and ends as an unknown option. After "--" nothing is split, so a file named "--a=b"
    // keeps its name.
    if (!endOfOptions_ && a.starts_with("--")) {
      if (auto eq = a.find('='); eq != std::string::npos) {
        inline_ = a.substr(eq + 1);
        a.resize(eq);
      }
    }
    return a;
  }
  // Prefers the value that came with "=", else consumes the following word whatever it looks like:
  // "--jobs -5" hands over "-5", which the range check then refuses. "--output-dir=" yields an
  // empty string rather than a missing value, so options that can't be empty test for that.
  Result<std::string> value(const std::string& name) {
    if (inline_) {
      std::string v = std::move(*inline_);
      inline_.reset();
      return v;
    }
    if (done()) return fail(name + " needs a value");
    return w_[i_++];
  }
  // A flag given "=value" is a mistake the user should hear of.
  Status noValue(const std::string& name) {
    if (inline_) return fail(name + " takes no value");
    return {};
  }
  // Set by the parsing loops when they meet "--"; from then on next() stops splitting and the
  // loops take every word as a plain one.
  bool endOfOptions_ = false;

 private:
  std::span<const std::string> w_;
  std::size_t i_ = 0;
  std::optional<std::string> inline_;
};

// A lone "-" and an empty word are not options and so count as plain words.
bool isOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// Fills c through the reference t while reading, then settles what depends on several options
// together. A repeated option with a value replaces the earlier one, except --format, which adds
// to the list.
Result<Command> parseTranscribe(Words& w) {
  Command c{.kind = Command::Kind::Transcribe};
  TranscribeArgs& t = c.transcribe;
  // Optional, because not given must differ from any given value: the conflict check and the
  // choice of decoding below depend on it.
  std::optional<std::string> preset, model, decoding;
  bool maxLineGiven = false;
  while (!w.done()) {
    const std::string a = w.next();
    if (w.endOfOptions_ || !isOption(a)) {
      t.files.push_back(a);
      continue;
    }
    // For options without a value: refuses "--json=yes", otherwise sets the given field.
    auto flag = [&](bool& b) -> Status {
      if (auto r = w.noValue(a); !r) return r;
      b = true;
      return {};
    };
    // Starts as success. Flags and --format report through it to the check at the end of the loop;
    // the options that read a value return their errors directly.
    Status st;
    if (a == "--") {
      w.endOfOptions_ = true;
    } else if (a == "-h" || a == "--help") {
      return Command{.kind = Command::Kind::Help, .helpText = transcribeHelp()};
    } else if (a == "--preset") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      // Checked here so the message can list the choices, and so the lookup after the loop is
      // given a known preset.
      if (!models::PresetModel(*v)) return fail("--preset must be one of " + presetList() + ", not \"" + *v + "\"");
      preset = *v;
    } else if (a == "-m" || a == "--model") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      if (v->empty() || v->find('/') != std::string::npos) return fail("--model needs a model's name, not a path");
      model = *v;
    } else if (a == "-l" || a == "--language") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      if (*v != "auto" && !engine::whispercpp::KnownLanguage(*v))
        return fail("unknown language \"" + *v + "\" (a code such as en, de or fr, or auto)");
      // "auto" is stored as the empty string, which stands for detection in TranscribeArgs.
      t.language = *v == "auto" ? "" : *v;
    } else if (a == "--translate") {
      st = flag(t.translate);
    } else if (a == "--subtitles") {
      st = flag(t.subtitles);
    } else if (a == "--max-line-chars") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      auto n = number(*v);
      // The test for a missing number comes first, since the comparisons read *n.
      if (!n || *n < 1 || *n > engine::whispercpp::kMaxLineChars)
        return fail("--max-line-chars must be a whole number from 1 to " +
                    std::to_string(engine::whispercpp::kMaxLineChars) + ", not \"" + *v + "\"");
      t.maxLineChars = *n;
      maxLineGiven = true;
    } else if (a == "-o" || a == "--output-dir") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      if (v->empty()) return fail("--output-dir needs a folder");
      t.outputDir = *v;
    } else if (a == "-j" || a == "--jobs") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      // "auto" becomes 0, the value TranscribeArgs uses for as many as the machine allows. A typed
      // 0 is refused by the next test: "--jobs 0" fails, "--jobs auto" passes, and so does
      // anything from 1 to kMaxJobs.
      auto n = *v == "auto" ? std::optional<std::int64_t>(0) : number(*v);
      if (!n || (*v != "auto" && *n < 1) || *n > kMaxJobs)
        return fail("--jobs must be auto or a whole number from 1 to " + std::to_string(kMaxJobs) + ", not \"" + *v + "\"");
      // The range check above makes the narrowing to int lossless.
      t.jobs = static_cast<int>(*n);
    } else if (a == "--json") {
      st = flag(t.json);
    } else if (a == "-q" || a == "--quiet") {
      st = flag(t.quiet);
    } else if (a == "--decoding") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      if (*v != "quick" && *v != "thorough") return fail("--decoding must be quick or thorough, not \"" + *v + "\"");
      decoding = *v;
    } else if (a == "--skip-silence") {
      st = flag(t.skipSilence);
    } else if (a == "-f" || a == "--format") {
      auto v = w.value(a);
      if (!v) return fail(v.error());
      // Appends to what earlier --format options gave, so "-f srt -f vtt" equals "-f srt,vtt".
      st = parseFormats(*v, t.formats);
    } else {
      return fail("unknown option " + a);
    }
    if (!st) return fail(st.error());
  }
  if (t.files.empty()) return fail("no files given");
  if (preset && model) return fail("--preset and --model both choose the model; give one");
  // The result is read without a test. It relies on PresetModel having accepted a given preset and
  // on kDefaultPreset naming an existing one; keep that true when presets are renamed.
  const auto chosen = models::FindPreset(preset ? *preset : models::kDefaultPreset);
  t.model = model ? *model : chosen->Model;
  // A model named on its own keeps the tool's beam search unless asked otherwise.
  t.quickDecoding = decoding ? *decoding == "quick" : !model && chosen->Decoding == "quick";
  // Subtitle files can come from --subtitles or from --format, so either one gives
  // --max-line-chars something to shape: "--max-line-chars 40 -f srt" passes, "--max-line-chars
  // 40" alone does not.
  const bool subtitleFormat = std::ranges::any_of(
      t.formats, [](auto f) { return f == exports::Format::Srt || f == exports::Format::Vtt; });
  if (maxLineGiven && !t.subtitles && !subtitleFormat)
    return fail("--max-line-chars shapes subtitle lines; it needs --subtitles or --format srt or vtt");
  // The engine's own refusals of a combination, before any file is touched.
  engine::Job probe{.Language = t.language, .ModelName = t.model, .Translate = t.translate,
                    .Timestamps = t.subtitles, .MaxLineChars = t.maxLineChars, .SkipSilence = t.skipSilence};
  // The engine's message becomes the usage error, so a bad combination ends with the usage exit
  // status instead of failing once per file.
  if (auto ok = engine::whispercpp::checkOptions(probe); !ok) return fail(ok.error());
  return c;
}

// Plain words are collected and judged after the loop, so "models --json list" and "models list
// --json" mean the same.
Result<Command> parseModels(Words& w) {
  Command c{.kind = Command::Kind::Models};
  ModelsArgs& m = c.models;
  std::vector<std::string> words;
  while (!w.done()) {
    const std::string a = w.next();
    if (w.endOfOptions_ || !isOption(a)) {
      words.push_back(a);
    } else if (a == "--") {
      w.endOfOptions_ = true;
    } else if (a == "-h" || a == "--help") {
      return Command{.kind = Command::Kind::Help, .helpText = modelsHelp()};
    } else if (a == "--json" || a == "-q" || a == "--quiet") {
      // Both flags are accepted with every action; an action that has no use for one ignores it.
      if (auto r = w.noValue(a); !r) return fail(r.error());
      (a == "--json" ? m.json : m.quiet) = true;
    } else {
      return fail("unknown option " + a);
    }
  }
  if (words.empty()) return fail("models needs one of list, download NAME, delete NAME, path");
  m.action = words[0];
  // The two actions that take a name. The action is checked before the word count, so "models foo
  // bar" is reported as an unknown command, not as a wrong number of names.
  const bool named = m.action == "download" || m.action == "delete";
  if (!named && m.action != "list" && m.action != "path") return fail("unknown models command \"" + m.action + "\"");
  if (named && words.size() != 2) return fail("models " + m.action + " needs one model's name");
  if (!named && words.size() != 1) return fail("models " + m.action + " takes no name");
  // The name is passed on as typed; download looks it up in the catalogue and remove refuses one
  // with a slash.
  if (named) m.name = words[1];
  return c;
}

}  // namespace

Result<Command> parse(std::span<const std::string> args) {
  Words w(args);
  // Must come before next(), which reads a word without checking.
  if (w.done()) return fail("no command given (transcribe or models)");
  const std::string cmd = w.next();
  if (cmd == "-h" || cmd == "--help" || cmd == "help") return Command{.kind = Command::Kind::Help, .helpText = mainHelp()};
  if (cmd == "transcribe") return parseTranscribe(w);
  if (cmd == "models") return parseModels(w);
  return fail("unknown command \"" + cmd + "\" (transcribe or models)");
}

std::string mainHelp() {
  return "Usage: lumenquill [FILE...]\n"
         "       lumenquill transcribe FILE... [OPTIONS]\n"
         "       lumenquill models list|download NAME|delete NAME|path\n"
         "\n"
         "Without a command, opens the window (with FILE..., adds them to its queue).\n"
         "The commands need no display and no desktop session.\n"
         "\n"
         "  transcribe   write a transcript next to each file (see lumenquill transcribe --help)\n"
         "  models       the recognition models (see lumenquill models --help)\n"
         "\n"
         "See lumenquill(1) for the whole story.\n";
}

// Option names are written out here by hand, so an option added to parseTranscribe needs its own
// line; the presets, their default and the formats are filled in from the code.
std::string transcribeHelp() {
  return "Usage: lumenquill transcribe FILE... [OPTIONS]\n"
         "\n"
         "Transcribes each FILE (audio or video) into NAME.transcript.txt and\n"
         "NAME.transcript.json, with --subtitles also .srt and .vtt, where NAME is the\n"
         "file's name without its extension; next to the file, or in --output-dir.\n"
         "An existing transcript is never overwritten: the new one is numbered.\n"
         "With --format, each FMT is written beside them under the same name.\n"
         "\n"
         "  --preset " + presetList() + "\n"
         "                       quality preset (default " + models::kDefaultPreset + ")\n"
         "  -m, --model NAME     a model by name instead of a preset\n"
         "  -l, --language CODE  the spoken language (en, de, ...) or auto (default)\n"
         "      --translate      write the transcript in English\n"
         "      --subtitles      also write .srt and .vtt subtitles\n"
         "      --max-line-chars N  end subtitle lines before N characters\n"
         "      --skip-silence   recognise only the speech; times stay the file's\n"
         "      --decoding quick|thorough\n"
         "                       greedy (faster) or beam search; default the preset's\n"
         "  -f, --format FMT[,FMT...]\n"
         "                       also write the transcript as FMT: " + formatNames() + "\n"
         "  -o, --output-dir DIR write every transcript into DIR\n"
         "  -j, --jobs N|auto    transcribe N files at once, or as many as the processors\n"
         "                       and memory allow, each on its share of the threads (default 1)\n"
         "      --json           one JSON line per event and result on standard output\n"
         "  -q, --quiet          no progress; only failures\n"
         "  -h, --help           this text\n"
         "\n"
         "Ctrl+C cancels the running files and cleans up; a second Ctrl+C quits at once.\n"
         "Exit status: 0 all done, 1 some failed, 2 usage error, 130 cancelled.\n";
}

// Given for "models --help" even when no action is named, since the loop returns before the action
// is checked.
std::string modelsHelp() {
  return "Usage: lumenquill models list|download NAME|delete NAME|path [--json] [--quiet]\n"
         "\n"
         "  list           the catalogue, which models are installed and the presets' models\n"
         "  download NAME  download and verify a model (a cut-off download resumes)\n"
         "  delete NAME    remove an installed model\n"
         "  path           the model folder the window uses too\n"
         "\n"
         "  --json         list and download: one JSON line per model or event\n"
         "  -q, --quiet    download: no progress\n";
}

}  // namespace lq::cli
