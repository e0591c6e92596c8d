// report_painter.cc: GDI drawing of report geometry (see report_painter.h).
#include "console/win32/report_painter.h"

#include <string>

namespace console {
namespace {

// Turns ready-made text lines, segments and bars into GDI calls on the caller's device context;
// the one position worked out here is the step from one text line to the next. Both entry points
// first take a DcState, so the pens, brushes and background mode set afterwards are undone when
// they return. The font is the one the caller has selected, and its height sets the line spacing.
COLORREF colour(const Rgb& c) { return RGB(c.r, c.g, c.b); }

void text_at(HDC dc, int x, int y, const std::string& s) {
  TextOutA(dc, x, y, s.data(), static_cast<int>(s.size()));
}

void line(HDC dc, const Segment& s) {
  MoveToEx(dc, s.x0, s.y0, nullptr);
  LineTo(dc, s.x1, s.y1);
}

// Saves what the painting changes and puts it back.
class DcState {
 public:
  explicit DcState(HDC dc) : dc_(dc), saved_(SaveDC(dc)) {}
  ~DcState() { RestoreDC(dc_, saved_); }
  DcState(const DcState&) = delete;
  DcState& operator=(const DcState&) = delete;

 private:
  HDC dc_;
  int saved_;
};

void paint_text(HDC dc, const ReportTextLayout& t) {
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  int y = t.first_y;
  INT stops[2] = {t.tab_stops[0], t.tab_stops[1]};
  // With first_y 50 and a character height of 16, the lines start at 50, 66 and 82.
  for (size_t i = 0; i < t.lines.size(); ++i, y += tm.tmHeight) {
    const std::string& s = t.lines[i];
    if (i >= t.first_tabbed) {
      TabbedTextOutA(dc, t.x, y, s.data(), static_cast<int>(s.size()), 2,
                     stops, t.tab_origin);
    } else {
      text_at(dc, t.x, y, s);
    }
  }
}

void paint_graph(HDC dc, const GraphGeometry& g, const GraphStyle& style) {
  SelectObject(dc, GetStockObject(BLACK_PEN));
  for (const Segment& s : g.frame) line(dc, s);
  for (const Segment& s : g.ticks) line(dc, s);

  HPEN limit = CreatePen(PS_SOLID, style.limit_pen_width,
                         colour(style.limit_colour));
  if (limit) {
    SelectObject(dc, limit);
    line(dc, g.limit_line);
    // GDI does not delete a pen that is still selected, so the stock pen goes back first; it also
    // outlines the bars below.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(limit);
  }

  text_at(dc, g.start_date.x, g.start_date.y, g.start_date.text);
  text_at(dc, g.end_date.x, g.end_date.y, g.end_date.text);

  for (const GraphBar& bar : g.bars) {
    HBRUSH fill = CreateSolidBrush(colour(bar.fill));
    // Without a brush this bar is left out and the others are still drawn.
    if (!fill) continue;
    HGDIOBJ old = SelectObject(dc, fill);
    Rectangle(dc, bar.rect.left, bar.rect.top, bar.rect.right, bar.rect.bottom);
    SelectObject(dc, old);
    DeleteObject(fill);
  }
}

}  // namespace

void paint_information_report(HDC dc, const ReportTextLayout& text,
                              const GraphGeometry& graph,
                              const GraphStyle& style) {
  DcState keep(dc);
  SetBkMode(dc, TRANSPARENT);
  paint_text(dc, text);
  paint_graph(dc, graph, style);
}

void paint_page_lines(HDC dc, const ReportPage& page) {
  DcState keep(dc);
  SetBkMode(dc, TRANSPARENT);
  for (const PlacedLine& l : page) text_at(dc, l.x, l.y, l.text);
}

}  // namespace console
