// Shared by the font fuzz target and the unit test that replays its corpus:
// one interpreter run over a small heap that puts the input on a RAM FAT
// volume as a font file, opens it with lvfontio.OnDiskFont and draws text
// with it through a terminalio.Terminal (single- and double-width code
// points, enough of them to make the glyph cache reuse its slots).
#pragma once

#include <cstdint>
#include <cstring>

#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared/runtime/pyexec.h"

namespace font_fuzz {

// What a malformed font may raise; anything else (or a crash) is a fault.
inline bool exception_allowed(vr_obj_t exc) {
    const vr_obj_type_t *allowed[] = {&vr_type_ValueError, &vr_type_MemoryError, &vr_type_OSError};
    for (const vr_obj_type_t *t : allowed) {
        if (vr_obj_exception_match(exc, t)) {
            return true;
        }
    }
    return false;
}

// The first input byte picks the cache size; the rest is the font file.
inline constexpr const char *PRELUDE = R"(
import storage, displayio, terminalio, lvfontio


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else 512 if op == 5 else None


dev = RAMBlockDev(96)
storage.VfsFat.mkfs(dev)
storage.mount(storage.VfsFat(dev), "/")


def probe(data):
    with open("/f.bin", "wb") as f:
        f.write(data[1:])
    font = lvfontio.OnDiskFont("/f.bin", max_glyphs=1 + data[0] % 40)
    w, h = font.get_bounding_box()
    bm = font.bitmap
    grid = displayio.TileGrid(bm, pixel_shader=displayio.Palette(2), width=5, height=3,
                              tile_width=max(1, w) if bm.width % max(1, w) == 0 else bm.width,
                              tile_height=bm.height)
    t = terminalio.Terminal(grid, font)
    text = "".join(chr(c) for c in range(32, 127)) + "\u00e9\u4e00\u4e01\U0001F40D\r\n\t"
    for i in range(3):
        t.write(text.encode())
        t.write(b"\x1b[2J" + "".join(reversed(text)).encode())
)";

inline vr_obj_t run_source(const char *src) {
    vr_obj_t globals = vr_obj_new_dict(0);
    vr_obj_dict_t *g = VR_OBJ_CAST(vr_obj_dict_t, globals);
    vr_lexer_t *lex = vr_lexer_new_from_str_len(qstr_from_str("font_fuzz.py"), src, strlen(src), 0);
    vr_parse_compile_execute(lex, VR_PARSE_FILE_INPUT, g, g);
    return globals;
}

// Must run on the interpreter's main thread. Returns false when an exception
// outside the allowed set escaped (the prelude's own failures included); a
// test may ask for the type of the exception raised (null when none).
inline bool run_one(const uint8_t *data, size_t size, const vr_obj_type_t **raised = nullptr) {
    if (raised != nullptr) {
        *raised = nullptr;
    }
    if (size == 0) {
        return true;
    }
    if (!pyexec_vr_start(2048, 192 * 1024)) {
        return false;
    }
    bool ok = true;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vr_obj_t globals = run_source(PRELUDE);
        vr_obj_t probe = vr_obj_dict_get(globals, VR_OBJ_NEW_QSTR(qstr_from_str("probe")));
        vr_call_function_1(probe, vr_obj_new_bytes(data, size));
        nlr_pop();
    } else {
        vr_obj_t exc = VR_OBJ_FROM_PTR(nlr.ret_val);
        ok = exception_allowed(exc);
        if (raised != nullptr) {
            *raised = vr_obj_get_type(exc);
        }
    }
    pyexec_vr_cleanup();
    return ok;
}

}  // namespace font_fuzz
