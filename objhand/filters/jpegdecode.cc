// JPEG pictures through libjpeg(-turbo): decoded to RGB, stored as 24-bit
// rows. A damaged picture, one cut short included, ends the decoding through
// the error manager's jump, never through exit().
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "objhand/filters/decoders.h"
#include "objhand/filters/filterlib.h"

namespace gf {

namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
// Warnings are quiet, except that a picture whose data ends early is
// damaged: libjpeg would make the missing part up, the filter refuses it.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) ErrorExit(info);
}
void NoOutput(j_common_ptr) {}

// Real progressive pictures have a few dozen scans at most; a file of
// hundreds (repeated scans draw only warnings) would cost a pass over the
// whole picture each, so it is refused.
constexpr int kMaxScans = 500;

void LimitScans(j_common_ptr info) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) ErrorExit(info);
}

}  // namespace

int16_t DecodeJpeg(const uint8_t* data, size_t size, HGLOBAL preferences, std::vector<uint8_t>* dib,
                   int* width, int* height) {
  if (size < 4 || size > 0xFFFFFFFFu) return 1;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.emit_message = OnMessage;
  errors.base.output_message = NoOutput;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = LimitScans;
  // Everything the jump may leave behind lives outside this frame's locals.
  struct Work {
    Dib dib;
    std::vector<uint8_t> row;
  };
  Work* work = new Work;
  Dib* out = &work->dib;
  std::vector<uint8_t>& row = work->row;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    delete work;
    return 1;
  }
  jpeg_create_decompress(&info);
  info.progress = &progress;
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  if (uint64_t(info.image_width) * info.image_height > kMaxPixels ||
      !out->Make(static_cast<int>(info.image_width), static_cast<int>(info.image_height), 24, 0)) {
    jpeg_destroy_decompress(&info);
    delete work;
    return 1;
  }
  jpeg_start_decompress(&info);
  if (info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    delete work;
    return 1;
  }
  row.resize(size_t(info.output_width) * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    const int y = static_cast<int>(info.output_scanline);
    if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
    uint8_t* target = out->Row(y);
    for (size_t x = 0; x < info.output_width; ++x) {
      target[3 * x] = row[3 * x + 2];
      target[3 * x + 1] = row[3 * x + 1];
      target[3 * x + 2] = row[3 * x];
    }
    if ((y & 63) == 0)
      ReportProgress(preferences, static_cast<int>(uint64_t(y) * 100 / info.output_height));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  *dib = out->Bytes();
  *width = out->Width();
  *height = out->Height();
  delete work;
  return 0;
}

}  // namespace gf
