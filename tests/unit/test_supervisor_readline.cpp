// The line editor, fed key by key: the edited text and the history.
#include <gtest/gtest.h>

#include <string>

#include "board_fixture.h"
#include "py/misc.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"

namespace {

// Feeds keys after readline_init(line, prompt); returns the value of the key
// that ended the edit (-1 when none did).
int feed(vstr_t *line, const char *prompt, const std::string &keys) {
    // The line is not cleared here. Text it already holds stays in front of the keys, which the
    // indentation test relies on, so the other tests pass a new or reset vstr.
    readline_init(line, prompt);
    int r = -1;
    // Taken as unsigned so that bytes from 0x80 up reach the editor as 128 to 255, not as negative
    // numbers where char is signed. Keys after the one that ends the edit are not fed.
    for (unsigned char c : keys) {
        r = readline_process_char(c);
        if (r >= 0) {
            break;
        }
    }
    return r;
}

std::string text(const vstr_t &v) { return std::string(v.buf, v.len); }

struct edit_case {
    const char *what;
    const char *keys;
    const char *result;
};

// A hex escape in a C++ literal takes in every hex digit that follows, so "\x05" "d" is split in
// two; joined, it would be the single byte 0x5d. Cursor keys and deletions work on whole UTF-8
// characters: in the two-byte row the first left passes b, the second passes both bytes of
// \xc3\xa9, and a lands at the front.
const edit_case edits[] = {
    {"plain", "abc\r", "abc"},
    {"left then insert", "ac\x1b[Db\r", "abc"},
    {"right at the end does nothing", "ab\x1b[C\x1b[Cc\r", "abc"},
    {"Home and End", "bc\x1b[Ha\x1b[Fd\r", "abcd"},
    {"Home and End, other spellings", "bc\x1bOHa\x1bOFd\x1b[1~<\x1b[4~>\r", "<abcd>"},
    {"Ctrl-A and Ctrl-E on a line", "bc\x01" "a\x05" "d\r", "abcd"},
    {"backspace", "abd\x7f\x08" "c\r", "ac"},
    {"backspace at the start does nothing", "\x1b[H\x7f" "a\r", "a"},
    {"delete at the cursor", "axbc\x1b[D\x1b[D\x1b[D\x1b[3~\r", "abc"},
    {"delete at the end does nothing", "ab\x1b[3~\r", "ab"},
    {"left over a two-byte character", "\xc3\xa9" "b\x1b[D\x1b[D" "a\r", "a\xc3\xa9" "b"},
    {"backspace removes a whole character", "a\xe2\x82\xac\x7f\r", "a"},
    {"delete removes a whole character", "\xf0\x9f\x90\x8dz\x1b[H\x1b[3~\r", "z"},
    {"stray continuation byte is dropped", "\x80" "a\r", "a"},
    {"a cut-short character is dropped", "x\xe2\x82" "a\r", "xa"},
    {"unknown escapes are dropped", "a\x1b[Zb\x1b[5~c\x1bxd\r", "abcd"},
    {"control bytes are ignored", "a\x07\x0b" "b\r", "ab"},
    {"Ctrl-B and Ctrl-D ignored on a line", "a\x02\x04" "b\r", "ab"},
    {"tab after a space inserts four spaces", "x \t\r", "x     "},
    {"four spaces removed by one backspace", "        \x7f\r", "    "},
    {"three spaces: one removed", "   \x7f\r", "  "},
};

TEST(SupervisorReadline, EditingKeys) {
    board_run([] {
        // A failed ASSERT returns from the lambda, so no vstr is touched unless the VM has
        // started.
        ASSERT_TRUE(pyexec_vr_start(PYEXEC_DEFAULT_PYSTACK_SIZE, PYEXEC_DEFAULT_HEAP_SIZE));
        readline_init0();
        for (const edit_case &c : edits) {
            SCOPED_TRACE(c.what);
            vstr_t line;
            vstr_init(&line, 8);
            // Zero means that the carriage return ended the edit; a control code that ended it
            // early would return its own value.
            EXPECT_EQ(feed(&line, "", c.keys), 0);
            EXPECT_EQ(text(line), c.result);
            vstr_clear(&line);
        }
        pyexec_vr_cleanup();
    });
}

// On an empty line bytes 1 to 5 end the edit and come back as themselves. Once there is text, the
// table above expects 1 and 5 to move the cursor and 2 and 4 to do nothing.
TEST(SupervisorReadline, ControlCodesOnAnEmptyLine) {
    board_run([] {
        ASSERT_TRUE(pyexec_vr_start(PYEXEC_DEFAULT_PYSTACK_SIZE, PYEXEC_DEFAULT_HEAP_SIZE));
        for (int c = 1; c <= 5; ++c) {
            vstr_t line;
            vstr_init(&line, 8);
            EXPECT_EQ(feed(&line, "", std::string(1, (char)c)), c);
            vstr_clear(&line);
        }
        vstr_t line;
        vstr_init(&line, 8);
        // Byte 3 still ends the edit when the line holds text.
        EXPECT_EQ(feed(&line, "", "abc\x03"), 3);
        vstr_clear(&line);
        pyexec_vr_cleanup();
    });
}

TEST(SupervisorReadline, HistoryKeepsEightNewestDistinct) {
    board_run([] {
        ASSERT_TRUE(pyexec_vr_start(PYEXEC_DEFAULT_PYSTACK_SIZE, PYEXEC_DEFAULT_HEAP_SIZE));
        readline_init0();
        vstr_t line;
        vstr_init(&line, 8);
        // Up with an empty history does nothing.
        EXPECT_EQ(feed(&line, "", "\x1b[Ax\r"), 0);
        EXPECT_EQ(text(line), "x");
        // With the "x" above this makes ten entries for eight places, so "x" and "0" drop out,
        // leaving "8" at index 0 and "1" at index 7.
        for (int i = 0; i < 9; ++i) {
            vstr_reset(&line);
            feed(&line, "", std::to_string(i) + "\r");
        }
        vstr_reset(&line);
        feed(&line, "", "8\r");  // same as the newest: not added again
        vstr_reset(&line);
        feed(&line, "", "\r");  // empty: not added
        EXPECT_STREQ(readline_history(0), "8");
        EXPECT_STREQ(readline_history(7), "1");
        vstr_reset(&line);
        // Three ups step through 8 and 7 to 6, and the carriage return accepts the recalled text
        // as if it had been typed.
        EXPECT_EQ(feed(&line, "", "\x1b[A\x1b[A\x1b[A\r"), 0);
        EXPECT_EQ(text(line), "6");
        vstr_reset(&line);
        // Further back than the oldest stays at the oldest; down comes back.
        // (Entering "6" above made it the newest entry.)
        EXPECT_EQ(feed(&line, "", "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B\r"),
            0);
        // The history is now 6 8 7 6 5 4 3 2, so ten ups stop at 2 and one down gives 3. The older
        // 6 stays: had it been removed, the oldest would be 1 and the result 2.
        EXPECT_EQ(text(line), "3");
        vstr_reset(&line);
        // Going up and back down returns to an empty line; the typed "abc" is not restored.
        EXPECT_EQ(feed(&line, "", "abc\x1b[A\x1b[B\r"), 0);
        EXPECT_EQ(text(line), "");
        vstr_clear(&line);
        pyexec_vr_cleanup();
    });
}

TEST(SupervisorReadline, AutomaticIndentation) {
    board_run([] {
        ASSERT_TRUE(pyexec_vr_start(PYEXEC_DEFAULT_PYSTACK_SIZE, PYEXEC_DEFAULT_HEAP_SIZE));
        struct {
            const char *what;
            const char *before;  // what the statement holds so far
            const char *keys;
            const char *after;
        } cases[] = {
            {"after a colon", "if x:\n", "y\r", "if x:\n    y"},
            {"keeps the depth", "if x:\n    y\n", "z\r", "if x:\n    y\n    z"},
            {"nested colon", "if x:\n    if y:\n", "z\r", "if x:\n    if y:\n        z"},
            {"space right after the indentation leaves one", "if x:\n", " z\r", "if x:\n z"},
            {"tab right after the indentation is dropped", "if x:\n", "\tz\r", "if x:\n    z"},
            {"an all-space line keeps the depth once", "if x:\n    y\n    \n", "\r", "if x:\n    y\n    \n"},
            {"after two, nothing", "if x:\n    y\n    \n    \n", "\r", "if x:\n    y\n    \n    \n"},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            vstr_t line;
            vstr_init(&line, 8);
            // Each statement starts on an empty line, which enables the indentation.
            readline_init(&line, ">>> ");
            vstr_add_str(&line, c.before);
            // The readline_init inside feed finds the earlier lines already in the vstr and adds
            // the indentation before the first key: after "if x:\n" four spaces are in place when
            // y arrives.
            EXPECT_EQ(feed(&line, "... ", c.keys), 0);
            // The row whose name contains "all-space" ends in four inserted spaces that its after
            // column leaves out, so they are added here. Renaming that row changes what is
            // expected.
            EXPECT_EQ(text(line), std::string(c.after) + (std::string(c.what).find("all-space") != std::string::npos
                                                              ? "    "
                                                              : ""));
            vstr_clear(&line);
        }
        pyexec_vr_cleanup();
    });
}

}  // namespace
