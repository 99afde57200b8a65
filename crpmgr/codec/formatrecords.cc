/*
 * Copies format records between the host's structures and fixed byte layouts. Each Store function
 * moves a CPut over the output and the matching Load function moves a CGetRecord over the input
 * with the same sequence of widths, so the order of the calls is the layout itself. A field added,
 * dropped or resized on one side only would shift everything after it. Neither cursor knows where
 * its buffer ends: the caller must supply the full stored size.
 */
#include "crpmgr/codec/formatrecords.h"

#include <cstring>
#include <initializer_list>

#include "shared/coding.h"

namespace {

// Walks a stored record as it is written.
class CPut {
 public:
  explicit CPut(uint8_t* out) : m_p(out) {}
  void U8(uint8_t v) { *m_p++ = v; }
  // PutFixed16 and PutFixed32 return the position after the number, which becomes the new cursor.
  void U16(uint16_t v) { m_p = PutFixed16(m_p, v); }
  void U32(uint32_t v) { m_p = PutFixed32(m_p, v); }
  void Bytes(const void* p, size_t n) {
    std::memcpy(m_p, p, n);
    m_p += n;
  }
  void Zero(size_t n) {
    std::memset(m_p, 0, n);
    m_p += n;
  }
  // Ten bytes: 2 + 2 + 4 + 2, which puts the 32-bit field at offset 4 of the group.
  void GroupA(const tagCRPGROUPA& g) {
    U16(g.w1);
    U16(g.w2);
    U32(g.dw);
    U16(g.w3);
  }
  // Also ten bytes, but divided 2 + 4 + 4.
  void GroupB(const tagCRPGROUPB& g) {
    U16(g.w);
    U32(g.dw1);
    U32(g.dw2);
  }
  // The 54 bytes that pictures and controls share: two numbers, four groups of ten and a last
  // group of ten. A picture has them from offset 2, a control from offset 24.
  void PictureFields(const tagCRPPICTUREFIELDS& f) {
    U16(f.value0);
    U16(f.value1);
    for (const tagCRPGROUPA& g : f.groups) GroupA(g);
    GroupB(f.group);
  }

 private:
  uint8_t* m_p;
};

// Walks a stored record as it is read.
class CGetRecord {
 public:
  explicit CGetRecord(const uint8_t* in) : m_p(in) {}
  uint8_t U8() { return *m_p++; }
  uint16_t U16() {
    // Decoding does not move the cursor, so it is advanced by hand.
    const uint16_t v = DecodeFixed16(m_p);
    m_p += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = DecodeFixed32(m_p);
    m_p += 4;
    return v;
  }
  void Bytes(void* p, size_t n) {
    std::memcpy(p, m_p, n);
    m_p += n;
  }
  // Passes over bytes without looking at them, so a reserved byte that is not zero does not make a
  // load fail.
  void Skip(size_t n) { m_p += n; }
  void GroupA(tagCRPGROUPA* g) {
    g->w1 = U16();
    g->w2 = U16();
    g->dw = U32();
    g->w3 = U16();
  }
  void GroupB(tagCRPGROUPB* g) {
    g->w = U16();
    g->dw1 = U32();
    g->dw2 = U32();
  }
  void PictureFields(tagCRPPICTUREFIELDS* f) {
    f->value0 = U16();
    f->value1 = U16();
    for (tagCRPGROUPA& g : f->groups) GroupA(&g);
    GroupB(&f->group);
  }

 private:
  const uint8_t* m_p;
};

// A structure with every byte, padding included, zero before its fields are
// set, so that what it holds is a function of the stored bytes alone.
template <typename T>
void Clear(T* record) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
}

}  // namespace

void StoreCharFormat(const tagCRPCHARA& c, uint8_t* out) {
  CPut put(out);
  put.U16(c.size);
  put.U32(c.mask);
  put.Bytes(c.attributes, sizeof c.attributes);
  // The whole array is stored, so the bytes after the name's terminator are part of the stored
  // form too.
  put.Bytes(c.fontName, sizeof c.fontName);
  put.U8(c.fontByte1);
  put.U8(c.fontByte2);
  put.U16(c.value9);
  put.U32(c.value10);
  put.U32(c.value11);
  put.U16(c.value12);
}

void LoadCharFormat(const uint8_t* in, tagCRPCHARA* c) {
  Clear(c);
  CGetRecord get(in);
  c->size = get.U16();
  c->mask = get.U32();
  get.Bytes(c->attributes, sizeof c->attributes);
  get.Bytes(c->fontName, sizeof c->fontName);
  c->fontByte1 = get.U8();
  c->fontByte2 = get.U8();
  c->value9 = get.U16();
  c->value10 = get.U32();
  c->value11 = get.U32();
  c->value12 = get.U16();
}

void StoreParaFormat(const tagCRPPARA& a, uint8_t* out) {
  CPut put(out);
  put.U16(a.size);
  put.U32(a.mask);
  // The cast keeps the bits of the signed field: -2 is stored as 0xFFFE, and the cast back in
  // LoadParaFormat makes it -2 again.
  put.U16(static_cast<uint16_t>(a.value1));
  // The list has no value7, and its order is the stored order; LoadParaFormat must name the same
  // fields in the same order.
  for (uint16_t v :
       {a.value2, a.value3, a.value4, a.value5, a.value6, a.value8, a.value9, a.value10}) {
    put.U16(v);
  }
  put.U16(a.tabCount);
  // Every slot is written whatever tabCount says, which keeps the record at one length: 40 slots
  // of 4 bytes run from offset 26 to 185, and the groups begin at 186.
  for (const tagCRPTABSTOP& t : a.tabs) {
    put.U16(t.position);
    put.U8(t.kind);
    put.Zero(1);  // reserved
  }
  for (const tagCRPGROUPA& g : a.groups) put.GroupA(g);
  put.GroupB(a.group15);
  put.U8(a.flag16);
  put.U8(a.flag17);
}

void LoadParaFormat(const uint8_t* in, tagCRPPARA* a) {
  Clear(a);
  CGetRecord get(in);
  a->size = get.U16();
  a->mask = get.U32();
  a->value1 = static_cast<int16_t>(get.U16());
  // Pointers are listed here because the loop has to assign to the fields; a list of values would
  // only hold copies.
  for (uint16_t* v : {&a->value2, &a->value3, &a->value4, &a->value5, &a->value6, &a->value8,
                      &a->value9, &a->value10}) {
    *v = get.U16();
  }
  a->tabCount = get.U16();
  for (tagCRPTABSTOP& t : a->tabs) {
    t.position = get.U16();
    t.kind = get.U8();
    get.Skip(1);
  }
  for (tagCRPGROUPA& g : a->groups) get.GroupA(&g);
  get.GroupB(&a->group15);
  a->flag16 = get.U8();
  a->flag17 = get.U8();
}

void StoreTableFormat(const tagCRPTABLE& t, uint8_t* out) {
  CPut put(out);
  put.U16(t.size);
  put.U32(t.mask);
  put.U16(t.columns);  // a 16-bit field whose high byte the structure has no room for
  for (uint16_t w : t.widths) put.U16(w);
  // Widened to 16 bits like the column count, so its high byte is stored as zero.
  put.U16(t.tableByte);
  for (uint16_t v : t.values) put.U16(v);
  for (const tagCRPGROUPA& g : t.groups) put.GroupA(g);
  put.GroupB(t.group16);
}

void LoadTableFormat(const uint8_t* in, tagCRPTABLE* t) {
  Clear(t);
  CGetRecord get(in);
  t->size = get.U16();
  t->mask = get.U32();
  // Just the low byte is kept: a stored 0x0120 would load as 0x20.
  t->columns = static_cast<uint8_t>(get.U16());
  for (uint16_t& w : t->widths) w = get.U16();
  t->tableByte = static_cast<uint8_t>(get.U16());
  for (uint16_t& v : t->values) v = get.U16();
  for (tagCRPGROUPA& g : t->groups) get.GroupA(&g);
  get.GroupB(&t->group16);
}

void StoreCellFormat(const tagCRPCELL& c, uint8_t* out) {
  CPut put(out);
  put.U16(c.size);
  put.U32(c.mask);
  put.U16(c.value);
  put.U8(c.cellByte);
  // The fields before this take 2 + 4 + 2 + 1 = 9 bytes; the pad byte brings the groups to offset
  // 10.
  put.Zero(1);  // the groups start on an even offset
  for (const tagCRPGROUPA& g : c.groups) put.GroupA(g);
  put.GroupB(c.group16);
  put.U8(c.flag17);
  put.U8(c.flag18);
}

void LoadCellFormat(const uint8_t* in, tagCRPCELL* c) {
  Clear(c);
  CGetRecord get(in);
  c->size = get.U16();
  c->mask = get.U32();
  c->value = get.U16();
  c->cellByte = get.U8();
  get.Skip(1);
  for (tagCRPGROUPA& g : c->groups) get.GroupA(&g);
  get.GroupB(&c->group16);
  c->flag17 = get.U8();
  c->flag18 = get.U8();
}

void StorePicture(const tagCRPXPICTURE& p, uint8_t* out) {
  CPut put(out);
  put.U16(p.size);
  put.PictureFields(p.fields);
}

void LoadPicture(const uint8_t* in, tagCRPXPICTURE* p) {
  Clear(p);
  CGetRecord get(in);
  p->size = get.U16();
  get.PictureFields(&p->fields);
}

void StoreControl(const tagCRPCONTROLA& c, uint8_t* out) {
  CPut put(out);
  put.U16(c.lead);
  put.U32(c.value);
  put.U16(c.value2);
  put.U16(c.value3);
  put.Bytes(c.bytes, sizeof c.bytes);
  // The length is stored although the data are not, so whoever reads the record knows how many
  // bytes the caller stored separately.
  put.U16(c.dataLength);
  put.Zero(4);  // the data pointer's place
  put.PictureFields(c.fields);
}

void LoadControl(const uint8_t* in, tagCRPCONTROLA* c) {
  Clear(c);
  CGetRecord get(in);
  c->lead = get.U16();
  c->value = get.U32();
  c->value2 = get.U16();
  c->value3 = get.U16();
  get.Bytes(c->bytes, sizeof c->bytes);
  c->dataLength = get.U16();
  get.Skip(4);
  // dataLength may be above zero here while data is null. The two agree only after the caller has
  // attached the data.
  c->data = nullptr;
  get.PictureFields(&c->fields);
}
