// The terminal's escape-sequence parser reads at most to the end of the data
// of one write: every sequence, cut at every point, is written from a buffer
// of exactly that size (under the sanitizers a read past it is an error), and
// whole sequences move the cursor as they should.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "display_session.h"
#include "shared-module/fontio/BuiltinFont.h"
#include "shared-module/terminalio/Terminal.h"

namespace {

struct term_t {
    displayio_tilegrid_t *grid;
    terminalio_terminal_obj_t *t;
};

term_t make_terminal(uint16_t w, uint16_t h) {
    term_t r;
    r.grid = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    const displayio_bitmap_t *bm = builtin_font_6x12.bitmap;
    common_hal_displayio_tilegrid_construct(r.grid, VR_OBJ_FROM_PTR(bm), (uint16_t)(bm->width / 6), 1,
                                            vr_const_none, w, h, 6, 12, 0, 0, 0);
    r.t = vr_obj_malloc(terminalio_terminal_obj_t, &terminalio_terminal_type);
    common_hal_terminalio_terminal_construct(r.t, r.grid, VR_OBJ_FROM_PTR(&builtin_font_6x12), nullptr);
    return r;
}

// One write from a malloc'd block of exactly len bytes.
size_t write_exact(terminalio_terminal_obj_t *t, const std::string &s) {
    uint8_t *buf = (uint8_t *)std::malloc(s.size() == 0 ? 1 : s.size());
    std::memcpy(buf, s.data(), s.size());
    size_t n = common_hal_terminalio_terminal_write(t, buf, s.size());
    std::free(buf);
    return n;
}

const char *const SEQUENCES[] = {
    "\x1b[2J", "\x1b[12;34H", "\x1b[;H", "\x1b[H", "\x1b[99999;99999H", "\x1b[123456D", "\x1b[K",
    "\x1b[?25l", "\x1b[1;2;3;4;5;6;7H", "\x1b[1;12345678901234H", "\x1b]0;title\x1b\\", "\x1b]2;x\x1b\\",
    "\x1b]99999;y", "\x1b[", "\x1b]", "\x1b", "\xe4\xb8\x80", "\xf0\x9f\x90\x8d", "\t\x08\r\n",
};

TEST(TerminalEscape, CutSequencesNeverReadPastTheWrite) {
    board_run([] {
        display_session s;
        EXPECT_EQ(raised_type([] {
                      term_t r = make_terminal(10, 4);
                      for (const char *seq : SEQUENCES) {
                          std::string whole(seq);
                          for (size_t n = 0; n <= whole.size(); ++n) {
                              EXPECT_EQ(write_exact(r.t, whole.substr(0, n)), n) << seq << " cut at " << n;
                              EXPECT_LT(r.t->cursor_x, 10);
                              EXPECT_LT(r.t->cursor_y, 4);
                          }
                          // A title left open ends here, so the next case starts afresh.
                          write_exact(r.t, "\x1b\\\x1b[2J");
                      }
                  }),
                  nullptr);
    });
}

TEST(TerminalEscape, WholeSequencesMoveTheCursor) {
    board_run([] {
        display_session s;
        EXPECT_EQ(raised_type([] {
                      term_t r = make_terminal(10, 4);
                      struct {
                          const char *text;
                          uint16_t x, y;
                      } cases[] = {
                          {"\x1b[2J", 0, 0},        {"\x1b[3;5H", 4, 2},       {"\x1b[0;0H", 0, 0},
                          {"\x1b[4;99H", 9, 3},     {"\x1b[2D", 7, 3},        {"\x1b[99D", 0, 3},
                          {"ab\x08", 1, 3},         {"\x1b[2J\x1b[1;9Hxyz", 1, 1},
                      };
                      for (const auto &c : cases) {
                          write_exact(r.t, c.text);
                          EXPECT_EQ(r.t->cursor_x, c.x) << c.text;
                          EXPECT_EQ(r.t->cursor_y, c.y) << c.text;
                      }
                  }),
                  nullptr);
    });
}

}  // namespace
