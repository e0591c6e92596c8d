// limit_report.cc: the limit report's lines and pages, and the export.
#include "console/reports/limit_report.h"

#include <cstdio>

#include "console/reports/report_month.h"

namespace console {

// Turns program entries into two outputs: fixed-column lines that paginate() lays out under a
// repeated heading, and comma-separated lines that write_export() puts in a file. Both take the
// program name through trimmed_field() and the type through report_type_code(), so they agree on
// these. An export has two steps: export_lines() builds everything in memory, then write_export()
// joins and writes it. The column order of this header must match export_line().
const char* const kExportHeader =
    "Program Name, Module Name, Program Path, Program Description, Type, "
    "License Limit, Peak Usage,Over,Tries, Cancels, Total Access";

const char* report_type_code(uint8_t type) {
  static const char* const kCodes[] = {"DOS", "WIN", "WN2", "DS2", "DS3"};
  return type < 5 ? kCodes[type] : "???";
}

std::string trimmed_field(const char* field, size_t width) {
  std::string text = field_text(field, width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

namespace {
// N comes from the array's declared size, so the width cannot disagree with the field; a plain
// pointer does not compile here.
template <size_t N>
std::string trimmed(const char (&field)[N]) {
  return trimmed_field(field, N);
}
}  // namespace

std::vector<std::string> limit_report_heading(const plat::DateTime& today) {
  return {
      "QUORVA v2.00 Plus                  License Report                Date:" +
          date_mm_dd_yy(today),
      "Program:      Type: License:  Peak Usage: Over:  Tries: Cancels: "
      "Total Access:",
      std::string(79, '-'),
  };
}

std::string limit_report_line(const ProgramEntry& e) {
  // The fixed columns and blanks take 45 characters and six int counters at most 11 each, so 111
  // at worst fits. A counter of 25 prints as 0025.
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "%-12.12s  %3.3s     %4.4d       %4.4d     %4.4d   %4.4d    "
                "%4.4d    %4.4d",
                trimmed(e.program_name).c_str(), report_type_code(e.type),
                e.limit, e.peak_usage, e.over_count, e.waits, e.cancels,
                e.total_access);
  return buf;
}

std::vector<ReportPage> limit_report_pages(std::span<const ProgramEntry> table,
                                           const plat::DateTime& today,
                                           int line_height, int page_height) {
  std::vector<std::string> body;
  for (const ProgramEntry& e : table) body.push_back(limit_report_line(e));
  PageGeometry g;
  g.line_height = line_height;
  g.page_height = page_height;
  std::vector<std::string> heading = limit_report_heading(today);
  // The heading ignores the page numbers, so one copy serves every page.
  return paginate(body, g, [&](int, int) { return heading; });
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    // A quote is doubled inside the quoted field: 5" disk, new becomes "5"" disk, new".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string export_line(const ProgramEntry& e) {
  std::string line;
  for (const std::string& text :
       {trimmed(e.program_name), trimmed(e.module_name),
        trimmed(e.program_path), trimmed(e.description)}) {
    line += csv_field(text);
    line += ',';
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s,%d,%d,%d,%d,%d,%d",
                report_type_code(e.type), e.limit, e.peak_usage, e.over_count,
                e.waits, e.cancels, e.total_access);
  return line + buf;
}

std::vector<std::string> export_lines(std::span<const ProgramEntry> table) {
  std::vector<std::string> lines{kExportHeader};
  for (const ProgramEntry& e : table) lines.push_back(export_line(e));
  return lines;
}

int write_export(const std::string& path,
                 const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // This must come before the open, since a read-only file would refuse to be replaced.
  plat::set_attributes(path, plat::kAttrNormal);  // a new file is fine
  plat::File f;
  plat::OpenMode mode{
      .access = plat::Access::kWrite,
      .disposition = plat::Disposition::kCreateAlways};
  int rc = plat::open_file(path, mode, &f);
  if (rc != 0) return rc;
  long put = plat::write_file(f, text.data(), text.size());
  int closed = plat::close_file(f);
  // The file is closed before this test, so both outcomes release it, and a failed close counts as
  // a failed write. The old contents are gone by then.
  if (put != static_cast<long>(text.size()) || closed != 0) {
    return plat::kErrGeneralFailure;
  }
  return 0;
}

}  // namespace console
