// displayio.OnDiskBitmap over BMP files of every depth and header form (made
// by tests/board/imagelib.py and checked there against Pillow): every pixel,
// through the bitmap's own pixel shader and through a tile grid, must show the
// file's colour exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "extmod/vfs.h"
#include "py/runtime.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared/runtime/pyexec.h"

namespace {

// One line of the manifest with its reference pixels: rgb holds three bytes per pixel, row by row
// from the top, in the same coordinates the bitmap is read with.
struct fixture_t {
    std::string name;
    int width;
    int height;
    std::vector<uint8_t> rgb;
};

// Filled by the first test that needs the files and shared by the later ones. An empty fixture_dir
// means they have not been made yet.
std::string fixture_dir;
std::vector<fixture_t> fixtures;

void make_fixtures() {
    if (!fixture_dir.empty()) {
        return;
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kestrel-images-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fixture_dir = tmpl;
    std::string here = __FILE__;
    // Cuts the source path at its last "/unit/", so ".../tests/unit/x.cpp" leads to
    // ".../tests/board/imagelib.py". The path the compiler was given must contain that directory.
    std::string script = here.substr(0, here.rfind("/unit/")) + "/board/imagelib.py";
    std::string cmd = "/usr/bin/python3 " + script + " bmp " + fixture_dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream manifest(fixture_dir + "/manifest.txt");
    fixture_t f;
    while (manifest >> f.name >> f.width >> f.height) {
        std::ifstream rgb(fixture_dir + "/" + f.name + ".rgb", std::ios::binary);
        // f is reused for each manifest line; assign replaces the previous file's pixels instead
        // of adding to them.
        f.rgb.assign(std::istreambuf_iterator<char>(rgb), std::istreambuf_iterator<char>());
        fixtures.push_back(f);
    }
    // With an empty or short manifest the loops over fixtures would pass without checking much.
    ASSERT_GE(fixtures.size(), 20u);
}

// Runs body in a fresh interpreter with the fixture directory as its root. A failed ASSERT inside
// body returns from body only, so the handler is still popped and the interpreter cleaned up.
template <typename F>
void in_run(F &&body) {
    board_run([&] {
        ASSERT_TRUE(pyexec_vr_start(4096, 256 * 1024));
        vr_vfs_host_mount_root(fixture_dir.c_str());
        nlr_buf_t nlr;
        // nlr_push returns 0 when the handler is set and non-zero when an exception lands here.
        // The raise has then already removed the handler, so only the normal path pops it.
        if (nlr_push(&nlr) == 0) {
            body();
            nlr_pop();
        } else {
            ADD_FAILURE() << "uncaught " << vr_obj_get_type_str(VR_OBJ_FROM_PTR(nlr.ret_val));
        }
        pyexec_vr_cleanup();
    });
}

// Calls the type as a script would, with a path relative to the mounted root. It must run inside
// in_run, which catches what the constructor raises.
displayio_ondiskbitmap_t *open_bmp(const std::string &name) {
    std::string path = name + ".bmp";
    vr_obj_t arg = vr_obj_new_str(path.data(), path.size());
    return VR_OBJ_CAST(displayio_ondiskbitmap_t,
                       vr_call_function_1(VR_OBJ_FROM_PTR(&displayio_ondiskbitmap_type), arg));
}

// The colour the bitmap's shader gives a fetched value.
uint32_t shown(displayio_ondiskbitmap_t *odb, uint32_t value) {
    vr_obj_t shader = odb->pixel_shader_base;
    if (vr_obj_is_type(shader, &displayio_palette_type)) {
        displayio_palette_t *p = VR_OBJ_CAST(displayio_palette_t, shader);
        // A value beyond the palette gives a fixed colour instead of a read past the end of
        // colors.
        return value < p->color_count ? p->colors[value].rgb888 : 0xDEAD00;
    }
    // Without a palette the fetched value is itself taken as the 0xRRGGBB colour.
    return value;
}

TEST(ImagesBmp, EveryDepthAndHeaderShowsTheFilesColours) {
    make_fixtures();
    in_run([] {
        for (const fixture_t &f : fixtures) {
            displayio_ondiskbitmap_t *odb = open_bmp(f.name);
            ASSERT_EQ(odb->width, f.width) << f.name;
            ASSERT_EQ(odb->height, f.height) << f.name;
            int wrong = 0;
            for (int y = 0; y < f.height; y++) {
                for (int x = 0; x < f.width; x++) {
                    // The pixel's offset in the reference: in an image 5 wide, pixel (2, 1) starts
                    // at byte (1 * 5 + 2) * 3 = 21.
                    const uint8_t *e = &f.rgb[(size_t)(y * f.width + x) * 3];
                    uint32_t want = ((uint32_t)e[0] << 16) | (e[1] << 8) | e[2];
                    uint32_t got = shown(odb, common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)x, (int16_t)y));
                    // wrong goes up only on a mismatch, and only the first three per file are
                    // reported, so a badly decoded image does not flood the log.
                    if (got != want && wrong++ < 3) {
                        ADD_FAILURE() << f.name << " (" << x << "," << y << ") got " << std::hex << got << " want "
                                      << want;
                    }
                }
            }
            // Outside the image a fetch gives 0 and reads nothing.
            EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, (int16_t)f.width, 0), 0u) << f.name;
            EXPECT_EQ(common_hal_displayio_ondiskbitmap_get_pixel(odb, 0, -1), 0u) << f.name;
        }
    });
}

TEST(ImagesBmp, PaletteSizesFollowTheColoursUsedField) {
    make_fixtures();
    in_run([] {
        // The palette can be smaller than the depth allows: p4_used3 has 3 entries where four bits
        // could address 16.
        struct row {
            const char *name;
            uint32_t colors;
        } rows[] = {{"p1", 2}, {"p4_used3", 3}, {"p8", 256}, {"v5_p8", 16}, {"core_p8", 256}};
        for (const row &r : rows) {
            displayio_ondiskbitmap_t *odb = open_bmp(r.name);
            ASSERT_TRUE(vr_obj_is_type(odb->pixel_shader_base, &displayio_palette_type)) << r.name;
            EXPECT_EQ(VR_OBJ_CAST(displayio_palette_t, odb->pixel_shader_base)->color_count, r.colors) << r.name;
        }
        displayio_ondiskbitmap_t *odb = open_bmp("rgb24");
        // A 24-bit file stores colours and not indices, so its shader is a converter instead of a
        // palette.
        EXPECT_TRUE(vr_obj_is_type(odb->pixel_shader_base, &displayio_colorconverter_type));
        EXPECT_EQ(odb->stride, 12u);
    });
}

// A tile grid reads the file through its pixel source hook and its shader.
TEST(ImagesBmp, TileGridDrawsTheFile) {
    make_fixtures();
    in_run([] {
        // One indexed file, one with 16-bit pixels and one with its rows stored from the top down.
        for (const char *name : {"p4", "rgb565", "rgb24_topdown"}) {
            const fixture_t *f = nullptr;
            for (const fixture_t &c : fixtures) {
                if (c.name == name) {
                    f = &c;
                }
            }
            ASSERT_NE(f, nullptr);
            displayio_ondiskbitmap_t *odb = open_bmp(name);
            // One positional argument followed by one keyword as a name and value pair, hence the
            // counts 1 and 1 for three entries.
            vr_obj_t args[3] = {VR_OBJ_FROM_PTR(odb), VR_OBJ_NEW_QSTR(VR_QSTR_pixel_shader), odb->pixel_shader_base};
            vr_obj_t grid_obj = vr_call_function_n_kw(VR_OBJ_FROM_PTR(&displayio_tilegrid_type), 1, 1, args);
            displayio_tilegrid_t *grid = VR_OBJ_CAST(displayio_tilegrid_t, grid_obj);
            _displayio_colorspace_t cs = {};
            cs.depth = 32;
            // The grid belongs to no group here, so its transform has to be set by hand before it
            // can be drawn.
            displayio_tilegrid_update_transform(grid, &null_transform);
            displayio_area_t area = {0, 0, (int16_t)f->width, (int16_t)f->height, nullptr};
            std::vector<uint32_t> buffer((size_t)f->width * f->height, 0);
            // One bit per pixel, rounded up to whole words: 35 pixels need (35 + 31) / 32 = 2.
            // Zero bits mark pixels not drawn yet, and the fill returns true once the whole area
            // is covered.
            std::vector<uint32_t> mask((buffer.size() + 31) / 32, 0);
            ASSERT_TRUE(displayio_tilegrid_fill_area(grid, &cs, &area, mask.data(), buffer.data()));
            for (int i = 0; i < f->width * f->height; i++) {
                const uint8_t *e = &f->rgb[(size_t)i * 3];
                uint32_t want = ((uint32_t)e[0] << 16) | (e[1] << 8) | e[2];
                // The top byte is no part of the colour, so it is masked off.
                EXPECT_EQ(buffer[(size_t)i] & 0xFFFFFF, want) << name << " pixel " << i;
            }
        }
    });
}

}  // namespace
