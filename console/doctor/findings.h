// findings.h: what the share's checks report: one finding per line of the
// doctor's output, each with its check's name, status, what was found and
// what to do.
#ifndef QUORVA_CONSOLE_DOCTOR_FINDINGS_H_
#define QUORVA_CONSOLE_DOCTOR_FINDINGS_H_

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

 private:
  std::vector<Finding> findings_;
};

}  // namespace doctor

#endif  // QUORVA_CONSOLE_DOCTOR_FINDINGS_H_
