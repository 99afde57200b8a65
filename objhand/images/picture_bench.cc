// The bitmap and metafile handlers, loaded as a host loads them, on a real
// corpus in a scratch folder (the corpus server, its language module and
// the handlers are found beside this program). Each case prints the time
// of ours over the time of its peer from one run:
// - a 4000 x 3000 bitmap painted at a new size (one stretch), and again at
//   that size (one block transfer), beside pixman scaling (and copying)
//   the same pixels;
// - OBJ_LOAD of that bitmap (its kind word and header only) beside opening
//   and reading the whole object; a metafile's OBJ_LOAD with its stored size and its
//   second paint (no corpus read) beside its first paint;
// - the object copy of OBJ_LOADFROMFILEA in 8192-byte blocks beside
//   copy_file_range of the same file.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pixman.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arborgdi.h"
#include "crpmgr.h"
#include "objhand.h"
#include "shared/coding.h"
#include "shared/options.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 4000, kHeight = 3000;
// A display size in twips must fit 16 bits: 2000 pixels are 30000 twips.
constexpr int kStretchWidth = 2000, kStretchHeight = 1500;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Both stay empty until Env() has run; g_bin is then the program's folder without a trailing
// slash.
std::string g_bin, g_scratch;

// Looks the entry up through one module's handle. Both handlers are asked for the same names, such
// as OBJ_LOAD, so the handle decides whose code runs.
template <typename F>
F Sym(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// What Env() prepares and the cases share. The handles and the corpus stay open until the process
// ends. ok turns true only at the end of Env(), so the cases test it before they use the other
// members.
struct Setup {
  void* crpmgr = nullptr;
  void* bitmap = nullptr;
  void* metafile = nullptr;
  HCRPCORPUS corpus = nullptr;
  std::string bmp;  // the 4000 x 3000 file
  std::string wmf;
  bool ok = false;
};

// Builds the setup on the first call and returns the same one afterwards. made is set before the
// work starts, so a failed setup is not tried again: later calls get it back with ok still false.
Setup& Env() {
  static Setup setup;
  static bool made = false;
  if (made) return setup;
  made = true;
  char self[PATH_MAX] = {};
  // readlink writes no terminating null; the zeroed array and the one byte held back supply it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return setup;
  g_bin = self;
  g_bin.resize(g_bin.rfind('/'));
  char folder[] = "/tmp/picture-bench-XXXXXX";
  if (!mkdtemp(folder)) return setup;
  g_scratch = folder;
  // Both variables are set before the first option is written and the first module is loaded, so
  // code that reads them from then on finds the scratch folder.
  setenv("ARBOR_REGISTRY", (g_scratch + "/registry").c_str(), 1);
  setenv("TMPDIR", g_scratch.c_str(), 1);
  WriteOption(3, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default",
              (g_bin + "/CRPENU4s.so").c_str());
  WriteOption(3, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
              (g_bin + "/ABSRV4SB.so").c_str());
  setup.crpmgr = dlopen((g_bin + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  setup.bitmap = dlopen((g_bin + "/ABBMP4.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  setup.metafile = dlopen((g_bin + "/ABWMF4.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!setup.crpmgr || !setup.bitmap || !setup.metafile) return setup;
  HCRPSESSION session = nullptr;
  if (Sym<decltype(&CRP_STARTUP)>(setup.crpmgr, "CRP_STARTUP")(0x409) != 0 ||
      Sym<decltype(&CRP_CREATESESSION)>(setup.crpmgr, "CRP_CREATESESSION")(&session) != 0 ||
      Sym<decltype(&CRP_CREATECORPUSA)>(setup.crpmgr, "CRP_CREATECORPUSA")(
          session, (g_scratch + "/bench.crp").c_str(), nullptr, &setup.corpus) != 0) {
    return setup;
  }
  for (void* handler : {setup.bitmap, setup.metafile}) {
    if (Sym<PFN_OBJ_START>(handler, "OBJ_START")(OBJ_INTERFACE_VERSION) != 0) return setup;
  }
  // A 24-bit BMP of a pattern.
  const uint32_t stride = (kWidth * 24 + 31) / 32 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header. A row of 4000 pixels takes 12000
  // bytes, already a multiple of 4, so the file has 36000054 bytes and no row padding.
  std::vector<uint8_t> file(54 + size_t{stride} * kHeight);
  file[0] = 'B';
  file[1] = 'M';
  EncodeFixed32(file.data() + 2, uint32_t(file.size()));
  // The offset of the first pixel byte, then the info header's size, the width, the height, one
  // plane and 24 bits a pixel. Fields not written stay zero, which for the compression field means
  // plain uncompressed rows.
  EncodeFixed32(file.data() + 10, 54);
  EncodeFixed32(file.data() + 14, 40);
  EncodeFixed32(file.data() + 18, kWidth);
  EncodeFixed32(file.data() + 22, kHeight);
  EncodeFixed16(file.data() + 26, 1);
  EncodeFixed16(file.data() + 28, 24);
  for (size_t i = 54; i < file.size(); ++i) file[i] = uint8_t(i * 7 / 3);
  setup.bmp = g_scratch + "/big.bmp";
  FILE* out = std::fopen(setup.bmp.c_str(), "wb");
  if (!out) return setup;
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);
  // A metafile of many shapes.
  HDC meta = CreateMetaFileA(nullptr);
  SetWindowExtEx(meta, 400, 300, nullptr);
  // The corners wrap at 400 and 300 so that each rectangle starts inside the window: for i = 450
  // it runs from (50, 150) to (70, 160).
  for (int i = 0; i < 2000; ++i) Rectangle(meta, i % 400, i % 300, i % 400 + 20, i % 300 + 10);
  HMETAFILE metafile = CloseMetaFile(meta);
  std::vector<uint8_t> bits(GetMetaFileBitsEx(metafile, 0, nullptr));
  GetMetaFileBitsEx(metafile, uint32_t(bits.size()), bits.data());
  DeleteMetaFile(metafile);
  setup.wmf = g_scratch + "/shapes.wmf";
  out = std::fopen(setup.wmf.c_str(), "wb");
  std::fwrite(bits.data(), 1, bits.size(), out);
  std::fclose(out);
  setup.ok = true;
  return setup;
}

// Has the handler store the file as an object called name, then looks that name up in the corpus
// for the id that OBJ_LOAD takes. Env() must have succeeded first.
tagCRPID MakeObject(void* handler, const std::string& file, const char* name) {
  Setup& env = Env();
  tagCRPID id{};
  Sym<PFN_OBJ_LOADFROMFILEA>(handler, "OBJ_LOADFROMFILEA")(env.corpus, name, nullptr, nullptr,
                                                           file.c_str(), nullptr, 0);
  Sym<decltype(&CRP_GETOBJECTIDA)>(env.crpmgr, "CRP_GETOBJECTIDA")(env.corpus, "Arbor Objects",
                                                                   name, &id);
  return id;
}

std::vector<uint32_t> PatternPixels() {
  std::vector<uint32_t> pixels(size_t{kWidth} * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  return pixels;
}

// Returns the seconds pixman needs to draw the 4000 x 3000 source at the given size. The target is
// allocated before the clock starts, but making and releasing the images is counted.
double PixmanScale(std::vector<uint32_t>& source, int width, int height) {
  std::vector<uint32_t> target(size_t(width) * height);
  const auto start = Clock::now();
  pixman_image_t* in =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, source.data(), kWidth * 4);
  pixman_image_t* out =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, target.data(), width * 4);
  pixman_transform_t transform;
  // The transform maps target positions back to source positions, so the factor is source over
  // target: 4000 / 2000 = 2 for the stretch size, and 1 at full size, where the composite is a
  // plain copy.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(double(kWidth) / width),
                              pixman_double_to_fixed(double(kHeight) / height));
  pixman_image_set_transform(in, &transform);
  pixman_image_set_filter(in, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, out, 0, 0, 0, 0, 0, 0, width, height);
  pixman_image_unref(in);
  pixman_image_unref(out);
  return Seconds(start, Clock::now());
}

void BitmapPaintsBesidePixman(benchmark::State& state) {
  Setup& env = Env();
  if (!env.ok) return state.SkipWithError("no corpus or handlers beside the program");
  static int n = 0;
  const std::string name = "big" + std::to_string(n++);
  const tagCRPID id = MakeObject(env.bitmap, env.bmp, name.c_str());
  std::vector<uint32_t> pixels = PatternPixels();
  for (auto _ : state) {
    HDC screen = GetDC(nullptr);
    POBJECT object = nullptr;
    Sym<PFN_OBJ_LOAD>(env.bitmap, "OBJ_LOAD")(nullptr, env.corpus, &id, screen, &object);
    if (!object) return state.SkipWithError("the bitmap does not load");
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, kStretchWidth, kStretchHeight);
    HGDIOBJ old = SelectObject(memory, target);
    Sym<PFN_OBJ_SETSIZE>(env.bitmap, "OBJ_SETSIZE")(object, kStretchWidth * 15,
                                                    kStretchHeight * 15);
    auto paint = Sym<PFN_OBJ_PAINT>(env.bitmap, "OBJ_PAINT");
    // The first paint makes the cache at the DIB's size; the stretch is
    // timed from the second size on.
    ArborGdiLogEnable(1);
    ArborGdiLogClear();
    const auto a = Clock::now();
    const int16_t first = paint(object, memory, 0, 0, nullptr, 0);
    const auto b = Clock::now();
    const int16_t second = paint(object, memory, 0, 0, nullptr, 0);
    const auto c = Clock::now();
    const int stretches = ArborGdiLogCount("StretchBlt"), transfers = ArborGdiLogCount("BitBlt");
    ArborGdiLogEnable(0);
    // The counts cover both paints together. Any other totals mean the paints did not take the
    // paths the ratios assume, so the case stops instead of reporting them.
    if (first != 0 || second != 0 || stretches != 1 || transfers != 2) {
      return state.SkipWithError("the paints are not one stretch and two block transfers");
    }
    const double stretchPeer = PixmanScale(pixels, kStretchWidth, kStretchHeight);
    // Times a full-size copy of 12 million pixels and scales it down to the 3 million that the
    // repaint moves, a factor of 1/4: 8 ms would count as 2 ms.
    const double copyPeer = PixmanScale(pixels, kWidth, kHeight) * kStretchWidth * kStretchHeight /
                            (double(kWidth) * kHeight);
    state.counters["stretch_over_pixman_scale"] = Seconds(a, b) / stretchPeer;
    state.counters["repaint_over_pixman_copy"] = Seconds(b, c) / copyPeer;
    SelectObject(memory, old);
    DeleteObject(target);
    DeleteDC(memory);
    Sym<PFN_OBJ_DESTROY>(env.bitmap, "OBJ_DESTROY")(object);
    ReleaseDC(nullptr, screen);
  }
}

void LoadsBesideWholeReads(benchmark::State& state) {
  Setup& env = Env();
  if (!env.ok) return state.SkipWithError("no corpus or handlers beside the program");
  const tagCRPID bitmapId = MakeObject(env.bitmap, env.bmp, "load bitmap");
  const tagCRPID metafileId = MakeObject(env.metafile, env.wmf, "load metafile");
  for (auto _ : state) {
    HDC screen = GetDC(nullptr);
    POBJECT object = nullptr;
    auto a = Clock::now();
    Sym<PFN_OBJ_LOAD>(env.bitmap, "OBJ_LOAD")(nullptr, env.corpus, &bitmapId, screen, &object);
    auto b = Clock::now();
    Sym<PFN_OBJ_DESTROY>(env.bitmap, "OBJ_DESTROY")(object);
    HCRPOBJECT stored = nullptr;
    // Room for 36000000 pixel bytes and 64 more. The vector is zero-filled before the clock
    // starts, so that cost stays out of the read time.
    std::vector<uint8_t> whole(size_t{kWidth} * kHeight * 3 + 64);
    uint32_t got = 0;
    auto c = Clock::now();
    Sym<decltype(&CRP_OPENOBJECT)>(env.crpmgr, "CRP_OPENOBJECT")(env.corpus, &bitmapId,
                                                                 CRP_OBJECT_READ, &stored);
    uint32_t total = 0;
    // A read may return fewer bytes than asked, so each goes on where the last ended. The loop
    // stops at a read of zero bytes or a full buffer.
    do {
      Sym<decltype(&CRP_READOBJECT)>(env.crpmgr, "CRP_READOBJECT")(
          stored, whole.data() + total, uint32_t(whole.size() - total), &got);
      total += got;
    } while (got != 0 && total < whole.size());
    auto d = Clock::now();
    // At least the pixel bytes must have arrived, or the time measured is not that of a whole
    // read.
    if (total < size_t{kWidth} * kHeight * 3) return state.SkipWithError("the object reads short");
    Sym<decltype(&CRP_CLOSEOBJECT)>(env.crpmgr, "CRP_CLOSEOBJECT")(stored);
    state.counters["bitmap_load_over_whole_read"] = Seconds(a, b) / Seconds(c, d);
    // The metafile: a load with its stored size, the first paint (which
    // reads it) and the second (which reads nothing).
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 400, 300);
    HGDIOBJ old = SelectObject(memory, target);
    const RECT rect{0, 0, 400, 300};
    auto paint = Sym<PFN_OBJ_PAINT>(env.metafile, "OBJ_PAINT");
    // The time points are used again: the load runs from a to b, the first paint from b to c, the
    // second from c to d. Both paints get the same arguments, so the gap between them shows what
    // the first one leaves behind.
    a = Clock::now();
    Sym<PFN_OBJ_LOAD>(env.metafile, "OBJ_LOAD")(nullptr, env.corpus, &metafileId, screen, &object);
    b = Clock::now();
    paint(object, memory, 0, 0, &rect, 0);
    c = Clock::now();
    paint(object, memory, 0, 0, &rect, 0);
    d = Clock::now();
    state.counters["metafile_load_over_first_paint"] = Seconds(a, b) / Seconds(b, c);
    state.counters["second_paint_over_first_paint"] = Seconds(c, d) / Seconds(b, c);
    Sym<PFN_OBJ_DESTROY>(env.metafile, "OBJ_DESTROY")(object);
    SelectObject(memory, old);
    DeleteObject(target);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  }
}

void ObjectCopyBesideCopyFileRange(benchmark::State& state) {
  Setup& env = Env();
  if (!env.ok) return state.SkipWithError("no corpus or handlers beside the program");
  static int n = 0;
  for (auto _ : state) {
    const std::string name = "copy" + std::to_string(n++);
    auto a = Clock::now();
    MakeObject(env.bitmap, env.bmp, name.c_str());
    auto b = Clock::now();
    const int in = open(env.bmp.c_str(), O_RDONLY);
    const std::string copy = g_scratch + "/copy.bmp";
    const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto c = Clock::now();
    // Seeking to the end yields the length. The rewind is needed because copy_file_range, given
    // null offsets, reads from and advances the descriptor's own position.
    off_t left = lseek(in, 0, SEEK_END);
    lseek(in, 0, SEEK_SET);
    while (left > 0) {
      // One call may copy less than asked, so left shrinks by what was done; zero or an error ends
      // the loop.
      const ssize_t done = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
      if (done <= 0) break;
      left -= done;
    }
    // Inside the timed span, so the peer's time includes getting the data to storage.
    fsync(out);
    auto d = Clock::now();
    close(in);
    close(out);
    unlink(copy.c_str());
    state.counters["object_copy_over_copy_file_range"] = Seconds(a, b) / Seconds(c, d);
  }
}

}  // namespace

// One pass per case: counters are assigned, not summed, so with more passes only the last one's
// ratios would remain.
BENCHMARK(BitmapPaintsBesidePixman)->Iterations(1);
BENCHMARK(LoadsBesideWholeReads)->Iterations(1);
BENCHMARK(ObjectCopyBesideCopyFileRange)->Iterations(1);
BENCHMARK_MAIN();
