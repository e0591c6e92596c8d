// report_month.h: the reporting month of the information report (what the
// month dialog reads), and the dates the reports print and propose.
#ifndef QUORVA_CONSOLE_REPORTS_REPORT_MONTH_H_
#define QUORVA_CONSOLE_REPORTS_REPORT_MONTH_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace console {

// The month dialog's field holds at most this many characters.
inline constexpr int kMonthTextMax = 9;

struct ReportMonth {
  int month = 0;           // as typed: no range test
  int year = 0;            // 0-99
  std::string start_date;  // "MM/01/YY"
  std::string end_date;    // day 01 of the next month; "01/01/100" after 99
  uint32_t start_key = 0;  // YY * 10000 + MM * 100 + 1
  // Only a month from 1 to 12 can match a dated line; any other gives an
  // empty report (a month of 101 would otherwise land in next January).
  bool matches_dates = false;
};

// The text the month dialog opens with: "%2.2d/%2.2d" (month, year % 100).
std::string month_field_text(const plat::DateTime& today);

// Reads the month dialog's text (only its first kMonthTextMax characters
// count): split at slashes and backslashes, empty parts skipped; the first
// part is the month, the second the year, both read like atoi. A year below
// 0 or above 99 becomes today's year % 100. No month part or no year part:
// nothing (the dialog then acts as cancelled).
std::optional<ReportMonth> parse_month_text(const std::string& text,
                                            const plat::DateTime& today);

// The month and year as the dialog's numbers give them.
ReportMonth make_report_month(int month, int year);

// Today as MM/DD/YY, two digits each (the limit report's "Date:").
std::string date_mm_dd_yy(const plat::DateTime& today);

// The export's proposed name, "%4.4d%2.2d%2.2d.CSV": 19950305.CSV.
std::string export_file_name(const plat::DateTime& today);

}  // namespace console

#endif  // QUORVA_CONSOLE_REPORTS_REPORT_MONTH_H_
