// info_report.cc: the information report's texts.
#include "console/reports/info_report.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace console {

namespace {

// Composes the text of the information report for the screen and for print. Both public functions
// make two heading lines and hand them to figure_report(), which adds five tabbed figure lines and
// the tab stops. Four of those lines use formats supplied by the caller, so each goes through
// checked() before it reaches snprintf, which would otherwise read arguments of the wrong type or
// number. format() cuts a line at 255 characters, which matters for long subjects.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// True when `fmt` holds exactly one conversion, of a letter in `letters`,
// with flags, width and precision only as digits (no '*'), and "%%"
// anywhere.
bool one_conversion(const std::string& fmt, const char* letters) {
  int conversions = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    // Steps past the percent sign; a second one makes a literal percent and is not counted, so
    // "%d%%" has one conversion.
    if (++i < fmt.size() && fmt[i] == '%') continue;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i])) ++i;
    while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
    }
    // A length modifier ends up here as the letter, so "%ld" is refused, as are "%*d" and a
    // percent sign at the very end.
    if (i >= fmt.size() || !std::strchr(letters, fmt[i])) return false;
    ++conversions;
  }
  // Text without a conversion is refused too, since its figure would be missing from the report.
  return conversions == 1;
}

const char* checked(const std::string& fmt, const char* letters,
                    const char* fallback) {
  // The result may point into fmt, so it is valid only while that string lives; the callers use it
  // within the same statement. "Peak:\t%5d" is kept for the letters "di", while "%s" gives the
  // fallback.
  return one_conversion(fmt, letters) ? fmt.c_str() : fallback;
}

void add_figure_lines(const ProgramEntry& e, const AuditFigures& f,
                      const FigureFormats& ff,
                      std::vector<std::string>* lines) {
  lines->push_back(format("License Limit:\t%d", e.limit));
  // The letters must match the argument's type: the integer figures take d or i, and the average,
  // a double, takes the floating-point letters.
  lines->push_back(format(checked(ff.peak_usage, "di", kPeakUsageFormat),
                          f.peak_usage));
  lines->push_back(format(checked(ff.violations, "di", kViolationsFormat),
                          f.violations));
  lines->push_back(format(checked(ff.total_access, "di", kTotalAccessFormat),
                          f.total_access));
  lines->push_back(format(checked(ff.average_peak, "fFeEgG", kAveragePeakFormat),
                          f.average_peak));
}

}  // namespace

std::string report_subject(const ProgramEntry& e) {
  // Takes the whole field, without the cut to row width that entry_label() makes.
  if (e.label_from_description) {
    return field_text(e.description);
  }
  return field_text(e.program_name);
}

namespace {

// Two heading lines, then the five figure lines with tab expansion.
ReportTextLayout figure_report(std::string first, std::string second,
                               int stop1, int stop2, const ProgramEntry& e,
                               const AuditFigures& figures,
                               const FigureFormats& formats) {
  ReportTextLayout t;
  t.first_tabbed = 2;
  t.tab_stops[0] = stop1;
  t.tab_stops[1] = stop2;
  t.lines.push_back(std::move(first));
  t.lines.push_back(std::move(second));
  add_figure_lines(e, figures, formats, &t.lines);
  return t;
}

}  // namespace

ReportTextLayout screen_report_text(const ProgramEntry& e,
                                    const ReportMonth& month,
                                    const AuditFigures& figures,
                                    const FigureFormats& formats) {
  std::string subject = report_subject(e);
  return figure_report(
      format("Information Report for %s", subject.c_str()),
      format("For %s to %s", month.start_date.c_str(), month.end_date.c_str()),
      105, 130, e, figures, formats);
}

ReportTextLayout printed_report_text(const ProgramEntry& e,
                                     const ReportMonth& month,
                                     const AuditFigures& figures,
                                     const FigureFormats& formats) {
  std::string subject = report_subject(e);
  // The fixed title takes the first heading line, so subject and period share the second; that
  // keeps two headings, as figure_report() expects.
  return figure_report(
      "QUORVA Plus v2.00 Report",
      format("Information Report for %s from %s to %s", subject.c_str(),
             month.start_date.c_str(), month.end_date.c_str()),
      100, 125, e, figures, formats);
}

}  // namespace console
