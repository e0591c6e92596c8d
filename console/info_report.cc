// info_report.cc: the information report's texts.
#include "console/info_report.h"

#include <cstdio>

namespace console {

namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
  char buf[256];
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

std::string report_subject(const ProgramEntry& e) {
  if (e.label_from_description) {
    return std::string(e.description,
                       field_length(e.description, sizeof e.description));
  }
  return std::string(e.program_name,
                     field_length(e.program_name, sizeof e.program_name));
}

ReportTextLayout screen_report_text(const ProgramEntry& e,
                                    const ReportMonth& month,
                                    const AuditFigures& figures) {
  ReportTextLayout t;
  t.first_tabbed = 2;
  t.tab_stops[0] = 105;
  t.tab_stops[1] = 130;
  std::string subject = report_subject(e);
  t.lines.push_back(format("Information Report for %s", subject.c_str()));
  t.lines.push_back(format("For %s to %s", month.start_date.c_str(),
                           month.end_date.c_str()));
  add_figure_lines(e, figures, &t.lines);
  return t;
}

ReportTextLayout printed_report_text(const ProgramEntry& e,
                                     const ReportMonth& month,
                                     const AuditFigures& figures) {
  ReportTextLayout t;
  t.first_tabbed = 2;
  t.tab_stops[0] = 100;
  t.tab_stops[1] = 125;
  std::string subject = report_subject(e);
  t.lines.push_back("QUORVA Plus v2.00 Report");
  t.lines.push_back(format("Information Report for %s from %s to %s",
                           subject.c_str(), month.start_date.c_str(),
                           month.end_date.c_str()));
  add_figure_lines(e, figures, &t.lines);
  return t;
}

}  // namespace console
