// report_pages.h: printed reports laid out as pages of text lines, with
// their heading lines repeated on every page.
#ifndef QUORVA_CONSOLE_REPORTS_REPORT_PAGES_H_
#define QUORVA_CONSOLE_REPORTS_REPORT_PAGES_H_

#include <functional>
#include <string>
#include <vector>

namespace console {

struct PlacedLine {
  int x = 0, y = 0;
  std::string text;
};

using ReportPage = std::vector<PlacedLine>;

// The printable page and the lines' places, in printer device units.
struct PageGeometry {
  int x = 50;
  int first_y = 50;
  int line_height = 0;  // the printer font's character height
  int page_height = 0;  // the printable height
};

// Builds the heading lines of page `page` (1-based) of `pages`.
using PageHeading =
    std::function<std::vector<std::string>(int page, int pages)>;

// How many lines fit on a page: from first_y down, each a line_height
// lower, all within page_height; at least one.
int lines_per_page(const PageGeometry& geometry);

// Puts the heading and then as many body lines as fit on each page, and
// goes on with a new page (heading again) until every body line is placed.
// A page always carries at least one body line, so a page too short for
// the heading still makes progress; an empty body gives one page with the
// heading alone.
std::vector<ReportPage> paginate(const std::vector<std::string>& body,
                                 const PageGeometry& geometry,
                                 const PageHeading& heading);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_REPORT_PAGES_H_
