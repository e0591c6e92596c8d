// report_month.cc: the month dialog's rules and the reports' date texts.
#include "console/reports/report_month.h"

#include <cstdio>
#include <vector>

namespace console {

namespace {

std::string two_digits_each(const char* format, int a, int b, int c = 0) {
  char buf[48];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

// The number at the start of a part, read as atoi reads it, so that what
// users type ("3rd", " 94") gives the month they mean: blanks and tabs, an
// optional sign, digits up to the first other character.
// A part holds at most kMonthTextMax characters, so it cannot overflow.
int leading_number(const std::string& part) {
  size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) {
    negative = part[i] == '-';
    ++i;
  }
  int value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::string month_field_text(const plat::DateTime& today) {
  return two_digits_each("%2.2d/%2.2d", today.month, today.year % 100);
}

ReportMonth make_report_month(int month, int year) {
  ReportMonth m;
  m.month = month;
  m.year = year;
  m.start_date = two_digits_each("%2.2d/%2.2d/%2.2d", month, 1, year);
  bool in_year = month >= 1 && month <= 11;
  m.end_date = two_digits_each("%2.2d/%2.2d/%2.2d", in_year ? month + 1 : 1,
                               1, in_year ? year : year + 1);
  m.matches_dates = month >= 1 && month <= 12;
  m.start_key = static_cast<uint32_t>(year * 10000 + month * 100 + 1);
  return m;
}

std::optional<ReportMonth> parse_month_text(const std::string& text,
                                            const plat::DateTime& today) {
  std::string field = text.substr(0, kMonthTextMax);
  std::vector<std::string> parts;
  std::string part;
  for (char c : field) {
    if (c == '\0') break;
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.size() < 2) return std::nullopt;
  int month = leading_number(parts[0]);
  int year = leading_number(parts[1]);
  if (year < 0 || year > 99) year = today.year % 100;
  return make_report_month(month, year);
}

std::string date_mm_dd_yy(const plat::DateTime& today) {
  return two_digits_each("%2.2d/%2.2d/%2.2d", today.month, today.day,
                         today.year % 100);
}

std::string export_file_name(const plat::DateTime& today) {
  return two_digits_each("%4.4d%2.2d%2.2d.CSV", today.year, today.month,
                         today.day);
}

}  // namespace console
