/*
 * Checks the command-line parser by handing it lists of words and looking at what comes back. Two
 * tables carry most cases: good transcribe lines are compared field by field with an expected
 * TranscribeArgs, and bad lines with a part of the error message. Help and the models command have
 * a test of their own. The tests create no files; names such as a.mp3 are only words to parse.
 */
#include <gtest/gtest.h>

#include "app/cli/args.hpp"

using namespace lq::cli;
using lq::exports::Format;

namespace {
// The words begin at the command itself; the program's name is not among them. Taking a vector
// lets a call pass a braced list.
lq::Result<Command> parseLine(std::vector<std::string> words) { return parse(words); }
}  // namespace

TEST(Args, GoodTranscribeLines) {
  struct Case {
    std::vector<std::string> words;
    // Fields a row leaves out keep their defaults and are compared as well, so each row also
    // checks that its options change nothing else. The named fields must follow the order of their
    // declaration in TranscribeArgs.
    TranscribeArgs want;
  };
  // Fills in what most rows share, so that a row states only what its options change: files({})
  // expects a.mp3 and the default model.
  auto files = [](TranscribeArgs t) {
    if (t.files.empty()) t.files = {"a.mp3"};
    // The model expected when a line gives neither --preset nor --model. If the default changes,
    // this is the one place in the table to follow it.
    if (t.model.empty()) t.model = "large-v3-q5_0";
    return t;
  };
  // Between them the rows use both ways to give a value ("--language de" and "--language=fr"), the
  // short options, and options before and after the file. "auto" has its own stored form: an empty
  // string for the language, 0 for the jobs. 64 is the highest job count accepted; the table of
  // bad lines has 65.
  const Case cases[] = {
      {{"transcribe", "a.mp3"}, files({})},
      {{"transcribe", "a.mp3", "b.wav"}, files({.files = {"a.mp3", "b.wav"}})},
      // The fast preset decodes greedily; asking otherwise wins, and a model on its own does not.
      {{"transcribe", "--preset", "fast", "a.mp3"}, files({.model = "base", .quickDecoding = true})},
      {{"transcribe", "--preset", "fast", "--decoding", "thorough", "a.mp3"}, files({.model = "base"})},
      {{"transcribe", "a.mp3", "--decoding=quick"}, files({.quickDecoding = true})},
      {{"transcribe", "a.mp3", "--model", "base"}, files({.model = "base"})},
      {{"transcribe", "a.mp3", "--preset=accurate"}, files({.model = "large-v3"})},
      {{"transcribe", "a.mp3", "--model", "large-turbo"}, files({.model = "large-turbo"})},
      {{"transcribe", "a.mp3", "-m", "my-own"}, files({.model = "my-own"})},
      {{"transcribe", "a.mp3", "--language", "de"}, files({.language = "de"})},
      {{"transcribe", "a.mp3", "-l", "auto"}, files({.language = ""})},
      {{"transcribe", "a.mp3", "--translate", "--language=fr"}, files({.language = "fr", .translate = true})},
      {{"transcribe", "a.mp3", "--subtitles", "--max-line-chars", "42"},
       files({.subtitles = true, .maxLineChars = 42})},
      {{"transcribe", "a.mp3", "--output-dir", "out", "-j", "3", "--json", "--quiet"},
       files({.outputDir = "out", .jobs = 3, .json = true, .quiet = true})},
      // After "--" every word is a file, however it looks.
      {{"transcribe", "--", "--json", "-x.mp3"}, files({.files = {"--json", "-x.mp3"}})},
      {{"transcribe", "-", "--jobs=64"}, files({.files = {"-"}, .jobs = 64})},
      {{"transcribe", "a.mp3", "-j", "auto"}, files({.jobs = 0})},
      {{"transcribe", "a.mp3", "--skip-silence"}, files({.skipSilence = true})},
      // Lists and repeats add up in the order given, each format once.
      {{"transcribe", "a.mp3", "--format", "srt,pdf", "-f", "timed", "--format=srt"},
       files({.formats = {Format::Srt, Format::Pdf, Format::TimedText}})},
      // A subtitle format shapes its lines without --subtitles.
      {{"transcribe", "a.mp3", "--format", "vtt", "--max-line-chars", "30"},
       files({.maxLineChars = 30, .formats = {Format::Vtt}})},
  };
  for (const auto& c : cases) {
    // All rows run through the same checks, so a failure is told apart only by the words added to
    // its message here.
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto got = parseLine(c.words);
    // Stops the test here, since there is no command to read when parsing failed; the rows after
    // it are then not run.
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->kind, Command::Kind::Transcribe);
    const TranscribeArgs& t = got->transcribe;
    // These go on after a mismatch, so one run shows each field that differs. A field added to
    // TranscribeArgs needs a line here too, or the rows that set it prove nothing about it.
    EXPECT_EQ(t.files, c.want.files);
    EXPECT_EQ(t.model, c.want.model);
    EXPECT_EQ(t.language, c.want.language);
    EXPECT_EQ(t.translate, c.want.translate);
    EXPECT_EQ(t.subtitles, c.want.subtitles);
    EXPECT_EQ(t.maxLineChars, c.want.maxLineChars);
    EXPECT_EQ(t.skipSilence, c.want.skipSilence);
    EXPECT_EQ(t.quickDecoding, c.want.quickDecoding);
    // Compares order as well as content: "srt,pdf", then "timed", then "srt" again must give Srt,
    // Pdf, TimedText.
    EXPECT_EQ(t.formats, c.want.formats);
    EXPECT_EQ(t.outputDir, c.want.outputDir);
    EXPECT_EQ(t.jobs, c.want.jobs);
    EXPECT_EQ(t.json, c.want.json);
    EXPECT_EQ(t.quiet, c.want.quiet);
  }
}

TEST(Args, BadLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> words;
    // A part of the message is enough, so the words around it may change. It must not be empty, as
    // an empty string is found in any message.
    std::string says;
  };
  // Numbers are tried just outside their range: 0 and 65 for the jobs, 0 and 1001 for the line
  // length. "12x" must not be read as 12, and "-1" after -j must be refused as a job count, not as
  // an unknown option. "EN" and "SRT" show that case matters. The line length of 20 is within its
  // range, so those rows can fail only for want of a subtitle option.
  const Case cases[] = {
      {{}, "no command given"},
      {{"transcibe", "a.mp3"}, "unknown command \"transcibe\""},
      {{"transcribe"}, "no files given"},
      {{"transcribe", "--json"}, "no files given"},
      {{"transcribe", "a.mp3", "--preset", "quick"}, "--preset must be one of fast|balanced|accurate"},
      {{"transcribe", "a.mp3", "--preset"}, "--preset needs a value"},
      {{"transcribe", "a.mp3", "--preset", "fast", "--model", "base"}, "give one"},
      {{"transcribe", "a.mp3", "--model", "../x"}, "not a path"},
      {{"transcribe", "a.mp3", "--language", "english"}, "unknown language \"english\""},
      {{"transcribe", "a.mp3", "--language", "EN"}, "unknown language \"EN\""},
      {{"transcribe", "a.mp3", "--max-line-chars", "20"}, "it needs --subtitles"},
      {{"transcribe", "a.mp3", "--subtitles", "--max-line-chars", "0"}, "from 1 to 1000"},
      {{"transcribe", "a.mp3", "--subtitles", "--max-line-chars", "1001"}, "from 1 to 1000"},
      {{"transcribe", "a.mp3", "--subtitles", "--max-line-chars", "12x"}, "from 1 to 1000"},
      {{"transcribe", "a.mp3", "--jobs", "0"}, "--jobs must be auto or a whole number from 1 to 64"},
      {{"transcribe", "a.mp3", "--jobs", "65"}, "--jobs must be"},
      {{"transcribe", "a.mp3", "-j", "-1"}, "--jobs must be"},
      {{"transcribe", "a.mp3", "--jobs=two"}, "--jobs must be"},
      {{"transcribe", "a.mp3", "--output-dir="}, "--output-dir needs a folder"},
      {{"transcribe", "a.mp3", "--json=yes"}, "--json takes no value"},
      {{"transcribe", "a.mp3", "--verbose"}, "unknown option --verbose"},
      {{"transcribe", "a.mp3", "--model", "large-turbo", "--translate"}, "cannot translate"},
      {{"transcribe", "a.mp3", "--skip-silence=yes"}, "--skip-silence takes no value"},
      {{"transcribe", "a.mp3", "--decoding", "greedy"}, "--decoding must be quick or thorough, not \"greedy\""},
      {{"transcribe", "a.mp3", "--format", "rtf"},
       "unknown format \"rtf\" (one of txt, timed, srt, vtt, json, csv, tsv, lrc, md, html, docx, pdf)"},
      {{"transcribe", "a.mp3", "--format", "SRT"}, "unknown format \"SRT\""},
      {{"transcribe", "a.mp3", "--format", "srt,,vtt"}, "--format has an empty name in \"srt,,vtt\""},
      {{"transcribe", "a.mp3", "--format", "srt,"}, "empty name"},
      {{"transcribe", "a.mp3", "--format="}, "--format needs one or more of txt, timed"},
      {{"transcribe", "a.mp3", "--format"}, "--format needs a value"},
      {{"transcribe", "a.mp3", "--format", "pdf", "--max-line-chars", "20"},
       "it needs --subtitles or --format srt or vtt"},
      {{"models"}, "models needs one of"},
      {{"models", "fetch", "base"}, "unknown models command \"fetch\""},
      {{"models", "download"}, "needs one model's name"},
      {{"models", "delete", "a", "b"}, "needs one model's name"},
      {{"models", "list", "base"}, "takes no name"},
      {{"models", "path", "--all"}, "unknown option --all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    auto got = parseLine(c.words);
    // The error is read next, and there is one only if parsing failed; a line wrongly accepted
    // ends the test here.
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.says), std::string::npos) << got.error().message();
  }
}

TEST(Args, HelpAndModelsLines) {
  // All three spellings must lead to the general help, recognised by its transcribe usage line.
  for (auto words : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    auto got = parseLine(words);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, Command::Kind::Help);
    EXPECT_NE(got->helpText.find("lumenquill transcribe FILE..."), std::string::npos);
  }
  // Help needs no files.
  auto t = parseLine({"transcribe", "--help"});
  // Without --help the same line is an error, "no files given", in the table above.
  ASSERT_TRUE(t);
  // Compared as a whole, so the general help in its place would not pass.
  EXPECT_EQ(t->helpText, transcribeHelp());
  // The action, the name and the flag each land in a field of their own; --json here sets
  // models.json, not the transcribe one.
  auto m = parseLine({"models", "download", "base", "--json"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, Command::Kind::Models);
  EXPECT_EQ(m->models.action, "download");
  EXPECT_EQ(m->models.name, "base");
  EXPECT_TRUE(m->models.json);
}
