// report_painter.h: draws the reports' portable geometry onto whatever
// device context it is given: the report dialog, a printer page, an
// enhanced metafile. The screen and the paper differ only in the layout
// and style they pass.
#ifndef QUORVA_CONSOLE_WIN32_REPORT_PAINTER_H_
#define QUORVA_CONSOLE_WIN32_REPORT_PAINTER_H_

#include <windows.h>

#include "console/reports/info_report.h"
#include "console/reports/report_graph.h"
#include "console/reports/report_pages.h"

namespace console {

// The information report: the text lines at the layout's places, one
// character height (of the font selected in `dc`) apart, those from
// first_tabbed on with tab expansion; then the graph: frame and ticks with
// the default pen, the limit line with the style's pen, the two dates, and
// the bars outlined with the default pen and filled with their colours.
// Text is drawn with a transparent background. The DC's objects and modes
// are as they were afterwards.
void paint_information_report(HDC dc, const ReportTextLayout& text,
                              const GraphGeometry& graph,
                              const GraphStyle& style);

// One page of a paginated report: each line at its place, without tab
// expansion, on a transparent background.
void paint_page_lines(HDC dc, const ReportPage& page);

}  // namespace console

#endif  // QUORVA_CONSOLE_WIN32_REPORT_PAINTER_H_
