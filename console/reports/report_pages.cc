// report_pages.cc: splitting a printed report into pages.
#include "console/reports/report_pages.h"

#include <algorithm>

namespace console {

// Splits body lines into pages by counting how many fit below the heading, then giving each line
// an x and y. paginate() relies on lines_per_page() never returning less than 1.
int lines_per_page(const PageGeometry& g) {
  if (g.line_height <= 0) return 1;
  int room = g.page_height - g.first_y;
  return std::max(1, room / g.line_height);
}

std::vector<ReportPage> paginate(const std::vector<std::string>& body,
                                 const PageGeometry& g,
                                 const PageHeading& heading) {
  // The heading's length must not depend on the page number.
  size_t heading_lines = heading(1, 1).size();
  // The min keeps the unsigned subtraction from wrapping when the heading fills the page. With 19
  // lines per page and 3 of heading, 16 remain, so 40 body lines take 3 pages.
  size_t per_page = std::max<size_t>(
      1, static_cast<size_t>(lines_per_page(g)) -
             std::min<size_t>(heading_lines, lines_per_page(g)));
  size_t pages = std::max<size_t>(1, (body.size() + per_page - 1) / per_page);
  std::vector<ReportPage> out(pages);
  for (size_t p = 0; p < pages; ++p) {
    ReportPage& page = out[p];
    int y = g.first_y;
    auto put = [&](const std::string& text) {
      page.push_back({g.x, y, text});
      y += g.line_height;
    };
    for (const std::string& line :
         heading(static_cast<int>(p + 1), static_cast<int>(pages))) {
      put(line);
    }
    size_t first = p * per_page;
    size_t last = std::min(body.size(), first + per_page);
    for (size_t i = first; i < last; ++i) put(body[i]);
  }
  return out;
}

}  // namespace console
