// findings.h: what the share's checks report: one finding per line of the
// doctor's output, each with its check's name, status, what was found and
// what to do; and how long each check took.
#ifndef QUORVA_CONSOLE_DOCTOR_FINDINGS_H_
#define QUORVA_CONSOLE_DOCTOR_FINDINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace doctor {

enum class Status { kOk, kWarn, kFail };

// "ok", "warn", "fail".
const char* status_name(Status s);

struct Finding {
  std::string check;    // "locks", "stub-copy", ...
  Status status = Status::kOk;
  std::string finding;  // what was found, naming the file
  std::string hint;     // what to do; empty for ok
};

// The findings of every check, in the order they ran.
class Report {
 public:
  void ok(const std::string& check, const std::string& finding) {
    add(check, Status::kOk, finding, "");
  }
  void warn(const std::string& check, const std::string& finding,
            const std::string& hint) {
    add(check, Status::kWarn, finding, hint);
  }
  void fail(const std::string& check, const std::string& finding,
            const std::string& hint) {
    add(check, Status::kFail, finding, hint);
  }
  void add(const std::string& check, Status status, const std::string& finding,
           const std::string& hint) {
    findings_.push_back({check, status, finding, hint});
  }
  void add(const Finding& f) { findings_.push_back(f); }

  const std::vector<Finding>& findings() const { return findings_; }
  // True when no finding of `check` was added since `mark` (the count
  // of findings then): a check that found nothing wrong says so once.
  bool quiet_since(size_t mark) const { return findings_.size() == mark; }
  size_t size() const { return findings_.size(); }
  // True when some finding failed.
  bool failed() const;

  // How long a check took, in the order the checks ran.
  struct Time {
    std::string check;
    int64_t ms = 0;
  };
  void timed(const std::string& check, int64_t ms) { times_.push_back({check, ms}); }
  const std::vector<Time>& times() const { return times_; }

 private:
  std::vector<Finding> findings_;
  std::vector<Time> times_;
};

// The findings as the doctor prints them, one line each: the status word,
// the check's name in a column as wide as the longest, what was found, and
// " => " with the hint when there is one.
std::vector<std::string> finding_lines(const Report& r);
// One line per check that ran: "time", its name in the same column, and
// the milliseconds it took.
std::vector<std::string> time_lines(const Report& r);

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_FINDINGS_H_
