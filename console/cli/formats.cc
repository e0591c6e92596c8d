// formats.cc: the administration tool's output formats.
#include "console/cli/formats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace cli {

std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char ch : latin1_to_utf8(text)) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string exact_number(double value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string t(buf, r.ptr);
  // Always with a fraction, so that readers take it for what it is.
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

std::string prometheus_label(const std::string& text) {
  std::string out;
  for (char ch : latin1_to_utf8(text)) {
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string terminal_text(const std::string& text) {
  std::string out = text;
  for (char& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) ch = '?';
  }
  return out;
}

std::vector<std::string> aligned_columns(
    const std::vector<std::vector<std::string>>& rows,
    const std::vector<bool>& right) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      width[i] = std::max(width[i], row[i].size());
    }
  }
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      std::string pad(width[i] - row[i].size(), ' ');
      bool to_right = i < right.size() && right[i];
      if (i > 0) line += "  ";
      line += to_right ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    lines.push_back(line);
  }
  return lines;
}

std::string expand_tabs(const std::string& text, size_t width) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      do {
        out += ' ';
      } while (out.size() % width != 0);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace cli
