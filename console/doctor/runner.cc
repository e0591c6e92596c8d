// runner.cc: the doctor's runner: every registered check whose needs hold,
// in order, each timed; and the findings as lines.
#include <algorithm>

#include "console/doctor/check.h"

namespace doctor {

const char* status_name(Status s) {
  switch (s) {
    case Status::kOk: return "ok";
    case Status::kWarn: return "warn";
    case Status::kFail: return "fail";
  }
  // Reached only by a value outside the enumeration, which then reads as a failure and not as ok.
  return "fail";
}

// Warnings do not count, and an empty report has not failed.
bool Report::failed() const {
  return std::any_of(findings_.begin(), findings_.end(), [](const Finding& f) {
    return f.status == Status::kFail;
  });
}

// A need whose bit is not set passes, so a check with no bits set runs whatever state the share is
// in.
bool needs_hold(const Share& s, unsigned needs) {
  return (!(needs & kNeedsConfig) || s.config_read) &&
         (!(needs & kNeedsLogDirectory) || s.log_reachable) &&
         (!(needs & kNeedsTable) || s.table_read);
}

void run_checks(std::vector<const Check*> checks, Share& s, const Options& o,
                Report* r) {
  // `checks` is a copy, so sorting leaves the caller's list alone. The stable sort keeps checks of
  // equal order in the sequence they came in.
  std::stable_sort(checks.begin(), checks.end(),
                   [](const Check* a, const Check* b) { return a->order < b->order; });
  // The arms differ in type, so the result is a temporary std::function, which the const reference
  // keeps alive until the function ends.
  const std::function<int64_t()>& now = o.now_ms ? o.now_ms : plat::monotonic_ms;
  for (const Check* c : checks) {
    // Tested just before each check, against the share as it stands at that moment. A skipped
    // check gets no time entry.
    if (!needs_hold(s, c->needs)) continue;
    int64_t start = now();
    c->run(s, o, r);
    r->timed(c->name, now() - start);
  }
}

Report run_doctor(const Options& o) {
  Report r;
  Share s;
  s.state.console_dir = o.console_dir;
  run_checks(registered_checks(), s, o, &r);
  return r;
}

namespace {

// Looks at times as well as findings, since a check may be timed without having reported anything;
// the padding in time_lines() needs a width no smaller than any name.
size_t name_width(const Report& r) {
  size_t width = 0;
  for (const Finding& f : r.findings()) width = std::max(width, f.check.size());
  for (const Report::Time& t : r.times()) width = std::max(width, t.check.size());
  return width;
}

}  // namespace

std::vector<std::string> finding_lines(const Report& r) {
  size_t width = 0;
  for (const Finding& f : r.findings()) width = std::max(width, f.check.size());
  std::vector<std::string> lines;
  for (const Finding& f : r.findings()) {
    std::string status = status_name(f.status);
    // The status fills six columns: "ok" gets four blanks, "warn" and "fail" two. A status word
    // longer than six would wrap the unsigned subtraction. The name's padding cannot, as `width`
    // is the longest name.
    std::string text = status + std::string(6 - status.size(), ' ') + f.check +
                       std::string(width + 2 - f.check.size(), ' ') + f.finding;
    if (!f.hint.empty()) text += " => " + f.hint;
    lines.push_back(text);
  }
  return lines;
}

std::vector<std::string> time_lines(const Report& r) {
  size_t width = name_width(r);
  std::vector<std::string> lines;
  for (const Report::Time& t : r.times()) {
    // "time  " is six characters, as wide as the padded status in finding_lines().
    lines.push_back("time  " + t.check + std::string(width + 2 - t.check.size(), ' ') +
                    std::to_string(t.ms) + " ms");
  }
  return lines;
}

}  // namespace doctor
