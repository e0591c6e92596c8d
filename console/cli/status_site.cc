// status_site.cc: the status pages' routes, their HTML, JSON and SVG.
#include "console/cli/status_site.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include "console/cli/formats.h"
#include "console/cli/session.h"
#include "console/cli/site_assets.h"
#include "console/cli/usage_format.h"
#include "console/model/config.h"
#include "console/model/console_state.h"
#include "console/model/current_users.h"
#include "console/model/refresh.h"
#include "console/reports/info_report.h"
#include "console/reports/report_month.h"
#include "console/reports/session_usage.h"
#include "metering/names.h"
#include "platform/platform.h"

namespace cli {

namespace {

// The page's own script and style sheet are the only ones it may load; no
// inline script or style runs, whatever a shared file smuggles into a page.
constexpr const char* kSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; form-action 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

// How many of the newest audit lines a program's page shows, and how much
// of the log's end is read to find them.
constexpr size_t kNewestAuditLines = 25;
// With a longer log the reading starts this many bytes before its end. A 100000 byte log is read
// from offset 34464; one of 65536 bytes or less is read whole.
constexpr int64_t kAuditTailBytes = 64 * 1024;

// The SVG's size: the console's graph insets (200 down from the top for the
// report's text) leave the graph 150 high here; the text is HTML above it.
constexpr int kSvgWidth = 640;
constexpr int kSvgHeight = 300;
// The negative top is handed to layout_graph as the second value of the graph's rectangle, so part
// of what the layout calls the page lies above the visible picture, whose viewBox starts at 0.
constexpr int kSvgFrameTop = -150;

// The clock used when the constructor is given none. It never runs backwards and its origin means
// nothing, so the value serves for differences such as the age of a snapshot, not as a time of
// day.
int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch())
      .count();
}

// The text goes out as it stands, without HTML escaping, though it may hold a path or an operating
// system message. That works because the type is text/plain and handle() adds nosniff, which keeps
// a browser from reading it as a page.
HttpResponse text_response(int status, const std::string& text) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = text + "\n";
  return r;
}

// Takes off trailing blanks and nothing else: tabs and line ends stay, and a text of blanks alone
// becomes empty.
std::string trim_right(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The label still holds the raw characters of the entry, so whoever puts it in a page must pass it
// through html_text first.
std::string label_text(const console::ProgramEntry& e) {
  return trim_right(console::entry_label(e));
}

// Both arguments are inserted as they are, so the title must already be HTML: program_page escapes
// the program's label before it gets here, and the other callers pass literals. The page name ends
// up in the body's data-page attribute.
std::string page_head(const std::string& title, const std::string& page) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" + title + "</title>\n"
         "<link rel=\"stylesheet\" href=\"/static/style.css\">\n"
         "</head>\n<body data-page=\"" + page + "\" data-refreshes=\"0\">\n";
}

// A page with charts loads the chart library before its own script.
std::string page_tail(bool charts = false) {
  // The order of the two scripts matters: a browser runs such plain script elements in document
  // order, so the library is defined by the time status.js runs.
  return std::string(charts ? "<script src=\"/static/chart.js\"></script>\n" : "") +
         "<script src=\"/static/status.js\"></script>\n</body>\n</html>\n";
}

constexpr int64_t kDaySeconds = 86400;
// Four MiB, 4194304 bytes; chart_script() does not load a file longer than this.
constexpr size_t kChartScriptMax = size_t{4} << 20;

// ?weeks=N, 1 to kUsageMaxWeeks; false for anything else.
bool weeks_param(const HttpRequest& r, int* weeks) {
  *weeks = kUsageWeeks;
  auto w = r.params.find("weeks");
  // A missing or empty value is no error: the default set above stands. This lets a form sent with
  // an emptied field still show a page.
  if (w == r.params.end() || w->second.empty()) return true;
  const std::string& t = w->second;
  // At most two characters, all digits, so the stoi below can neither throw nor overflow. A sign,
  // a blank or "100" is refused here, while "0" and "00" pass and fail the range check at the end.
  if (t.size() > 2 || !std::all_of(t.begin(), t.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  *weeks = std::stoi(t);
  return *weeks >= 1 && *weeks <= kUsageMaxWeeks;
}

// The usage of the last `weeks` weeks, to the end of today.
console::UsageQuery usage_query(int weeks, console::UsageBy by) {
  // Only the date is copied into day, which leaves its time fields at their defaults, so that
  // today stands for the day and not for the present moment. Two requests on one day thus get the
  // same range, and with it the same key in the cache of usage_figures().
  plat::DateTime now = plat::local_now();
  plat::DateTime day;
  day.year = now.year;
  day.month = now.month;
  day.day = now.day;
  int64_t today = console::usage_local_seconds(day);
  console::UsageQuery q;
  // Today counts as one of the days, hence the minus one. For weeks = 2 the range starts 13 days
  // before today and ends where tomorrow starts, which makes 14 days. The end is exclusive:
  // range_text() takes one second off to name the last day.
  q.from = today - (7 * int64_t{weeks} - 1) * kDaySeconds;
  q.to = today + kDaySeconds;
  q.by = by;
  return q;
}

// The Limits a program's page replays: two either side of its own.
std::vector<int> what_if_limits(int limit) {
  std::vector<int> out;
  // Values outside 1 to kUsageMaxLimit are left out, so the list may be shorter than five. Limit 5
  // gives 3, 4, 5, 6, 7; Limit 1 gives 1, 2, 3.
  for (int l = limit - 2; l <= limit + 2; ++l) {
    if (l >= 1 && l <= console::kUsageMaxLimit) out.push_back(l);
  }
  return out;
}

// "HOURS WAITED" as a page's column title: "Hours waited".
std::string title_text(const std::string& t) {
  std::string out = t;
  // Starts at the second character, so the first one keeps its case. The cast to unsigned char is
  // needed because tolower is undefined for negative values, which a plain char above 0x7F can be.
  for (size_t i = 1; i < out.size(); ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// Rows of cells (the header first) as an HTML table.
std::string cells_html(const std::string& id,
                       const std::vector<std::vector<std::string>>& rows,
                       size_t from_column = 0) {
  // The id is written unescaped and must be a plain literal, while the cells are escaped here and
  // must come in raw. Row 0 becomes the head and also opens the body, so the rows need at least
  // their header for the tags to balance.
  std::string out = "<table id=\"" + id + "\">\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "<thead><tr>" : "<tr>";
    for (size_t k = from_column; k < rows[i].size(); ++k) {
      out += i == 0 ? "<th>" + html_text(title_text(rows[i][k])) + "</th>"
                    : "<td>" + html_text(rows[i][k]) + "</td>";
    }
    out += i == 0 ? "</tr></thead>\n<tbody>\n" : "</tr>\n";
  }
  return out + "</tbody>\n</table>\n";
}

// The range's first and last day, for a page's heading.
std::string range_text(const console::UsageQuery& q) {
  return console::usage_day_text(*q.from) + " to " + console::usage_day_text(*q.to - 1);
}

// A GET form drops whatever query its action had, so the other choice of the page has to travel as
// a hidden field: on a program's page, keep is "month" and picking other weeks does not lose the
// month. An empty keep_value leaves the field out. The action and keep are not escaped; callers
// build them from literals and a number.
std::string weeks_form(const std::string& action, int weeks, const std::string& keep,
                       const std::string& keep_value) {
  std::string out = "<form method=\"get\" action=\"" + action + "\">";
  if (!keep_value.empty()) {
    out += "<input type=\"hidden\" name=\"" + keep + "\" value=\"" +
           html_text(keep_value) + "\">";
  }
  return out + "<label>Weeks <input name=\"weeks\" value=\"" + std::to_string(weeks) +
         "\" size=\"3\" maxlength=\"2\" pattern=\"[0-9]{1,2}\"></label> "
         "<button type=\"submit\">Show</button></form>\n";
}

// An absent parameter and an empty one look the same to the caller; both mean that nothing was
// chosen.
std::string param(const HttpRequest& r, const std::string& name) {
  auto it = r.params.find(name);
  return it == r.params.end() ? std::string() : it->second;
}

std::string time_text() {
  plat::DateTime t = plat::local_now();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

// Month and year with two digits each, as in 03/07 for month 3 of year 7. This is a form
// parse_month_arg takes back, so it can fill the month field and travel in the hidden field of
// weeks_form().
std::string month_text(const console::ReportMonth& m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d/%02d", m.month, m.year);
  return buf;
}

// The columns of the overview, the status command's keys in its order.
struct Column {
  // The key goes into data-key on both the heading and the cells, which ties a cell to its column.
  // Keys and titles are written to the page unescaped, so they must stay plain text.
  const char* key;
  const char* title;
};
constexpr Column kColumns[] = {
    {"number", "Number"}, {"label", "Program"}, {"type", "Type"},
    {"limit", "Limit"},   {"current", "Current"}, {"over", "Over"},
    {"peak", "Peak"},     {"waits", "Waits"},   {"cancels", "Cancels"},
    {"total", "Total"}};

// The values must stay in the order and number of kColumns, since status_row_html() pairs the two
// by index. A column added to one has to be added to the other at the same place. The texts are
// raw; escaping happens when the row is built.
std::vector<std::string> row_values(const console::ProgramEntry& e) {
  auto n = [](int v) { return std::to_string(v); };
  return {n(e.program_number), label_text(e),
          trim_right(console::type_name(e.type)), n(e.limit),
          n(e.current_users), n(e.over_count), n(e.peak_usage), n(e.waits),
          n(e.cancels), n(e.total_access)};
}

std::string status_row_html(const console::ProgramEntry& e) {
  std::vector<std::string> v = row_values(e);
  std::string row = "<tr data-number=\"" + v[0] + "\">";
  for (size_t k = 0; k < v.size(); ++k) {
    std::string cell = html_text(v[k]);
    // Index 1 is the label column. Its text is already escaped at this point, so the link can be
    // put around it; the number in the address comes from an integer and needs no escaping.
    if (k == 1) {
      cell = "<a href=\"/program/" + v[0] + "\">" + cell + "</a>";
    }
    row += std::string("<td data-key=\"") + kColumns[k].key + "\">" + cell +
           "</td>";
  }
  return row + "</tr>\n";
}

// Returns the last whole lines of the file as raw bytes, or an empty string when it cannot be
// opened or read. A program without an audit log thus shows an empty list rather than an error
// page.
std::string newest_audit_lines_of(const std::string& path) {
  plat::File f;
  if (plat::open_file(path, {.access = plat::Access::kRead, .no_follow = true},
                      &f) != 0) {
    return std::string();
  }
  int64_t length = plat::file_length(f);
  // The length is taken once and the buffer sized from it, so lines that a program appends
  // meanwhile are left for the next request. A length of zero or less gives an empty buffer and
  // skips the read.
  int64_t from = length > kAuditTailBytes ? length - kAuditTailBytes : 0;
  std::string bytes(static_cast<size_t>(length > 0 ? length - from : 0), '\0');
  long got = bytes.empty() ? 0
                           : plat::read_at(f, static_cast<uint64_t>(from),
                                           bytes.data(), bytes.size());
  plat::close_file(f);
  // A read may deliver fewer bytes than asked, or fail with a negative result. Cutting the buffer
  // to what came keeps the zero bytes it was filled with from being shown as text.
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (from > 0) {
    // The piece starts inside a line: that line is not shown.
    size_t nl = bytes.find('\n');
    // If the piece holds no line end at all, it is the inside of one long line and nothing is
    // kept. A log read from its start skips this step, as its first line is whole.
    bytes.erase(0, nl == std::string::npos ? bytes.size() : nl + 1);
  }
  return bytes;
}

std::vector<std::string> newest_audit_lines(const std::string& log_dir,
                                            const console::ProgramEntry& e) {
  std::string bytes = newest_audit_lines_of(
      metering::audit_log_name(log_dir, e.program_number));
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without a line end is taken too: end is then the size of the text, and start moves
  // past it, which ends the loop. Carriage returns are taken off and empty lines do not count
  // towards the lines shown.
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    std::string l = bytes.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (!l.empty()) lines.push_back(l);
    start = end + 1;
  }
  // Drops from the front, so the newest lines stay, in the log's order with the oldest first. Of
  // 40 lines the first 15 go.
  if (lines.size() > kNewestAuditLines) {
    lines.erase(lines.begin(), lines.end() - kNewestAuditLines);
  }
  return lines;
}

// A waiter as the page lists it: "ANN (SALES) since <when, in UTC>".
std::string waiter_text(const metering::QueueRecord& w) {
  // User name and extra information are raw here; program_page() escapes the finished text as a
  // whole.
  std::string t = w.user_id;
  if (!w.extra_info.empty()) t += " (" + w.extra_info + ")";
  return t + " since " + utc_time_text(w.since);
}

// Each item is quoted by json_string, so callers pass raw text. No items give "[]".
std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", " : "") + json_string(items[i]);
  }
  return out + "]";
}

std::string rgb(const console::Rgb& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
         std::to_string(c.b) + ")";
}

// Carries no colour or width: the lines take both from the g element that graph_svg() puts around
// them. The class name is written as it is.
std::string line_svg(const console::Segment& s, const char* cls) {
  return std::string("<line class=\"") + cls + "\" x1=\"" + std::to_string(s.x0) +
         "\" y1=\"" + std::to_string(s.y0) + "\" x2=\"" + std::to_string(s.x1) +
         "\" y2=\"" + std::to_string(s.y1) + "\"/>";
}

// Goes through all of a whether or not a difference has been found, so the time taken does not
// tell how many leading characters were right. Differences are gathered in diff, and a difference
// in length sets it from the start. The presented text belongs in a and the token in b, since the
// length of a sets the number of turns.
bool equal_constant_time(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

}  // namespace

std::string html_text(const std::string& text) {
  std::string clean = text;
  for (char& ch : clean) {
    unsigned char c = static_cast<unsigned char>(ch);
    // This must run before the conversion to UTF-8. There each byte is one character and 0x80 to
    // 0x9F are control characters; afterwards the same values occur as second bytes of ordinary
    // letters, such as 0xC0, which becomes 0xC3 0x80, and would be spoiled. Tab is the one control
    // character below 0x20 that is kept.
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F)) ch = '?';
  }
  std::string out;
  for (char ch : latin1_to_utf8(clean)) {
    // Both kinds of quotes are replaced as well, so the result can stand in a quoted attribute
    // value and not just between tags. Text must pass through here once only: a second pass would
    // turn the ampersand of an entity into text.
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Turns the finished geometry into SVG without computing any position itself. SVG paints in
// document order, so the bars come first, then the frame and ticks, then the limit line on top,
// where a high bar cannot hide it. Colours and widths are attributes, not inline styles, which the
// page's policy would block.
std::string graph_svg(const console::GraphGeometry& g,
                      const console::GraphStyle& style, int width, int height) {
  std::string w = std::to_string(width), h = std::to_string(height);
  std::string out = "<svg id=\"graph\" xmlns=\"http://www.w3.org/2000/svg\" "
                    "viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w +
                    "\" height=\"" + h + "\" role=\"img\" "
                    "aria-label=\"Daily peaks against the limit\">\n";
  for (int d = 0; d < console::kReportDays; ++d) {
    const console::GraphBar& b = g.bars[d];
    // The corners of a bar may come in either order, while an SVG rect needs its top left corner
    // and a width and height that are not negative. A bar with top 150 and bottom 90 becomes y 90
    // with height 60.
    int32_t left = std::min(b.rect.left, b.rect.right);
    int32_t top = std::min(b.rect.top, b.rect.bottom);
    int32_t bw = std::max(b.rect.left, b.rect.right) - left;
    int32_t bh = std::max(b.rect.top, b.rect.bottom) - top;
    out += "<rect class=\"bar\" data-day=\"" + std::to_string(d + 1) +
           "\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(top) +
           "\" width=\"" + std::to_string(bw) + "\" height=\"" +
           std::to_string(bh) + "\" fill=\"" + rgb(b.fill) +
           "\" stroke=\"black\" stroke-width=\"1\"/>\n";
  }
  out += "<g class=\"frame\" stroke=\"black\" stroke-width=\"1\">";
  for (const console::Segment& s : g.frame) out += line_svg(s, "axis");
  for (const console::Segment& s : g.ticks) out += line_svg(s, "tick");
  out += "</g>\n";
  out += "<g stroke=\"" + rgb(style.limit_colour) + "\" stroke-width=\"" +
         std::to_string(style.limit_pen_width) + "\">" +
         line_svg(g.limit_line, "limit") + "</g>\n";
  // The hanging baseline makes y the top of the text instead of the line it stands on.
  for (const console::GraphText* t : {&g.start_date, &g.end_date}) {
    out += "<text class=\"date\" x=\"" + std::to_string(t->x) + "\" y=\"" +
           std::to_string(t->y) + "\" dominant-baseline=\"hanging\">" +
           html_text(t->text) + "</text>\n";
  }
  return out + "</svg>\n";
}

// Collects six bits per character in acc and puts out a byte whenever eight are there. "QUI="
// gives the values 16, 20 and 8: after the second, 12 bits are held and 65 ('A') goes out with 4
// left; after the third, 10 are held and 66 ('B') goes out with 2 left, which are dropped. On
// false, out may hold the bytes decoded so far.
bool decode_base64(const std::string& text, std::string* out) {
  out->clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') { ++pad; continue; }
    else return false;
    if (pad) return false;  // data after the padding
    // The unsigned accumulator sheds its oldest bits on the left. That does no harm, as fewer than
    // eight bits are pending before each step and just the low ones are used.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Padding may be missing altogether; the number of characters is not checked against a multiple
  // of four. More than two signs are refused.
  return pad <= 2;
}

const std::vector<std::pair<std::string, std::string>>& security_headers() {
  // Built once, on the first call; since C++11 the initialisation of a local static is guarded, so
  // requests on several threads may call this together. The no-store value keeps browsers from
  // showing old figures out of their cache.
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", kSecurityPolicy},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"}};
  return headers;
}

// True for the paths whose answers go into a program's audit or session log. The last prefix
// covers both /api/usage and /api/usage/N, whereas /usage has to match exactly. The query is not
// part of the test.
bool reads_logs(const std::string& path) {
  return path.rfind("/program/", 0) == 0 || path.rfind("/api/program/", 0) == 0 ||
         path == "/usage" || path.rfind("/api/usage", 0) == 0;
}

StatusSite::StatusSite(std::string console_dir, std::string token,
                       int64_t (*now_ms)(), AuditTailReader read_tail,
                       std::string chart_script)
    : console_dir_(std::move(console_dir)),
      token_(std::move(token)),
      now_ms_(now_ms ? now_ms : steady_ms),
      read_tail_(read_tail ? read_tail : console::read_audit_tail),
      chart_path_(std::move(chart_script)) {}

// The lock is held through the whole reading, so requests that arrive together cause one reading
// and share its result. A failed reading is kept just like a good one, and callers have to look at
// error_status first. The result is const and shared: a page goes on with the snapshot it took
// even after a newer one has replaced it.
std::shared_ptr<const StatusSite::Snapshot> StatusSite::snapshot() {
  std::lock_guard<std::mutex> reading(snap_mu_);
  // Read after the lock is taken, so a request that waited for another's reading measures its age
  // from the present and normally finds it fresh.
  int64_t now = now_ms_();
  // The last test covers a clock that went back, which one passed to the constructor may do: the
  // age would be negative and the old figures would otherwise stay for as long as the clock lags.
  if (snap_ && now - snap_ms_ < kStatusCacheMs && now >= snap_ms_) {
    return snap_;
  }
  auto fresh = std::make_shared<Snapshot>();
  Snapshot& s = *fresh;
  console::ConsoleState state;
  state.console_dir = console_dir_;
  std::string cfg = console::console_file(state, "QUORVA.CFG");
  int rc = console::read_config(cfg, &state.log_dir);
  if (rc != 0) {
    // Failures are given as 503, so a client polling the figures sees a failed request and not an
    // empty table. A table file that does not exist is no failure: the entries stay empty and the
    // page says that nothing is metered.
    s.error_status = 503;
    s.error = "cannot read " + cfg + " (" + plat::dos_error_text(rc) + ")";
  } else if (plat::path_exists(console::table_path(state))) {
    console::Outcome o = console::load_console_table(state);
    if (!o.ok) {
      s.error_status = 503;
      s.error = o.messages.empty() ? "cannot open " + console::table_path(state)
                                   : outcome_line(o);
    }
  }
  if (s.error_status == 0) {
    // Figures of a share out of reach would read as zeros: a page or a
    // scrape that shows no users would look like health.
    console::ReadFailure failure = console::refresh_all(state);
    if (!failure.ok()) {
      s.error_status = 503;
      s.error = failure.message();
    }
  }
  s.log_dir = state.log_dir;
  // Copies the entries out of the console's state, which ends with this call, so the snapshot
  // stands on its own.
  s.entries.assign(state.programs.entries,
                   state.programs.entries + state.programs.count);
  snap_ = std::move(fresh);
  // The age counts from before the reading began, so the time the reading took is part of it.
  snap_ms_ = now;
  return snap_;
}

// Two locks are taken one after the other. audit_mu_ guards the map and is held just long enough
// to find or make the program's places; the lock inside those places is held while the log is
// read. A slow log therefore holds up viewers of its own program and no others.
console::AuditFigures StatusSite::month_figures(
    const std::string& log_dir, const console::ProgramEntry& e,
    const console::ReportMonth& month) {
  std::shared_ptr<AuditPlaces> places;
  {
    std::lock_guard<std::mutex> hold(audit_mu_);
    // Clears the whole map once it is full and a new program comes; the others then start their
    // logs afresh at their next request. A request in the middle of a reading is not disturbed,
    // because its own shared_ptr keeps the places alive.
    if (audit_.size() >= kAuditProgramsKept && !audit_.count(e.program_number)) {
      audit_.clear();  // numbers of programs long removed
    }
    std::shared_ptr<AuditPlaces>& p = audit_[e.program_number];
    if (!p) p = std::make_shared<AuditPlaces>();
    places = p;
  }
  // Viewers of one program share its readings: the second waits for the
  // first and then reads only what was appended meanwhile.
  std::lock_guard<std::mutex> hold(places->mu);
  std::vector<console::AuditTail>& months = places->months;
  auto it = std::find_if(months.begin(), months.end(),
                         [&](const console::AuditTail& t) {
                           return t.month == month.month && t.year == month.year;
                         });
  // The months are kept with the last used in front. A new month is put in front, after the one
  // unused for longest is dropped from the back if the list is full; a known one is moved forward,
  // so that A, B, C with C asked for becomes C, A, B. Either way front() is the month wanted.
  if (it == months.end()) {
    if (months.size() >= kAuditMonthsKept) months.pop_back();
    months.insert(months.begin(), console::AuditTail());
  } else {
    std::rotate(months.begin(), it, it + 1);
  }
  // Runs with places->mu still held, because the reader updates the kept reading through the
  // pointer.
  return read_tail_(
      &months.front(), metering::audit_log_name(log_dir, e.program_number),
      month, e.limit);
}

// Takes the token either as a bearer token or as the password of basic authentication, the form a
// browser can ask its user for. With no token configured, every request is let in.
bool StatusSite::authorized(const HttpRequest& r) const {
  if (token_.empty()) return true;
  const std::string& a = r.authorization;
  auto scheme = [&](const char* name, std::string* rest) {
    size_t n = std::char_traits<char>::length(name);
    if (a.size() <= n || a[n] != ' ') return false;
    for (size_t i = 0; i < n; ++i) {
      // Only the header's side is put in lower case, so names passed to this lambda must be in
      // lower case already. "Basic", "BASIC" and "basic" are all accepted, as HTTP wants it.
      if (std::tolower(static_cast<unsigned char>(a[i])) != name[i]) return false;
    }
    *rest = a.substr(n + 1);
    while (!rest->empty() && rest->front() == ' ') rest->erase(0, 1);
    return true;
  };
  std::string rest;
  // A bearer header is decided here; it is not tried as basic authentication afterwards.
  if (scheme("bearer", &rest)) return equal_constant_time(rest, token_);
  std::string pair;
  if (scheme("basic", &rest) && decode_base64(rest, &pair)) {
    // Any user name: the password is the token.
    size_t colon = pair.find(':');
    // The split is at the first colon, so a token may contain colons itself: "ann:x:y" gives the
    // password "x:y". Without a colon there is no password and the request is refused.
    return colon != std::string::npos &&
           equal_constant_time(pair.substr(colon + 1), token_);
  }
  return false;
}

// The one entry point: method first, then the token, then the path. The token check stands before
// the static files, so without it not even the script and style sheet are served. HEAD is answered
// like GET, body included, and leaving the body off is up to the caller.
HttpResponse StatusSite::handle(const HttpRequest& r) {
  HttpResponse out;
  if (r.method != "GET" && r.method != "HEAD") {
    // The answer is assigned first and its extra header added after, since the assignment replaces
    // the headers too. The same holds for the 401 below.
    out = text_response(405, "Method Not Allowed: this view only reads");
    out.headers.push_back({"Allow", "GET, HEAD"});
  } else if (!authorized(r)) {
    out = text_response(401, "Unauthorized: present the serve token");
    out.headers.push_back(
        {"WWW-Authenticate", "Basic realm=\"QUORVA status\", charset=\"UTF-8\""});
  } else if (r.path == "/static/status.js") {
    out.content_type = "text/javascript; charset=utf-8";
    out.body = kStatusScript;
  } else if (r.path == "/static/style.css") {
    out.content_type = "text/css; charset=utf-8";
    out.body = kStatusStyle;
  } else if (r.path == "/static/chart.js") {
    out = chart_script();
  } else {
    if (r.path == "/") {
      out = overview();
    } else if (r.path == "/api/status" || r.path == "/metrics") {
      std::shared_ptr<const Snapshot> snap = snapshot();
      const Snapshot& s = *snap;
      // The span refers to the entries inside the snapshot; snap keeps them alive until the body
      // is made.
      std::span<const console::ProgramEntry> entries(s.entries);
      if (s.error_status) {
        out = text_response(s.error_status, s.error);
      } else if (r.path == "/metrics") {
        out.content_type = "text/plain; version=0.0.4; charset=utf-8";
        out.body = status_prometheus(entries);
      } else {
        out.content_type = "application/json";
        out.body = status_json(entries, "\n") + "\n";
      }
    } else if (r.path.rfind("/program/", 0) == 0) {
      out = program_page(r, false);
    } else if (r.path.rfind("/api/program/", 0) == 0) {
      out = program_page(r, true);
    } else if (r.path == "/usage" || r.path == "/api/usage") {
      // The exact path is tested before the longer /api/usage/ prefix: without a number the answer
      // covers all entries, with one it covers a single program.
      out = usage_page(r, r.path == "/api/usage");
    } else if (r.path.rfind("/api/usage/", 0) == 0) {
      out = program_usage(r);
    } else {
      out = text_response(404, "Not Found");
    }
  }
  // Added after the routing, so that error answers carry them as well.
  for (const auto& h : security_headers()) out.headers.push_back(h);
  return out;
}

// Builds the table from the snapshot alone and opens no audit or session log itself, unlike the
// pages for programs and usage.
HttpResponse StatusSite::overview() {
  std::shared_ptr<const Snapshot> snap = snapshot();
  const Snapshot& s = *snap;
  if (s.error_status) return text_response(s.error_status, s.error);
  std::string body = page_head("QUORVA status", "overview");
  body += "<header><h1>QUORVA</h1><p>Metered programs and suites in " +
          html_text(s.log_dir) + " (<a href=\"/usage\">their usage over time</a>)"
          "</p><p class=\"updated\">Figures of <span "
          "id=\"updated\">" + time_text() + "</span></p></header>\n<main>\n"
          "<table id=\"status\">\n<thead><tr>";
  for (const Column& c : kColumns) {
    body += std::string("<th data-key=\"") + c.key + "\">" + c.title + "</th>";
  }
  body += "</tr></thead>\n<tbody>\n";
  for (const console::ProgramEntry& e : s.entries) body += status_row_html(e);
  body += "</tbody>\n</table>\n";
  // The table with its headings is written even when there are no rows, and this line is added
  // below it.
  if (s.entries.empty()) body += "<p id=\"empty\">Nothing is metered yet.</p>\n";
  body += "</main>\n" + page_tail();
  HttpResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Serves one program as a page or as JSON. The cheap checks of number, month and weeks answer with
// 404 or 400 before any log is opened; the users, the audit figures and the newest lines are then
// read for both forms, while the usage figures are read for the page alone.
HttpResponse StatusSite::program_page(const HttpRequest& r, bool json) {
  // 13 and 9 are the lengths of "/api/program/" and "/program/", the prefixes handle() has
  // matched. Both change together with the routes there.
  std::string number = r.path.substr(json ? 13 : 9);
  // Five digits at most keep the stoi below within an int. Leading zeros pass, so 007 finds
  // program 7; a further slash makes the text no number and ends in 404.
  bool digits = !number.empty() && number.size() <= 5 &&
                std::all_of(number.begin(), number.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return text_response(404, "Not Found");
  std::shared_ptr<const Snapshot> snap = snapshot();
  const Snapshot& s = *snap;
  if (s.error_status) return text_response(s.error_status, s.error);
  int n = std::stoi(number);
  // The iterator and the references e and log_dir point into the snapshot, which snap holds until
  // the function returns.
  auto it = std::find_if(s.entries.begin(), s.entries.end(),
                         [&](const console::ProgramEntry& e) {
                           return e.program_number == n;
                         });
  if (it == s.entries.end()) return text_response(404, "No program " + number);
  const console::ProgramEntry& e = *it;
  const std::string& log_dir = s.log_dir;

  plat::DateTime today = plat::local_now();
  console::ReportMonth month =
      console::make_report_month(today.month, today.year % 100);
  auto m = r.params.find("month");
  if (m != r.params.end() && !m->second.empty()) {
    std::optional<console::ReportMonth> picked = parse_month_arg(m->second);
    if (!picked) return text_response(400, "month wants MM/YY");
    month = *picked;
  }
  int weeks = kUsageWeeks;
  // Checked for the JSON form as well, so a bad weeks value gives 400 there even though that form
  // shows no usage.
  if (!weeks_param(r, &weeks)) {
    return text_response(400, "weeks wants 1 to " + std::to_string(kUsageMaxWeeks));
  }
  metering::SlotHandle slots;
  std::vector<std::string> holders = console::current_users(log_dir, e, slots);
  std::vector<metering::QueueRecord> waiting =
      console::waiting_users(log_dir, e, slots);
  console::AuditFigures figures = month_figures(log_dir, e, month);
  std::vector<std::string> audit = newest_audit_lines(log_dir, e);

  HttpResponse out;
  // The pieces are JSON already or are quoted by the helpers. Nothing may go through html_text
  // here, or clients would see entities in names.
  if (json) {
    out.content_type = "application/json";
    out.body = "{\"status\": " + status_object(e) +
               ", \"holders\": " + json_array(holders) +
               ", \"waiting\": " + queue_json(waiting, "") +
               ", \"month\": " + json_string(month_text(month)) +
               ", \"report\": " + report_json(month, figures, e.limit) +
               ", \"audit\": " + json_array(audit) + "}\n";
    return out;
  }

  std::string label = html_text(label_text(e));
  std::string num = std::to_string(e.program_number);
  std::string body = page_head(label + " - QUORVA status", "program");
  body += "<header><p><a href=\"/\">All programs</a></p><h1 id=\"program\" "
          "data-number=\"" + num + "\">" + label + "</h1><p class=\"updated\">"
          "Figures of <span id=\"updated\">" + time_text() + "</span></p>"
          "</header>\n<main>\n<table id=\"status\">\n<thead><tr>";
  for (const Column& c : kColumns) {
    body += std::string("<th data-key=\"") + c.key + "\">" + c.title + "</th>";
  }
  body += "</tr></thead>\n<tbody>\n" + status_row_html(e) + "</tbody>\n</table>\n";

  body += "<section>\n<h2>Holding a slot</h2>\n<ul id=\"holders\">\n";
  for (const std::string& h : holders) body += "<li>" + html_text(h) + "</li>\n";
  body += "</ul>\n</section>\n";
  body += "<section>\n<h2>Waiting, first come first served</h2>\n<ol id=\"waiters\">\n";
  for (const metering::QueueRecord& w : waiting) body += "<li>" + html_text(waiter_text(w)) + "</li>\n";
  body += "</ol>\n</section>\n";

  body += "<section>\n<h2>Information report</h2>\n"
          "<form method=\"get\" action=\"/program/" + num + "\">" +
          (param(r, "weeks").empty()
               ? std::string()
               : "<input type=\"hidden\" name=\"weeks\" value=\"" +
                     std::to_string(weeks) + "\">") +
          "<label>Month <input name=\"month\" value=\"" +
          html_text(month_text(month)) + "\" size=\"5\" maxlength=\"7\" "
          "pattern=\"[0-9]{2}/([0-9]{2}|[0-9]{4})\"></label> "
          "<button type=\"submit\">Show</button></form>\n<table id=\"report\">\n";
  console::ReportTextLayout text = console::screen_report_text(e, month, figures);
  for (size_t i = 0; i < text.lines.size(); ++i) {
    const std::string& l = text.lines[i];
    // A tab parts a caption from its value, which become two cells. A line without one spans both
    // columns.
    size_t tab = l.find('\t');
    if (tab == std::string::npos) {
      body += "<tr><td colspan=\"2\">" + html_text(l) + "</td></tr>\n";
    } else {
      body += "<tr><th>" + html_text(l.substr(0, tab)) + "</th><td>" +
              html_text(l.substr(tab + 1)) + "</td></tr>\n";
    }
  }
  body += "</table>\n";
  console::GraphStyle style = console::screen_graph_style();
  // Uses the same figures, month and Limit as the text above, so report and graph cannot disagree.
  console::GraphGeometry g = console::layout_graph(
      {0, kSvgFrameTop, kSvgWidth, kSvgHeight}, figures, e.limit, month, style);
  body += graph_svg(g, style, kSvgWidth, kSvgHeight);
  body += "</section>\n";

  // Usage over the chosen weeks: the what-if table here, the charts drawn
  // by the script from /api/usage/N, which gives the same figures.
  console::UsageQuery q = usage_query(weeks, console::UsageBy::kHour);
  // The Limit and the replayed Limits are both part of the cache key in usage_figures(), so they
  // are set before the call. program_usage() builds its query the same way.
  q.limit = e.limit;
  q.what_if = what_if_limits(e.limit);
  const console::UsageFigures& uf = *usage_figures(log_dir, e, q);
  body += "<section id=\"usage\" data-number=\"" + num + "\" data-weeks=\"" +
          std::to_string(weeks) + "\">\n<h2>Usage, " + html_text(range_text(q)) +
          "</h2>\n" + weeks_form("/program/" + num, weeks, "month",
                                 param(r, "month").empty() ? "" : month_text(month));
  if (!uf.log_opened) {
    body += "<p id=\"no-sessions\">No sessions recorded: this program's stubs "
            "have written no session log.</p>\n";
  } else {
    body += "<p>" + std::to_string(uf.lines) + " session lines";
    if (uf.estimated) {
      body += ", " + std::to_string(uf.estimated) +
              " of them ending at the sweep that found their slot stale (estimated)";
    }
    body += ".</p>\n<h3>Users at once, by the hour, against the Limit</h3>\n"
            "<div class=\"chart wide\"><canvas id=\"usage-users\"></canvas></div>\n"
            "<h3>Average users at once by weekday and hour</h3>\n"
            "<div class=\"chart\"><canvas id=\"usage-heat\"></canvas></div>\n"
            "<h3>How long users waited</h3>\n"
            "<div class=\"chart\"><canvas id=\"usage-waits\"></canvas></div>\n";
  }
  // Written whether or not a session log was opened, while the canvases above need one.
  body += "<h3>Waits of the arrivals, replayed with other Limits</h3>\n" +
          cells_html("what-if", usage_cells(UsageTable::kWaits, false, e, uf,
                                            console::UsageBy::kHour, true));
  body += "</section>\n<section>\n<h2>Newest audit lines</h2>\n<ol id=\"audit\">\n";
  for (const std::string& l : audit) body += "<li>" + html_text(l) + "</li>\n";
  // The chart library is loaded only when there are canvases for it to draw on.
  body += "</ol>\n</section>\n</main>\n" + page_tail(uf.log_opened);
  out.content_type = "text/html; charset=utf-8";
  out.body = std::move(body);
  return out;
}

// Reads a program's session log for one query, or hands back an earlier result while the log has
// the same length. The length serves as the sign of change, which fits a log that grows by
// appending.
std::shared_ptr<const console::UsageFigures> StatusSite::usage_figures(
    const std::string& log_dir, const console::ProgramEntry& e,
    const console::UsageQuery& q) {
  const std::string path = metering::session_log_name(log_dir, e.program_number);
  // Stays -1 when the log cannot be opened; such a result is never taken from the cache, so a log
  // that appears later is seen at once. The length is measured before the reading: lines added in
  // between make the stored length too short, which leads to one more reading and not to stale
  // figures.
  int64_t length = -1;
  plat::File f;
  if (plat::open_file(path, {.access = plat::Access::kRead, .no_follow = true}, &f) == 0) {
    length = plat::file_length(f);
    plat::close_file(f);
  }
  // Holds what the query was built from: file, range, grouping, Limit and replayed Limits. A field
  // added to the query that changes the figures has to be added here, or two different questions
  // would share one answer. The range moves on at midnight, so old keys stop matching.
  std::string key = path + "|" + std::to_string(*q.from) + "|" + std::to_string(*q.to) +
                    "|" + usage_by_name(q.by) + "|" + std::to_string(q.limit);
  for (int l : q.what_if) key += "," + std::to_string(l);
  {
    std::lock_guard<std::mutex> hold(usage_mu_);
    auto it = usage_.find(key);
    if (it != usage_.end() && length >= 0 && it->second.length == length) {
      return it->second.figures;
    }
  }
  // Read without the lock: other programs' pages do not wait for it.
  auto fresh = std::make_shared<const console::UsageFigures>(console::read_usage(path, q));
  std::lock_guard<std::mutex> hold(usage_mu_);
  // Keys of past days and former Limits would pile up, so the whole map is emptied when it is
  // full. Results already handed out live on through their shared_ptr. Two requests may read the
  // same log at once; the later one simply overwrites the entry.
  if (usage_.size() >= kAuditProgramsKept) usage_.clear();
  usage_[key] = {length, fresh};
  return fresh;
}

// Loads the library from disk at the first request and serves it from memory afterwards. A failed
// attempt leaves chart_ empty, so the next request tries again and a library installed later is
// found without a restart.
HttpResponse StatusSite::chart_script() {
  std::lock_guard<std::mutex> hold(chart_mu_);
  if (chart_.empty()) {
    plat::File f;
    plat::OpenMode mode;  // read-only, existing
    if (plat::open_file(chart_path_, mode, &f) == 0) {
      int64_t length = plat::file_length(f);
      if (length > 0 && static_cast<uint64_t>(length) <= kChartScriptMax) {
        std::string bytes(static_cast<size_t>(length), '\0');
        // The file is kept only if it was read to its full length; half a script would otherwise
        // be served from then on.
        if (plat::read_at(f, 0, bytes.data(), bytes.size()) == length) {
          chart_ = std::move(bytes);
        }
      }
      plat::close_file(f);
    }
  }
  if (chart_.empty()) {
    return text_response(404, "Not Found: the chart library " + chart_path_ +
                                  " is not installed (libjs-chart.js)");
  }
  HttpResponse out;
  out.content_type = "text/javascript; charset=utf-8";
  out.body = chart_;
  return out;
}

// Goes through all entries and makes either JSON objects or table rows out of the same figures.
// The grouping is by total, so an entry gives one line of figures for the whole range.
HttpResponse StatusSite::usage_page(const HttpRequest& r, bool json) {
  int weeks = kUsageWeeks;
  if (!weeks_param(r, &weeks)) {
    return text_response(400, "weeks wants 1 to " + std::to_string(kUsageMaxWeeks));
  }
  std::shared_ptr<const Snapshot> snap = snapshot();
  const Snapshot& s = *snap;
  if (s.error_status) return text_response(s.error_status, s.error);
  console::UsageQuery q = usage_query(weeks, console::UsageBy::kTotal);
  std::string objects = "[";
  std::string rows;
  std::vector<std::string> header;
  bool any_log = false;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    const console::ProgramEntry& e = s.entries[i];
    // One query serves the whole loop with just the Limit changed, so all programs are measured
    // over the same range.
    q.limit = e.limit;
    // Held for this turn of the loop, since another request may empty the cache while the figures
    // are being used.
    std::shared_ptr<const console::UsageFigures> reading = usage_figures(s.log_dir, e, q);
    const console::UsageFigures& f = *reading;
    any_log = any_log || f.log_opened;
    if (json) {
      // The comma goes before each object but the first, so none is left over at the end. Without
      // entries the result is "[]".
      objects += std::string(i ? "," : "") + "\n  " + usage_json(e, q, f);
      continue;
    }
    std::vector<std::vector<std::string>> cells =
        usage_cells(UsageTable::kPeriods, false, e, f, q.by, true);
    // The headings come from the first entry's cells, row 0. The first column is skipped there and
    // in the rows below, as the page puts its own Program and Limit columns in its place.
    if (header.empty()) header = cells[0];
    std::string num = std::to_string(e.program_number);
    rows += "<tr data-number=\"" + num + "\"><td><a href=\"/program/" + num +
            "?weeks=" + std::to_string(weeks) + "\">" + html_text(label_text(e)) +
            "</a></td><td>" + std::to_string(e.limit) + "</td>";
    // Row 1 holds the figures. If there is only a heading row, the program still gets its line
    // with name and Limit.
    for (size_t k = 1; cells.size() > 1 && k < cells[1].size(); ++k) {
      rows += "<td>" + html_text(cells[1][k]) + "</td>";
    }
    rows += "</tr>\n";
  }
  HttpResponse out;
  if (json) {
    out.content_type = "application/json";
    out.body = objects + (s.entries.empty() ? "" : "\n") + "]\n";
    return out;
  }
  std::string body = page_head("Usage - QUORVA status", "usage");
  body += "<header><p><a href=\"/\">All programs</a></p><h1>Usage</h1><p>Every "
          "program and suite, " + html_text(range_text(q)) + "</p>" +
          weeks_form("/usage", weeks, "", "") + "</header>\n<main>\n"
          "<section id=\"usage-all\" data-weeks=\"" + std::to_string(weeks) +
          "\">\n<table id=\"usage-table\">\n<thead><tr><th>Program</th><th>Limit</th>";
  for (size_t k = 1; k < header.size(); ++k) {
    body += "<th>" + html_text(title_text(header[k])) + "</th>";
  }
  body += "</tr></thead>\n<tbody>\n" + rows + "</tbody>\n</table>\n";
  if (s.entries.empty()) body += "<p id=\"empty\">Nothing is metered yet.</p>\n";
  // One log that could be opened is enough for the chart; the note appears when no program had
  // any.
  if (any_log) {
    body += "<h2>The most users at once against each Limit</h2>\n"
            "<div class=\"chart wide\"><canvas id=\"usage-programs\"></canvas></div>\n";
  } else {
    body += "<p id=\"no-sessions\">No sessions recorded: no stub has written a "
            "session log yet.</p>\n";
  }
  body += "</section>\n</main>\n" + page_tail(any_log);
  out.content_type = "text/html; charset=utf-8";
  out.body = std::move(body);
  return out;
}

// The figures behind the charts of a program's page. It builds the same query as program_page(),
// so right after the page was built the request normally finds the figures in the cache and the
// charts match the table.
HttpResponse StatusSite::program_usage(const HttpRequest& r) {
  // 11 is the length of "/api/usage/", the prefix matched in handle(). The number is checked as in
  // program_page().
  std::string number = r.path.substr(11);
  bool digits = !number.empty() && number.size() <= 5 &&
                std::all_of(number.begin(), number.end(),
                            [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return text_response(404, "Not Found");
  int weeks = kUsageWeeks;
  if (!weeks_param(r, &weeks)) {
    return text_response(400, "weeks wants 1 to " + std::to_string(kUsageMaxWeeks));
  }
  std::shared_ptr<const Snapshot> snap = snapshot();
  const Snapshot& s = *snap;
  if (s.error_status) return text_response(s.error_status, s.error);
  int n = std::stoi(number);
  auto it = std::find_if(s.entries.begin(), s.entries.end(),
                         [&](const console::ProgramEntry& e) {
                           return e.program_number == n;
                         });
  if (it == s.entries.end()) return text_response(404, "No program " + number);
  console::UsageQuery q = usage_query(weeks, console::UsageBy::kHour);
  q.limit = it->limit;
  q.what_if = what_if_limits(it->limit);
  std::shared_ptr<const console::UsageFigures> f = usage_figures(s.log_dir, *it, q);
  HttpResponse out;
  out.content_type = "application/json";
  out.body = usage_json(*it, q, *f) + "\n";
  return out;
}

}  // namespace cli
