// The text pass of hit and excerpt maps: the record's buffers handed to the
// parser. Apart from the corpus code, since the record stream's headers and
// the corpus's public ones declare records of the same names.
#include "server4/query/hitmap.h"
#include "shared/sif/readsif.h"

bool CHitMap::ParseText(ParseInfo* sink, CCorpus* corpus, TDList<CSIFBuffer>* text,
                        uint32_t* characters) {
  *characters = 0;
  if (!text) return false;
  CSIFStream stream;
  stream.Construct(text);
  if (stream.AtEnd()) return false;
  ParseSif parser;
  parser.Construct(sink, corpus, nullptr);
  parser.newRecord(nullptr);
  for (TDListIterator<CSIFBuffer> it(*text); CSIFBuffer* buffer = it.Current(); ++it) {
    const unsigned used = buffer->Used();
    if (used == 0) break;
    parser.writeRecord(buffer->m_data, used);
  }
  parser.closeRecord(characters);
  return true;
}
