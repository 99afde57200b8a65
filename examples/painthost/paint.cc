// A host that paints a picture through an object handler: it registers the
// corpus server, the graphics filters and the example handler of one
// folder in the registry file of $ARBOR_REGISTRY, makes a scratch corpus
// through the corpus client library, brings the picture file into it as an
// object (OBJ_LOADFROMFILEA), loads the object (OBJ_LOAD), paints it twice
// on a memory device context of the display (the second paint is the
// cached bitmap's block transfer) and writes the painting as a PNG file.
// With --spotmap the picture becomes a stored spotmap with two zones
// instead, goes through the spotmap handler ABSPM4.so, and after the paint
// each zone is clicked: the handler hands the zone's link to the host's
// callback, which prints it (and never follows it).
//
//   arbor_paint [--lib FOLDER] [--spotmap] [--width TWIPS --height TWIPS] PICTURE OUTPUT.png
//
// FOLDER holds ABSRV4SB.so, CRPENU4s.so, CRPMGR4S.so, ExPicture.so,
// ABSPM4.so, ObjENU4s.so and Grphflts/; by default the program's own folder or, when
// installed, ../lib/arbor beside it. The handler finds the display and the
// corpus client library beside itself.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "absrv4sb.h"
#include "crpmgr.h"
#include "objhand.h"
#include "shared/options.h"

namespace {

// The two zones of the spotmap made with --spotmap: shape, rectangle in
// picture pixels, link kind and data block 1.
struct DemoZone {
  uint8_t shape;
  int16_t left, top, right, bottom;
  const char* kind;
  std::string data;
};
const DemoZone kDemoZones[] = {
    {2, 4, 4, 40, 30, "Query", std::string("\0fox and grapes", 15)},
    {4, 44, 10, 90, 56, "Program", std::string("notepad.exe fables.txt\0", 23)},
};

// An entry of a loaded library, typed by the declaration of its name.
#define SYM(library, name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))

int Fail(const std::string& text) {
  std::fprintf(stderr, "arbor_paint: %s\n", text.c_str());
  return 1;
}

std::string LibraryFolder(const char* self) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  const std::filesystem::path here =
      error ? std::filesystem::path(self).parent_path() : program.parent_path();
  if (std::filesystem::exists(here / "ExPicture.so")) return here.string();
  return (here.parent_path() / "lib" / "arbor").string();
}

// Registers a library through its own entry, as an installer would; a
// library without the entry (optional: not one to register) is passed by.
bool RegisterLibrary(const std::string& path, const char* entry, bool optional = false) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "arbor_paint: %s\n", dlerror());
    return false;
  }
  auto registerLibrary = reinterpret_cast<uint16_t (*)()>(dlsym(library, entry));
  const bool ok = registerLibrary ? registerLibrary() == 0 : optional;
  if (!ok) std::fprintf(stderr, "arbor_paint: %s cannot be registered\n", path.c_str());
  dlclose(library);
  return ok;
}

bool RegisterEverything(const std::string& folder, const char* handler) {
  // The server registers itself; the client library loads it by the path
  // of its entry, this folder's.
  const std::string server = folder + "/ABSRV4SB.so";
  const std::string english = folder + "/CRPENU4s.so";
  if (!RegisterLibrary(server, "DLLREGISTERSERVER") ||
      !WriteOption(2, "Software\\Arbor\\4s\\Server\\Servers", "1:Arbor 4 Corpus Server",
                   server.c_str()) ||
      !WriteOption(2, "Software\\Arbor\\4s\\Server\\LanguageModules", "Default", english.c_str())) {
    return false;
  }
  DIR* filters = opendir((folder + "/Grphflts").c_str());
  if (!filters) return false;
  while (const dirent* entry = readdir(filters)) {
    const std::string name = entry->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 &&
        !RegisterLibrary(folder + "/Grphflts/" + name, "DLLREGISTERSERVER", true)) {
      closedir(filters);
      return false;
    }
  }
  closedir(filters);
  return RegisterLibrary(folder + "/" + handler, "DLLREGISTERSERVER");
}

// A stored spotmap: its header, the picture file's bytes and the records
// of kDemoZones, little-endian field by field.
bool WriteDemoSpotmap(const std::string& picture, const std::string& output) {
  FILE* in = std::fopen(picture.c_str(), "rb");
  if (!in) return false;
  std::string image;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) image.append(buffer, n);
  std::fclose(in);
  const auto put16 = [](std::string* out, uint16_t v) {
    out->push_back(static_cast<char>(v & 0xFF));
    out->push_back(static_cast<char>(v >> 8));
  };
  const auto put32 = [&](std::string* out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xFFFF));
    put16(out, static_cast<uint16_t>(v >> 16));
  };
  std::string zones;
  for (const DemoZone& z : kDemoZones) {
    const size_t kind = std::strlen(z.kind);
    zones.push_back(static_cast<char>(z.shape));
    put32(&zones, static_cast<uint32_t>(14 + kind + z.data.size()));
    for (int16_t v : {z.left, z.top, z.right, z.bottom}) put16(&zones, static_cast<uint16_t>(v));
    put16(&zones, static_cast<uint16_t>(kind));
    put16(&zones, static_cast<uint16_t>(z.data.size()));
    put16(&zones, 0);
    zones += z.kind + z.data;
  }
  std::string stored = "ARBORSPM";
  put32(&stored, static_cast<uint32_t>(image.size()));
  put32(&stored, static_cast<uint32_t>(zones.size()));
  stored += image + zones;
  FILE* out = std::fopen(output.c_str(), "wb");
  if (!out) return false;
  const bool ok = std::fwrite(stored.data(), 1, stored.size(), out) == stored.size();
  return std::fclose(out) == 0 && ok;
}

// The host's callback for zone clicks: prints the link it is handed. A
// link's target is data to the host; this one only shows it.
int16_t PrintZoneLink(CLIENT*, uint16_t code, void* data, uint16_t, uint16_t) {
  const auto* info = static_cast<const ZoneClickInfo*>(data);
  const tagCRPLINKA* link = info->link;
  std::string text;
  for (uint16_t i = 0; link->data && i < link->dataLength; ++i) {
    const unsigned char c = link->data[i];
    char shown[8];
    std::snprintf(shown, sizeof shown, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
    text += shown;
  }
  std::printf("zone (%d, %d, %d, %d) %s: %s link \"%s\"\n", info->left, info->top, info->right,
              info->bottom, code == OBJ_CALLBACK_ZONECLICK ? "clicked" : "double-clicked",
              link->type, text.c_str());
  return 0;
}

// A size in twips as the handlers take it: a whole number from 1 to 32767.
bool ParseTwips(const char* text, int* twips) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno || end == text || *end || value < 1 || value > INT16_MAX) return false;
  *twips = static_cast<int>(value);
  return true;
}

int16_t ShowProgress(uintptr_t, int16_t percent) {
  std::printf("copied %d%%\n", percent);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, input, output;
  int width = 0, height = 0;
  bool spotmap = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: arbor_paint [--lib FOLDER] [--spotmap] [--width TWIPS --height TWIPS] PICTURE\n"
          "                   OUTPUT.png\n"
          "Brings PICTURE (any format a graphics import filter reads: BMP, PNG, JPEG, GIF,\n"
          "TIFF) into a scratch corpus through the example object handler, paints the\n"
          "object at its own size (or the one given, in twips: 1440 to the inch) on a\n"
          "96-dpi display and writes the painting to OUTPUT.png. The libraries are those\n"
          "of FOLDER (default: beside the program, or ../lib/arbor when installed); they\n"
          "are registered in the registry file named by ARBOR_REGISTRY. --spotmap makes a\n"
          "spotmap of PICTURE with two zones, paints it through the spotmap handler and\n"
          "clicks each zone, printing the link the handler hands back.\n");
      return 0;
    }
    if (arg == "--spotmap") {
      spotmap = true;
    } else if (arg == "--lib" && i + 1 < argc) {
      folder = argv[++i];
    } else if ((arg == "--width" || arg == "--height") && i + 1 < argc) {
      if (!ParseTwips(argv[++i], arg == "--width" ? &width : &height))
        return Fail(arg + " takes a size in twips from 1 to 32767");
    } else if (input.empty()) {
      input = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Fail("too many arguments (see --help)");
    }
  }
  if (input.empty() || output.empty())
    return Fail("a picture and an output file are needed (see --help)");
  if (folder.empty()) folder = LibraryFolder(argv[0]);
  char resolved[PATH_MAX];
  if (realpath(input.c_str(), resolved)) input = resolved;
  const char* handlerClass = spotmap ? "Spotmap" : "Example Picture";
  if (!RegisterEverything(folder, spotmap ? "ABSPM4.so" : "ExPicture.so"))
    return Fail("the libraries of " + folder + " cannot be registered");

  // The handler named by its class's key, loaded from the folder.
  char handlerName[256] = {};
  uint32_t size = sizeof handlerName;
  if (!ReadOption(2, "Software\\Arbor\\4s\\Object Handlers", handlerClass, handlerName, &size))
    return Fail(std::string("no handler is registered for the class ") + handlerClass);
  void* handler = dlopen((folder + "/" + handlerName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handler) return Fail(dlerror());
  // The display the handler paints on is the one it loaded beside itself.
  void* gdi = dlopen("ARBORGDI.so", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* crpmgr = dlopen((folder + "/CRPMGR4S.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!gdi || !crpmgr) return Fail(dlerror());

  auto objError = SYM(handler, OBJ_GETERRORA);
  auto crpError = SYM(crpmgr, CRP_GETERRORA);
  if (SYM(handler, OBJ_START)(OBJ_INTERFACE_VERSION) != 0) return Fail(objError());
  if (SYM(crpmgr, CRP_STARTUP)(0x409) != 0) return Fail(crpError());

  char scratch[] = "/tmp/arbor-paint-XXXXXX";
  if (!mkdtemp(scratch)) return Fail("no scratch folder");
  const std::string corpusPath = std::string(scratch) + "/pictures.crp";
  HCRPSESSION session = nullptr;
  HCRPCORPUS corpus = nullptr;
  int status = 0;
  if (SYM(crpmgr, CRP_CREATESESSION)(&session) != 0 ||
      SYM(crpmgr, CRP_CREATECORPUSA)(session, corpusPath.c_str(), nullptr, &corpus) != 0) {
    status = Fail(crpError());
  }
  if (status == 0 && spotmap) {
    const std::string stored = std::string(scratch) + "/picture.spm";
    if (!WriteDemoSpotmap(input, stored)) status = Fail("cannot read " + input);
    input = stored;
  }
  tagCRPID id{};
  POBJECT object = nullptr;
  CLIENT client{PrintZoneLink};
  if (status == 0 && SYM(handler, OBJ_LOADFROMFILEA)(corpus, "picture", nullptr, nullptr,
                                                     input.c_str(), ShowProgress, 0) != 0) {
    status = Fail(objError());
  }
  if (status == 0 && SYM(crpmgr, CRP_GETOBJECTIDA)(corpus, "Arbor Objects", "picture", &id) != 0)
    status = Fail(crpError());
  auto getDC = SYM(gdi, GetDC);
  auto releaseDC = SYM(gdi, ReleaseDC);
  HDC screen = getDC(nullptr);
  if (status == 0 && SYM(handler, OBJ_LOAD)(&client, corpus, &id, screen, &object) != 0)
    status = Fail(objError());
  if (status == 0) {
    int16_t w = 0, h = 0;
    SYM(handler, OBJ_GETSIZE)(object, &w, &h);
    if (width > 0 && height > 0) {
      w = static_cast<int16_t>(width);
      h = static_cast<int16_t>(height);
      SYM(handler, OBJ_SETSIZE)(object, w, h);
    }
    const int pixelsX = w * SYM(gdi, GetDeviceCaps)(screen, LOGPIXELSX) / 1440;
    const int pixelsY = h * SYM(gdi, GetDeviceCaps)(screen, LOGPIXELSY) / 1440;
    HDC memory = SYM(gdi, CreateCompatibleDC)(screen);
    HBITMAP bitmap = SYM(gdi, CreateCompatibleBitmap)(screen, pixelsX + 20, pixelsY + 20);
    HGDIOBJ before = SYM(gdi, SelectObject)(memory, bitmap);
    SYM(gdi, PatBlt)(memory, 0, 0, pixelsX + 20, pixelsY + 20, WHITENESS);
    const RECT area = {10, 10, 10 + pixelsX, 10 + pixelsY};
    auto paint = SYM(handler, OBJ_PAINT);
    // Twice: the first draws the picture into the cached bitmap, the second
    // is one block transfer of it.
    if (paint(object, memory, 10, 10, &area, 0) != 0 ||
        paint(object, memory, 10, 10, &area, 0) != 0) {
      status = Fail(objError());
    } else if (!SYM(gdi, ArborGdiWritePng)(memory, output.c_str())) {
      status = Fail("cannot write " + output);
    } else {
      std::printf("painted %s (%d x %d twips) into %s (%d x %d pixels)\n", input.c_str(), w, h,
                  output.c_str(), pixelsX + 20, pixelsY + 20);
    }
    if (status == 0 && spotmap) {
      // The picture lies at (10, 10) of the window: a press at each zone's
      // centre.
      HWND window = SYM(gdi, CreateWindowExA)(0, "Arbor SpmEdit", "", WS_POPUP, 0, 0, pixelsX + 20,
                                              pixelsY + 20, nullptr, nullptr, nullptr, nullptr);
      auto event = SYM(handler, OBJ_EVENTHANDLER);
      for (const DemoZone& z : kDemoZones) {
        const int x = 10 + (z.left + z.right) / 2, y = 10 + (z.top + z.bottom) / 2;
        if (event(object, window, 10, 10, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y)) != 1)
          std::printf("no zone at (%d, %d)\n", x, y);
      }
      SYM(gdi, DestroyWindow)(window);
    }
    SYM(gdi, SelectObject)(memory, before);
    SYM(gdi, DeleteObject)(bitmap);
    SYM(gdi, DeleteDC)(memory);
    SYM(handler, OBJ_DESTROY)(object);
  }
  releaseDC(nullptr, screen);
  if (corpus) SYM(crpmgr, CRP_CLOSECORPUS)(corpus);
  if (session) SYM(crpmgr, CRP_DESTROYSESSION)(session);
  SYM(crpmgr, CRP_SHUTDOWN)();
  SYM(handler, OBJ_STOP)();
  std::error_code error;
  std::filesystem::remove_all(scratch, error);
  return status;
}
