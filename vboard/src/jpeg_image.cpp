// The picture that JPEG boards send: a colour gradient with a grid, encoded
// once per geometry with libjpeg.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "board_model.hpp"

namespace vboard::detail {

std::vector<uint8_t> encodeTestJpeg(uint32_t width, uint32_t height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    while (cinfo.next_scanline < height) {
        const uint32_t y = cinfo.next_scanline;
        for (uint32_t x = 0; x < width; ++x) {
            const bool grid = x % 64 == 0 || y % 64 == 0;
            row[3 * x] = grid ? 255 : static_cast<uint8_t>(x * 255 / (width ? width : 1));
            row[3 * x + 1] = grid ? 255 : static_cast<uint8_t>(y * 255 / (height ? height : 1));
            row[3 * x + 2] = grid ? 255 : static_cast<uint8_t>(128 + ((x ^ y) & 63));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> result(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return result;
}

}  // namespace vboard::detail
