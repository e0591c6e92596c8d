// info_report.cc: the information report's texts.
#include "console/info_report.h"

#include <cstdio>
#include <utility>

namespace console {

namespace {

// Builds the lines and tab settings of the information report, once for the screen and once for
// the printer. Both public functions take the program's label from report_subject() and pass their
// two headings and tab stops to figure_report(), which appends the same five figure lines for
// both.
template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buf[256];
  // Longer text is cut to 255 characters plus the NUL. The arguments pass through varargs
  // unchecked, so each must match its conversion; strings go in as c_str().
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

void add_figure_lines(const ProgramEntry& e, const AuditFigures& f,
                      std::vector<std::string>* lines) {
  lines->push_back(format("License Limit:\t%d", e.limit));
  lines->push_back(format(kPeakUsageFormat, f.peak_usage));
  lines->push_back(format(kViolationsFormat, f.violations));
  lines->push_back(format(kTotalAccessFormat, f.total_access));
  lines->push_back(format(kAveragePeakFormat, f.average_peak));
}

}  // namespace

// The entry's flag picks the description or the program name. Either is built from an explicit
// length, with the field's full size given to field_length() as the bound.
std::string report_subject(const ProgramEntry& e) {
  if (e.label_from_description) {
    return std::string(e.description,
                       field_length(e.description, sizeof e.description));
  }
  return std::string(e.program_name,
                     field_length(e.program_name, sizeof e.program_name));
}

namespace {

// Two heading lines, then the five figure lines with tab expansion.
ReportTextLayout figure_report(std::string first, std::string second,
                               int stop1, int stop2, const ProgramEntry& e,
                               const AuditFigures& figures) {
  ReportTextLayout t;
  t.first_tabbed = 2;
  t.tab_stops[0] = stop1;
  t.tab_stops[1] = stop2;
  t.lines.push_back(std::move(first));
  t.lines.push_back(std::move(second));
  add_figure_lines(e, figures, &t.lines);
  return t;
}

}  // namespace

ReportTextLayout screen_report_text(const ProgramEntry& e,
                                    const ReportMonth& month,
                                    const AuditFigures& figures) {
  // Held in a local so that the c_str() pointer stays valid while the heading is formatted.
  std::string subject = report_subject(e);
  return figure_report(
      format("Information Report for %s", subject.c_str()),
      format("For %s to %s", month.start_date.c_str(), month.end_date.c_str()),
      105, 130, e, figures);
}

ReportTextLayout printed_report_text(const ProgramEntry& e,
                                     const ReportMonth& month,
                                     const AuditFigures& figures) {
  std::string subject = report_subject(e);
  // The first heading is a fixed title, so the subject and both dates share the second one. The
  // stops lie 25 apart, as on the screen, but start 5 lower.
  return figure_report(
      "QUORVA Plus v2.00 Report",
      format("Information Report for %s from %s to %s", subject.c_str(),
             month.start_date.c_str(), month.end_date.c_str()),
      100, 125, e, figures);
}

}  // namespace console
