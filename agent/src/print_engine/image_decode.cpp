/*
 * Decodes a PNG or JPEG file into tightly packed 8-bit RGB rows, top row first, under a byte
 * limit. decode_image opens the stream and hands it to one of two decoders, which follow the same
 * path: read the header, work out the output size, check it against the limit, allocate, read the
 * rows. Samples of 16 bits and CMYK pixels are then reduced to RGB inside the same buffer. Each
 * codec stage is a function with its own jump point that returns false on error and leaves the
 * reason in the job struct.
 */
#include "print_engine/image_decode.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <limits>
#include <new>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "platform/file.hpp"

namespace qiv {
namespace {

// Both codecs report errors by jumping out of the failing call. Every function
// that sets a jump point below holds only plain C data, so no destructor is
// ever skipped; the pixel buffer lives in the caller and is handed in.

std::string too_big(std::uint64_t need, std::size_t limit) {
    return "decoded image needs " + std::to_string(need) + " bytes, more than the limit of " + std::to_string(limit) +
           " bytes";
}

// need = a * b * c, false when it overflows 64 bits.
bool product(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& need) {
    // Dividing the maximum tells whether the product would wrap before it is computed; the zero
    // test keeps the division defined.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return false;
    const std::uint64_t ab = a * b;
    if (ab != 0 && c > std::numeric_limits<std::uint64_t>::max() / ab) return false;
    need = ab * c;
    return true;
}

// The pixel buffer; a machine short of memory gets a decoder error like any
// other, not a fault.
bool allocate(std::vector<std::uint8_t>& buffer, std::uint64_t bytes) {
    try {
        buffer.resize(static_cast<std::size_t>(bytes));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// ---- PNG ----

struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Set anew by each stage, since a jump point is valid only while the function that called
    // setjmp is still running.
    std::jmp_buf jump;
    char message[256] = {};
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    std::size_t rowbytes = 0;
    bool pixels_done = false;
};

// libpng requires that an error handler does not return, so this ends in the jump. The message is
// copied into the job first, cut to 255 characters if longer.
void png_error_fn(png_structp png, png_const_charp msg) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", msg ? msg : "PNG error");
    std::longjmp(job->jump, 1);
}

void png_warning_fn(png_structp, png_const_charp) {}

// Reads the header and sets up the conversion to 8- or 16-bit RGB.
bool png_begin(PngJob* job, std::FILE* f, std::size_t limit) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, png_error_fn, png_warning_fn);
    if (!job->png) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    job->info = png_create_info_struct(job->png);
    if (!job->info) {
        std::snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    if (setjmp(job->jump)) return false;
    png_init_io(job->png, f);
    // No limit on the width or height; only on what gets allocated.
    png_set_user_limits(job->png, 0x7fffffff, 0x7fffffff);
    // Caps what a single ancillary chunk, such as compressed text, may take; the later check on
    // the pixel size does not cover that memory.
    png_set_chunk_malloc_max(job->png, limit);
    png_read_info(job->png, job->info);

    const int color = png_get_color_type(job->png, job->info);
    const int depth = png_get_bit_depth(job->png, job->info);
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
    // The alpha channel is dropped as it is: no blending against a background.
    if (color & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(job->png);
    if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(job->png);
    png_set_interlace_handling(job->png);
    // From here on the getters describe the converted rows, not those in the file: a 4-bit palette
    // image 10 pixels wide goes from 5 bytes a row to 30. The conversions must all be requested
    // before this call.
    png_read_update_info(job->png, job->info);

    job->width = png_get_image_width(job->png, job->info);
    job->height = png_get_image_height(job->png, job->info);
    job->bit_depth = png_get_bit_depth(job->png, job->info);
    job->rowbytes = png_get_rowbytes(job->png, job->info);
    return true;
}

bool png_finish(PngJob* job, png_bytep* rows) {
    // An error lands here from either read below, and pixels_done tells which one failed. The flag
    // sits in the job because a local changed after setjmp has no dependable value after the jump.
    if (setjmp(job->jump)) return job->pixels_done;
    png_read_image(job->png, rows);
    job->pixels_done = true;
    // Damage after the pixels (a bad trailing chunk, a missing end) loses nothing.
    png_read_end(job->png, nullptr);
    return true;
}

Result<RgbImage> decode_png(std::FILE* f, std::size_t limit) {
    PngJob job;
    // Declared after job, so it runs first and still finds the libpng pointers in place, on every
    // return below.
    struct Cleanup {
        PngJob& j;
        ~Cleanup() { png_destroy_read_struct(&j.png, j.info ? &j.info : nullptr, nullptr); }
    } cleanup{job};

    if (!png_begin(&job, f, limit)) return Err{job.message};
    const int bytes_per_sample = job.bit_depth == 16 ? 2 : 1;
    if (job.bit_depth != 8 && job.bit_depth != 16) return Err{"unexpected bit depth after conversion"};
    // The row pointers and the 16-bit reduction rely on this exact length: 100 pixels take 300
    // bytes at 8 bits and 600 at 16.
    if (job.rowbytes != static_cast<std::size_t>(job.width) * 3 * bytes_per_sample)
        return Err{"unexpected row length after conversion"};
    std::uint64_t need = 0;
    // The limit applies before the reduction to 8 bits: a 1000x1000 image with 16-bit samples
    // needs 6,000,000 bytes here, though the result holds 3,000,000.
    if (!product(job.rowbytes, job.height, 1, need) || need > limit) return Err{too_big(need, limit)};

    RgbImage img;
    img.width = job.width;
    img.height = job.height;
    if (!allocate(img.rgb, need)) return Err{"out of memory for " + std::to_string(need) + " bytes of pixels"};
    // Kept here and not in png_finish, where a jump would skip the vector's destructor.
    std::vector<png_bytep> rows(job.height);
    for (png_uint_32 y = 0; y < job.height; ++y) rows[y] = img.rgb.data() + static_cast<std::size_t>(y) * job.rowbytes;
    if (!png_finish(&job, rows.data())) return Err{job.message};

    if (job.bit_depth == 16) {
        // Big-endian 16-bit samples to 8 bits, in place (the write never passes the read).
        const std::size_t samples = need / 2;
        std::uint8_t* p = img.rgb.data();
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned v = (unsigned{p[2 * i]} << 8) | p[2 * i + 1];
            // Rounds to the nearest step, as 65535 = 255 * 257: 33024 gives 128 and 33025 gives
            // 129.
            p[i] = static_cast<std::uint8_t>((v + 128) / 257);
        }
        img.rgb.resize(samples);
    }
    return img;
}

// ---- JPEG ----

struct JpegJob {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool created = false;
};

void jpeg_error_exit_fn(j_common_ptr cinfo) {
    auto* job = reinterpret_cast<JpegJob*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, job->message);
    std::longjmp(job->jump, 1);
}

// Drops warnings and trace output. The decoder carries on after a warning, so a file that ends
// early can still come back as an image.
void jpeg_quiet_fn(j_common_ptr, int) {}

bool jpeg_begin(JpegJob* job, std::FILE* f, std::size_t limit) {
    // The error manager and client_data go in before jpeg_create_decompress, which preserves both,
    // so that an error raised inside it already reaches the job.
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = jpeg_error_exit_fn;
    job->err.emit_message = jpeg_quiet_fn;
    job->cinfo.client_data = job;
    if (setjmp(job->jump)) return false;
    jpeg_create_decompress(&job->cinfo);
    job->created = true;
    job->cinfo.mem->max_memory_to_use = static_cast<long>(limit);
    jpeg_stdio_src(&job->cinfo, f);
    jpeg_read_header(&job->cinfo, TRUE);
    // The decoder's own colour handling: YCbCr, RGB and grey come out as RGB;
    // CMYK and YCCK come out as CMYK and are converted afterwards.
    const J_COLOR_SPACE in = job->cinfo.jpeg_color_space;
    job->cinfo.out_color_space = (in == JCS_CMYK || in == JCS_YCCK) ? JCS_CMYK : JCS_RGB;
    // Fills in the output size and component count without starting the decoder, so decode_jpeg
    // can check the limit before jpeg_start lets the library allocate its working buffers.
    jpeg_calc_output_dimensions(&job->cinfo);
    return true;
}

bool jpeg_start(JpegJob* job) {
    if (setjmp(job->jump)) return false;
    jpeg_start_decompress(&job->cinfo);
    return true;
}

// The buffer must hold output_height rows of row_bytes each. The library advances output_scanline
// itself, which both ends the loop and places the next row.
bool jpeg_rows(JpegJob* job, std::uint8_t* out, std::size_t row_bytes) {
    if (setjmp(job->jump)) return false;
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW row = out + static_cast<std::size_t>(job->cinfo.output_scanline) * row_bytes;
        jpeg_read_scanlines(&job->cinfo, &row, 1);
    }
    // Still under the jump point: unlike in png_finish, an error raised after the last row rejects
    // the image.
    jpeg_finish_decompress(&job->cinfo);
    return true;
}

Result<RgbImage> decode_jpeg(std::FILE* f, std::size_t limit) {
    JpegJob job;
    std::memset(&job.cinfo, 0, sizeof job.cinfo);
    struct Cleanup {
        JpegJob& j;
        ~Cleanup() {
            if (j.created) jpeg_destroy_decompress(&j.cinfo);
        }
    } cleanup{job};

    if (!jpeg_begin(&job, f, limit)) return Err{job.message};
    const unsigned comps = static_cast<unsigned>(job.cinfo.out_color_components);
    if (comps != 3 && comps != 4) return Err{"unexpected number of colour components"};
    std::uint64_t need = 0;
    // CMYK counts four bytes a pixel here, although the result keeps three.
    if (!product(job.cinfo.output_width, job.cinfo.output_height, comps, need) || need > limit)
        return Err{too_big(need, limit)};
    if (!jpeg_start(&job)) return Err{job.message};

    RgbImage img;
    img.width = job.cinfo.output_width;
    img.height = job.cinfo.output_height;
    if (!allocate(img.rgb, need)) return Err{"out of memory for " + std::to_string(need) + " bytes of pixels"};
    const std::size_t row_bytes = static_cast<std::size_t>(img.width) * comps;
    if (!jpeg_rows(&job, img.rgb.data(), row_bytes)) return Err{job.message};

    if (comps == 4) {
        // Adobe files store CMYK inverted; others store it plainly.
        const bool inverted = job.cinfo.saw_Adobe_marker;
        const std::size_t pixels = static_cast<std::size_t>(img.width) * img.height;
        std::uint8_t* p = img.rgb.data();
        for (std::size_t i = 0; i < pixels; ++i) {
            // All four samples are read before any is written, because the output overlaps them:
            // for pixel 0 it covers bytes 0 to 2. Later writes stay behind the reads, at 3 * i
            // against 4 * i.
            unsigned c = p[4 * i], m = p[4 * i + 1], y = p[4 * i + 2], k = p[4 * i + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // By now 255 means no ink, so the product darkens the colour by the black share: c =
            // 200 and k = 128 give 25600 / 255 = 100. Plain samples of 55 and 127 arrive at the
            // same values.
            p[3 * i] = static_cast<std::uint8_t>(c * k / 255);
            p[3 * i + 1] = static_cast<std::uint8_t>(m * k / 255);
            p[3 * i + 2] = static_cast<std::uint8_t>(y * k / 255);
        }
        img.rgb.resize(pixels * 3);
    }
    return img;
}

}  // namespace

// The caller's kind alone picks the decoder; the content is not probed, so a mismatch surfaces as
// that codec's error. The stream stays owned by f, which closes it after the decoder has returned.
Result<RgbImage> decode_image(const std::filesystem::path& file, ImageKind kind, std::size_t limit) {
    File f;
    f.f = platform::open_stream(file, "rb");
    if (!f.f) return Err{std::strerror(errno)};
    return kind == ImageKind::Png ? decode_png(f.f, limit) : decode_jpeg(f.f, limit);
}

}  // namespace qiv
