#include "objhand/common/display.h"

#include <cerrno>

#include "objhand/common/services.h"
#include "objhand/common/support.h"

namespace obj {

namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kHimetricPerInch = 2540;

// A context a picture can be drawn on: a window's or the screen's, a memory
// context or a metafile being recorded.
bool IsDeviceContext(HDC dc) {
  const uint32_t type = GetObjectType(dc);
  return type == OBJ_DC || type == OBJ_MEMDC || type == OBJ_METADC;
}

bool HasPalette(HDC dc) { return (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0; }

// Selects the palette in use as a foreground palette and realises it, when
// there is one and the device has a palette; the previous palette, or null.
HPALETTE SelectViewPalette(const MetafileView& view, HDC dc, bool onlyPaletteDevices) {
  if (!view.palette || (onlyPaletteDevices && !HasPalette(dc))) return nullptr;
  HPALETTE before = SelectPalette(dc, view.palette, 0);
  RealizePalette(dc);
  return before;
}

// A memory context with a bitmap selected, undone in reverse order.
class SelectedBitmap {
 public:
  SelectedBitmap(HDC memory, HBITMAP bitmap)
      : m_memory(memory), m_before(SelectObject(memory, bitmap)) {}
  ~SelectedBitmap() {
    if (m_before) SelectObject(m_memory, m_before);
  }
  bool Selected() const { return m_before != nullptr; }

 private:
  HDC m_memory;
  HGDIOBJ m_before;
};

}  // namespace

CMetafileObject::~CMetafileObject() {
  FreeCachedBitmap(this);
  if (view.metafile) DeleteMetaFile(view.metafile);
  if (view.ownPalette) DeleteObject(view.ownPalette);
  view.metafile = nullptr;
  view.ownPalette = nullptr;
}

int TwipsToPixelsX(HDC dc, int twips) {
  return MulDivRound(twips, GetDeviceCaps(dc, LOGPIXELSX), kTwipsPerInch);
}

int TwipsToPixelsY(HDC dc, int twips) {
  return MulDivRound(twips, GetDeviceCaps(dc, LOGPIXELSY), kTwipsPerInch);
}

int16_t PlayObjectMetafile(CMetafileObject* object, HDC dc, int x, int y, const RECT* rect,
                           bool noErase) {
  MetafileView& view = object->view;
  const int saved = SaveDC(dc);
  // The erase comes before the load, so that a picture that cannot be made
  // still leaves its area cleared.
  if (!noErase && rect) ExtTextOutA(dc, 0, 0, ETO_OPAQUE, rect, "", 0, nullptr);
  if (!view.metafile) {
    const int16_t result = object->LoadObjectMetafile(dc);
    // A load that makes no metafile (a filter that gives no picture)
    // leaves the erased area alone.
    if (result != 0 || !view.metafile) {
      if (saved) RestoreDC(dc, -1);
      return result;
    }
  }
  const int width = TwipsToPixelsX(dc, view.displayWidth);
  const int height = TwipsToPixelsY(dc, view.displayHeight);
  SetMapMode(dc, MM_ANISOTROPIC);
  OffsetViewportOrgEx(dc, x, y, nullptr);
  SetViewportExtEx(dc, width, height, nullptr);
  HPALETTE before = SelectViewPalette(view, dc, true);
  PlayMetaFile(dc, view.metafile);
  if (before) SelectPalette(dc, before, 0);
  if (saved) RestoreDC(dc, -1);
  return 0;
}

int16_t BuildCachedBitmap(CMetafileObject* object, HDC dc) {
  MetafileView& view = object->view;
  const HCURSOR previous = SetWaitCursor();
  ShowCursor(1);
  int16_t result = 0;
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) {
    result = SetErrorTextId(kUiNoMemoryContext);
  } else {
    view.cacheBackground = GetBkColor(dc);
    SetBkColor(memory, view.cacheBackground);
    const int width = TwipsToPixelsX(memory, view.displayWidth);
    const int height = TwipsToPixelsY(memory, view.displayHeight);
    FreeCachedBitmap(object);
    view.cachedBitmap =
        width > 0 && height > 0 ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (!view.cachedBitmap) {
      result = SetErrorTextId(kUiNoCacheBitmap);
    } else {
      HPALETTE before = SelectViewPalette(view, memory, false);
      {
        SelectedBitmap selected(memory, view.cachedBitmap);
        const RECT all = {0, 0, width, height};
        result = selected.Selected() ? PlayObjectMetafile(object, memory, 0, 0, &all, false)
                                     : SetErrorTextId(kUiNoCacheBitmap);
      }
      if (before) SelectPalette(memory, before, 0);
      if (result != 0) {
        FreeCachedBitmap(object);
      } else {
        // The bitmap serves from now on; the metafile is made again from the
        // stored object when it is needed.
        DeleteMetaFile(view.metafile);
        view.metafile = nullptr;
        view.cacheWidth = view.displayWidth;
        view.cacheHeight = view.displayHeight;
      }
    }
    DeleteDC(memory);
  }
  // The cursor's display count and shape go back to what they were.
  ShowCursor(0);
  RestoreCursor(previous);
  return result;
}

void FreeCachedBitmap(CMetafileObject* object) {
  if (object->view.cachedBitmap) DeleteObject(object->view.cachedBitmap);
  object->view.cachedBitmap = nullptr;
}

int16_t PaintMetafileObject(CMetafileObject* object, HDC dc, int x, int y, const RECT* rect,
                            bool direct) {
  MetafileView& view = object->view;
  // Without a context nothing can be drawn: a failure, not a paint, and
  // the cached bitmap stays for the next context.
  if (!IsDeviceContext(dc)) return SetErrorTextId(kUiBadArgument, {"device context"});
  if (direct) {
    PlayObjectMetafile(object, dc, x, y, rect, true);
    return 0;
  }
  if (GetBkColor(dc) != view.cacheBackground || view.displayWidth != view.cacheWidth ||
      view.displayHeight != view.cacheHeight) {
    FreeCachedBitmap(object);
  }
  if (view.cachedBitmap || BuildCachedBitmap(object, dc) == 0) {
    HDC memory = CreateCompatibleDC(dc);
    if (memory) {
      bool copied = false;
      {
        SelectedBitmap selected(memory, view.cachedBitmap);
        HPALETTE before = SelectViewPalette(view, dc, true);
        copied = selected.Selected() &&
                 BitBlt(dc, x, y, TwipsToPixelsX(dc, view.displayWidth),
                        TwipsToPixelsY(dc, view.displayHeight), memory, 0, 0, SRCCOPY);
        if (before) SelectPalette(dc, before, 0);
      }
      DeleteDC(memory);
      if (copied) return 0;
    }
  }
  return PlayObjectMetafile(object, dc, x, y, rect, false);
}

int16_t CopyMetafileObjectToClipboard(CMetafileObject* object) {
  MetafileView& view = object->view;
  if (!view.metafile) {
    HDC screen = GetDC(nullptr);
    int16_t result = object->LoadObjectMetafile(screen);
    ReleaseDC(nullptr, screen);
    if (result != 0) return result;
    if (!view.metafile) return SetErrorTextId(kUiNotIdentified);
  }
  errno = 0;
  HMETAFILE copy = CopyMetaFileA(view.metafile, nullptr);
  if (!copy) {
    char system[kUiStringSize];
    SystemErrorText(errno ? errno : ENOMEM, system, sizeof system);
    return SetErrorTextId(kUiMetafileCopyFailed, {system});
  }
  HGLOBAL block = nullptr;
  if (MakeMetafilePict(copy, view.displayWidth, view.displayHeight, &block) != 0) {
    DeleteMetaFile(copy);
    return 1;
  }
  if (!SetClipboardData(CF_METAFILEPICT, block)) {
    // Refused, the block and the copy stay ours.
    GlobalFree(block);
    DeleteMetaFile(copy);
    return SetErrorTextId(kUiClipboardRefused);
  }
  return 0;
}

int16_t MakeMetafilePict(HMETAFILE metafile, int widthTwips, int heightTwips, HGLOBAL* out) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, METAFILEPICT_SIZE);
  if (!block) return SetErrorTextId(kUiOutOfMemory);
  void* picture = GlobalLock(block);
  if (!picture) {
    GlobalFree(block);
    return SetErrorTextId(kUiOutOfMemory);
  }
  ArborPutMetafilePict(picture, MM_ANISOTROPIC,
                       LongMulDiv(widthTwips, kHimetricPerInch, kTwipsPerInch),
                       LongMulDiv(heightTwips, kHimetricPerInch, kTwipsPerInch), metafile);
  GlobalUnlock(block);
  *out = block;
  return 0;
}

}  // namespace obj
