// A PDF document drawn with Pango on cairo: fontconfig finds a font for every script
// (CJK, Arabic, emoji), each paragraph takes its own direction, pages are numbered,
// and the segments' start times may stand in the margin.
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <vector>

#include "core/export/internal.hpp"

namespace lq::exports {

namespace {
constexpr double kPageW = 595.28, kPageH = 841.89;  // A4 in points
constexpr double kMargin = 56.7;                    // 2 cm
constexpr double kTimeColumn = 52;
constexpr double kGap = 6;  // between paragraphs
constexpr const char* kFont = "Sans 11";
constexpr const char* kTitleFont = "Sans Bold 16";
constexpr const char* kSmallFont = "Sans 8.5";

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct Unref {
  void operator()(void* p) const { g_object_unref(p); }
};
using Layout = std::unique_ptr<PangoLayout, Unref>;

// Emoji drawn in colour become images in cairo's PDF, which no reader can turn back
// into text; asked for their text presentation (U+FE0E), they come from an outline
// font (Symbola), so the document can still be searched and copied from.
std::string textPresentation(const std::string& s) {
  std::string out;
  for (const char* p = s.c_str(); *p;) {
    const gunichar c = g_utf8_get_char(p);
    const char* next = g_utf8_next_char(p);
    const gunichar after = *next ? g_utf8_get_char(next) : 0;
    const bool emoji = (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF);
    if (c == 0xFE0F) {  // a request for colour
      out += "\uFE0E";
    } else {
      out.append(p, next);
      const bool joined = after == 0xFE0E || after == 0xFE0F || after == 0x200D || (after >= 0x1F3FB && after <= 0x1F3FF);
      if (emoji && !joined) out += "\uFE0E";
    }
    p = next;
  }
  return out;
}

Layout makeLayout(cairo_t* cr, const std::string& text, const char* font, double width) {
  Layout l(pango_cairo_create_layout(cr));
  PangoFontDescription* fd = pango_font_description_from_string(font);
  pango_layout_set_font_description(l.get(), fd);
  pango_font_description_free(fd);
  pango_layout_set_auto_dir(l.get(), TRUE);
  if (width > 0) {
    pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  }
  const std::string shown = textPresentation(text);
  pango_layout_set_text(l.get(), shown.data(), static_cast<int>(shown.size()));
  return l;
}

// One line of a paragraph where it goes: its page, its top, and the time beside it
// (first line of a segment only).
struct Placed {
  PangoLayout* layout;
  int line;
  int page;
  double x, baseline;
  std::string time;
};
}  // namespace

Result<std::string> renderPdf(const Transcript& t, const Options& o) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, kPageW, kPageH);
  const std::string title = cleanText(t.Title);
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Lumenquill");
  cairo_t* cr = cairo_create(surface);

  const double textLeft = kMargin + (o.Times ? kTimeColumn : 0);
  const double textWidth = kPageW - kMargin - textLeft;
  const double bottom = kPageH - kMargin - 14;  // room for the page number

  std::vector<Layout> layouts;
  std::vector<Placed> placed;
  int page = 0;
  double y = kMargin;
  auto place = [&](Layout l, double left, const std::string& time) {
    PangoLayoutIter* it = pango_layout_get_iter(l.get());
    int line = 0;
    double top = 0;  // of the paragraph's first line in layout units, as the line moved pages
    bool first = true;
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      const double lineTop = logical.y / double(PANGO_SCALE), lineH = logical.height / double(PANGO_SCALE);
      if (y + (lineTop - top) + lineH > bottom && !(y == kMargin && lineTop == top)) {
        ++page;
        y = kMargin;
        top = lineTop;
      }
      const double baseline = y + (pango_layout_iter_get_baseline(it) / double(PANGO_SCALE) - top);
      placed.push_back({l.get(), line, page, left + logical.x / double(PANGO_SCALE), baseline, first ? time : ""});
      first = false;
      ++line;
      if (!pango_layout_iter_next_line(it)) {
        y += lineTop - top + lineH;
        break;
      }
    } while (true);
    pango_layout_iter_free(it);
    layouts.push_back(std::move(l));
  };

  if (!title.empty()) {
    place(makeLayout(cr, title, kTitleFont, kPageW - 2 * kMargin), kMargin, "");
    y += 2 * kGap;
  }
  for (const auto& s : t.Segments) {
    const std::string text = cleanText(s.Text);
    if (text.empty()) continue;
    place(makeLayout(cr, text, kFont, textWidth), textLeft, o.Times ? shortClock(s.StartMs) : "");
    y += kGap;
  }
  const int pages = page + 1;

  std::size_t next = 0;
  for (int p = 0; p < pages; ++p) {
    for (; next < placed.size() && placed[next].page == p; ++next) {
      const Placed& pl = placed[next];
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, pl.x, pl.baseline);
      pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(pl.layout, pl.line));
      if (!pl.time.empty()) {
        Layout tl = makeLayout(cr, pl.time, kSmallFont, 0);
        cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
        cairo_move_to(cr, kMargin, pl.baseline - pango_layout_get_baseline(tl.get()) / double(PANGO_SCALE));
        pango_cairo_show_layout(cr, tl.get());
      }
    }
    Layout num = makeLayout(cr, std::to_string(p + 1) + " / " + std::to_string(pages), kSmallFont, 0);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(num.get(), &w, &h);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    cairo_move_to(cr, (kPageW - w) / 2, kPageH - kMargin + 4);
    pango_cairo_show_layout(cr, num.get());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (st != CAIRO_STATUS_SUCCESS) return fail(std::string("PDF: ") + cairo_status_to_string(st));
  return out;
}

}  // namespace lq::exports
