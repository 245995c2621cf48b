/*
 * Renders transcripts in the export formats and checks the results by reading them back. Small
 * strict readers for cues, CSV, zip packages and entities, with LibreOffice and poppler for the
 * formats a layout program must open, turn an export back into plain text. The main test runs the
 * mixed-script transcript through a table of formats, each row with its own reader, and compares
 * both sides after squashing whitespace. The later tests use transcripts of their own for cue
 * layout, JSON round trips and PDF pages. Files for outside tools go to a temporary directory.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <zip.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "core/export/export.hpp"
#include "platform/fs.hpp"
#include "tests/common.hpp"

using namespace lq;
using namespace lq::exports;
using output::Segment;

namespace {

// Latin with the characters CSV, HTML and Markdown give a meaning, CJK, Arabic and emoji.
const Transcript kMixed{
    "Interview, take 2 (été)",
    {
        {0, 2500, " Hello, \"world\" — it's a start."},
        {2500, 5000, " 日本語の文字起こしです。中文也可以。"},
        {5000, 8000, " مرحبا بكم في البرنامج"},
        {8000, 9500, " Party time 🎉 <b>&amp; 50% off</b> * _x_ #1"},
        {65000, 70000, " 1. Last; words\tend here"},
    },
    ""};

// Reduces whitespace runs to one space and trims both ends, so line wrapping and indentation do
// not count as differences: " a\n b " becomes "a b". The characters tested are ASCII, so no byte
// inside a multibyte UTF-8 character can match them.
std::string squash(std::string_view s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v') {
      // Before the first kept character no space is owed, which drops leading whitespace.
      space = !out.empty();
      continue;
    }
    // The owed space is written only when another character follows, so trailing whitespace
    // vanishes.
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// What a reader must give back for kMixed. Segment texts get a line break between them, so the
// last word of one cannot merge with the first of the next once squashed.
std::string expected(bool withTitle) {
  std::string s = withTitle ? kMixed.Title + "\n" : "";
  for (const auto& seg : kMixed.Segments) s += seg.Text + "\n";
  return squash(s);
}

// The shell's own lookup exits with 0 when the tool is found on the PATH; its output is thrown
// away.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Runs a shell command whose output goes to a file, and returns that file.
std::string run(const std::string& cmd, const std::string& out) {
  // Error output goes to the same file, so a failed command's message shows in the test log. A
  // failure is recorded but does not stop the caller, which still gets whatever was written.
  EXPECT_EQ(std::system((cmd + " >" + out + " 2>&1").c_str()), 0) << cmd << "\n" << test::readAll(out);
  return test::readAll(out);
}

// Single quotes make the shell take spaces and dollar signs literally. The argument must hold no
// single quote of its own.
std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

// The cues of a subtitle file, strictly: numbered (SRT) or headed (VTT), times in
// order, a blank line after each.
struct ParsedCue {
  std::int64_t start, end;
  std::vector<std::string> lines;
};
// Splits the text into lines first, then walks them cue by cue. Format errors are reported as test
// failures from in here, so callers check only the contents of the cues.
std::vector<ParsedCue> parseCues(const std::string& text, bool vtt) {
  std::vector<ParsedCue> cues;
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    auto e = text.find('\n', i);
    // A line counts only with its line feed, so a file cut off in its last line fails here.
    if (e == std::string::npos) {
      ADD_FAILURE() << "last line without its end";
      break;
    }
    lines.push_back(text.substr(i, e - i));
    i = e + 1;
  }
  std::size_t at = 0;
  if (vtt) {
    EXPECT_EQ(lines.at(0), "WEBVTT");
    EXPECT_EQ(lines.at(1), "");
    at = 2;
  }
  // SRT puts a comma before the milliseconds and WebVTT a dot. FullMatch ties the pattern to the
  // whole line, so cue settings or stray spaces after the times fail too.
  const RE2 timing(vtt ? R"((\d\d):(\d\d):(\d\d)\.(\d{3}) --> (\d\d):(\d\d):(\d\d)\.(\d{3}))"
                       : R"((\d\d):(\d\d):(\d\d),(\d{3}) --> (\d\d):(\d\d):(\d\d),(\d{3}))");
  std::int64_t last = 0;
  while (at < lines.size()) {
    if (!vtt) {
      // Numbers start at 1 and have no gaps: with two cues already read, this line must be "3".
      EXPECT_EQ(lines[at++], std::to_string(cues.size() + 1));
    }
    int t[8];
    EXPECT_TRUE(RE2::FullMatch(lines.at(at), timing, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7]))
        << lines.at(at);
    ++at;
    // Hours, minutes and seconds fold into milliseconds: 00:01:05,000 gives ((0 * 60 + 1) * 60 +
    // 5) * 1000 + 0 = 65000.
    ParsedCue c{((t[0] * 60 + t[1]) * 60 + t[2]) * 1000LL + t[3], ((t[4] * 60 + t[5]) * 60 + t[6]) * 1000LL + t[7], {}};
    // A cue may start at the very moment the one before ends, as at 2500 in kMixed, but not
    // earlier.
    EXPECT_LE(last, c.start);
    EXPECT_LE(c.start, c.end);
    last = c.end;
    while (at < lines.size() && !lines[at].empty()) c.lines.push_back(lines[at++]);
    // Times followed directly by a blank line would be a cue that shows nothing.
    EXPECT_FALSE(c.lines.empty());
    EXPECT_LT(at, lines.size()) << "a blank line ends each cue";
    ++at;
    cues.push_back(std::move(c));
  }
  return cues;
}

// The ampersand comes last in the list: undone first, it would turn "&amp;lt;" into "&lt;" and
// then into "<", although the text had a literal "&lt;".
std::string unescapeEntities(std::string s) {
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    // The search goes on behind the replacement, so "&amp;amp;" becomes "&amp;" and is not undone
    // a second time.
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += std::string_view(to).size())
      s.replace(p, std::string_view(from).size(), to);
  }
  return s;
}

// RFC 4180: quoted fields may hold commas, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> readCsv(const std::string& s) {
  // Starts with one row of one empty field, so there is a current field to append to from the
  // first character on.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Taken afresh for each character, because adding a field or a row changes which one is last
    // and may move them in memory.
    auto& field = rows.back().back();
    if (quoted) {
      // Two quotes inside a quoted field stand for one. This must be tested before the closing
      // quote, or the first of the pair would end the field.
      if (c == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty()) {
      // A quote opens a quoted field only where the field is still empty; further in, it is kept
      // as text.
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      EXPECT_NE(c, '\n') << "a bare line break in CSV";
      field += c;
    }
  }
  // The last CRLF has already opened a new row, which must still be one empty field. It is no
  // data, so it is dropped.
  EXPECT_TRUE(rows.back().size() == 1 && rows.back()[0].empty()) << "the last row ends with CRLF";
  rows.pop_back();
  return rows;
}

// Returns one entry's unpacked bytes. A package that cannot be opened or lacks the entry is a test
// failure and gives an empty string.
std::string zipEntry(const std::string& bytes, const char* name) {
  zip_error_t err;
  zip_error_init(&err);
  // The zero leaves the buffer with the caller: libzip reads from bytes without freeing it, so
  // bytes must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // ZIP_CHECKCONS adds stricter consistency checks, so a package with contradictory headers is
  // refused at opening.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err) : nullptr;
  if (!za) {
    ADD_FAILURE() << "not a zip: " << zip_error_strerror(&err);
    // A successful open hands the source to the archive, which frees it on closing. Only after a
    // failed open is it still ours to free.
    if (src) zip_source_free(src);
    return {};
  }
  std::string out;
  zip_stat_t st;
  if (zip_stat(za, name, 0, &st) == 0) {
    zip_file_t* f = zip_fopen(za, name, 0);
    out.resize(st.size);
    EXPECT_EQ(zip_fread(f, out.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
  } else {
    ADD_FAILURE() << "no " << name << " in the package";
  }
  zip_close(za);
  return out;
}

// The text of Word's runs; each paragraph a line.
std::string docxText(const std::string& bytes) {
  // These parts must be there and not empty, whatever the document's text says.
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/styles.xml", "docProps/core.xml"})
    EXPECT_FALSE(zipEntry(bytes, part).empty()) << part;
  std::string xml = zipEntry(bytes, "word/document.xml");
  // Paragraph ends become line breaks before the tags go; otherwise the last word of a paragraph
  // would join the first of the next.
  RE2::GlobalReplace(&xml, "</w:p>", "\n");
  RE2::GlobalReplace(&xml, "<[^>]*>", "");
  // Entities are undone after the tags are stripped, so a "<b>" in the spoken text comes back as
  // text and is not removed as markup.
  return unescapeEntities(xml);
}

// One row of the table below. readBack gets the rendered bytes and the path of a file holding the
// same bytes, for tools that need a file, and returns the text found there.
struct Check {
  Format format;
  bool withTitle;  // documents start with the input's name
  std::function<std::string(const std::string& bytes, const std::string& file)> readBack;
};

}  // namespace

TEST(Export, EveryFormatGivesBackTheText) {
  test::TempDir dir;
  const Check checks[] = {
      {Format::Text, false, [](const std::string& b, const std::string&) { return b; }},
      {Format::TimedText, false,
       [](std::string b, const std::string&) {
         // The first stamp is checked in full before all of them are stripped, as the text
         // comparison would not notice wrong times.
         EXPECT_TRUE(RE2::PartialMatch(b, R"(^\[00:00:00\.000 --> 00:00:02\.500\]  Hello)")) << b;
         RE2::GlobalReplace(&b, R"((?m)^\[[0-9:.]+ --> [0-9:.]+\])", "");
         return b;
       }},
      {Format::Srt, false,
       [](const std::string& b, const std::string&) {
         std::string s;
         auto cues = parseCues(b, false);
         // At the default line length each sample segment makes exactly one cue.
         EXPECT_EQ(cues.size(), kMixed.Segments.size());
         for (const auto& c : cues)
           for (const auto& l : c.lines) s += l + "\n";
         // Guards the index below, since a wrong count above is reported without stopping the
         // test.
         if (cues.size() == 5) {
           EXPECT_EQ(cues[4].start, 65000);
         }
         return s;
       }},
      {Format::Vtt, false,
       [](const std::string& b, const std::string&) {
         std::string s;
         for (const auto& c : parseCues(b, true))
           for (const auto& l : c.lines) s += unescapeEntities(l) + "\n";
         // WebVTT text is written with entities, so they are undone here; the SRT reader above
         // takes its lines as they are.
         return s;
       }},
      {Format::Json, false,
       [](const std::string& b, const std::string&) {
         auto doc = nlohmann::json::parse(b);
         std::string s;
         for (const auto& seg : doc.at("transcription")) s += seg.at("text").get<std::string>() + "\n";
         // The fifth segment starts at 65000 ms, which is 1 minute and 5 seconds in the stamp
         // checked next.
         EXPECT_EQ(doc["transcription"][4]["offsets"]["from"], 65000);
         EXPECT_EQ(doc["transcription"][4]["timestamps"]["from"], "00:01:05,000");
         return s;
       }},
      {Format::Csv, false,
       [](const std::string& b, const std::string&) {
         auto rows = readCsv(b);
         EXPECT_EQ(rows.at(0), (std::vector<std::string>{"start", "end", "text"}));
         std::string s;
         for (std::size_t i = 1; i < rows.size(); ++i) {
           EXPECT_EQ(rows[i].size(), 3u);
           s += rows[i].back() + "\n";
         }
         // Row 0 is the header, so row 5 is the fifth segment, with its start in seconds.
         EXPECT_EQ(rows.at(5).at(0), "65.000");
         return s;
       }},
      {Format::Tsv, false,
       [](const std::string& b, const std::string&) {
         std::string s;
         std::size_t n = 0;
         for (std::size_t i = 0, e; (e = b.find('\n', i)) != std::string::npos; i = e + 1, ++n) {
           std::string line = b.substr(i, e - i);
           auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
           // The last sample segment has a tab inside its text, which must not come out as a
           // further field.
           EXPECT_EQ(line.find('\t', t2 + 1), std::string::npos) << "three fields: " << line;
           if (n > 0) s += line.substr(t2 + 1) + "\n";
         }
         return s;
       }},
      {Format::Lrc, false,
       [](std::string b, const std::string&) {
         EXPECT_TRUE(b.starts_with("[ti:")) << b;
         // 65000 ms is minute 1, second 5 and no hundredths. The text follows the stamp without a
         // space, and its "1." stays unescaped.
         EXPECT_NE(b.find("\n[01:05.00]1. Last"), std::string::npos) << b;
         // The title line goes because this row compares the segments' text alone.
         RE2::GlobalReplace(&b, R"((?m)^\[ti:.*\]$)", "");
         RE2::GlobalReplace(&b, R"((?m)^\[\d\d:\d\d\.\d\d\])", "");
         return b;
       }},
      {Format::Markdown, true,
       [](std::string b, const std::string&) {
         EXPECT_TRUE(b.starts_with("# ")) << b;
         b = b.substr(2);
         // Drops each escaping backslash and keeps the character behind it, so "\*" becomes "*"
         // and "1\." becomes "1.".
         RE2::GlobalReplace(&b, R"(\\(.))", "\\1");
         return b;
       }},
      {Format::Html, true,
       [](std::string b, const std::string&) {
         EXPECT_EQ(b.find("<b>"), std::string::npos) << "the text's markup is escaped";
         auto body = b.find("<body>");
         // What stands before the body is cut off, so a title in the head is not counted as text.
         b = b.substr(body);
         // Tags become spaces so that neighbouring blocks stay apart; squash removes the surplus.
         RE2::GlobalReplace(&b, "<[^>]*>", " ");
         return unescapeEntities(b);
       }},
      {Format::Docx, true,
       [](const std::string& b, const std::string& file) {
         const std::string xmlText = docxText(b);
         if (!have("soffice")) {
           // On CI the LibreOffice check must run. Elsewhere the text read from the XML is enough.
           if (test::EnvGuard::ci()) ADD_FAILURE() << "LibreOffice is not installed";
           return xmlText;
         }
         EXPECT_EQ(squash(xmlText), expected(true)) << "the package's own text";
         const std::string outDir = path::dir(file);
         // A profile inside the temporary directory keeps the run apart from the user's settings
         // and from an office that is already open.
         run("soffice -env:UserInstallation=file://" + outDir + "/lo-profile --headless --convert-to txt:Text --outdir " +
                 shellQuote(outDir + "/lo") + " " + shellQuote(file),
             outDir + "/lo.log");
         // The converted file keeps the input's base name; the five characters cut off are
         // ".docx".
         std::string text =
             test::readAll(outDir + "/lo/" + path::base(file).substr(0, path::base(file).size() - 5) + ".txt");
         if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);  // its byte order mark
         return text;
       }},
      {Format::Pdf, true,
       [](const std::string& b, const std::string& file) {
         EXPECT_TRUE(b.starts_with("%PDF-"));
         if (!have("pdftotext")) {
           ADD_FAILURE() << "pdftotext (poppler-utils) is not installed";
           return std::string();
         }
         // The dash sends the text to standard output, which run collects in a file beside the
         // PDF.
         std::string text = run("pdftotext -enc UTF-8 " + shellQuote(file) + " -", file + ".txt");
         // The page number is the only other text; pdftotext marks the direction of
         // right-to-left runs with embedding controls, which are no text.
         EXPECT_TRUE(RE2::Replace(&text, R"(\n1 ?/ ?1\s*$)", "")) << text;
         RE2::GlobalReplace(&text, "[\u202A-\u202E\u2066-\u2069]", "");
         return text;
       }},
  };
  // Compares counts, so a format added without a row here stops the test.
  ASSERT_EQ(std::size(checks), Formats().size()) << "every format is checked";
  for (const auto& c : checks) {
    const FormatInfo& info = Info(c.format);
    SCOPED_TRACE(std::string(info.name));
    auto bytes = Render(c.format, kMixed);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const std::string file = dir / (std::string("export-") + std::string(info.name) + std::string(info.ext));
    ASSERT_TRUE(fs::writeFile(file, *bytes));
    EXPECT_EQ(squash(c.readBack(*bytes, file)), expected(c.withTitle));
  }
}

TEST(Export, SubtitlesKeepTheLineLimitAndTheSegmentsTimes) {
  const Transcript t{"", {{1000, 7000, " The quick brown fox jumps over the lazy dog and keeps on running far away"},
                          {7000, 8000, " Supercalifragilisticexpialidocious"},
                          {9000, 9000, "   "}}, ""};
  for (bool vtt : {false, true}) {
    SCOPED_TRACE(vtt ? "vtt" : "srt");
    auto bytes = Render(vtt ? Format::Vtt : Format::Srt, t, {.MaxLineChars = 20});
    ASSERT_TRUE(bytes);
    auto cues = parseCues(*bytes, vtt);
    std::string text;
    for (const auto& c : cues) {
      // A cue has at most two lines, whatever the line limit.
      EXPECT_LE(c.lines.size(), 2u);
      for (const auto& l : c.lines) {
        // A word longer than the limit stands alone on its line.
        if (l != "Supercalifragilisticexpialidocious") {
          // size() counts bytes, which equals characters here because the text is ASCII.
          EXPECT_LE(l.size(), 20u) << l;
        }
        text += l + " ";
      }
    }
    EXPECT_EQ(squash(text), squash(t.Segments[0].Text + t.Segments[1].Text)) << "a blank segment has no cue";
    // The first segment has 73 characters and a cue holds at most 2 lines of 20, so it needs two
    // cues or more; the long word adds another.
    ASSERT_GE(cues.size(), 3u);
    EXPECT_EQ(cues.front().start, 1000);
    // The long word is one cue, the last, so the one before it closes the first segment.
    EXPECT_EQ(cues[cues.size() - 2].end, 7000) << "the segment's cues end with it";
    EXPECT_EQ(cues.back().start, 7000);
    EXPECT_EQ(cues.back().end, 8000);
  }
}

// Cues follow the recogniser's word times while the words spell the text, and the
// corrected text (its words now stale) once the user has changed it.
TEST(Export, SubtitleCuesTakeWordTimesOnlyWhileTheySpellTheText) {
  output::Segment heard{0, 4000, " one two three four", {{0, 500, " one"}, {500, 1000, " two"}, {3000, 3500, " three"}, {3500, 4000, " four"}}};
  // The copy keeps the word "four" while its text will say "five", so the words no longer spell
  // the text.
  output::Segment corrected = heard;
  corrected.Text = " one two three five";
  // Seven characters a line: "one two" / "three" make the first cue, the last word the second;
  // by characters, "five" starts 14 of 18 into the segment.
  for (const auto& [seg, text, secondStart] : {std::tuple{heard, "four", 3500}, std::tuple{corrected, "five", 3111}}) {
    auto bytes = Render(Format::Srt, Transcript{"", {seg}, ""}, {.MaxLineChars = 7});
    ASSERT_TRUE(bytes);
    const auto cues = parseCues(*bytes, false);
    ASSERT_EQ(cues.size(), 2u) << *bytes;
    ASSERT_EQ(cues[1].lines.size(), 1u);
    EXPECT_EQ(cues[1].lines[0], text);
    // "four" starts at its own word time, 3500. For "five" the 4000 ms are shared by characters:
    // 4000 * 14 / 18 = 3111, rounded down.
    EXPECT_EQ(cues[1].start, secondStart);
  }
}

TEST(Export, JsonKeepsWhatTheToolWroteOfUntouchedSegments) {
  const std::string tool = R"({"model":{"type":"base"},"result":{"language":"de"},"transcription":[
    {"timestamps":{"from":"00:00:00,000","to":"00:00:01,000"},"offsets":{"from":0,"to":1000},"text":" Eins","tokens":[{"text":" Eins"}]},
    {"timestamps":{"from":"00:00:01,000","to":"00:00:02,000"},"offsets":{"from":1000,"to":2000},"text":" Zwei","tokens":[{"text":" Zwei"}]}]})";
  // One segment as the tool wrote it, one with changed text and one the tool's JSON does not have.
  const Transcript t{"", {{0, 1000, " Eins"}, {1000, 2000, " Zwo"}, {2000, 2500, " Drei"}}, tool};
  auto bytes = Render(Format::Json, t);
  ASSERT_TRUE(bytes);
  auto doc = nlohmann::json::parse(*bytes);
  EXPECT_EQ(doc["result"]["language"], "de");
  EXPECT_EQ(doc["model"]["type"], "base");
  const auto& segs = doc["transcription"];
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_TRUE(segs[0].contains("tokens")) << "unchanged";
  EXPECT_FALSE(segs[1].contains("tokens")) << "edited: the tool's tokens no longer fit";
  // JSON keeps the leading space, unlike the formats that clean the text.
  EXPECT_EQ(segs[1]["text"], " Zwo");
  EXPECT_EQ(segs[2]["timestamps"]["to"], "00:00:02,500");
  auto parsed = output::ParseWhisperJSONText(*bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, t.Segments) << "the program reads its own export back";
}

TEST(Export, PdfNumbersItsPagesAndShowsTimesInTheMargin) {
  if (!have("pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  test::TempDir dir;
  Transcript t{"Long", {}, ""};
  // Starts lie 61 seconds apart, so the last one is 119 * 61 = 7259 seconds, past two hours.
  for (int i = 0; i < 120; ++i)
    t.Segments.push_back({i * 61000LL, i * 61000LL + 1000, " Segment " + std::to_string(i) + " 長い行 مرحبا"});
  auto bytes = Render(Format::Pdf, t, {.Times = true});
  ASSERT_TRUE(bytes);
  ASSERT_TRUE(fs::writeFile(dir / "long.pdf", *bytes));
  // The slash binds tighter than the plus, so the path is joined first and then appended to the
  // command.
  const std::string info = run("pdfinfo " + dir / "long.pdf", dir / "info.txt");
  int pages = 0;
  ASSERT_TRUE(RE2::PartialMatch(info, R"(Pages:\s+(\d+))", &pages)) << info;
  // With a single page the page break checks below would prove nothing.
  EXPECT_GT(pages, 1);
  EXPECT_TRUE(RE2::PartialMatch(info, R"((?m)^Title:\s+Long$)")) << info;
  // The same number as first and last page limits the output to the final page.
  const std::string last = run("pdftotext -f " + std::to_string(pages) + " -l " + std::to_string(pages) + " -enc UTF-8 " +
                                   dir / "long.pdf" + " -",
                               dir / "last.txt");
  EXPECT_TRUE(RE2::PartialMatch(last, std::to_string(pages) + " ?/ ?" + std::to_string(pages))) << last;
  EXPECT_NE(last.find("Segment 119"), std::string::npos);
  EXPECT_NE(last.find("02:00:59"), std::string::npos) << "segment 119 starts at 2:00:59";
  const std::string all = run("pdftotext -enc UTF-8 " + dir / "long.pdf" + " -", dir / "all.txt");
  // The space after the number keeps "Segment 1" from being found inside "Segment 10".
  for (int i = 0; i < 120; ++i)
    EXPECT_NE(all.find("Segment " + std::to_string(i) + " "), std::string::npos) << "no line lost at a page break: " << i;
}
