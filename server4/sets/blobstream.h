// CBlobStream: a stream code kept in a blob of one partition of a
// transaction. Code is the coding class (it derives from CStreamBytes); the
// blob supplies its bytes. Owns its blob object; the stored stream outlives
// it unless the release flag is set.
#pragma once

#include <cstdint>

#include "server4/storage/items/blob.h"
#include "server4/storage/items/vpage.h"
#include "shared/exception.h"
#include "shared/heap.h"

template <class Code, VSTREAM_PARTITION kPartition>
class CBlobStream : public CHeapObject, public Code {
 public:
  CBlobStream() = default;
  ~CBlobStream() override {
    if (m_flushed) return;
    try {
      Flush();
    } catch (const CException&) {
      // The blob frees what it stored of an unfinished stream.
    }
  }

  void InitNew(CTransaction* transaction) {
    m_blob.Construct(transaction, kPartition);
    Code::StartStream();
    m_flushed = false;
  }
  void Construct(CTransaction* transaction) { InitNew(transaction); }
  void Construct(CTransaction* transaction, const VHANDLE* handle) {
    m_blob.Construct(transaction, handle ? *handle : g_vhNull, kPartition);
    m_flushed = true;
    Code::Reset();
  }
  // A byte copy of the source's stream, reset.
  void Construct(CTransaction* transaction, CBlobStream* source) {
    m_blob.Construct(transaction, kPartition);
    source->m_blob._MoveFirst();
    m_blob.CopyFrom(source->m_blob);
    m_blob.Flush();
    m_flushed = true;
    source->Reset();
    Code::Reset();
  }
  // Codes what is pending (when the code keeps anything pending), stores
  // the bytes and resets.
  void Flush() {
    if constexpr (requires(Code& code) { code.EndStream(); }) Code::EndStream();
    m_blob.Flush();
    m_flushed = true;
    Code::Reset();
  }
  bool Flushed() const { return m_flushed; }
  void setRelease(int release) { m_blob.setRelease(release); }
  const VHANDLE& getHandle() const { return m_blob.getHandle(); }

 protected:
  void PutByte(uint8_t byte) override { m_blob.Write(byte); }
  void PutBytes(const uint8_t* bytes, uint32_t n) override { m_blob.Write(bytes, n); }
  uint32_t ReadSource(uint8_t* out, uint32_t n) override { return m_blob.Read(out, n); }
  uint32_t BackSource(uint32_t n) override { return m_blob.SeekBackward(n); }
  void RewindSource() override { m_blob._MoveFirst(); }

 private:
  CReadWriteBlob m_blob;
  bool m_flushed = true;
};
