// Tests of the status pages' requests and responses on a real share: the
// figures against the status command's, holders held by real processes,
// what a hostile description or user id becomes in a page, the methods
// refused, the token and the one-second reuse of the figures.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/cli/formats.h"
#include "console/cli/request_head.h"
#include "console/cli/status_site.h"
#include "console/cli/usage_format.h"
#include "console/reports/session_usage.h"
#include "metering/session_log.h"
#include "console/model/config.h"
#include "console/model/refresh.h"
#include "metering/names.h"
#include "metering/slot_file.h"
#include "tests/console/console_share.h"
#include "tests/support/test_support.h"

namespace cli {
namespace {

// Milliseconds as the site under test sees them. fake_clock hands this value to every StatusSite
// built here and it moves when a test adds to it, so the expiry of a cached reading is exact and
// needs no sleeping.
int64_t g_clock_ms = 0;
int64_t fake_clock() { return g_clock_ms; }

// Holds each of the five characters that HTML must escape, so a page that misses one of them
// differs from the expected &lt;script&gt;&quot;&amp;&#39;.
constexpr const char* kHostile = "<script>\"&'";

class StatusSiteTest : public ::testing::Test {
 protected:
  // The site is given the console directory alone and learns the log directory from QUORVA.CFG, so
  // the file has to exist before any test builds a StatusSite. The clock restarts from the same
  // value because it is a global that the previous test may have moved.
  void SetUp() override {
    ASSERT_EQ(console::write_config(share_.con("QUORVA.CFG"), share_.log_dir()),
              console::ConfigWrite::kOk);
    g_clock_ms = 1000000;
  }
  // The stop file must be written before the waiting starts: each holder was given its path when
  // spawned and keeps its slot until the file appears, so waiting first would hang. An exit status
  // other than 0 from a holder fails the test.
  void TearDown() override {
    testsupport::write_text(share_.log("stop"), "stop");
    for (plat::Process& p : holders_) EXPECT_EQ(plat::wait_process(p), 0);
  }
  // Programs are numbered in the order of these calls: the first install is program 0 in paths and
  // log names, the second is program 1. The ASSERT returns from this helper and not from the test
  // that called it.
  void install(const std::string& name, const std::string& desc, int limit) {
    share_.add_program(name);
    console::ProgramForm f = share_.form(name);
    f.description = desc;
    f.limit = std::to_string(limit);
    console::Outcome o = console::install_program(share_.state(), f);
    ASSERT_TRUE(o.ok) << o.text();
  }
  // A user who takes a slot of program n as a stub does, until TearDown.
  void user(int program, const std::string& id) {
    // The count of holders so far makes the file name unique (ready0, ready1), so it must be taken
    // before push_back. With a shared name, a second user would seem ready because of the first
    // one's file.
    std::string r = share_.log("ready" + std::to_string(holders_.size()));
    holders_.push_back(testsupport::spawn_child(
        "slot_user", {console::slot_path(share_.log_dir(), program), r,
                      share_.log("stop"), id, "1"}));
    // Returns once the child has reported itself ready, so a request made next finds the slot
    // already taken and does not race the child's start.
    ASSERT_TRUE(testsupport::wait_until([&] { return plat::path_exists(r); }));
  }
  // Calls the site's handler directly, with no socket or server between. The text after '?' must
  // be a single name=value pair and is not percent-decoded: "/program/0?month=10/94" becomes the
  // path "/program/0" with month set to "10/94".
  HttpResponse get(StatusSite& site, const std::string& path,
                   const std::string& auth = "", const std::string& method = "GET") {
    HttpRequest r;
    r.method = method;
    size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) {
      std::string query = path.substr(q + 1);
      size_t eq = query.find('=');
      r.params[query.substr(0, eq)] = query.substr(eq + 1);
    }
    r.authorization = auth;
    return site.handle(r);
  }
  // Names are compared exactly, case included, and the first match is returned. An absent header
  // gives "", so a check that some text is missing from a header passes for a missing header too
  // and needs a positive check beside it.
  static std::string header(const HttpResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    return "";
  }
  // What `status --json` prints for the share as it is now.
  std::string status_command_json() {
    // Starts from an empty state and reads everything from the share, so the expected text owes
    // nothing to the site's cached reading or to what share_ remembers. The table has to be loaded
    // before refresh_all can fill in the figures of its programs.
    console::ConsoleState s;
    s.console_dir = share_.state().console_dir;
    s.log_dir = share_.log_dir();
    EXPECT_TRUE(console::load_console_table(s).ok);
    EXPECT_TRUE(console::refresh_all(s).ok());
    return status_json({s.programs.entries, s.programs.count}, "\n") + "\n";
  }

  ctest::ConsoleShare share_;
  // Processes started by user(), waited for in TearDown. Members are destroyed after TearDown has
  // run, so the share outlives the children that have its files open.
  std::vector<plat::Process> holders_;
};

TEST_F(StatusSiteTest, FiguresAreTheStatusCommandsAndHoldersShowAfterTheCache) {
  install("WP.EXE", "", 2);
  install("CALC.EXE", "", 1);
  // The empty token means that requests need no Authorization; the token test below builds its
  // site with one.
  StatusSite site(share_.state().console_dir, "", fake_clock);

  HttpResponse api = get(site, "/api/status");
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.content_type, "application/json");
  EXPECT_EQ(api.body, status_command_json());
  EXPECT_NE(api.body.find("\"current\": 0"), std::string::npos);

  user(0, "ANN");
  // Within a second the same reading serves; after it the holder shows.
  g_clock_ms += kStatusCacheMs - 1;
  EXPECT_EQ(get(site, "/api/status").body, api.body);
  // The earlier step left the reading one millisecond short of kStatusCacheMs and it was still
  // served. This step brings its age to exactly kStatusCacheMs, which already counts as expired,
  // so the two checks together pin the boundary.
  g_clock_ms += 1;
  api = get(site, "/api/status");
  EXPECT_EQ(api.body, status_command_json());
  EXPECT_NE(api.body.find("\"label\": \"WP.EXE\", \"type\": \"WIN\", "
                          "\"limit\": 2, \"current\": 1"),
            std::string::npos)
      << api.body;

  HttpResponse metrics = get(site, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
  // Loaded anew, as in status_command_json, so that the metrics are held against the files on the
  // share and not against the JSON answer.
  console::ConsoleState s;
  s.console_dir = share_.state().console_dir;
  s.log_dir = share_.log_dir();
  ASSERT_TRUE(console::load_console_table(s).ok);
  ASSERT_TRUE(console::refresh_all(s).ok());
  EXPECT_EQ(metrics.body, status_prometheus({s.programs.entries, s.programs.count}));

  HttpResponse page = get(site, "/program/0");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<ul id=\"holders\">\n<li>ANN</li>\n</ul>"),
            std::string::npos);
  HttpResponse json = get(site, "/api/program/0");
  EXPECT_NE(json.body.find("\"holders\": [\"ANN\"]"), std::string::npos) << json.body;
}

TEST_F(StatusSiteTest, TextsFromTheSharedFilesArriveInert) {
  install("WP.EXE", kHostile, 1);
  user(0, "<i>&\"x'");
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows:
  // written as one string, the 3 and 1 of "31m" would become part of the character. Byte 0x9b is
  // the one-byte form of the terminal's escape sequence opener, so it must not reach the page as
  // it stands.
  testsupport::write_text(metering::audit_log_name(share_.log_dir(), 0),
                          "12/01/26,10:00:00,<img src=x onerror=alert(1)>,"
                          "\x9b" "31m,001,RUN, F:\\APPS\\WP.EXE\r\n");
  StatusSite site(share_.state().console_dir, "", fake_clock);
  for (const char* path : {"/", "/program/0"}) {
    SCOPED_TRACE(path);
    HttpResponse r = get(site, path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
    // Looks for the bare tag from the description. The page's own script element has a src
    // attribute and therefore doesn't match.
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_NE(r.body.find("&lt;script&gt;&quot;&amp;&#39;"), std::string::npos);
    // The page's only script is its own file.
    EXPECT_NE(r.body.find("<script src=\"/static/status.js\"></script>"),
              std::string::npos);
    EXPECT_NE(header(r, "Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
    // Means something only together with the check before it, which shows that the header is there
    // at all.
    EXPECT_EQ(header(r, "Content-Security-Policy").find("unsafe-inline"),
              std::string::npos);
  }
  HttpResponse page = get(site, "/program/0");
  EXPECT_NE(page.body.find("<li>&lt;i&gt;&amp;&quot;x&#39;</li>"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;img src=x onerror=alert(1)&gt;,?31m"),
            std::string::npos)
      << "the audit line, its C1 control shown as ?";
  EXPECT_EQ(page.body.find("<img"), std::string::npos);
  // JSON carries the texts as JSON strings (read back by the page's script
  // into textContent).
  HttpResponse json = get(site, "/api/program/0");
  // In JSON the quote gains a backslash while <, & and ' stay as they are. HTML escaping here
  // would show up as literal entities once the page's script puts the text into textContent.
  EXPECT_NE(json.body.find("\"holders\": [\"<i>&\\\"x'\"]"), std::string::npos)
      << json.body;
}

TEST_F(StatusSiteTest, OnlyGetAndHeadAreAnsweredAndNothingChanges) {
  install("WP.EXE", "", 1);
  StatusSite site(share_.state().console_dir, "", fake_clock);
  // Taken after the site is built, so the comparison at the end covers the requests alone: neither
  // the refused methods nor the pages that were answered may alter a file on the share.
  auto before = share_.snapshot();
  for (const char* m : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    for (const char* path : {"/", "/api/status", "/program/0", "/metrics"}) {
      HttpResponse r = get(site, path, "", m);
      EXPECT_EQ(r.status, 405) << m << " " << path;
      EXPECT_EQ(header(r, "Allow"), "GET, HEAD");
    }
  }
  EXPECT_EQ(get(site, "/", "", "HEAD").status, 200);
  for (const char* path : {"/program/0", "/api/program/0", "/program/0?month=10/94"}) {
    EXPECT_EQ(get(site, path).status, 200) << path;
  }
  // The path names a real program and it is the parameter that is wrong, hence 400. The paths
  // below name nothing the site serves and give 404.
  EXPECT_EQ(get(site, "/program/0?month=13/94").status, 400);
  // Only program 0 is installed, so 7 is past the end of the table. The others have a number that
  // is not one, is absent or is negative. The last climbs out of /static/ towards a file that does
  // exist on the share, which makes the 404 a real refusal.
  for (const char* path : {"/nothing", "/program/7", "/program/x", "/program/",
                           "/api/program/-1", "/static/../QUORVA.CFG"}) {
    EXPECT_EQ(get(site, path).status, 404) << path;
  }
  EXPECT_EQ(share_.snapshot(), before);
}

TEST_F(StatusSiteTest, AShareOutOfReachIsAnErrorNeverZeros) {
  install("WP.EXE", "", 1);
  // Rewritten after the install, which needs the real log directory, and before the site is built.
  // The new directory does not exist, and its "-gone" ending is what the answers are searched for
  // below.
  ASSERT_EQ(console::write_config(share_.con("QUORVA.CFG"),
                                  share_.log_dir() + "-gone"),
            console::ConfigWrite::kOk);
  StatusSite site(share_.state().console_dir, "", fake_clock);
  for (const char* path : {"/", "/api/status", "/metrics", "/program/0",
                           "/api/program/0"}) {
    HttpResponse r = get(site, path);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_NE(r.body.find("-gone"), std::string::npos) << path << ": " << r.body;
    // A zero here would tell a reader that nobody holds a slot when in fact nothing could be read.
    EXPECT_EQ(r.body.find("\"current\": 0"), std::string::npos) << path;
  }
}

TEST_F(StatusSiteTest, TheTokenIsRequiredAsBearerOrAsBasicPassword) {
  install("WP.EXE", "", 1);
  StatusSite site(share_.state().console_dir, "s3cret", fake_clock);
  // The scheme name is matched without regard to case. The token must match over its whole length,
  // so one character short and one too many both fail. For Basic the user name is ignored and the
  // text after the colon is compared: "admin:s3cret" and ":s3cret" pass, while "s3cret" without a
  // colon has no password part and fails.
  struct Case {
    const char* authorization;
    int status;
  } cases[] = {
      {"", 401},
      {"Bearer s3cret", 200},
      {"bearer s3cret", 200},
      {"Bearer s3cre", 401},
      {"Bearer s3cretx", 401},
      {"Basic YWRtaW46czNjcmV0", 200},  // admin:s3cret
      {"Basic OnMzY3JldA==", 200},      // :s3cret
      {"Basic YWRtaW46d3Jvbmc=", 401},  // admin:wrong
      {"Basic czNjcmV0", 401},          // s3cret, no colon
      {"Basic !!!", 401},
      {"s3cret", 401},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/", "/api/status", "/metrics", "/static/status.js"}) {
      HttpResponse r = get(site, path, c.authorization);
      EXPECT_EQ(r.status, c.status) << c.authorization << " " << path;
      if (r.status == 401) {
        // This header is what makes a browser ask for a password. The body of a refusal must not
        // give away a program's name either, and neither may the static script be had without the
        // token.
        EXPECT_NE(header(r, "WWW-Authenticate").find("Basic"), std::string::npos);
        EXPECT_EQ(r.body.find("WP.EXE"), std::string::npos);
      }
    }
  }
}

// A program's audit reading held (as a log that takes long to read holds
// it) until the test lets it go.
std::mutex g_hold_mu;
// Serves both directions under g_hold_mu: the reader announces that it has arrived, and the test
// announces that it may go on.
std::condition_variable g_hold_cv;
// Compared in held_read without the lock, so it must be set before any thread that reads audit
// logs is started and left alone while one runs.
std::string g_held_path;
int g_held = 0;
bool g_released = false;

// Stands in for the site's audit reader. It stops on the one held path and otherwise goes straight
// to the real reading, so any page that touched program 0's audit log would be stopped as well,
// while program 1's pages go through.
console::AuditFigures held_read(console::AuditTail* tail, const std::string& path,
                                const console::ReportMonth& month, int16_t limit) {
  if (path == g_held_path) {
    std::unique_lock<std::mutex> hold(g_hold_mu);
    ++g_held;
    g_hold_cv.notify_all();
    // The predicate is tested before sleeping, so a release that comes before the reader gets here
    // isn't lost. The wait gives up the mutex, which lets the test look at g_held meanwhile.
    g_hold_cv.wait(hold, [] { return g_released; });
  }
  return console::read_audit_tail(tail, path, month, limit);
}

TEST_F(StatusSiteTest, NoPageWaitsBehindAnotherProgramsAuditReading) {
  install("WP.EXE", "", 2);
  install("CALC.EXE", "", 1);
  g_held_path = metering::audit_log_name(share_.log_dir(), 0);
  testsupport::write_text(g_held_path, "10/03/94,09:00:00,HELD,X,003,RUN, WP\r\n");
  g_held = 0;
  g_released = false;
  StatusSite site(share_.state().console_dir, "", fake_clock, held_read);
  HttpResponse held;
  std::thread viewer([&] { held = get(site, "/api/program/0?month=10/94"); });
  auto release = [&] {
    std::lock_guard<std::mutex> hold(g_hold_mu);
    g_released = true;
    g_hold_cv.notify_all();
  };
  bool entered;
  {
    std::unique_lock<std::mutex> hold(g_hold_mu);
    // Waits until the viewer is really inside the reading. Starting the other requests earlier
    // could let them finish before anything was held, and the test would prove nothing.
    entered = g_hold_cv.wait_for(hold, std::chrono::seconds(60), [] { return g_held == 1; });
  }
  // Without this the others could be served from the reading the viewer's request had just made,
  // and a lock kept through the audit reading might go unnoticed.
  g_clock_ms += kStatusCacheMs;  // the others read the figures afresh
  // launch::async forces a thread of its own. A deferred call would not start until get(), and
  // wait_for would never report it ready.
  auto others = std::async(std::launch::async, [&] {
    std::vector<int> status;
    for (const char* path : {"/", "/api/status", "/metrics", "/program/1",
                             "/api/program/1", "/static/status.js"}) {
      status.push_back(get(site, path).status);
    }
    return status;
  });
  // A bound for a fault that would wait for ever, not a measure of speed.
  bool answered = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Release and join come before the ASSERTs. An early return would destroy a thread that is still
  // joinable, which ends the whole process, and the future's destructor would wait for requests
  // that might still be blocked.
  release();
  viewer.join();
  ASSERT_TRUE(entered) << "the viewer never reached the audit log";
  ASSERT_TRUE(answered) << "a page waited behind program 0's audit reading";
  EXPECT_EQ(others.get(), std::vector<int>(6, 200));
  EXPECT_EQ(held.status, 200);
  // The held request went on to the real reading after its release, since the user from the log
  // line is in its answer.
  EXPECT_NE(held.body.find("HELD"), std::string::npos) << held.body;
}

TEST_F(StatusSiteTest, TheGraphIsTheReportsGeometry) {
  install("WP.EXE", "", 2);
  testsupport::write_text(metering::audit_log_name(share_.log_dir(), 0),
                          "10/03/94,09:00:00,JOE,X,003,RUN, WP\r\n"
                          "10/04/94,09:00:00,ANN,X,001,RUN, WP\r\n");
  StatusSite site(share_.state().console_dir, "", fake_clock);
  HttpResponse page = get(site, "/program/0?month=10/94");
  ASSERT_EQ(page.status, 200);
  size_t svg = page.body.find("<svg id=\"graph\"");
  ASSERT_NE(svg, std::string::npos);
  // Day 3 over the limit (3 users, dark red), day 4 within it (1, blue),
  // the limit line at 2: three units of the scale over 200 pixels.
  auto bar = [&](int day) {
    std::string at = "data-day=\"" + std::to_string(day) + "\"";
    size_t p = page.body.find(at, svg);
    return page.body.substr(p, page.body.find("/>", p) - p);
  };
  EXPECT_NE(bar(3).find("fill=\"rgb(200,0,0)\""), std::string::npos) << bar(3);
  EXPECT_NE(bar(4).find("fill=\"rgb(0,0,255)\""), std::string::npos) << bar(4);
  // The scale uses whole pixels: 200 / 3 is 66 in integer division, so three users give 198 and
  // not 200, and one user gives 66. The limit line stands two units above the base at 250, that is
  // at 250 - 132 = 118.
  EXPECT_NE(bar(3).find("height=\"" + std::to_string(3 * (200 / 3)) + "\""),
            std::string::npos) << bar(3);
  EXPECT_NE(bar(4).find("height=\"" + std::to_string(200 / 3) + "\""),
            std::string::npos) << bar(4);
  // A day without an audit line still gets a bar, of height 0.
  EXPECT_NE(bar(5).find("height=\"0\""), std::string::npos) << bar(5);
  EXPECT_NE(page.body.find("<line class=\"limit\" x1=\"20\" y1=\"" +
                           std::to_string(250 - 2 * (200 / 3)) + "\""),
            std::string::npos);
  EXPECT_NE(page.body.find(">10/01/94</text>"), std::string::npos);
  EXPECT_NE(page.body.find(">11/01/94</text>"), std::string::npos);
  EXPECT_NE(page.body.find("<th>Peak Usage:</th><td>3</td>"), std::string::npos);
}

// The usage pages: their JSON is `usage --json` over the weeks ending
// today (the five users of a hand-worked day, yesterday, for a Limit of
// 1), the page's what-if table the tool's, the chart library served from
// its file and nothing inline.
TEST_F(StatusSiteTest, UsagePagesGiveTheUsageCommandsFiguresOverTheWeeks) {
  install("WP.EXE", "", 1);
  install("CALC.EXE", kHostile, 2);
  // Only the date is copied from the current time, so the result is the start of today in the
  // seconds the usage code counts in.
  auto today_start = [] {
    plat::DateTime now = plat::local_now(), day;
    day.year = now.year, day.month = now.month, day.day = now.day;
    return console::usage_local_seconds(day);
  };
  // Fixed once, so every session line lies on the same day. Even the shortest range asked for
  // below, one week, reaches back six days from today and includes it.
  const int64_t yesterday = today_start() - 86400;
  // Start and end are minutes after midnight (540 is 09:00) while waited is in seconds. The start
  // is when the slot was obtained, so a user arrived that much earlier: B starts at 600 after 3000
  // seconds, so B came at minute 550.
  auto line = [&](int start_min, int end_min, const char* user, int waited,
                  metering::SessionWait w) {
    metering::SessionEntry e;
    e.start = console::usage_date_time(yesterday + start_min * 60);
    e.end = console::usage_date_time(yesterday + end_min * 60);
    e.user_id = user;
    e.waited = waited;
    e.wait = w;
    e.exit_status = 0;
    return metering::format_session_line(e);
  };
  using W = metering::SessionWait;
  // The lines stand in the order the sessions ended. Arrivals work out as A 540, B 550, C 560, D
  // 590 and E 640. With one slot, B, C, D and E wait 3000, 600, 2400 and 1200 seconds; C gives up
  // but still counts. Sorted, the four are 600, 1200, 2400 and 3000, so the median is the second,
  // 1200, and p90 the fourth, 3000.
  testsupport::write_text(metering::session_log_name(share_.log_dir(), 0),
                          line(570, 570, "C", 600, W::kCancel) +
                              line(540, 600, "A", 0, W::kNone) +
                              line(600, 630, "B", 3000, W::kGotSlot) +
                              line(630, 660, "D", 2400, W::kGotSlot) +
                              line(660, 670, "E", 1200, W::kGotSlot));
  const std::string chart = share_.log("chart.min.js");
  testsupport::write_text(chart, "window.Chart = function () {};\n");
  StatusSite site(share_.state().console_dir, "", fake_clock, nullptr, chart);

  // What `usage` gives for the same weeks, read either side of the
  // request in case a day ends meanwhile.
  auto usage_of = [&](int program, int weeks, console::UsageBy by) {
    const console::ProgramEntry& e = share_.state().programs.entries[program];
    console::UsageQuery q;
    // A range of n weeks is 7n days with today as the last: for one week, six days back up to the
    // end of today.
    q.from = today_start() - (7 * weeks - 1) * 86400;
    q.to = today_start() + 86400;
    q.by = by;
    q.limit = e.limit;
    if (by == console::UsageBy::kHour) {
      // Two limits either side of the program's own, those below 1 dropped: a Limit of 1 gives 1,
      // 2 and 3, and a Limit of 2 gives 1 to 4. The query for totals has no such list.
      for (int l = e.limit - 2; l <= e.limit + 2; ++l) {
        if (l >= 1) q.what_if.push_back(l);
      }
    }
    return usage_json(e, q, console::read_usage(
                                metering::session_log_name(share_.log_dir(), program), q));
  };
  struct Case {
    const char* path;
    int program, weeks;
  } cases[] = {{"/api/usage/0", 0, kUsageWeeks}, {"/api/usage/0?weeks=1", 0, 1},
               {"/api/usage/1?weeks=53", 1, 53}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string before = usage_of(c.program, c.weeks, console::UsageBy::kHour) + "\n";
    HttpResponse r = get(site, c.path);
    std::string after = usage_of(c.program, c.weeks, console::UsageBy::kHour) + "\n";
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_TRUE(r.body == before || r.body == after) << r.body;
  }
  HttpResponse api = get(site, "/api/usage/0");
  EXPECT_NE(api.body.find("\"waits\": {\"limit\": 1, \"arrivals\": 5, \"waits\": 4, "
                          "\"median\": 1200, \"p90\": 3000"),
            std::string::npos) << api.body;
  // With a second slot B runs from 550 to 580 beside A, who stays until 600. C comes at 560 and
  // would have to wait until 580 but gives up after 600 seconds, the one wait left. D at 590 and E
  // at 640 find a slot free.
  EXPECT_NE(api.body.find("{\"limit\": 2, \"arrivals\": 5, \"waits\": 1, \"median\": 600"),
            std::string::npos) << api.body;
  // A use appended since is in the next answer.
  const std::string more = line(700, 720, "F", 0, W::kNone);
  testsupport::write_text(metering::session_log_name(share_.log_dir(), 0),
                          testsupport::read_text(metering::session_log_name(
                              share_.log_dir(), 0)) + more);
  HttpResponse again = get(site, "/api/usage/0");
  // The fake clock has not moved since the first request, so the new line is seen because the log
  // changed and not because a cached reading expired. Asking again with the log unchanged gives
  // the same text.
  EXPECT_NE(again.body, api.body);
  EXPECT_NE(again.body.find("\"lines\": 6,"), std::string::npos) << again.body;
  EXPECT_EQ(get(site, "/api/usage/0").body, again.body);
  HttpResponse all = get(site, "/api/usage?weeks=2");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.body, "[\n  " + usage_of(0, 2, console::UsageBy::kTotal) + ",\n  " +
                          usage_of(1, 2, console::UsageBy::kTotal) + "\n]\n");

  // The program's page: the replay's table, the charts' canvases, and
  // only scripts from this server.
  HttpResponse page = get(site, "/program/0");
  ASSERT_EQ(page.status, 200);
  // The six arrivals include F, appended above. F comes at minute 700, when both slots are free,
  // so the single wait is still C's 600 seconds, shown as 10:00.
  EXPECT_NE(page.body.find("<tr><td>2</td><td>the replay</td><td>6</td><td>1</td>"
                           "<td>10:00</td>"),
            std::string::npos) << page.body;
  for (const char* canvas : {"usage-users", "usage-heat", "usage-waits"}) {
    EXPECT_NE(page.body.find(std::string("<canvas id=\"") + canvas + "\">"),
              std::string::npos) << canvas;
  }
  EXPECT_NE(page.body.find("<script src=\"/static/chart.js\"></script>"), std::string::npos);
  HttpResponse none = get(site, "/program/1");
  EXPECT_NE(none.body.find("No sessions recorded"), std::string::npos);
  // With no sessions there is nothing to draw, so the page leaves out the chart library too.
  EXPECT_EQ(none.body.find("/static/chart.js"), std::string::npos);
  HttpResponse usage = get(site, "/usage");
  ASSERT_EQ(usage.status, 200);
  EXPECT_NE(usage.body.find("<a href=\"/program/1?weeks=4\">&lt;script&gt;&quot;&amp;&#39;"),
            std::string::npos) << usage.body;
  EXPECT_NE(usage.body.find("<canvas id=\"usage-programs\">"), std::string::npos);
  for (const HttpResponse* r : {&page, &none, &usage}) {
    size_t scripts = 0, from_files = 0;
    // Counts every opening script tag and those that begin with a src attribute; 13 is the length
    // of the compared text. Equal counts mean that no script is inline, and program 1's hostile
    // description would upset them if it arrived unescaped.
    for (size_t at = 0; (at = r->body.find("<script", at)) != std::string::npos; ++at) {
      ++scripts;
      if (r->body.compare(at, 13, "<script src=\"") == 0) ++from_files;
    }
    EXPECT_GT(scripts, 0u);
    EXPECT_EQ(scripts, from_files);
  }

  // The chart library from its file; a missing one is a 404 that says so.
  HttpResponse lib = get(site, "/static/chart.js");
  EXPECT_EQ(lib.status, 200);
  EXPECT_EQ(lib.content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(lib.body, "window.Chart = function () {};\n");
  StatusSite bare(share_.state().console_dir, "", fake_clock, nullptr,
                  share_.log("no-such-chart.js"));
  HttpResponse missing = get(bare, "/static/chart.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("libjs-chart.js"), std::string::npos);
  // The policy header comes with scripts and error answers as well as with pages.
  for (const HttpResponse* r : {&lib, &missing, &usage}) {
    EXPECT_NE(header(*r, "Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
  }

  // Together with the 53 answered above, this fixes the range of weeks at 1 to 53. A bad number of
  // weeks is a 400, a program that doesn't exist a 404.
  struct Refused {
    const char* path;
    int status;
  } refused[] = {{"/usage?weeks=0", 400}, {"/usage?weeks=54", 400},
                 {"/api/usage/0?weeks=x", 400}, {"/program/0?weeks=100", 400},
                 {"/api/usage/7", 404}, {"/api/usage/x", 404}, {"/api/usage/", 404}};
  for (const Refused& c : refused) {
    EXPECT_EQ(get(site, c.path).status, c.status) << c.path;
  }
  // These pages read logs: the server gives them its slow workers.
  for (const char* p : {"/usage", "/api/usage", "/api/usage/0", "/program/0"}) {
    EXPECT_TRUE(reads_logs(p)) << p;
  }
  for (const char* p : {"/", "/api/status", "/metrics", "/static/chart.js"}) {
    EXPECT_FALSE(reads_logs(p)) << p;
  }
}

// Empty text is valid and decodes to nothing. A space inside, data after the padding and a third
// '=' are each refused, and the output is not looked at after a refusal.
TEST(Base64Test, DecodesAndRefusesWhatIsNotBase64) {
  struct Case {
    const char* text;
    bool ok;
    const char* decoded;
  } cases[] = {
      {"", true, ""},           {"YQ==", true, "a"},    {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},    {"YW Jj", false, ""},   {"YQ==YQ", false, ""},
      {"YQ===", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(decode_base64(c.text, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.decoded) << c.text;
    }
  }
}

// The server bounds a head before it knows who sends it: where the head
// ends, when it is too large, and the facts it routes by. Every case is
// fed whole and a byte at a time, as a slow client sends it.
TEST(RequestHeadTest, WhereAHeadEndsAndWhenItIsTooLarge) {
  struct Case {
    std::string bytes;
    // First the bytes a head may take, then its header lines. The request line is not counted
    // among the latter: with a limit of 2, A and B pass and C is too many.
    HeadLimits limits;
    HeadStatus status;
    std::string head;  // the head delimited, when complete
    const char* method;
    const char* target;
    // Whether the head announces a body: a nonzero Content-Length or a Transfer-Encoding, the
    // names in either case. A length of 0 announces none.
    bool body;
  };
  const HeadLimits kRoomy{1024, 4};
  const std::string get = "GET /x?y=1 HTTP/1.1\r\nHost: a\r\n\r\n";
  // Blank lines before the request line are skipped but count towards the byte limit, so thirty
  // newlines exceed 24. Lines may end in a bare LF, and bytes after the blank line stay outside
  // the head. At the limit, 16 + 6 + 2 = 24 bytes with the closing blank line are complete, while
  // 24 bytes without an end are already too large.
  const std::vector<Case> cases = {
      {get, kRoomy, HeadStatus::kComplete, get, "GET", "/x?y=1", false},
      {"\r\n\n" + get, kRoomy, HeadStatus::kComplete, get, "GET", "/x?y=1", false},
      {"GET / HTTP/1.1\nHost: a\n\nGET", kRoomy, HeadStatus::kComplete,
       "GET / HTTP/1.1\nHost: a\n\n", "GET", "/", false},
      {"GET / HTTP/1.1\r\nHost: a\r\n", kRoomy, HeadStatus::kMore, "", "", "", false},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n", {1024, 2}, HeadStatus::kComplete,
       "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n", "GET", "/", false},
      {"GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", {1024, 2},
       HeadStatus::kTooLarge, "", "", "", false},
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\n", {24, 4}, HeadStatus::kComplete,
       "GET / HTTP/1.1\r\nA: 1\r\n\r\n", "GET", "/", false},
      {"GET / HTTP/1.1\r\nA: 12345", {24, 4}, HeadStatus::kTooLarge, "", "", "", false},
      {std::string(30, '\n'), {24, 4}, HeadStatus::kTooLarge, "", "", "", false},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", kRoomy,
       HeadStatus::kComplete, "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "POST",
       "/", true},
      {"GET / HTTP/1.1\r\ncontent-length:  0\r\n\r\n", kRoomy, HeadStatus::kComplete,
       "GET / HTTP/1.1\r\ncontent-length:  0\r\n\r\n", "GET", "/", false},
      {"PUT /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n", kRoomy,
       HeadStatus::kComplete, "PUT /a HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n",
       "PUT", "/a", true},
      {"BREW\r\n\r\n", kRoomy, HeadStatus::kComplete, "BREW\r\n\r\n", "BREW", "", false},
  };
  for (const Case& c : cases) {
    for (bool trickle : {false, true}) {
      HeadScan scan;
      HeadStatus got = HeadStatus::kMore;
      std::string arrived;
      // The same HeadScan goes through all calls while arrived grows, so the scanner must be able
      // to resume at any byte, even between CR and LF. The loop ends at the first answer other
      // than kMore; a head that never ends runs out of bytes and leaves kMore.
      for (size_t i = 0; i < c.bytes.size() && got == HeadStatus::kMore;) {
        size_t n = trickle ? 1 : c.bytes.size();
        arrived += c.bytes.substr(i, n);
        i += n;
        got = scan_head(&scan, arrived, c.limits);
      }
      std::string what = c.bytes.substr(0, 30) + (trickle ? ", a byte at a time" : "");
      ASSERT_EQ(got, c.status) << what;
      if (got != HeadStatus::kComplete) continue;
      // The head is the range from start, past any leading blank lines, up to pos, just after the
      // closing blank line. For the case that begins with "\r\n\n", start is 3.
      std::string head = arrived.substr(scan.start, scan.pos - scan.start);
      EXPECT_EQ(head, c.head) << what;
      HeadFacts f = head_facts(head);
      EXPECT_EQ(f.method, c.method) << what;
      EXPECT_EQ(f.target, c.target) << what;
      EXPECT_EQ(f.body, c.body) << what;
    }
  }
}

}  // namespace
}  // namespace cli
