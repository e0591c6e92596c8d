// report_paint_test.cc: the information report painted by the console's
// own painter into an enhanced metafile, whose records are read back: the
// texts and their places, the transparent background, the frame, the red
// limit line 3 pixels wide, and each bar's rectangle and brush colour, for
// the screen's palette and the paper's. Also: the string table's figure
// formats sit at their ids.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "console/reports/audit_reader.h"
#include "console/model/config.h"
#include "console/reports/info_report.h"
#include "console/reports/report_graph.h"
#include "console/win32/report_painter.h"
#include "platform/platform.h"

namespace console {
namespace {

// What the metafile's records drew, replayed with the objects selected.
struct Drawn {
  struct Text {
    int x, y;
    std::string text;
  };
  struct Line {
    Segment seg;
    int pen_width;
    COLORREF pen_colour;
    bool stock_black;  // the default pen
  };
  struct Box {
    RECTL box;
    COLORREF brush;
    bool stock_black_pen;
  };
  std::vector<Text> texts;
  std::vector<Line> lines;
  std::vector<Box> boxes;
  // Stays -1 when no text was drawn, which equals neither TRANSPARENT nor OPAQUE.
  int bk_mode_at_first_text = -1;
};

// Follows the drawing state a device context would have (pen, brush, position, background mode)
// and adds to `out` whenever a record draws. The starting values are those of a new device
// context, so a drawing that selects nothing is still read rightly.
struct Replay {
  Drawn out;
  struct Object {
    bool pen = false;
    int width = 0;
    COLORREF colour = 0;
  };
  // Keyed by the metafile's own handle index, not by a GDI handle. An index used again for a new
  // pen or brush is overwritten by its creation record.
  std::map<DWORD, Object> objects;
  DWORD pen = ENHMETA_STOCK_OBJECT | BLACK_PEN;
  DWORD brush = ENHMETA_STOCK_OBJECT | WHITE_BRUSH;
  POINTL at = {0, 0};
  int bk_mode = OPAQUE;

  bool pen_is_stock_black() const { return pen == (ENHMETA_STOCK_OBJECT | BLACK_PEN); }

  void record(const ENHMETARECORD* r) {
    switch (r->iType) {
      case EMR_CREATEPEN: {
        auto* p = reinterpret_cast<const EMRCREATEPEN*>(r);
        objects[p->ihPen] = {true, p->lopn.lopnWidth.x, p->lopn.lopnColor};
        break;
      }
      case EMR_EXTCREATEPEN: {
        auto* p = reinterpret_cast<const EMREXTCREATEPEN*>(r);
        objects[p->ihPen] = {true, static_cast<int>(p->elp.elpWidth),
                             p->elp.elpColor};
        break;
      }
      case EMR_CREATEBRUSHINDIRECT: {
        auto* b = reinterpret_cast<const EMRCREATEBRUSHINDIRECT*>(r);
        objects[b->ihBrush] = {false, 0, b->lb.lbColor};
        break;
      }
      case EMR_SELECTOBJECT: {
        DWORD h = reinterpret_cast<const EMRSELECTOBJECT*>(r)->ihObject;
        // A select record doesn't say what kind of object it selects. Stock pens are the numbers
        // from WHITE_PEN to NULL_PEN, with the stock brushes below them; for a created object the
        // kind noted at its creation decides.
        bool is_pen = (h & ENHMETA_STOCK_OBJECT)
                          ? (h & ~ENHMETA_STOCK_OBJECT) >= WHITE_PEN &&
                                (h & ~ENHMETA_STOCK_OBJECT) <= NULL_PEN
                          : objects[h].pen;
        // Without this exit a stock font would count as "not a pen" and replace the current brush.
        if ((h & ENHMETA_STOCK_OBJECT) &&
            (h & ~ENHMETA_STOCK_OBJECT) > NULL_PEN) {
          break;  // a stock font or palette
        }
        (is_pen ? pen : brush) = h;
        break;
      }
      case EMR_SETBKMODE:
        bk_mode = static_cast<int>(reinterpret_cast<const EMRSETBKMODE*>(r)->iMode);
        break;
      case EMR_MOVETOEX:
        at = reinterpret_cast<const EMRMOVETOEX*>(r)->ptl;
        break;
      case EMR_LINETO: {
        POINTL to = reinterpret_cast<const EMRLINETO*>(r)->ptl;
        // The stock pen has no creation record, so the lookup yields an empty Object; the choices
        // below put in width 1 and black for it.
        Object p = objects[pen];
        out.lines.push_back({{at.x, at.y, to.x, to.y},
                             pen_is_stock_black() ? 1 : p.width,
                             pen_is_stock_black() ? RGB(0, 0, 0) : p.colour,
                             pen_is_stock_black()});
        // LineTo leaves the position at its end point, so a following LineTo without a MoveTo
        // starts there.
        at = to;
        break;
      }
      case EMR_RECTANGLE: {
        RECTL box = reinterpret_cast<const EMRRECTANGLE*>(r)->rclBox;
        out.boxes.push_back({box, objects[brush].colour, pen_is_stock_black()});
        break;
      }
      case EMR_EXTTEXTOUTW: {
        auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(r);
        // offString counts bytes from the start of the record, not from the emrtext member, hence
        // the step through a BYTE pointer. Narrowing each character below keeps ASCII text
        // unchanged.
        const wchar_t* w = reinterpret_cast<const wchar_t*>(
            reinterpret_cast<const BYTE*>(r) + t->emrtext.offString);
        std::string s;
        for (DWORD i = 0; i < t->emrtext.nChars; ++i) s += static_cast<char>(w[i]);
        // Taken before the text is added, while the list is still empty, so later changes of the
        // mode don't alter it.
        if (out.texts.empty()) out.bk_mode_at_first_text = bk_mode;
        out.texts.push_back({static_cast<int>(t->emrtext.ptlReference.x),
                             static_cast<int>(t->emrtext.ptlReference.y), s});
        break;
      }
      case EMR_EXTTEXTOUTA: {
        auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(r);
        const char* a = reinterpret_cast<const char*>(r) + t->emrtext.offString;
        if (out.texts.empty()) out.bk_mode_at_first_text = bk_mode;
        out.texts.push_back({static_cast<int>(t->emrtext.ptlReference.x),
                             static_cast<int>(t->emrtext.ptlReference.y),
                             std::string(a, t->emrtext.nChars)});
        break;
      }
    }
  }
};

int CALLBACK replay_record(HDC, HANDLETABLE*, const ENHMETARECORD* r, int,
                           LPARAM lp) {
  reinterpret_cast<Replay*>(lp)->record(r);
  // Nonzero goes on to the next record; 0 would end the enumeration early.
  return 1;
}

// The rectangle a metafile keeps for Rectangle(l, t, r, b): in the
// compatible graphics mode (a new DC's) its right and bottom edges are
// inclusive.
RECTL recorded_box(const Rect& r) {
  // For example, Rectangle(10, 20, 30, 40) is kept as 10, 20, 29, 39.
  return {r.left, r.top, r.right - 1, r.bottom - 1};
}

struct Painted {
  Drawn drawn;
  int line_height = 0;
  SIZE widest_figure_title = {0, 0};
};

// Paints into a metafile DC with the dialog's font, as the dialog does.
Painted paint(const ReportTextLayout& text, const GraphGeometry& g,
              const GraphStyle& style) {
  Painted p;
  // Without a file name the metafile stays in memory, and without a reference device it takes the
  // display's measures.
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(dc, nullptr);
  HFONT font = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH, "MS Sans Serif");
  SelectObject(dc, font);
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  // Measured with the same font and device context as the painting, so the expected text positions
  // follow whatever font the system really supplies.
  p.line_height = tm.tmHeight;
  GetTextExtentPoint32A(dc, "Avg. Peak Usage:", 16, &p.widest_figure_title);
  paint_information_report(dc, text, g, style);
  // Closing ends the device context and yields the records. The font is deleted after this, when
  // it is no longer selected anywhere.
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  DeleteObject(font);
  EXPECT_NE(emf, nullptr);
  Replay replay;
  // With a null device context the records are handed to the callback and not played, so no target
  // rectangle is needed.
  EnumEnhMetaFile(nullptr, emf, replay_record, &replay, nullptr);
  DeleteEnhMetaFile(emf);
  p.drawn = replay.out;
  return p;
}

std::string audit_line(const char* date, int count, const char* event) {
  char buf[128];
  // The count is padded with zeros to three digits: 3 gives "10/03/94,09:15:02,JOE,SALES,003,RUN,
  // F:\WP.EXE" and a line end.
  std::snprintf(buf, sizeof buf, "%s,09:15:02,JOE,SALES,%-3.3d,%s, F:\\WP.EXE\r\n",
                date, count, event);
  return buf;
}

class ReportPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_ = empty_entry();
    set_field(entry_.program_name, sizeof entry_.program_name, "WP.EXE");
    entry_.limit = 2;
    month_ = *parse_month_text("10/94", plat::local_now());
    // Day 3 over the limit (even index), day 4 within (odd), day 10 a
    // CANCEL of 7 (odd, over), day 31 the last bar.
    figures_ = audit_figures_of_text(
        audit_line("10/03/94", 3, "RUN") + audit_line("10/04/94", 1, "RUN") +
            audit_line("10/10/94", 7, "CANCEL") +
            audit_line("10/31/94", 2, "WAIT-RUN"),
        month_, entry_.limit);
  }
  ProgramEntry entry_;
  ReportMonth month_;
  AuditFigures figures_;
};

TEST_F(ReportPaintTest, ScreenAndPaperDrawTheirTextsFrameLimitAndBars) {
  struct Case {
    const char* what;
    Rect frame;
    GraphStyle style;
    bool printed;
    // Expected fills of days 3, 4, 10 and 31.
    COLORREF d2, d3, d9, d30;
  } cases[] = {
      {"screen", {0, 0, 429, 278}, screen_graph_style(), false,
       RGB(200, 0, 0), RGB(0, 0, 255), RGB(255, 0, 0), RGB(0, 0, 127)},
      {"paper", kPrintedGraphFrame, printer_graph_style(), true,
       RGB(230, 230, 230), RGB(255, 255, 255), RGB(200, 200, 200),
       RGB(255, 255, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportTextLayout text = c.printed ? printed_report_text(entry_, month_, figures_)
                                      : screen_report_text(entry_, month_, figures_);
    GraphGeometry g = layout_graph(c.frame, figures_, entry_.limit, month_, c.style);
    // With a unit or column of 0 the bars would have no area and leave no boxes to compare.
    ASSERT_GT(g.unit_height, 0);
    ASSERT_GT(g.column_width, 0);
    Painted p = paint(text, g, c.style);
    const Drawn& d = p.drawn;

    EXPECT_EQ(d.bk_mode_at_first_text, TRANSPARENT);

    // The two plain lines, then the five figure lines cut at their tab:
    // the title at x 25, the figure at the first stop from the origin 50.
    ASSERT_LT(25 + p.widest_figure_title.cx, 50 + text.tab_stops[0]);
    std::vector<std::string> want_texts = {text.lines[0], text.lines[1]};
    // Each figure line gives two texts, so the list comes to 2 + 5 * 2 + 2 = 14, with the two
    // dates at 12 and 13.
    for (size_t i = 2; i < 7; ++i) {
      size_t tab = text.lines[i].find('\t');
      want_texts.push_back(text.lines[i].substr(0, tab));
      want_texts.push_back(text.lines[i].substr(tab + 1));
    }
    want_texts.push_back(month_.start_date);
    want_texts.push_back(month_.end_date);
    ASSERT_EQ(d.texts.size(), want_texts.size());
    for (size_t i = 0; i < want_texts.size(); ++i) {
      EXPECT_EQ(d.texts[i].text, want_texts[i]) << i;
    }
    for (size_t line = 0; line < 7; ++line) {
      size_t k = line < 2 ? line : 2 + 2 * (line - 2);
      int y = 5 + static_cast<int>(line) * p.line_height;
      EXPECT_EQ(d.texts[k].x, 25) << line;
      EXPECT_EQ(d.texts[k].y, y) << line;
      if (line >= 2) {
        EXPECT_EQ(d.texts[k + 1].x, 50 + text.tab_stops[0]) << line;
        EXPECT_EQ(d.texts[k + 1].y, y) << line;
      }
    }
    EXPECT_EQ(d.texts[12].x, g.x0 - g.column_width);
    EXPECT_EQ(d.texts[12].y, g.y0 + 5);
    EXPECT_EQ(d.texts[13].x, g.x0 + 28 * g.column_width);
    EXPECT_EQ(d.texts[13].y, g.y0 + 5);
    EXPECT_EQ(d.texts[1].text,
              c.printed ? "Information Report for WP.EXE from 10/01/94 to 11/01/94"
                        : "For 10/01/94 to 11/01/94");

    // Frame and ticks with the default pen, then the limit line.
    size_t plain = g.frame.size() + g.ticks.size();
    // The one line beyond frame and ticks is the limit, and it must come last, since
    // d.lines.back() is taken for it below.
    ASSERT_EQ(d.lines.size(), plain + 1);
    for (size_t i = 0; i < plain; ++i) {
      const Segment& want = i < g.frame.size() ? g.frame[i] : g.ticks[i - g.frame.size()];
      EXPECT_EQ(d.lines[i].seg, want) << i;
      EXPECT_TRUE(d.lines[i].stock_black) << i;
    }
    // The loop above compares the painter with the layout; these three check the layout itself:
    // baseline, left side and right side, in that order.
    EXPECT_EQ(d.lines[0].seg, (Segment{g.x0, g.y0, g.x1, g.y0}));
    EXPECT_EQ(d.lines[1].seg, (Segment{g.x0, g.y0, g.x0, g.ytop}));
    EXPECT_EQ(d.lines[2].seg, (Segment{g.x1, g.y0, g.x1, g.ytop}));
    const Drawn::Line& limit = d.lines.back();
    // y grows downwards, so a limit of 2 lies two units above the baseline.
    int y_limit = g.y0 - entry_.limit * g.unit_height;
    EXPECT_EQ(limit.seg, (Segment{g.x0, y_limit, g.x1, y_limit}));
    EXPECT_FALSE(limit.stock_black);
    EXPECT_EQ(limit.pen_width, 3);
    EXPECT_EQ(limit.pen_colour, RGB(255, 0, 0));

    // One bar per day, outlined with the default pen; a day without users
    // is a rectangle without height, which draws (and records) nothing.
    std::vector<int> days;
    for (int day = 0; day < 31; ++day) {
      if (figures_.day_peaks[day] > 0) days.push_back(day);
    }
    // Fixes which box belongs to which day; the brush checks after the loop rely on this order.
    ASSERT_EQ(days, (std::vector<int>{2, 3, 9, 30}));
    ASSERT_EQ(d.boxes.size(), days.size());
    for (size_t i = 0; i < days.size(); ++i) {
      int day = days[i];
      int peak = figures_.day_peaks[day];
      // Day 10 has index 9 and a peak of 7: its bar spans columns 9 to 10 from x0 and rises 7
      // units from the baseline.
      Rect want{g.x0 + day * g.column_width, g.y0 - peak * g.unit_height,
                g.x0 + (day + 1) * g.column_width, g.y0};
      RECTL box = recorded_box(want);
      EXPECT_EQ(d.boxes[i].box.left, box.left) << day;
      EXPECT_EQ(d.boxes[i].box.top, box.top) << day;
      EXPECT_EQ(d.boxes[i].box.right, box.right) << day;
      EXPECT_EQ(d.boxes[i].box.bottom, box.bottom) << day;
      EXPECT_TRUE(d.boxes[i].stock_black_pen) << day;
    }
    // The limit is 2, so the peaks 3 and 7 take the over-limit colours. Day 31 with exactly 2 is
    // still within the limit: blue on the screen, white on paper.
    EXPECT_EQ(d.boxes[0].brush, c.d2);
    EXPECT_EQ(d.boxes[1].brush, c.d3);
    EXPECT_EQ(d.boxes[2].brush, c.d9);
    EXPECT_EQ(d.boxes[3].brush, c.d30);
    EXPECT_EQ(d.boxes[2].box.top, g.y0 - 7 * g.unit_height) << "a CANCEL raises its day";
  }
}

// With a limit of 0 and no audit lines there is nothing to scale by. The graph must still keep a
// height of one unit, and the limit line falls on the baseline because 0 units are taken off y0.
TEST_F(ReportPaintTest, LimitZeroAndNoLinesDrawTheLimitOnTheBaseline) {
  ProgramEntry e = entry_;
  e.limit = 0;
  AuditFigures none = audit_figures_of_text("", month_, 0);
  GraphStyle style = screen_graph_style();
  GraphGeometry g = layout_graph({0, 0, 429, 278}, none, 0, month_, style);
  Painted p = paint(screen_report_text(e, month_, none), g, style);
  ASSERT_FALSE(p.drawn.lines.empty());
  EXPECT_EQ(p.drawn.lines.back().seg, (Segment{g.x0, g.y0, g.x1, g.y0}));
  EXPECT_EQ(p.drawn.lines.back().pen_width, 3);
  EXPECT_EQ(g.ytop, g.y0 - g.unit_height) << "a scale of 1";
  EXPECT_TRUE(p.drawn.boxes.empty()) << "no day has a bar";
}

TEST(StringTableTest, FigureFormatsSitAtTheirIds) {
  std::string exe = beside_executable(plat::executable_path(), "VEXDESK.EXE");
  // Mapped as data, the program's resources can be read without running any of its code.
  HMODULE m = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr) << exe;
  auto string_of = [&](UINT id) {
    char buf[256] = {};
    // LoadStringA returns 0 for an id that isn't there, which becomes an empty string and so fails
    // the comparison with its format.
    int n = LoadStringA(m, id, buf, sizeof buf);
    return std::string(buf, n > 0 ? n : 0);
  };
  EXPECT_EQ(string_of(1), kViolationsFormat);
  EXPECT_EQ(string_of(2), kTotalAccessFormat);
  EXPECT_EQ(string_of(3), kAveragePeakFormat);
  EXPECT_EQ(string_of(4), kPeakUsageFormat);
  FreeLibrary(m);
}

}  // namespace
}  // namespace console
