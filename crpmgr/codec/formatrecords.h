// The stored forms of the format records that record elements point to:
// character, paragraph, table and cell formats, pictures and controls. Each
// is the record's 16-bit layout, fields in order, 16- and 32-bit fields on
// even offsets, numbers little-endian, written and read field by field, so
// that what a caller's structure holds in its padding never reaches a corpus
// and the bytes do not depend on the host. Reserved bytes and the pad bytes
// of the layout are stored as zero and ignored when read. A control's data
// pointer keeps its place as four zero bytes (an address of the writing
// process means nothing in a corpus); its data are stored by the caller of
// these functions. The character and paragraph forms are also the server's
// packed records (absrv4sb.h). doc/aif.md gives the offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/sif/sif.h"

// The stored sizes: the size words of the records (sif.h), and for a
// control, which has none, its 16-bit layout's 78 bytes.
inline constexpr size_t kStoredCharSize = kCRPCHARASize;
inline constexpr size_t kStoredParaSize = kCRPPARASize;
inline constexpr size_t kStoredTableSize = kCRPTABLESize;
inline constexpr size_t kStoredCellSize = kCRPCELLSize;
inline constexpr size_t kStoredPictureSize = kCRPXPICTURESize;
inline constexpr size_t kStoredControlSize = 78;

// Store* writes exactly the stored size at `out`; Load* reads it back into a
// structure whose every byte it sets (padding zero).
void StoreCharFormat(const tagCRPCHARA& record, uint8_t* out);
void LoadCharFormat(const uint8_t* in, tagCRPCHARA* record);
void StoreParaFormat(const tagCRPPARA& record, uint8_t* out);
void LoadParaFormat(const uint8_t* in, tagCRPPARA* record);
void StoreTableFormat(const tagCRPTABLE& record, uint8_t* out);
void LoadTableFormat(const uint8_t* in, tagCRPTABLE* record);
void StoreCellFormat(const tagCRPCELL& record, uint8_t* out);
void LoadCellFormat(const uint8_t* in, tagCRPCELL* record);
void StorePicture(const tagCRPXPICTURE& record, uint8_t* out);
void LoadPicture(const uint8_t* in, tagCRPXPICTURE* record);
// The control's data pointer is read back as null.
void StoreControl(const tagCRPCONTROLA& record, uint8_t* out);
void LoadControl(const uint8_t* in, tagCRPCONTROLA* record);
