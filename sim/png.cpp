#include "sim/png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace {

struct file_closer {
    void operator()(FILE *f) const { fclose(f); }
};

}  // namespace

bool sim_png_write(const std::string &path, unsigned width, unsigned height, const std::vector<uint8_t> &rgb,
                   std::string *why) {
    if (rgb.size() < (size_t)width * height * 3 || width == 0 || height == 0) {
        *why = "no pixels to write";
        return false;
    }
    // Written next to the target and renamed, so a reader never sees half a file.
    std::string tmp = path + ".tmp";
    std::unique_ptr<FILE, file_closer> f(fopen(tmp.c_str(), "wb"));
    if (!f) {
        *why = "cannot create " + tmp;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        *why = "out of memory";
        return false;
    }
    // libpng reports errors by longjmp; nothing with a destructor is created
    // between here and the end of the writes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *why = "libpng failed writing " + tmp;
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < height; ++y) {
        png_write_row(png, rgb.data() + (size_t)y * width * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    f.reset();
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        *why = "cannot rename " + tmp + " to " + path;
        return false;
    }
    return true;
}
