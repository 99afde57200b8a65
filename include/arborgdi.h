/* ARBORGDI: the headless display that the object handlers and their graphics
   filters paint on, and the window, memory, clipboard and system services
   around it.

   One copy lives in each process (the shared library ARBORGDI.so, which every
   library that paints links): a device context, bitmap, palette, metafile,
   region or memory block made by one library is used by another. Handles are
   pointer-width opaque values checked against the live-handle table; a stale,
   foreign or null handle is refused with the call's failure result (0, FALSE,
   NULL or CLR_INVALID), never a crash. Entry points may be called from any
   thread; one lock serialises them.

   Drawing is done by a raster core of our own with the integer rules of the
   original display: a rectangle covers its left and top edges and leaves its
   right and bottom edges out; logical coordinates map to device ones as
   device = (logical - window origin) * viewport extent / window extent +
   viewport origin, rounded to the nearest pixel. Every surface holds 24-bit
   colour; a palette-based screen (set by a test) reports RC_PALETTE, 8 bits
   per pixel and 256 palette entries, and maps palette indices through the
   palette selected.

   Records that are file formats (the metafile header and records, the
   placeable header, BITMAPINFOHEADER and its colour table, logical palettes,
   METAFILEPICT) are passed as bytes and read and written byte by byte,
   little-endian; their offsets are given below. The functions whose names
   begin with Arbor are the controls and views that tests and hosts use:
   screen settings, the call log, PNG dumps, scripted message boxes.

   Texts are zero-terminated 8-bit strings (code page 1252). */
#ifndef ARBORGDI_H
#define ARBORGDI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ARBORGDI_API __attribute__((visibility("default")))
#else
#define ARBORGDI_API
#endif

/* ---- Types ----------------------------------------------------------- */

typedef int BOOL;
typedef uint32_t COLORREF;
typedef uint16_t ATOM;
typedef void* HANDLE;
typedef void* HGDIOBJ;   /* any object that SelectObject/DeleteObject take */
typedef void* HINSTANCE; /* a loaded library (plat::ModuleHandle) or NULL */
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HPEN;
typedef struct HGDIOBJ__* HBRUSH;
typedef struct HGDIOBJ__* HFONT;
typedef struct HGDIOBJ__* HBITMAP;
typedef struct HGDIOBJ__* HPALETTE;
typedef struct HGDIOBJ__* HRGN;
typedef struct HMETAFILE__* HMETAFILE;
typedef struct HGLOBAL__* HGLOBAL;
typedef struct HWND__* HWND;
typedef struct HCURSOR__* HCURSOR;

typedef struct tagPOINT {
  int32_t x, y;
} POINT;
typedef struct tagSIZE {
  int32_t cx, cy;
} SIZE;
typedef struct tagRECT {
  int32_t left, top, right, bottom;
} RECT;

#define RGB(r, g, b)                                                     \
  ((COLORREF)(((uint32_t)(uint8_t)(r)) | ((uint32_t)(uint8_t)(g) << 8) | \
              ((uint32_t)(uint8_t)(b) << 16)))
#define GetRValue(c) ((uint8_t)((c)&0xFF))
#define GetGValue(c) ((uint8_t)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((uint8_t)(((c) >> 16) & 0xFF))
#define PALETTEINDEX(i) ((COLORREF)(0x01000000u | (uint16_t)(i)))
#define PALETTERGB(r, g, b) (0x02000000u | RGB(r, g, b))
#define CLR_INVALID 0xFFFFFFFFu

/* ---- Device contexts ------------------------------------------------- */

/* The device context of a window's client area, or of the whole screen for
   NULL. ReleaseDC gives it back (1), also for the screen. */
ARBORGDI_API HDC GetDC(HWND window);
ARBORGDI_API int ReleaseDC(HWND window, HDC dc);
/* A memory context like dc (the screen's for NULL), with a 1 x 1 monochrome
   bitmap selected until another is. */
ARBORGDI_API HDC CreateCompatibleDC(HDC dc);
ARBORGDI_API BOOL DeleteDC(HDC dc);

/* The saved-state stack: SaveDC answers the new depth (from 1) or 0;
   RestoreDC(dc, n) with n > 0 goes back to the state of level n, with n < 0
   to |n| levels back. Objects, colours, modes, mapping, position, clipping
   and the selected palette are saved. */
ARBORGDI_API int SaveDC(HDC dc);
ARBORGDI_API BOOL RestoreDC(HDC dc, int saved);

#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define RASTERCAPS 38
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000
ARBORGDI_API int GetDeviceCaps(HDC dc, int index);

ARBORGDI_API COLORREF SetBkColor(HDC dc, COLORREF color);
ARBORGDI_API COLORREF GetBkColor(HDC dc);
ARBORGDI_API COLORREF SetTextColor(HDC dc, COLORREF color);
ARBORGDI_API COLORREF GetTextColor(HDC dc);

#define TRANSPARENT 1
#define OPAQUE 2
ARBORGDI_API int SetBkMode(HDC dc, int mode);
ARBORGDI_API int GetBkMode(HDC dc);

/* Binary raster operations of pens and brushes (R2_COPYPEN by default). */
#define R2_BLACK 1
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16
ARBORGDI_API int SetROP2(HDC dc, int mode);
ARBORGDI_API int GetROP2(HDC dc);

#define ALTERNATE 1
#define WINDING 2
ARBORGDI_API int SetPolyFillMode(HDC dc, int mode);
ARBORGDI_API int GetPolyFillMode(HDC dc);

#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
ARBORGDI_API int SetStretchBltMode(HDC dc, int mode);
ARBORGDI_API int GetStretchBltMode(HDC dc);

#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24
ARBORGDI_API uint32_t SetTextAlign(HDC dc, uint32_t align);
ARBORGDI_API uint32_t GetTextAlign(HDC dc);

/* ---- Mapping --------------------------------------------------------- */

#define MM_TEXT 1
#define MM_LOMETRIC 2
#define MM_HIMETRIC 3
#define MM_LOENGLISH 4
#define MM_HIENGLISH 5
#define MM_TWIPS 6
#define MM_ISOTROPIC 7
#define MM_ANISOTROPIC 8
/* The fixed modes set their own extents from the device's size; extents can
   be set only in MM_ISOTROPIC and MM_ANISOTROPIC (MM_ISOTROPIC keeps one
   unit equal on both axes by shrinking the larger viewport extent). The
   previous value goes to the last argument when it is not NULL. */
ARBORGDI_API int SetMapMode(HDC dc, int mode);
ARBORGDI_API int GetMapMode(HDC dc);
ARBORGDI_API BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* old);
ARBORGDI_API BOOL SetViewportExtEx(HDC dc, int x, int y, SIZE* old);
ARBORGDI_API BOOL SetWindowOrgEx(HDC dc, int x, int y, POINT* old);
ARBORGDI_API BOOL SetWindowExtEx(HDC dc, int x, int y, SIZE* old);
ARBORGDI_API BOOL GetViewportOrgEx(HDC dc, POINT* point);
ARBORGDI_API BOOL GetViewportExtEx(HDC dc, SIZE* size);
ARBORGDI_API BOOL GetWindowOrgEx(HDC dc, POINT* point);
ARBORGDI_API BOOL GetWindowExtEx(HDC dc, SIZE* size);
ARBORGDI_API BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* old);
ARBORGDI_API BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, POINT* old);
/* extent := extent * xnum / xdenom (and y); a zero denominator fails. */
ARBORGDI_API BOOL ScaleViewportExtEx(HDC dc, int xnum, int xdenom, int ynum, int ydenom, SIZE* old);
ARBORGDI_API BOOL ScaleWindowExtEx(HDC dc, int xnum, int xdenom, int ynum, int ydenom, SIZE* old);
ARBORGDI_API BOOL LPtoDP(HDC dc, POINT* points, int count);
ARBORGDI_API BOOL DPtoLP(HDC dc, POINT* points, int count);

/* ---- Objects --------------------------------------------------------- */

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
/* Stock objects are never deleted (DeleteObject answers TRUE and keeps
   them). Every font is the one font of fixed metrics below. */
ARBORGDI_API HGDIOBJ GetStockObject(int index);

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
/* Pens of any width draw their lines; a width of 0 or 1 is one pixel, and a
   wider pen a square brush of that many device pixels centred on the line.
   Dashed styles are drawn solid. */
ARBORGDI_API HPEN CreatePen(int style, int width, COLORREF color);

#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define BS_DIBPATTERN 5
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5
ARBORGDI_API HBRUSH CreateSolidBrush(COLORREF color);
/* An 8 x 8 hatch of the colour; the gaps take the background colour in
   OPAQUE mode and are left alone in TRANSPARENT mode. */
ARBORGDI_API HBRUSH CreateHatchBrush(int hatch, COLORREF color);
/* A brush tiled from the bitmap (its top-left 8 x 8 pixels or all of it),
   aligned to device (0, 0). The bitmap may be deleted afterwards. */
ARBORGDI_API HBRUSH CreatePatternBrush(HBITMAP bitmap);

/* Selects a pen, brush, font, bitmap (memory contexts only) or region (as
   the clipping region: SelectClipRgn) and answers the object it replaces
   (for a region: the region kind). A bitmap is selected in one context at a
   time. Palettes are selected with SelectPalette. */
ARBORGDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
/* Deletes a pen, brush, font, bitmap, palette or region. An object selected
   into a context is not deleted (FALSE). */
ARBORGDI_API BOOL DeleteObject(HGDIOBJ object);

#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_METAFILE 9
#define OBJ_MEMDC 10
#define OBJ_METADC 4
ARBORGDI_API uint32_t GetObjectType(HGDIOBJ object);
ARBORGDI_API HGDIOBJ GetCurrentObject(HDC dc, uint32_t type);

/* What GetObjectA writes for a bitmap. bmBits is always NULL. */
typedef struct tagBITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes; /* a row of the device format, rounded up to 2 bytes */
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  void* bmBits;
} BITMAP;
/* For a pen: LOGPEN; a brush: LOGBRUSH; a palette: the 16-bit entry count;
   a bitmap: BITMAP. NULL buffer: the size needed. Answers the bytes
   written, 0 on failure. */
typedef struct tagLOGPEN {
  uint32_t lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
} LOGPEN;
typedef struct tagLOGBRUSH {
  uint32_t lbStyle;
  COLORREF lbColor;
  uintptr_t lbHatch;
} LOGBRUSH;
ARBORGDI_API int GetObjectA(HGDIOBJ object, int size, void* buffer);

/* ---- Drawing --------------------------------------------------------- */

/* Shapes are outlined with the pen and filled with the brush. Rectangle and
   Ellipse cover left..right-1 and top..bottom-1 in device pixels (the
   outline inside that box). */
ARBORGDI_API BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
ARBORGDI_API BOOL GetCurrentPositionEx(HDC dc, POINT* point);
/* A line from the current position to (x, y), the end point left out. */
ARBORGDI_API BOOL LineTo(HDC dc, int x, int y);
ARBORGDI_API BOOL Polyline(HDC dc, const POINT* points, int count);
ARBORGDI_API BOOL Polygon(HDC dc, const POINT* points, int count);
ARBORGDI_API BOOL PolyPolygon(HDC dc, const POINT* points, const int* counts, int polygons);
ARBORGDI_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
/* Corners are ellipses width x height across. */
ARBORGDI_API BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width,
                            int height);
ARBORGDI_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
ARBORGDI_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
/* CLR_INVALID outside the surface. */
ARBORGDI_API COLORREF GetPixel(HDC dc, int x, int y);
/* Fills with the brush (R2_COPYPEN whatever the context's mode). */
ARBORGDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
/* One pixel wide frame of the brush's colour. */
ARBORGDI_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
/* Inverts every pixel of the rectangle. */
ARBORGDI_API BOOL InvertRect(HDC dc, const RECT* rect);

/* ---- Text: one font --------------------------------------------------- */

/* Every font is one fixed-pitch face of cell 8 x 16 pixels: height 16,
   ascent 13, descent 3, every character 8 wide. */
#define ARBORGDI_FONT_WIDTH 8
#define ARBORGDI_FONT_HEIGHT 16
#define ARBORGDI_FONT_ASCENT 13
typedef struct tagTEXTMETRICA {
  int32_t tmHeight;
  int32_t tmAscent;
  int32_t tmDescent;
  int32_t tmInternalLeading;
  int32_t tmExternalLeading;
  int32_t tmAveCharWidth;
  int32_t tmMaxCharWidth;
} TEXTMETRICA;
ARBORGDI_API BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
/* The extent of the first count characters in logical units. */
ARBORGDI_API BOOL GetTextExtentPoint32A(HDC dc, const char* text, int count, SIZE* size);

#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004
/* With ETO_OPAQUE the rectangle is first filled with the background colour;
   with count 0 that is all it does. Characters are drawn in the text colour
   as solid cells of their glyphs; dx, when given, holds the advance of each. */
ARBORGDI_API BOOL ExtTextOutA(HDC dc, int x, int y, uint32_t options, const RECT* rect,
                              const char* text, uint32_t count, const int* dx);
ARBORGDI_API BOOL TextOutA(HDC dc, int x, int y, const char* text, int count);

/* ---- Bitmaps and DIBs ------------------------------------------------ */

/* Ternary raster operations of block transfers. */
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

/* planes x bits of 1 make a monochrome bitmap, anything else one of 24-bit
   colour that reports the bits asked for. bits (rows of the bitmap format,
   each rounded up to 2 bytes), when given, fill it. */
ARBORGDI_API HBITMAP CreateBitmap(int width, int height, uint32_t planes, uint32_t bits_per_pixel,
                                  const void* bits);
/* A bitmap of the context's format (a memory context's: its selected
   bitmap's), width x height, black. */
ARBORGDI_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

/* Packed DIBs: a BITMAPINFOHEADER (40 bytes: size, width, height (negative:
   top-down), planes (16-bit), bit count (16-bit), compression, size of
   image, x and y pixels per metre, colours used, colours important) or a
   BITMAPCOREHEADER (12 bytes: size, 16-bit width, height, planes, bit
   count), then the colour table (RGBQUAD blue, green, red, 0; RGBTRIPLE for
   a core header; 16-bit palette indices with DIB_PAL_COLORS; three 32-bit
   masks for BI_BITFIELDS), then rows of 1, 4, 8, 16, 24 or 32 bits per
   pixel padded to 4 bytes, bottom row first. BI_RLE8 and BI_RLE4 are read. */
#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 4
#define BITMAPINFOHEADER_SIZE 40
#define BITMAPCOREHEADER_SIZE 12
/* The DIB's header (bytes) gives the size; with CBM_INIT the bits described
   by info (header and colour table) fill it. The bitmap has the context's
   format. */
ARBORGDI_API HBITMAP CreateDIBitmap(HDC dc, const void* header, uint32_t init, const void* bits,
                                    const void* info, uint32_t usage);
/* Reads lines rows from start (counted from the bottom) into bits in the
   format info's header asks for (1, 4, 8, 24 or 32 bits, BI_RGB), writing
   the colour table into info: for 1 bit black and white, for 4 and 8 bits
   the palette selected into dc (the default palette when none), each pixel
   its nearest entry. With bits NULL only the header is completed (image
   size and colours) and the table written. Answers the rows done; 0 on
   failure. A header of width or height 0 gets the bitmap's size and bit
   count first when bits is NULL. */
ARBORGDI_API int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits,
                           void* info, uint32_t usage);
/* Writes rows of a DIB into the bitmap. */
ARBORGDI_API int SetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, const void* bits,
                           const void* info, uint32_t usage);
/* Copies (stretching as the stretch mode says, COLORONCOLOR by nearest
   pixel) the DIB's source rectangle (its y counted from the bottom row, as
   a DIB's rows are stored) onto the destination rectangle, combined by rop.
   Answers the rows copied, 0 on failure. */
ARBORGDI_API int StretchDIBits(HDC dc, int x, int y, int width, int height, int src_x, int src_y,
                               int src_width, int src_height, const void* bits, const void* info,
                               uint32_t usage, uint32_t rop);
ARBORGDI_API int SetDIBitsToDevice(HDC dc, int x, int y, uint32_t width, uint32_t height, int src_x,
                                   int src_y, uint32_t start, uint32_t lines, const void* bits,
                                   const void* info, uint32_t usage);
ARBORGDI_API BOOL BitBlt(HDC dc, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                         uint32_t rop);
ARBORGDI_API BOOL StretchBlt(HDC dc, int x, int y, int width, int height, HDC src, int src_x,
                             int src_y, int src_width, int src_height, uint32_t rop);
/* Fills with the brush combined by rop (PATCOPY, PATINVERT, DSTINVERT,
   BLACKNESS, WHITENESS...). */
ARBORGDI_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, uint32_t rop);

/* ---- Palettes -------------------------------------------------------- */

/* A logical palette as bytes: 16-bit version (0x300), 16-bit entry count
   (1 to 256), then count entries of red, green, blue and flags bytes. */
#define PC_RESERVED 0x01
#define PC_EXPLICIT 0x02
#define PC_NOCOLLAPSE 0x04
ARBORGDI_API HPALETTE CreatePalette(const void* logical_palette);
/* Entries are 4 bytes each: red, green, blue, flags. */
ARBORGDI_API uint32_t GetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count,
                                        void* entries);
ARBORGDI_API uint32_t SetPaletteEntries(HPALETTE palette, uint32_t start, uint32_t count,
                                        const void* entries);
ARBORGDI_API BOOL ResizePalette(HPALETTE palette, uint32_t count);
ARBORGDI_API uint32_t GetNearestPaletteIndex(HPALETTE palette, COLORREF color);
/* Answers the palette it replaces (the default palette at first). */
ARBORGDI_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background);
/* On a palette-based screen: the number of entries the selected palette put
   in the system palette (its entry count the first time). 0 otherwise. */
ARBORGDI_API uint32_t RealizePalette(HDC dc);

/* ---- Regions ---------------------------------------------------------- */

/* A region covers its left and top edges and leaves its right and bottom
   edges out: CreateRectRgn(0, 0, 2, 2) holds (0, 0) and (1, 1), not (2, 2). */
#define RGN_ERROR 0
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
ARBORGDI_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
ARBORGDI_API HRGN CreateRectRgnIndirect(const RECT* rect);
ARBORGDI_API HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width,
                                     int height);
ARBORGDI_API HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
ARBORGDI_API HRGN CreateEllipticRgnIndirect(const RECT* rect);
ARBORGDI_API HRGN CreatePolygonRgn(const POINT* points, int count, int fill_mode);
/* destination := a op b (b unused for RGN_COPY); answers the kind. */
ARBORGDI_API int CombineRgn(HRGN destination, HRGN a, HRGN b, int op);
ARBORGDI_API int OffsetRgn(HRGN region, int dx, int dy);
ARBORGDI_API int GetRgnBox(HRGN region, RECT* box);
ARBORGDI_API BOOL PtInRegion(HRGN region, int x, int y);
ARBORGDI_API BOOL RectInRegion(HRGN region, const RECT* rect);
ARBORGDI_API BOOL EqualRgn(HRGN a, HRGN b);
/* Regions drawn on a context are in its device coordinates. */
ARBORGDI_API BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
ARBORGDI_API BOOL PaintRgn(HDC dc, HRGN region);
ARBORGDI_API BOOL InvertRgn(HDC dc, HRGN region);
ARBORGDI_API BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
/* Clipping: the context's clip region (device coordinates; NULL removes
   it) is copied from the region given. The rectangle calls take logical
   coordinates. Each answers the kind of the clip region left. */
ARBORGDI_API int SelectClipRgn(HDC dc, HRGN region);
ARBORGDI_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
ARBORGDI_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
ARBORGDI_API int OffsetClipRgn(HDC dc, int dx, int dy);
ARBORGDI_API int GetClipBox(HDC dc, RECT* box);

/* ---- Windows metafiles ------------------------------------------------ */

/* A metafile is its bytes: an 18-byte header (type 1 memory or 2 disk,
   header size 9 words, version 0x300 or 0x100, size in words, object
   count, largest record in words, 0) and records (size in words, function,
   parameters), ended by a record of function 0. doc/metafiles.md lists the
   records played and recorded. A placeable header (key 0x9AC6CDD7) before
   the metafile is not part of it: SetMetaFileBitsEx refuses it. */
#define METAHEADER_SIZE 18
#define PLACEABLE_HEADER_SIZE 22
#define PLACEABLE_KEY 0x9AC6CDD7u
/* A metafile from a copy of the bytes, checked (header and record sizes);
   NULL when they are no metafile. */
ARBORGDI_API HMETAFILE SetMetaFileBitsEx(uint32_t size, const void* bits);
/* The same from a global block, which the metafile then owns (it is freed
   with the metafile; on failure it stays the caller's). */
ARBORGDI_API HMETAFILE SetMetaFileBits(HGLOBAL block);
/* With buffer NULL the metafile's size in bytes; else copies min(size,
   buffer size) bytes and answers that count. 0 on failure. */
ARBORGDI_API uint32_t GetMetaFileBitsEx(HMETAFILE metafile, uint32_t size, void* buffer);
/* A copy in memory (file NULL) or in the file named (then the handle is of
   the file's metafile, as GetMetaFileA gives). */
ARBORGDI_API HMETAFILE CopyMetaFileA(HMETAFILE metafile, const char* file);
/* A metafile read from a file (without placeable header). */
ARBORGDI_API HMETAFILE GetMetaFileA(const char* file);
ARBORGDI_API BOOL DeleteMetaFile(HMETAFILE metafile);
/* Plays every record on dc; objects the metafile creates are deleted at
   the end and the context's objects selected back. Records that are not
   understood or damaged are skipped; FALSE when a record was damaged. */
ARBORGDI_API BOOL PlayMetaFile(HDC dc, HMETAFILE metafile);
/* A metafile context (file NULL: in memory): the calls made on it become
   records. Queries answer as a 96-dpi context without a surface. */
ARBORGDI_API HDC CreateMetaFileA(const char* file);
ARBORGDI_API HMETAFILE CloseMetaFile(HDC dc);

/* METAFILEPICT, as the clipboard carries it, in a global block of
   METAFILEPICT_SIZE bytes: mapping mode at 0, x extent at 4, y extent at 8
   (32-bit signed each), zero at 12, the metafile handle (pointer-width) at
   16. Read and written through these two calls. */
#define METAFILEPICT_SIZE 24
#define METAFILEPICT_MM 0
#define METAFILEPICT_XEXT 4
#define METAFILEPICT_YEXT 8
#define METAFILEPICT_HMF 16
ARBORGDI_API void ArborPutMetafilePict(void* block, int32_t mapping_mode, int32_t x_extent,
                                       int32_t y_extent, HMETAFILE metafile);
ARBORGDI_API void ArborGetMetafilePict(const void* block, int32_t* mapping_mode, int32_t* x_extent,
                                       int32_t* y_extent, HMETAFILE* metafile);

/* ---- Global memory ---------------------------------------------------- */

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_LOCKCOUNT 0x00FF
/* A block of exactly size bytes (GlobalSize answers that size); a size of 0
   makes an empty block. NULL when there is no memory. */
ARBORGDI_API HGLOBAL GlobalAlloc(uint32_t flags, size_t size);
/* Resizes (GMEM_ZEROINIT zeroes what grows); NULL with the block unchanged
   on failure. A locked block that must grow moves only when flags hold
   GMEM_MOVEABLE (its old address is then no longer valid); else NULL. */
ARBORGDI_API HGLOBAL GlobalReAlloc(HGLOBAL block, size_t size, uint32_t flags);
/* NULL on success, the block on failure (stale handle). */
ARBORGDI_API HGLOBAL GlobalFree(HGLOBAL block);
/* Counts a lock and answers the address; NULL for a stale handle. */
ARBORGDI_API void* GlobalLock(HGLOBAL block);
/* TRUE while locks remain after this one; FALSE when the count reached 0
   (or there was none). */
ARBORGDI_API BOOL GlobalUnlock(HGLOBAL block);
ARBORGDI_API size_t GlobalSize(HGLOBAL block);
/* The lock count in the low byte; GMEM_INVALID_HANDLE for a stale one. */
#define GMEM_INVALID_HANDLE 0x8000
ARBORGDI_API uint32_t GlobalFlags(HGLOBAL block);

/* ---- Clipboard --------------------------------------------------------- */

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_METAFILEPICT 3
#define CF_DIB 8
#define CF_PALETTE 9
/* One clipboard per process. Data handed over belongs to the clipboard:
   global blocks for CF_METAFILEPICT (with the metafile it names), CF_DIB
   and CF_TEXT; a bitmap for CF_BITMAP; a palette for CF_PALETTE. Emptying
   deletes them. OpenClipboard fails while it is open. */
ARBORGDI_API BOOL OpenClipboard(HWND owner);
ARBORGDI_API BOOL CloseClipboard(void);
ARBORGDI_API BOOL EmptyClipboard(void);
/* Answers the data, NULL when the clipboard is not open or the handle is
   not of the kind the format wants. */
ARBORGDI_API HANDLE SetClipboardData(uint32_t format, HANDLE data);
/* The clipboard's data (it stays the clipboard's); NULL when not open or
   not offered. */
ARBORGDI_API HANDLE GetClipboardData(uint32_t format);
ARBORGDI_API BOOL IsClipboardFormatAvailable(uint32_t format);
ARBORGDI_API int CountClipboardFormats(void);

/* Unique temporary files: in path, "<prefix up to 3 characters><4 hex
   digits>.TMP". With unique 0 the name is made from a counter and the
   file created empty (exclusively, so it is never one that exists); with
   unique non-zero the name is made from it and nothing is created.
   Answers the number used, 0 on failure. buffer holds at least 260. */
ARBORGDI_API uint32_t GetTempFileNameA(const char* path, const char* prefix, uint32_t unique,
                                       char* buffer);
/* $TMPDIR (else /tmp) with a trailing '/'; the length, 0 on failure, the
   size needed when it does not fit. */
ARBORGDI_API uint32_t GetTempPathA(uint32_t size, char* buffer);

/* The version the platform reports: the major version in the low byte,
   the minor in the next, the build in bits 16-29; bit 30 set on the NT
   platform. 4.0, build 950, not NT by default. */
ARBORGDI_API uint32_t GetVersion(void);

/* ---- Controls and views for tests and hosts -------------------------- */

/* The screen: pixels per inch (both axes), palette-based or not, size in
   pixels. Applies to contexts made afterwards and to the screen's own.
   Defaults: 96 dpi, not palette-based, 1024 x 768. */
ARBORGDI_API void ArborGdiSetScreen(int pixels_per_inch_x, int pixels_per_inch_y,
                                    BOOL palette_based, int width, int height);
ARBORGDI_API void ArborGdiSetSystemMetric(int index, int value);
ARBORGDI_API void ArborGdiSetSysColor(int index, COLORREF color);
ARBORGDI_API void ArborGdiSetWorkArea(const RECT* area);
ARBORGDI_API void ArborGdiSetVersion(uint32_t major, uint32_t minor, uint32_t build, BOOL nt);
/* Back to the defaults: screen, metrics, colours, work area, version,
   cursor, message box script and record, call log, clipboard (emptied and
   closed). Live objects stay. */
ARBORGDI_API void ArborGdiReset(void);

/* The call log: while on, each drawing, transfer, selection and playing
   call made on a context (and each record a metafile player plays) adds a
   line "Name #dc args" (contexts and objects by number). */
ARBORGDI_API void ArborGdiLogEnable(BOOL on);
ARBORGDI_API void ArborGdiLogClear(void);
/* Copies the log (lines ended by '\n') into buffer, terminated; answers the
   full length (which may exceed size - 1). */
ARBORGDI_API size_t ArborGdiLogText(char* buffer, size_t size);
/* Lines of the log whose call name is name (e.g. "BitBlt", "PlayMetaFile"). */
ARBORGDI_API int ArborGdiLogCount(const char* name);
/* The number by which the log names a context or object (0 for none). */
ARBORGDI_API uint64_t ArborGdiHandleNumber(const void* handle);

/* Writes what a context's surface holds (its selected bitmap for a memory
   context, the window's or screen's pixels otherwise) or a bitmap as an
   8-bit RGB PNG file. FALSE on failure (stale handle, file not written). */
ARBORGDI_API BOOL ArborGdiWritePng(const void* dc_or_bitmap, const char* path);
/* The colour of one pixel of a bitmap; CLR_INVALID outside it. */
ARBORGDI_API COLORREF ArborGdiBitmapPixel(HBITMAP bitmap, int x, int y);

/* Scripted answers of message boxes, taken in order. */
ARBORGDI_API void ArborMessageBoxScript(const int* answers, int count);
/* The boxes shown since the last reset: how many, and the text, caption
   and style of box index (from 0). */
ARBORGDI_API int ArborMessageBoxCount(void);
ARBORGDI_API BOOL ArborMessageBoxShown(int index, char* text, size_t text_size, char* caption,
                                       size_t caption_size, uint32_t* type);
/* Boxes shown with no answer left in the script. */
ARBORGDI_API int ArborMessageBoxUnexpected(void);

/* Live objects of each kind (OBJ_* above; 0 counts global blocks, 11
   windows), to find leaks. */
ARBORGDI_API int ArborGdiLiveCount(uint32_t type);

#ifdef __cplusplus
}
#endif

/* The window system that lives in the same library, and its test driver. */
#include "arborwin.h"

#endif
