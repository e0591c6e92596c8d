// info_report.h: the information report's text lines, on screen and on
// paper, for one program and one month.
#ifndef QUORVA_CONSOLE_REPORTS_INFO_REPORT_H_
#define QUORVA_CONSOLE_REPORTS_INFO_REPORT_H_

#include <string>
#include <vector>

#include "console/reports/audit_reader.h"
#include "console/model/program_entry.h"

namespace console {

// The figure lines' formats, as the console's string table holds them
// (strings 4, 1, 2 and 3).
inline constexpr const char* kPeakUsageFormat = "Peak Usage:\t%d";
inline constexpr const char* kViolationsFormat = "Violations:\t%d";
inline constexpr const char* kTotalAccessFormat = "Total Access:\t%d";
inline constexpr const char* kAveragePeakFormat = "Avg. Peak Usage:\t%3.1f";

// The formats a report fills: the console passes those of its string
// table. A format that does not take exactly its one figure (%d, or %f for
// the average) is replaced by the built-in one, so a changed resource can
// never make the formatting read what was not passed.
struct FigureFormats {
  std::string peak_usage = kPeakUsageFormat;
  std::string violations = kViolationsFormat;
  std::string total_access = kTotalAccessFormat;
  std::string average_peak = kAveragePeakFormat;
};

inline constexpr const char* kPrintJobName = "QUORVA v2.00 Plus Report";

// Where the lines go: x, the first line's y, then one character height
// down per line. Lines from `first_tabbed` on are drawn with tab expansion
// at the two stops, measured from the tab origin.
struct ReportTextLayout {
  int x = 25;
  int first_y = 5;
  size_t first_tabbed = 0;
  int tab_stops[2] = {0, 0};
  int tab_origin = 50;
  std::vector<std::string> lines;
};

// The name the report is for: the Description when Label From Description
// is set, else the Program Name.
std::string report_subject(const ProgramEntry& e);

// "Information Report for %s", "For %s to %s", "License Limit:\t%d" and the
// four figure lines; tabs from the third line on, stops at 105 and 130.
ReportTextLayout screen_report_text(const ProgramEntry& e,
                                    const ReportMonth& month,
                                    const AuditFigures& figures,
                                    const FigureFormats& formats = {});

// "QUORVA Plus v2.00 Report", "Information Report for %s from %s to %s",
// then the five figure lines with stops at 100 and 125.
ReportTextLayout printed_report_text(const ProgramEntry& e,
                                     const ReportMonth& month,
                                     const AuditFigures& figures,
                                     const FigureFormats& formats = {});

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_INFO_REPORT_H_
