// Resource streams over blobs of the "Resource" partition.
#include "server4/objects/resource.h"

#include <algorithm>

#include "server4/objects/objecterrors.h"
#include "shared/exception.h"

namespace {

// A stream moves bytes between its caller and one blob through a single coder pointer, whose real
// type follows the mode: a decompressor after readConstruct, a compressor after writeConstruct.
// One of the two must run before the stream is used, and the casts rely on calls that match the
// mode. Reading goes forward only, so a seek backwards builds a new decompressor from the handle
// kept at construction. Writing feeds the compressor and may switch it to plain storage once,
// after which a reader has to be given the level the writer ended with.
constexpr uint32_t kCopyChunk = 4096;
constexpr uint32_t kBinary = 0;  // the compressor's type for any bytes

}  // namespace

// The coder is deleted through its real type, chosen by the mode bits. The failed bit is separate
// from them, so a failed writer still reaches the write branch, where its blob is marked to be
// freed before the compressor goes.
CResource::~CResource() {
  if (IsRead()) {
    delete static_cast<CLZUnCompress*>(m_Coder);
  } else if (IsWrite()) {
    auto* coder = static_cast<CLZCompress*>(m_Coder);
    if (coder && IsError()) coder->setRelease(1);
    delete coder;
  }
  m_Coder = nullptr;
  SetError();
}

void CResource::StartReading() {
  if (m_BlobHandle.page == 0) {
    // A resource whose data were never written reads as empty.
    delete static_cast<CLZUnCompress*>(m_Coder);
    m_Coder = nullptr;
    m_Position = 0;
    return;
  }
  auto* coder = new CLZUnCompress;
  if (coder == nullptr) CException::Throw(1, false, kPlaceResourceStreamMemory, kMsgOutOfMemory);
  try {
    coder->Construct(m_Transaction, kPartResource, m_BlobHandle, m_Level, nullptr, 0, m_pScratch);
  } catch (...) {
    delete coder;
    throw;
  }
  // The old decompressor is dropped only once the new one is constructed, so a throw above leaves
  // the stream with its old coder and position.
  delete static_cast<CLZUnCompress*>(m_Coder);
  m_Coder = coder;
  m_Position = 0;
}

void CResource::readConstruct(CTransaction* transaction, const VHANDLE* handle,
                              const tagCRPID& /*id*/, uint16_t level, CTransaction* scratch) {
  m_Mode = kRead;
  m_pScratch = scratch;
  m_Transaction = transaction;
  m_Level = level;
  // The handle is copied because StartReading needs it again at each restart. A null handle
  // becomes page 0, which reads as empty.
  m_BlobHandle = handle ? *handle : VHANDLE{};
  StartReading();
}

void CResource::writeConstruct(CTransaction* transaction, const tagCRPID& /*id*/, uint16_t level,
                               int checkRatio, CTransaction* scratch) {
  m_Mode = kWrite;
  m_pScratch = scratch;
  m_Transaction = transaction;
  m_Level = level;
  m_CheckRatio = checkRatio ? 1 : 0;
  auto* coder = new CLZCompress;
  if (coder == nullptr) CException::Throw(1, false, kPlaceResourceStreamMemory, kMsgOutOfMemory);
  // The coder is stored before its Construct runs, so if that throws, the stream's destructor
  // still deletes it.
  m_Coder = coder;
  coder->Construct(transaction, kPartResource, level, nullptr, nullptr, 0, scratch);
}

uint32_t CResource::Read(unsigned char* buffer, uint32_t length) {
  // Nothing asked: the buffer may be null.
  if (m_Coder == nullptr || length == 0) return 0;
  const uint32_t got = static_cast<CLZUnCompress*>(m_Coder)->Read(buffer, length);
  m_Position += got;
  return got;
}

uint32_t CResource::Seek(int32_t offset, RESOURCESEEK mode) {
  // The sum is made in 64 bits and then clamped: position 100 with offset -150 gives -50 and so 0,
  // where 32-bit arithmetic would wrap to a huge target.
  const int64_t wanted =
      mode == kResourceSeekSet ? offset : static_cast<int64_t>(m_Position) + offset;
  return SeekTo(static_cast<uint32_t>(std::clamp<int64_t>(wanted, 0, UINT32_MAX)));
}

// From position 29900 a target of 5 restarts at 0 and skips 5 bytes. The coder is tested after the
// restart because StartReading leaves none for an empty resource. The position grows by what was
// really skipped, so a target past the end stops at the end.
uint32_t CResource::SeekTo(uint32_t target) {
  if (target == m_Position) return m_Position;
  if (target < m_Position) StartReading();
  if (m_Coder == nullptr) return m_Position;
  m_Position += static_cast<CLZUnCompress*>(m_Coder)->SeekForward(target - m_Position);
  return m_Position;
}

uint32_t CResource::ReadAt(uint32_t offset, unsigned char* buffer, uint32_t length) {
  SeekTo(offset);
  return Read(buffer, length);
}

void CResource::Write(const unsigned char* buffer, uint32_t length) {
  auto* coder = static_cast<CLZCompress*>(m_Coder);
  if (length != 0) {
    coder->Write(buffer, length);
    m_Written += length;
  }
  if (!m_CheckRatio) return;
  // Pieces of 1000 bytes leave the decision open until the fifth brings the total to 5000. A zero
  // length passes this test whatever the total, which is how Flush forces the decision for short
  // data.
  if (m_Written < kRatioProbe && length != 0) return;
  m_CheckRatio = 0;
  const double ratio = coder->GetCompressionRatio(kBinary);
  // An unordered ratio (no number) keeps compression.
  if (ratio >= kKeepRatio) {
    coder->UseNoCompression();
    m_Level = 0;
  }
}

void CResource::Flush() {
  Write(nullptr, 0);
  static_cast<CLZCompress*>(m_Coder)->Flush(kBinary);
}

uint32_t CResource::CopyFrom(CResource& source, uint32_t length) {
  unsigned char buffer[kCopyChunk];
  uint32_t remaining = length;
  // Any nonzero start value lets the loop begin; after that a read of 0 bytes means the source has
  // run out and ends it.
  uint32_t got = 1;
  while (remaining != 0 && got != 0) {
    got = source.Read(buffer, std::min(remaining, kCopyChunk));
    if (got != 0) Write(buffer, got);
    remaining -= got;
  }
  return length - remaining;
}

void CResource::GetHandle(VHANDLE& out) const {
  out = static_cast<const CLZCompress*>(m_Coder)->getHandle();
}

void CResource::setRelease(int release) {
  if (IsWrite() && m_Coder) static_cast<CLZCompress*>(m_Coder)->setRelease(release);
}

void CResourceItem::SetStream(CResource* stream) {
  // Without this test, setting the stream already held would delete it and keep the dangling
  // pointer.
  if (stream == m_pStream) return;
  DeleteStream();
  m_pStream = stream;
}

void CResourceItem::DeleteStream() {
  delete m_pStream;
  m_pStream = nullptr;
}
