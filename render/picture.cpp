/*
 * Decodes a JPEG or PNG held in memory into a buffer of premultiplied pixels. The leading bytes
 * choose the decoder. For each format an outer function owns the result and the error text, and an
 * inner one makes the library calls: it reads the header, asks Target for a buffer of that size
 * and has the rows written straight into it. A library error jumps back into the inner function,
 * which frees the library's state and returns false, while a refused buffer returns true and
 * leaves its error in the slot.
 */
#include "render/picture.hpp"

#include <cairo.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "base/file.hpp"

namespace vesperlark::render {

namespace {

constexpr std::string_view kEmpty = "The picture is empty";
constexpr std::string_view kCantDraw = "The picture can't be drawn";

// Straight alpha to premultiplied, each colour byte (c × a + 127) / 255.
void premultiply(PixelBuffer& buffer) {
    uint8_t* p = buffer.data();
    const size_t count = size_t{buffer.width()} * buffer.height();
    for (size_t i = 0; i < count; ++i, p += 4) {
        const unsigned a = p[kAlpha];
        // The formula would give the same byte back at full alpha, so opaque pixels skip it.
        if (a == 255) continue;
        // Adding 127 rounds to the nearest: colour 200 at alpha 128 gives 25727 / 255 = 100. Alpha
        // 0 gives 0 for every colour, since 127 / 255 is 0.
        for (int c : {kBlue, kGreen, kRed}) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
    buffer.mark_dirty();
}

base::Result<PixelBuffer> buffer_for(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return base::fail(std::string(kEmpty));
    auto buffer = PixelBuffer::create(width, height);
    if (!buffer) return base::fail(std::string(kCantDraw));
    return std::move(*buffer);
}

// Shared by png_fail, which fills in the message and jumps, and run_png, which sets the jump
// target. It must outlive every libpng call made with it.
struct PngErrors {
    std::jmp_buf jump;
    char message[256];
};

void png_fail(png_structp png, png_const_charp message) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    // The text is copied before the jump, cut to 255 characters if longer.
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
    // libpng requires an error handler not to return, so control goes back to the setjmp in
    // run_png.
    std::longjmp(errors->jump, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

struct PngSource {
    const uint8_t* data;
    size_t left;
};

void png_read_memory(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // png_error does not return, so a request is either met in full or ends the decode; the copy
    // never runs past the input.
    if (count > source->left) png_error(png, "read beyond end of data");
    std::memcpy(out, source->data, count);
    source->data += count;
    source->left -= count;
}

// Where the decoded rows go; owned by the caller so that no C++ object lives across the
// decoders' error jumps.
struct Target {
    base::Result<PixelBuffer> (*allocate)(uint32_t, uint32_t) = nullptr;
    // Empty means the decoder failed before the size was known; otherwise it holds the buffer or
    // the reason there is none.
    std::optional<base::Result<PixelBuffer>>* slot = nullptr;
    // Asks for the buffer once the size is known; false when there is none to decode into.
    bool prepare(uint32_t width, uint32_t height) const {
        *slot = allocate(width, height);
        return slot->value().has_value();
    }
    // Rows are taken as packed, width × 4 bytes apart, and prepare must have succeeded first.
    uint8_t* row(uint32_t y) const { return slot->value()->data() + size_t{y} * slot->value()->width() * 4; }
};

// Only plain values live in this frame, so the decoder's error jump skips no destructor.
// Pixels come out as 8-bit B, G, R, A with straight alpha; 16-bit channels are scaled, not
// gamma-converted, as every viewer shows them.
bool run_png(std::span<const uint8_t> bytes, const Target* target, PngErrors* errors) {
    errors->message[0] = 0;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        std::snprintf(errors->message, sizeof errors->message, "Not a PNG file");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, errors, png_fail, png_ignore_warning);
    if (!png) {
        std::snprintf(errors->message, sizeof errors->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    PngSource source{bytes.data(), bytes.size()};
    // Errors raised from here on land in this branch, which releases both structs; a buffer
    // already in the slot is left to the caller.
    if (setjmp(errors->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Checked after setjmp, because png_error needs the jump target in place.
    if (!info) png_error(png, "out of memory");
    png_set_read_fn(png, &source, png_read_memory);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    if (depth == 16) png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds an opaque fourth byte only where neither the colour type nor a tRNS chunk supplies
    // alpha, so each layout ends up at four bytes per pixel.
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr(png);
    // An interlaced picture takes several passes over the same rows, each filling in more pixels,
    // so the rows must keep their contents between passes.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // A row of any other length would not match the spacing Target::row uses and could overrun the
    // buffer.
    if (png_get_rowbytes(png, info) != size_t{width} * 4) png_error(png, "unexpected pixel layout");
    if (!target->prepare(width, height)) {
        // True here means no decoder error: the slot already carries the reason, which decode_png
        // hands on.
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, target->row(y), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

base::Result<PixelBuffer> decode_png(std::span<const uint8_t> bytes) {
    std::optional<base::Result<PixelBuffer>> slot;
    const Target target{.allocate = &buffer_for, .slot = &slot};
    PngErrors errors;
    // A part-filled buffer may be in the slot by now; it is dropped with it and only the message
    // is returned.
    if (!run_png(bytes, &target, &errors)) return base::fail(std::string(errors.message));
    if (!slot) return base::fail(std::string(kCantDraw));
    if (*slot) premultiply(**slot);
    return std::move(*slot);
}

struct JpegErrors {
    // Must stay the first member: jpeg_fail casts the manager's address back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Warnings (a file cut short is decoded as far as it goes) are not printed.
void jpeg_quiet(j_common_ptr) {}

void jpeg_fail(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// As run_png: plain values only in this frame.
bool run_jpeg(std::span<const uint8_t> bytes, const Target* target, JpegErrors* errors) {
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = jpeg_fail;
    errors->manager.output_message = jpeg_quiet;
    errors->message[0] = 0;
    if (setjmp(errors->jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    // No scaling is requested, so the header's size is also the output size.
    if (!target->prepare(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = target->row(cinfo.output_scanline);
        // Each call advances output_scanline, which ends the loop and picks the next row.
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

base::Result<PixelBuffer> decode_jpeg(std::span<const uint8_t> bytes) {
    std::optional<base::Result<PixelBuffer>> slot;
    const Target target{.allocate = &buffer_for, .slot = &slot};
    JpegErrors errors;
    if (!run_jpeg(bytes, &target, &errors)) return base::fail(std::string(errors.message));
    if (!slot) return base::fail(std::string(kCantDraw));
    if (*slot) (*slot)->mark_dirty();  // JPEG pixels are opaque: already premultiplied
    return std::move(*slot);
}

}  // namespace

base::Result<PixelBuffer> decode_background_picture(std::span<const uint8_t> bytes) {
    // The start-of-image marker and the first byte of the next one. Anything else, empty input
    // included, goes to the PNG path, whose signature check rejects what is not a PNG.
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return decode_jpeg(bytes);
    return decode_png(bytes);
}

base::Result<PixelBuffer> load_background_picture(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return std::unexpected(text.error());
    // The span only views the text's bytes, so text has to live until decoding returns.
    return decode_background_picture(
        std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

}  // namespace vesperlark::render
