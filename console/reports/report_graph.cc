// report_graph.cc: the bar graph's frame, ticks, limit line and bars.
#include "console/reports/report_graph.h"

namespace console {

// Computes the bar graph as coordinates for a painter to draw. y grows downward, so heights are
// subtracted from the baseline y0. layout_graph() insets the frame by the style, derives a
// whole-number column width and unit height, and places axes, ticks, limit line, dates and bars
// from those two.
GraphStyle screen_graph_style() { return GraphStyle(); }

GraphStyle printer_graph_style() {
  GraphStyle s;
  s.over_odd = {200, 200, 200};
  s.over_even = {230, 230, 230};
  s.within_odd = s.within_even = {255, 255, 255};
  return s;
}

GraphGeometry layout_graph(const Rect& frame, const AuditFigures& figures,
                           int16_t limit, const ReportMonth& month,
                           const GraphStyle& style) {
  GraphGeometry g;
  // A scale below 1 becomes 1, as it divides the height below.
  int32_t scale = figures.graph_scale < 1 ? 1 : figures.graph_scale;
  g.x0 = frame.left + style.inset_side;
  g.y0 = frame.bottom - style.inset_bottom;
  int32_t right = frame.right - style.inset_side;
  int32_t top = frame.top + style.inset_top;
  // C's division truncates toward zero, as the report always has: a window
  // too small for the graph gives zero or negative sizes, drawn as they come.
  g.column_width = (right - g.x0) / kReportDays;
  g.unit_height = (g.y0 - top) / scale;
  // The right axis follows the rounded width, so the bars meet it exactly. With the printed frame
  // and an inset of 20, 1910 / 31 gives 61, and x1 is 170 + 1891 = 2061, not 2080.
  g.x1 = g.x0 + kReportDays * g.column_width;
  auto height = [&](int64_t units) {
    return static_cast<int32_t>(g.y0 - units * g.unit_height);
  };
  g.ytop = height(scale);

  g.frame = {{g.x0, g.y0, g.x1, g.y0},
             {g.x0, g.y0, g.x0, g.ytop},
             {g.x1, g.y0, g.x1, g.ytop}};
  int32_t levels = g.unit_height == 0 ? 0 : scale;
  for (int32_t i = 0; i <= levels; ++i) {
    int32_t y = height(i);
    g.ticks.push_back({g.x0 - style.axis_tick, y, g.x0, y});
    g.ticks.push_back({g.x1, y, g.x1 + style.axis_tick, y});
  }
  for (int32_t i = 0; i <= kReportDays; ++i) {
    int32_t x = g.x0 + i * g.column_width;
    g.ticks.push_back({x, g.y0, x, g.y0 + style.day_tick});
  }

  // Nothing is clipped: a limit above the scale puts the line higher than ytop, and a peak does
  // the same to its bar.
  int32_t y_limit = height(limit);
  g.limit_line = {g.x0, y_limit, g.x1, y_limit};
  g.start_date = {g.x0 - g.column_width, g.y0 + style.date_gap,
                  month.start_date};
  g.end_date = {g.x0 + 28 * g.column_width, g.y0 + style.date_gap,
                month.end_date};

  for (int32_t d = 0; d < kReportDays; ++d) {
    int32_t peak = figures.day_peaks[d];
    // A peak equal to the limit still counts as within it.
    bool over = peak > limit;
    bool odd = d % 2 == 1;
    GraphBar& bar = g.bars[d];
    bar.rect = {g.x0 + d * g.column_width, height(peak),
                g.x0 + (d + 1) * g.column_width, g.y0};
    bar.fill = over ? (odd ? style.over_odd : style.over_even)
                    : (odd ? style.within_odd : style.within_even);
  }
  return g;
}

}  // namespace console
