// A Word document: an Office Open XML package (zip by libzip) with the XML written here,
// one paragraph per segment, right-to-left paragraphs marked so.
#include <zip.h>

#include <memory>

#include "core/export/internal.hpp"

namespace lq::exports {

namespace {
// XML 1.0 has no place for most control characters; they are dropped.
std::string xmlText(const std::string& s) {
  std::string out;
  for (char ch : s) {
    // Without the unsigned cast, bytes of 0x80 and up would be negative where char is signed, fall
    // below 0x20 and be dropped, which would destroy all non-ASCII UTF-8.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Builds one run. Only text is escaped; extra goes in as raw markup, so it must already be valid
// run properties. It stands before w:rtl because the schema fixes the order of properties, with
// w:color ahead of w:rtl. xml:space="preserve" keeps the two blanks that documentXml puts after a
// time; Word would otherwise trim them.
std::string run(const std::string& text, bool rtl, const char* extra = "") {
  std::string props = std::string(extra) + (rtl ? "<w:rtl/>" : "");
  return "<w:r>" + (props.empty() ? std::string() : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" +
         xmlText(text) + "</w:t></w:r>";
}

// Wraps finished runs, which are markup already and must not be escaped again. The schema wants
// w:pStyle first among the paragraph properties. A style has to match a w:styleId in stylesXml, as
// "Title" does.
std::string paragraph(const std::string& runs, bool rtl, const char* style = nullptr) {
  std::string props;
  if (style) props += std::string("<w:pStyle w:val=\"") + style + "\"/>";
  if (rtl) props += "<w:bidi/>";
  return "<w:p>" + (props.empty() ? std::string() : "<w:pPr>" + props + "</w:pPr>") + runs + "</w:p>";
}

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string documentXml(const Transcript& t, const Options& o) {
  std::string body;
  const std::string title = cleanText(t.Title);
  // The title's direction is judged on its own, so a Latin title can head an Arabic transcript.
  if (!title.empty()) body += paragraph(run(title, rightToLeft(title)), rightToLeft(title), "Title");
  for (const auto& s : t.Segments) {
    const std::string text = cleanText(s.Text);
    if (text.empty()) continue;
    const bool rtl = rightToLeft(text);
    std::string runs;
    // The time gets a run of its own so that the grey colour stops before the text. It is never
    // marked right-to-left, even inside a right-to-left paragraph.
    if (o.Times) runs += run(shortClock(s.StartMs) + "  ", false, "<w:color w:val=\"666666\"/>");
    body += paragraph(runs + run(text, rtl), rtl);
  }
  // w:sectPr has to be the last child of the body. Its measures are twentieths of a point: 11906
  // by 16838 is A4, and a margin of 1134 is 56.7 pt, or 2 cm.
  return std::string(kHeader) +
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
         "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"709\" "
         "w:footer=\"709\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
}

// Font sizes are in half-points, so 22 is 11 pt and 36 is 18 pt. w:szCs sets the size for complex
// scripts such as Arabic, so change it together with w:sz or mixed text will differ in height. The
// spacing of 120 is in twentieths of a point, 6 pt.
std::string stylesXml() {
  return std::string(kHeader) +
         "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
         "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr></w:rPrDefault>"
         "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
         "<w:rPr><w:b/><w:sz w:val=\"36\"/><w:szCs w:val=\"36\"/></w:rPr></w:style></w:styles>";
}

std::string coreXml(const Transcript& t) {
  return std::string(kHeader) +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
         xmlText(cleanText(t.Title)) + "</dc:title></cp:coreProperties>";
}

// Every part in the package needs a content type, by extension or by its own override. A part
// added to the list in renderDocx needs an entry here unless a default fits it. Part names here
// start with a slash; the zip entry names do not.
const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>";

// Targets are resolved from the package root, and this is where a reader finds the main document
// and the core properties.
const char* kPackageRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/></Relationships>";

// Targets here are resolved from the folder of word/document.xml, so "styles.xml" means
// word/styles.xml.
const char* kDocumentRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/></Relationships>";

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// Uses up the error: the message is copied into err before zip_error_fini releases what it may
// point to, so e must not be read afterwards.
Error zipError(const char* what, zip_error_t* e) {
  Error err(std::string("DOCX: ") + what + ": " + zip_error_strerror(e));
  zip_error_fini(e);
  return err;
}
}  // namespace

Result<std::string> renderDocx(const Transcript& t, const Options& o) {
  // These strings must outlive zip_close: the sources made from them below only point at the
  // bytes, and libzip reads them when the archive is closed.
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml", kContentTypes}, {"_rels/.rels", kPackageRels},
      {"word/_rels/document.xml.rels", kDocumentRels}, {"word/document.xml", documentXml(t, o)},
      {"word/styles.xml", stylesXml()}, {"docProps/core.xml", coreXml(t)},
  };
  // The archive is built in memory and read back whole, so nothing reaches the disk
  // but the finished file.
  zip_error_t err;
  zip_error_init(&err);
  std::unique_ptr<zip_source_t, SourceFree> mem(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!mem) return fail(zipError("buffer", &err));
  // ZIP_TRUNCATE starts from an empty archive whatever the source holds. If opening fails, the
  // source still belongs to mem, which frees it.
  zip_t* za = zip_open_from_source(mem.get(), ZIP_TRUNCATE, &err);
  if (!za) return fail(zipError("open", &err));
  zip_source_keep(mem.get());  // the archive's close would free it otherwise
  for (const auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, name, src, ZIP_FL_ENC_UTF_8) < 0) {
      // zip_file_add takes over src only when it succeeds, so after a failure it is freed here.
      // The message is read before zip_discard, which frees za.
      if (src) zip_source_free(src);
      Error e(std::string("DOCX: add ") + name + ": " + zip_strerror(za));
      zip_discard(za);
      return fail(e);
    }
  }
  // Compression and writing happen here, so most write errors surface now and not in the loop. A
  // failed close leaves za open, hence the discard.
  if (zip_close(za) < 0) {
    Error e(std::string("DOCX: write: ") + zip_strerror(za));
    zip_discard(za);
    return fail(e);
  }
  zip_stat_t st;
  // Asked only after the close, when the size is that of the finished archive; the source must be
  // opened before it can be read.
  if (zip_source_stat(mem.get(), &st) < 0 || zip_source_open(mem.get()) < 0)
    return fail(std::string("DOCX: read back: ") + zip_error_strerror(zip_source_error(mem.get())));
  std::string out(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t n = zip_source_read(mem.get(), out.data(), st.size);
  zip_source_close(mem.get());
  // The sign is tested first, as -1 cast to unsigned would become a huge count. Fewer bytes than
  // st.size is an error too, so a truncated document is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return fail("DOCX: read back: short read");
  return out;
}

}  // namespace lq::exports
