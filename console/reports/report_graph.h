// report_graph.h: the information report's bar graph as plain geometry,
// which one painter draws on a window, a printer or a metafile.
//
// The constants (insets, tick lengths, colours) are passed in, so the screen
// and the printed report share the arithmetic and differ only in their
// frame and palette.
#ifndef QUORVA_CONSOLE_REPORTS_REPORT_GRAPH_H_
#define QUORVA_CONSOLE_REPORTS_REPORT_GRAPH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "console/reports/audit_reader.h"

namespace console {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Segment {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Segment&) const = default;
};

struct GraphStyle {
  int32_t inset_side = 20;     // left and right
  int32_t inset_bottom = 50;   // up from the bottom to the baseline
  int32_t inset_top = 200;     // down from the top to the graph's top
  int32_t axis_tick = 10;      // outside each vertical axis
  int32_t day_tick = 5;        // below the baseline
  int32_t date_gap = 5;        // from the baseline down to the dates
  int32_t limit_pen_width = 3;
  Rgb limit_colour{255, 0, 0};
  // Bar fills: [above the limit][d odd]
  Rgb over_odd{255, 0, 0}, over_even{200, 0, 0};
  Rgb within_odd{0, 0, 255}, within_even{0, 0, 127};
};

// The screen's palette (the defaults) and the printer's greys and white.
GraphStyle screen_graph_style();
GraphStyle printer_graph_style();

// The printed graph's fixed frame, in printer device units.
inline constexpr Rect kPrintedGraphFrame{150, 150, 2100, 1800};

struct GraphBar {
  Rect rect;  // outlined with the default pen
  Rgb fill;
};

struct GraphText {
  int32_t x = 0, y = 0;
  std::string text;
};

struct GraphGeometry {
  int32_t x0 = 0, y0 = 0;  // left end of the baseline
  int32_t x1 = 0;          // right end: x0 + 31 * column width
  int32_t ytop = 0;        // top of both axes: y0 - scale * unit height
  int32_t column_width = 0, unit_height = 0;
  // Default pen: baseline, left axis, right axis, then the ticks.
  std::vector<Segment> frame;
  std::vector<Segment> ticks;
  Segment limit_line;  // drawn with the limit pen
  GraphText start_date, end_date;
  GraphBar bars[kReportDays];
};

// Lays the graph out in `frame` (the client area, or the printed frame).
// Axis ticks are one per unit of the scale; when the unit height is 0 they
// all fall on the baseline and one tick per axis stands for them, so a huge
// scale never yields millions of identical lines.
GraphGeometry layout_graph(const Rect& frame, const AuditFigures& figures,
                           int16_t limit, const ReportMonth& month,
                           const GraphStyle& style);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_REPORT_GRAPH_H_
