// E-paper command sequences and plane writes, and the Sharp memory-LCD line
// stream. The e-paper display talks to a recording bus; the Sharp framebuffer
// talks over the simulated SPI bus to the memory-LCD model, which decodes the
// stream as the panel would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "display_session.h"
#include "py/objlist.h"
#include "rtos/hw_host.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "shared-module/epaperdisplay/EPaperDisplay.h"
#include "shared-module/sharpdisplay/SharpMemoryFramebuffer.h"
#include "sim/panels/epaper.h"
#include "sim/panels/sharp.h"
#include "supervisor/shared/tick.h"

namespace {

// ---- a bus that records every transfer ----

struct transfer {
    // The type is what lets commands_of split the log into commands and their parameters.
    display_byte_type_t type;
    // An owned copy of the sent bytes, so an entry stays valid after the display reuses its buffer
    // for the next band.
    std::vector<uint8_t> bytes;
};

// Transfers are kept in the order they were sent. Setting busy makes both rec_free and rec_begin
// answer false, so a display is refused whichever of the two it asks first.
struct recorder {
    std::vector<transfer> log;
    bool busy = false;
};
// Shared by all the callbacks below, which ignore their bus argument and so have no other way to
// reach the log. It has to be replaced by a fresh recorder before a test uses it; epaper_fixture
// does that in its constructor.
recorder rec;

bool rec_reset(vr_obj_t) { return false; }
bool rec_free(vr_obj_t) { return !rec.busy; }
bool rec_begin(vr_obj_t) { return !rec.busy; }
void rec_end(vr_obj_t) {}
void rec_collect(vr_obj_t) {}
// The chip select behaviour is dropped, so these tests check bytes and order, not how the select
// line moves.
void rec_send(vr_obj_t, display_byte_type_t type, display_chip_select_behavior_t, const uint8_t *data, uint32_t len) {
    rec.log.push_back({type, std::vector<uint8_t>(data, data + len)});
}
// The entries are positional and must follow the field order of the struct. The first three share
// one signature, as do the last two, so swapping entries within either group would still compile
// and silently change the answers the display gets.
const displayio_display_bus_ops_t rec_ops = {rec_reset, rec_free, rec_begin, rec_send, rec_end, rec_collect};

// Commands with their parameters, as the panel would see them.
struct command_seen {
    uint8_t command;
    std::vector<uint8_t> params;
    bool operator==(const command_seen &o) const { return command == o.command && params == o.params; }
};

// Rebuilds the command list from the raw log. Each byte of a command transfer becomes its own
// entry, and data is appended to the latest one: command 0x12, command 0x11, data 0x03 gives
// {0x12, {}} and {0x11, {0x03}}. Data ahead of the first command is dropped, and consecutive data
// transfers merge, so tests that care about transfer sizes must read the log itself.
std::vector<command_seen> commands_of(const std::vector<transfer> &log) {
    std::vector<command_seen> out;
    for (const transfer &t : log) {
        if (t.type == DISPLAY_COMMAND) {
            for (uint8_t b : t.bytes) {
                out.push_back({b, {}});
            }
        } else if (!out.empty()) {
            out.back().params.insert(out.back().params.end(), t.bytes.begin(), t.bytes.end());
        }
    }
    return out;
}

// The result holds raw pointers into the three vectors, so these must stay alive and must not be
// resized until the construct call has returned.
epaperdisplay_construct_args_t base_args(const std::vector<uint8_t> &start, const std::vector<uint8_t> &stop,
                                         const std::vector<uint8_t> &refresh) {
    // Fields not set below stay zero, which leaves the two-byte sequence header, grayscale and
    // acep modes off until a test turns them on.
    epaperdisplay_construct_args_t a = {};
    // A placeholder object is enough, because the recording callbacks do not look at the bus they
    // are given.
    a.bus = VR_OBJ_NEW_SMALL_INT(0);
    a.bus_ops = &rec_ops;
    a.start_sequence = start.data();
    a.start_sequence_len = (uint16_t)start.size();
    a.stop_sequence = stop.data();
    a.stop_sequence_len = (uint16_t)stop.size();
    a.refresh_sequence = refresh.data();
    a.refresh_sequence_len = (uint16_t)refresh.size();
    a.width = 128;
    a.height = 296;
    a.ram_width = 128;
    a.ram_height = 296;
    // With no window or cursor commands, nothing but the start sequence comes before the plane
    // write, which is what lets the tests predict positions in the log.
    a.set_column_window_command = DISPLAY_NO_COMMAND;
    a.set_row_window_command = DISPLAY_NO_COMMAND;
    a.set_current_column_command = DISPLAY_NO_COMMAND;
    a.set_current_row_command = DISPLAY_NO_COMMAND;
    a.write_black_ram_command = 0x24;
    // A single plane by default; tests that want the second one set this to 0x26.
    a.write_color_ram_command = DISPLAY_NO_COMMAND;
    // Zero for both times lets an update finish at the next background call and lets a refresh go
    // ahead without a waiting period. Tests of the timing rules override them.
    a.refresh_time = 0.0f;
    a.seconds_per_frame = 0.0f;
    a.busy_state = true;
    return a;
}

// A root group with one white full-screen grid: a refresh has something to draw.
displayio_group_t *white_scene(uint16_t w, uint16_t h, uint32_t rgb = 0xFFFFFF) {
    displayio_bitmap_t *b = vr_obj_malloc(displayio_bitmap_t, &displayio_bitmap_type);
    // The pixels are not written here, so the scene relies on a new bitmap reading as index 0
    // throughout. Palette entry 0 then gives the whole screen its colour, and entry 1 can stay
    // unset.
    common_hal_displayio_bitmap_construct(b, w, h, 1);
    displayio_palette_t *p = vr_obj_malloc(displayio_palette_t, &displayio_palette_type);
    common_hal_displayio_palette_construct(p, 2, false);
    common_hal_displayio_palette_set_color(p, 0, rgb);
    displayio_tilegrid_t *g = vr_obj_malloc(displayio_tilegrid_t, &displayio_tilegrid_type);
    // A one by one grid whose single tile is the full w by h bitmap, placed at the origin, so it
    // covers the screen exactly.
    common_hal_displayio_tilegrid_construct(g, VR_OBJ_FROM_PTR(b), 1, 1, VR_OBJ_FROM_PTR(p), 1, 1, w, h, 0, 0, 0);
    displayio_group_t *root = vr_obj_malloc(displayio_group_t, &displayio_group_type);
    displayio_group_construct(root, VR_OBJ_CAST(vr_obj_list_t, vr_obj_new_list(0, nullptr)), 1, 0, 0);
    common_hal_displayio_group_insert(root, 0, VR_OBJ_FROM_PTR(g));
    return root;
}

// Pairs a zeroed display record with a cleared recorder. Declared inside a loop, it gives each
// round an empty log and releases the previous round's display first. It also releases the record
// when construction raised, so release has to cope with one that was not fully set up.
struct epaper_fixture {
    epaperdisplay_epaperdisplay_obj_t d = {};
    epaper_fixture() { rec = recorder(); }
    ~epaper_fixture() { release_epaperdisplay(&d); }
};

}  // namespace

// An entry is a command, a count byte and the parameters. Bit 7 of the count byte announces one
// delay byte after the parameters. With the two-byte header that flag sits in the first header
// byte and the count in the second: 0x24, 0x80, 0x02, 0xAA, 0xBB, 0x0A is two parameters and a
// delay of 0x0A. A sequence passes when its last entry ends exactly at the last byte.
TEST(EPaperSequences, TruncatedEntriesAreRefused) {
    struct row {
        std::vector<uint8_t> seq;
        bool two_byte;
        bool ok;
    };
    // The empty sequence is valid, and its data() may be a null pointer, so the length has to
    // decide before anything is read.
    const row rows[] = {
        {{}, false, true},
        {{0x12, 0x80, 0xFF}, false, true},
        {{0x12, 0x80}, false, false},                 // delay byte missing
        {{0x01, 0x03, 0x27, 0x01}, false, false},     // one parameter short
        {{0x01, 0x03, 0x27, 0x01, 0x00}, false, true},
        {{0x11}, false, false},                       // header cut
        {{0x24, 0x80, 0x02, 0xAA, 0xBB, 0x0A}, true, true},
        {{0x24, 0x80, 0x02, 0xAA, 0xBB}, true, false},
        {{0x24, 0x00}, true, false},                  // the count byte is missing
        {{0x24, 0x7F, 0x00}, true, true},              // bits 6-0 ignored with the two-byte header
    };
    board_run([&] {
        display_session s;
        for (const row &r : rows) {
            const vr_obj_type_t *t = display_raised(
                [&] { epaperdisplay_validate_sequence(r.seq.data(), r.seq.size(), r.two_byte, VR_QSTR_start_sequence); });
            EXPECT_EQ(t, r.ok ? nullptr : &vr_type_ValueError) << "sequence of " << r.seq.size() << " bytes";
        }
    });
}

// The limit is what a uint16_t holds: 65.535 s is 65535 ms and accepted, while 65.536 s is 65536
// ms and would wrap to 0.
TEST(EPaperSequences, TimesAbove16BitsOfMillisecondsAreRefused) {
    board_run([] {
        display_session s;
        struct row {
            float seconds;
            bool ok;
            uint16_t ms;
        };
        // 40000 is above 32767, so it catches a signed 16-bit step on the way. 65.535 has no exact
        // float value, yet must still come out as 65535. NAN compares false with everything, so a
        // plain "too large or negative" check would let it through.
        const row rows[] = {{0.0f, true, 0}, {40.0f, true, 40000}, {65.535f, true, 65535},
                            {65.536f, false, 0}, {70.0f, false, 0}, {-1.0f, false, 0}, {NAN, false, 0}};
        for (const row &r : rows) {
            uint16_t got = 0;
            const vr_obj_type_t *t = display_raised([&] { got = epaperdisplay_ms16(r.seconds, VR_QSTR_refresh_time); });
            EXPECT_EQ(t, r.ok ? nullptr : &vr_type_ValueError) << r.seconds;
            // When the call raises, got keeps its initial 0 and says nothing about the conversion,
            // so it is compared for accepted values alone.
            if (r.ok) {
                EXPECT_EQ(got, r.ms);
            }
        }
        // Construction applies the same rule before anything is kept.
        std::vector<uint8_t> none;
        std::vector<uint8_t> refresh = {0x20, 0x00};
        epaper_fixture f;
        epaperdisplay_construct_args_t a = base_args(none, none, refresh);
        // 66000 ms, just past the limit, with every other argument valid, so the time is the one
        // reason for the ValueError.
        a.refresh_time = 66.0f;
        EXPECT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }),
                  &vr_type_ValueError);
    });
}

TEST(EPaperSequences, EntriesDecodeIntoCommandsAndParameters) {
    board_run([] {
        display_session s;
        struct row {
            std::vector<uint8_t> start;
            bool two_byte;
            std::vector<command_seen> expect;
        };
        const row rows[] = {
            // (0x12, 0x80, 0xFF): no parameters, a 500 ms delay byte that is not sent.
            {{0x12, 0x80, 0xFF, 0x11, 0x01, 0x03}, false, {{0x12, {}}, {0x11, {0x03}}}},
            {{0x24, 0x80, 0x02, 0xAA, 0xBB, 0x0A, 0x22, 0x00, 0x01, 0xF7}, true,
             {{0x24, {0xAA, 0xBB}}, {0x22, {0xF7}}}},
        };
        for (const row &r : rows) {
            epaper_fixture f;
            // The header size applies to all three sequences of a display, so the refresh and stop
            // sequences need the extra count byte too. The same stop entry is 0x10, 0x01, 0x01 in
            // the short form and 0x10, 0x00, 0x01, 0x01 in the long one.
            std::vector<uint8_t> refresh = r.two_byte ? std::vector<uint8_t>{0x20, 0x00, 0x00}
                                                      : std::vector<uint8_t>{0x20, 0x00};
            std::vector<uint8_t> stop = r.two_byte ? std::vector<uint8_t>{0x10, 0x00, 0x01, 0x01}
                                                   : std::vector<uint8_t>{0x10, 0x01, 0x01};
            epaperdisplay_construct_args_t a = base_args(r.start, stop, refresh);
            a.two_byte_sequence_length = r.two_byte;
            ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
            f.d.base.type = &epaperdisplay_epaperdisplay_type;
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(128, 296)));
            // Whatever construction and the root group sent is discarded. The start sequence is
            // still expected at index 0 afterwards, which shows that the refresh itself sends it.
            rec.log.clear();
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
            std::vector<command_seen> seen = commands_of(rec.log);
            // The two extra entries are the plane write and the refresh command. This must be an
            // ASSERT, since the loop below indexes seen without further checks.
            ASSERT_GE(seen.size(), r.expect.size() + 2);
            for (size_t i = 0; i < r.expect.size(); ++i) {
                EXPECT_EQ(seen[i].command, r.expect[i].command) << i;
                EXPECT_EQ(seen[i].params, r.expect[i].params) << i;
            }
            // The plane, then the refresh command with no parameters.
            EXPECT_EQ(seen[r.expect.size()].command, 0x24);
            EXPECT_EQ(seen.back().command, 0x20);
            EXPECT_TRUE(seen.back().params.empty());
            // Without a busy line the update is over after refresh_time (0):
            // the completion check sends the stop sequence.
            rec.log.clear();
            // Lets the tick move past the start of the update, so that a refresh time of zero
            // counts as elapsed.
            vr_hal_delay_ms(2);
            epaperdisplay_epaperdisplay_background(&f.d);
            EXPECT_FALSE(f.d.refreshing);
            std::vector<command_seen> after = commands_of(rec.log);
            // Exactly one command: neither the plane nor the refresh command may be repeated when
            // the update is closed.
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0].command, 0x10);
            EXPECT_EQ(after[0].params, std::vector<uint8_t>{0x01});
        }
    });
}

// The buffers are overwritten in place instead of being freed, so a display that still read them
// would send 0xEE, a visible wrong value, where a freed buffer would give undefined behaviour.
TEST(EPaperSequences, SequencesAreTheDisplaysOwnCopies) {
    board_run([] {
        display_session s;
        epaper_fixture f;
        std::vector<uint8_t> start = {0x11, 0x01, 0x03};
        std::vector<uint8_t> stop = {0x10, 0x01, 0x01};
        std::vector<uint8_t> refresh = {0x20, 0x00};
        epaperdisplay_construct_args_t a = base_args(start, stop, refresh);
        ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
        // The caller's buffers go away (a program that ended): the display
        // must not read them any more.
        std::fill(start.begin(), start.end(), 0xEE);
        std::fill(stop.begin(), stop.end(), 0xEE);
        std::fill(refresh.begin(), refresh.end(), 0xEE);
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(128, 296)));
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
        vr_hal_delay_ms(2);
        epaperdisplay_epaperdisplay_background(&f.d);
        std::vector<command_seen> seen = commands_of(rec.log);
        // The log is not cleared after construction, so it runs through the whole update: start
        // command 0x11, plane write 0x24, refresh 0x20 and stop 0x10, four commands at the least.
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen.front(), (command_seen{0x11, {0x03}}));
        EXPECT_EQ(seen[seen.size() - 2].command, 0x20);
        EXPECT_EQ(seen.back(), (command_seen{0x10, {0x01}}));
    });
}

// A row of 128 pixels is 16 bytes, so 32 rows make 512 bytes and the last 8 rows make 128, and 9 *
// 32 + 8 is 296. The raw log is read here because commands_of would join the ten bands into one
// parameter list.
TEST(EPaperSequences, FullRefreshBandsAndPlanes) {
    board_run([] {
        display_session s;
        for (bool two_planes : {false, true}) {
            epaper_fixture f;
            std::vector<uint8_t> none;
        std::vector<uint8_t> refresh = {0x20, 0x00};
            epaperdisplay_construct_args_t a = base_args(none, none, refresh);
            if (two_planes) {
                a.write_color_ram_command = 0x26;
                // The accent is red, so the white scene must leave the second plane at zero while
                // it fills the first with ones.
                a.highlight_color = 0xFF0000;
            }
            ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(128, 296)));
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
            // Per plane: the write command, nine bands of 32 rows (512 bytes)
            // and one of 8 rows (128 bytes); then the refresh command.
            std::vector<size_t> expect_sizes;
            std::vector<uint8_t> planes = {0x24};
            if (two_planes) {
                planes.push_back(0x26);
            }
            // Runs over both planes without being reset: one command and ten bands take 11
            // entries, so the refresh command is found at index 11 with one plane and 22 with two.
            size_t i = 0;
            for (uint8_t plane : planes) {
                ASSERT_LT(i, rec.log.size());
                EXPECT_EQ(rec.log[i].type, DISPLAY_COMMAND);
                EXPECT_EQ(rec.log[i].bytes, std::vector<uint8_t>{plane});
                ++i;
                for (int band = 0; band < 10; ++band, ++i) {
                    ASSERT_LT(i, rec.log.size());
                    EXPECT_EQ(rec.log[i].type, DISPLAY_DATA);
                    EXPECT_EQ(rec.log[i].bytes.size(), band < 9 ? 512u : 128u) << "band " << band;
                    // White is 1 in the black plane and 0 in the accent plane.
                    uint8_t fill = plane == 0x24 ? 0xFF : 0x00;
                    EXPECT_EQ(std::count(rec.log[i].bytes.begin(), rec.log[i].bytes.end(), fill),
                              (long)rec.log[i].bytes.size());
                }
            }
            ASSERT_LT(i, rec.log.size());
            EXPECT_EQ(rec.log[i].bytes, std::vector<uint8_t>{0x20});
        }
    });
}

// A gray level is split by bit: bit 7 goes to the plane written with 0x24 and bit 6 to the one
// written with 0x26. The scenes are flat, so each plane is one repeated byte: level 0x40 gives
// 0x00 and 0xFF, level 0x80 gives 0xFF and 0x00.
TEST(EPaperSequences, GrayscalePlanesCarryTheTwoBitsOfTheLevel) {
    board_run([] {
        display_session s;
        struct row {
            uint32_t rgb;
            uint8_t black, color;
        };
        // Luma 64: bit 7 clear, bit 6 set; luma 128: the other way round.
        for (const row &r : {row{0x404040, 0x00, 0xFF}, row{0x808080, 0xFF, 0x00}}) {
            epaper_fixture f;
            std::vector<uint8_t> none;
            std::vector<uint8_t> refresh = {0x20, 0x00};
            epaperdisplay_construct_args_t a = base_args(none, none, refresh);
            a.width = 64;
            a.height = 8;
            a.write_color_ram_command = 0x26;
            a.grayscale = true;
            ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(64, 8, r.rgb)));
            ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
            std::vector<uint8_t> black, color;
            // Points at the plane that data currently belongs to. A command other than the two
            // plane writes sets it back to null, so parameters of those commands are not counted
            // as pixels.
            std::vector<uint8_t> *into = nullptr;
            for (const transfer &t : rec.log) {
                if (t.type == DISPLAY_COMMAND) {
                    into = t.bytes == std::vector<uint8_t>{0x24} ? &black : t.bytes == std::vector<uint8_t>{0x26} ? &color : nullptr;
                } else if (into != nullptr) {
                    into->insert(into->end(), t.bytes.begin(), t.bytes.end());
                }
            }
            // 64 by 8 pixels at one bit each is 64 bytes. With the size fixed here, a count of 64
            // below means that no byte differs.
            ASSERT_EQ(black.size(), 64u);
            ASSERT_EQ(color.size(), 64u);
            EXPECT_EQ(std::count(black.begin(), black.end(), r.black), 64) << std::hex << r.rgb;
            EXPECT_EQ(std::count(color.begin(), color.end(), r.color), 64) << std::hex << r.rgb;
        }
    });
}

TEST(EPaperSequences, MultiColourPanelsAreClearedFirst) {
    board_run([] {
        display_session s;
        epaper_fixture f;
        std::vector<uint8_t> none;
        std::vector<uint8_t> refresh = {0x12, 0x00};
        epaperdisplay_construct_args_t a = base_args(none, none, refresh);
        a.width = 64;
        a.height = 20;
        // This panel writes its RAM with 0x10 and refreshes with 0x12, so here 0x10 is not the
        // stop command of the earlier tests.
        a.write_black_ram_command = 0x10;
        a.acep = true;
        ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
        // Four bits a pixel puts two pixels in a byte, so a row of 64 takes 32 bytes. The 0x77 of
        // the clearing update is the value 7 in both halves.
        EXPECT_EQ(f.d.core.colorspace.depth, 4);
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(64, 20)));
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
        // The clearing update: the write command, 20 rows of 32 bytes of
        // 0x77, the refresh sequence; then the frame at 4 bits a pixel.
        std::vector<command_seen> seen = commands_of(rec.log);
        ASSERT_GE(seen.size(), 4u);
        EXPECT_EQ(seen[0].command, 0x10);
        EXPECT_EQ(seen[0].params.size(), 20u * 32u);
        EXPECT_EQ(std::count(seen[0].params.begin(), seen[0].params.end(), 0x77), 20 * 32);
        EXPECT_EQ(seen[1], (command_seen{0x12, {}}));
        EXPECT_EQ(seen[2].command, 0x10);
        // The frame has the size of the clearing pass; its contents are not checked here.
        EXPECT_EQ(seen[2].params.size(), 20u * 32u);
        EXPECT_EQ(seen[3], (command_seen{0x12, {}}));
    });
}

TEST(EPaperSequences, TimeToRefreshAndRefusedRefreshes) {
    board_run([] {
        display_session s;
        epaper_fixture f;
        std::vector<uint8_t> none;
        std::vector<uint8_t> refresh = {0x20, 0x00};
        epaperdisplay_construct_args_t a = base_args(none, none, refresh);
        // The limit is 180000 ms. The lower bound of 170000 further down leaves ten seconds for
        // the time the refresh itself takes on a slow run.
        a.seconds_per_frame = 180.0f;
        vr_hal_delay_ms(2);  // a tick of 0 reads as "never refreshed"
        ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(&f.d, &a); }), nullptr);
        // Zero although the frame period is long: a display that has not been refreshed yet has
        // nothing to wait for.
        EXPECT_EQ(common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(&f.d), 0u);
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(&f.d, white_scene(128, 296)));
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
        uint32_t left = common_hal_epaperdisplay_epaperdisplay_get_time_to_refresh(&f.d);
        EXPECT_GT(left, 170000u);
        EXPECT_LE(left, 180000u);
        // Too soon: refused, and nothing is sent.
        rec.log.clear();
        EXPECT_FALSE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
        EXPECT_TRUE(rec.log.empty());
        // A busy bus refuses a refresh that is otherwise due.
        f.d.milliseconds_per_frame = 0;
        // The frame period was set to 0 just above, so elapsed time no longer stands in the way
        // and the bus is what refuses.
        rec.busy = true;
        EXPECT_FALSE(common_hal_epaperdisplay_epaperdisplay_refresh(&f.d));
        // Put back before the fixture goes out of scope, so the release finds a bus it can use.
        rec.busy = false;
    });
}

// ---- the Sharp memory LCD ----

namespace {

// One panel model on SPI0 for the whole binary (parts live as long as the
// process), selected by GP22 driven high.
sim_sharp_panel *sharp_panel() {
    // Built and attached on the first call and not deleted. Its counters and log therefore carry
    // over from test to test, and so does the last VCOM level, which is why the tests compare
    // against values taken at their start.
    static sim_sharp_panel *panel = [] {
        auto *p = new sim_sharp_panel(144, 168, 22, false);
        rtos_spi_attach(p);
        return p;
    }();
    return panel;
}

}  // namespace

TEST(SharpStream, FrameMemoryLayoutAndTransfers) {
    sim_sharp_panel *panel = sharp_panel();
    board_run([panel] {
        display_session s;
        busio_spi_obj_t spi = {};
        common_hal_busio_spi_construct_from_device(&spi, &z_device_spi0);
        sharpdisplay_framebuffer_obj_t fb = {};
        fb.base.type = &sharpdisplay_framebuffer_type;
        common_hal_sharpdisplay_framebuffer_construct(&fb, &spi, &mcu_pins[22], 2000000, 144, 168, false);
        vr_buffer_info_t bi;
        common_hal_sharpdisplay_framebuffer_get_bufinfo(&fb, &bi);
        const uint8_t *mem = (const uint8_t *)bi.buf;
        // 144 pixels are 18 bytes, plus the line address in front and a zero behind, which makes
        // 20.
        EXPECT_EQ(common_hal_sharpdisplay_framebuffer_get_row_stride(&fb), 20);
        // One mode byte, 168 rows of 20 bytes and one closing byte: 1 + 3360 + 1. Row r therefore
        // starts at offset 1 + 20 * r with its address, and its pixels start at 2 + 20 * r.
        EXPECT_EQ(bi.len, 3362u);
        EXPECT_EQ(mem[0], 0x80);
        EXPECT_EQ(mem[1], 0x80);       // row 0: address 1, lsb first
        EXPECT_EQ(mem[1 + 20], 0x40);  // row 1: address 2
        EXPECT_EQ(mem[1 + 20 + 19], 0x00);

        unsigned frames = panel->frames(), lines = panel->lines_written(), vcom = panel->vcom_errors();
        size_t complaints = panel->log().size();
        // The first transfer sends every row (mode byte 0xC0).
        uint8_t mask[21] = {};
        sharpdisplay_framebuffer_swapbuffers(&fb, mask);
        EXPECT_EQ(mem[0], 0xC0);
        EXPECT_EQ(panel->frames(), frames + 1);
        EXPECT_EQ(panel->lines_written(), lines + 168);
        // Then only the dirty row 5, and the VCOM bit flips back (0x80).
        ((uint8_t *)bi.buf)[2 + 5 * 20] = 0x0F;
        // Row 5 is bit 5 of byte 0. Its first pixel byte is at 2 + 100 = 102, the byte changed
        // above.
        mask[0] = 1u << 5;
        sharpdisplay_framebuffer_swapbuffers(&fb, mask);
        EXPECT_EQ(mem[0], 0x80);
        EXPECT_EQ(panel->frames(), frames + 2);
        EXPECT_EQ(panel->lines_written(), lines + 169);
        // The leftmost pixel is the highest bit, so 0x0F leaves pixels 0 to 3 clear and sets 4 to
        // 7.
        EXPECT_EQ(panel->pixel(3, 5), 0u);
        EXPECT_EQ(panel->pixel(4, 5), 1u);

        // A bus held by someone else: nothing goes out, and the dirty row is
        // sent with the next transfer instead of being lost.
        ASSERT_TRUE(common_hal_busio_spi_try_lock(&spi));
        ((uint8_t *)bi.buf)[2 + 7 * 20] = 0xF0;
        uint8_t row7[21] = {};
        row7[0] = 1u << 7;
        sharpdisplay_framebuffer_swapbuffers(&fb, row7);
        EXPECT_EQ(panel->frames(), frames + 2);
        common_hal_busio_spi_unlock(&spi);
        // An empty mask, so row 7 can reach the panel only if the framebuffer remembered it from
        // the refused transfer.
        uint8_t nothing[21] = {};
        sharpdisplay_framebuffer_swapbuffers(&fb, nothing);
        EXPECT_EQ(panel->frames(), frames + 3);
        EXPECT_EQ(panel->lines_written(), lines + 170);
        EXPECT_EQ(panel->pixel(0, 7), 1u);
        EXPECT_EQ(panel->pixel(4, 7), 0u);

        // The panel must see the level alternate over the three frames: 0xC0, 0x80, 0xC0. Had the
        // refused transfer flipped it as well, the third frame would have repeated 0x80 and raised
        // this count.
        EXPECT_EQ(panel->vcom_errors(), vcom);
        // The message is evaluated only when the check fails, so back() is not called on an empty
        // log in a passing run.
        EXPECT_EQ(panel->log().size(), complaints) << panel->log().back();
        // Goes before the SPI deinit because the framebuffer still refers to that bus.
        common_hal_sharpdisplay_framebuffer_deinit(&fb);
        EXPECT_EQ(fb.bufinfo.buf, nullptr);
        common_hal_sharpdisplay_framebuffer_deinit(&fb);  // a second call does nothing
        common_hal_busio_spi_deinit(&spi);
    });
}

TEST(SharpStream, MalformedStreamsAreLogged) {
    sim_sharp_panel *panel = sharp_panel();
    // Fed straight through the model: a short line, a bad address, a frame
    // that repeats the VCOM level, bytes after the end.
    struct row {
        std::vector<uint8_t> frame;
        const char *what;
    };
    std::vector<uint8_t> line(18, 0xFF);
    // Builds mode byte, address, pixel bytes and, with trailer, the two zeros that close the line
    // and the frame. The pixels come from line, so the count must not exceed 18.
    auto frame = [&](uint8_t mode, uint8_t address, size_t pixels, bool trailer) {
        std::vector<uint8_t> f;
        f.push_back(mode);
        f.push_back(address);
        for (size_t k = 0; k < pixels; ++k) {
            f.push_back(line[k]);
        }
        if (trailer) {
            f.push_back(0);
            f.push_back(0);
        }
        return f;
    };
    // The order matters for the VCOM row: it is an error because the frame before it also had
    // 0xC0. The first row stops after 10 of 18 pixel bytes, and 0xFF as an address is 255 on a
    // panel of 168 lines. In the fourth, the 0x00 in the address position ends the frame, so 0x55
    // comes too late.
    const row rows[] = {
        {frame(0x80, 0x80, 10, false), "inside a line"},
        {frame(0xC0, 0xFF, 18, true), "outside"},
        {frame(0xC0, 0x80, 18, true), "VCOM"},
        {{0x80, 0x00, 0x55}, "after the end"},
        {{0xD0}, "colour"},
    };
    // Closes an unfinished frame, so the first row starts at a mode byte. The log size is read
    // after this, so a complaint caused here is not counted.
    panel->deselect();  // whatever the bus left selected
    for (const row &r : rows) {
        size_t before = panel->log().size();
        for (uint8_t b : r.frame) {
            panel->exchange(b);
        }
        // The end of the selection is the point at which a line can be known to be too short.
        panel->deselect();
        // An ASSERT, because the next check reads the last log entry.
        ASSERT_GT(panel->log().size(), before) << r.what;
        EXPECT_NE(panel->log().back().find(r.what), std::string::npos) << panel->log().back();
    }
}

TEST(EPaperPanel, MalformedStreamsAreLoggedNotFatal) {
    // Fed through the two phases directly (no D/C line, no BUSY output).
    sim_epaper_panel panel(128, 296, -1, -1, -1, 20);
    struct step {
        // An int leaves room above the byte range for the command mark: 0x111 is command 0x11,
        // while 0x03 is a data byte.
        std::vector<int> bytes;  // >= 0x100: a command byte (value - 0x100)
        const char *what;
    };
    // The steps share one panel, so their order counts. RAM is 128 / 8 = 16 bytes wide, so an X of
    // 0x20 (32) is outside it. The Y end 0x40, 0x01 is low byte first, 0x140 or 320, beyond 296
    // rows. In the last step 0x20 starts an update and 0x12 arrives during it.
    const step steps[] = {
        {{0x55}, "data without a command"},
        {{0x1A5}, "unknown command"},
        {{0x111, 0x03, 0x04}, "extra parameter"},
        {{0x144, 0x00, 0x20}, "X window"},
        {{0x145, 0x00, 0x00, 0x40, 0x01}, "Y window"},
        {{0x101, 0x27}, nullptr},  // short: noticed at the next command
        {{0x111}, "got 1 of 3"},
        {{0x14E, 0x20, 0x124, 0xFF, 0xFF}, "outside the RAM"},
        {{0x120, 0x112}, "while busy"},
    };
    for (const step &st : steps) {
        size_t before = panel.log().size();
        for (int b : st.bytes) {
            if (b >= 0x100) {
                panel.command((uint8_t)(b - 0x100));
            } else {
                panel.data((uint8_t)b);
            }
        }
        // The short command causes no complaint yet; it is the following step that makes the panel
        // report it.
        if (st.what == nullptr) {
            continue;
        }
        ASSERT_GT(panel.log().size(), before) << st.what;
        EXPECT_NE(panel.log().back().find(st.what), std::string::npos) << panel.log().back();
    }
    // Deep sleep: only a software reset is heard (the model has no reset line).
    while (panel.busy()) {
    }
    // Sent after the busy wait, since a command during an update would be logged as an error
    // instead of being carried out.
    panel.command(0x10);
    panel.data(0x01);
    EXPECT_TRUE(panel.deep_sleep());
    size_t before = panel.log().size();
    panel.command(0x24);
    EXPECT_GT(panel.log().size(), before);
    panel.command(0x12);
    EXPECT_FALSE(panel.deep_sleep());
}

TEST(SharpStream, HeapSpiMovesIntoTheFramebufferAtReset) {
    sim_sharp_panel *panel = sharp_panel();
    board_run([panel] {
        display_session s;
        // Allocated on the heap, unlike the local bus of the first stream test, because the move
        // concerns a bus object that does not outlive the program.
        busio_spi_obj_t *heap_spi = vr_obj_malloc(busio_spi_obj_t, &busio_spi_type);
        common_hal_busio_spi_construct_from_device(heap_spi, &z_device_spi0);
        sharpdisplay_framebuffer_obj_t fb = {};
        fb.base.type = &sharpdisplay_framebuffer_type;
        common_hal_sharpdisplay_framebuffer_construct(&fb, heap_spi, &mcu_pins[22], 2000000, 144, 168, false);
        common_hal_sharpdisplay_framebuffer_reset(&fb);
        // The program's heap goes: the bus is the framebuffer's own copy and
        // the heap object is left deinitialised.
        EXPECT_EQ(fb.bus, &fb.inline_bus);
        EXPECT_TRUE(common_hal_busio_spi_deinited(heap_spi));
        EXPECT_FALSE(common_hal_busio_spi_deinited(&fb.inline_bus));
        unsigned frames = panel->frames();
        // A null mask is accepted. The frame arriving at the panel shows that the moved bus really
        // works, beyond the flags checked above.
        sharpdisplay_framebuffer_swapbuffers(&fb, nullptr);
        EXPECT_EQ(panel->frames(), frames + 1);
        common_hal_sharpdisplay_framebuffer_reset(&fb);  // already moved: nothing changes
        EXPECT_EQ(fb.bus, &fb.inline_bus);
        // Deinit takes the copy down with the record.
        common_hal_sharpdisplay_framebuffer_deinit(&fb);
        // The test does not deinitialise an SPI object itself: after the move the framebuffer owns
        // the bus. A null bus and the None type mark the record as empty.
        EXPECT_EQ(fb.bus, nullptr);
        EXPECT_EQ(fb.base.type, &vr_type_NoneType);
    });
}

TEST(EPaperSequences, SupervisorRefreshesOnlyItsTerminal) {
    board_run([] {
        display_session s;
        // No epaper_fixture here, because the display lives in a static slot. The recorder is
        // reset by hand, and release_displays at the end takes the place of the fixture's
        // destructor.
        rec = recorder();
        std::vector<uint8_t> none;
        std::vector<uint8_t> refresh = {0x20, 0x00};
        epaperdisplay_construct_args_t a = base_args(none, none, refresh);
        a.seconds_per_frame = 180.0f;
        vr_hal_delay_ms(2);  // a tick of 0 reads as "never refreshed"
        // maybe_refresh_epaperdisplay takes no argument, so the display has to sit in a slot to be
        // found.
        primary_display_t *slot = allocate_display_or_raise();
        epaperdisplay_epaperdisplay_obj_t *d = &slot->epaperdisplay;
        ASSERT_EQ(display_raised([&] { common_hal_epaperdisplay_epaperdisplay_construct(d, &a); }), nullptr);
        d->base.type = &epaperdisplay_epaperdisplay_type;
        displayio_group_t *terminal = displayio_terminal_group();
        // There may be no terminal group; the first half is then skipped and the check on the
        // program's scene still runs.
        if (terminal != nullptr) {
            // The display shows the terminal from the start; after a program
            // the supervisor draws it once, then waits out seconds_per_frame.
            EXPECT_EQ(d->core.current_group, terminal);
            // A return of 0 does not tell whether anything was drawn, so the log is checked too.
            // The second call returns the remaining wait in milliseconds.
            EXPECT_EQ(maybe_refresh_epaperdisplay(), 0u);
            std::vector<command_seen> seen = commands_of(rec.log);
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back().command, 0x20);
            uint32_t wait = maybe_refresh_epaperdisplay();
            EXPECT_GT(wait, 170000u);
            EXPECT_LE(wait, 180000u);
        }
        // A program's own scene is not the supervisor's to draw.
        ASSERT_TRUE(common_hal_epaperdisplay_epaperdisplay_set_root_group(d, white_scene(128, 296)));
        // Makes the display read as never refreshed, so the frame period cannot be the reason why
        // nothing is sent below; what remains is the foreign root group.
        d->core.last_refresh = 0;
        rec.log.clear();
        EXPECT_EQ(maybe_refresh_epaperdisplay(), 0u);
        EXPECT_TRUE(rec.log.empty());
        common_hal_displayio_release_displays();
        // With the slots empty there is no display to wait for, and the call must return 0 without
        // touching the released record.
        EXPECT_EQ(maybe_refresh_epaperdisplay(), 0u);
    });
}
