// The test tools of conversions and what they share with the tests that
// drive them: a scripted reader (FromFltScripted), a recording writer
// (ToFltRecording) and an identity chain filter (ChainFltIdentity), each a
// library of its own. A test loads the same library file and reaches the
// tool's state through its probe entry.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crpflt.h"

#define CONVTEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace convtest {

struct Token {
  TFCODE code;
  void* data;
  uintptr_t length;
};

// The scripted reader. Options: "InitResult" (what Init answers), "Mode".
struct ReaderState {
  // Scripts by the base name of the parsed file; "" for any other file.
  std::map<std::string, std::vector<Token>> scripts;
  std::map<std::string, int16_t> results;  // what parse answers, by base name
  int16_t parseResult = 0;                 // what parse answers for other files
  int16_t closeAnswer = 0;                 // the answer to code 2004
  bool goOnAfterStop = false;              // a negative answer does not end the script
  uint16_t percentAsked = 50;              // the percent the position answer gives
  int inits = 0;
  int cleanups = 0;
  std::vector<std::string> optionTexts;  // the "Tag" option each Init read
  std::vector<std::string> parsed;       // files parsed, in order
  std::vector<int16_t> answers;          // what each token sent was answered
  std::vector<uint16_t> callbacks;       // callback codes received
  std::string openedOutput;              // data of code 2003
  uint16_t lastVersion = 0;
  tagFLTSESSION* lastSession = nullptr;
  int16_t sessionPartAtInit = 0;
  int16_t sessionDepthAtInit = 0;
  int16_t depthWhileParsing = 0;
  uint16_t infoSizeAtInit = 0;
};

// One token as the recording writer kept it.
struct Recorded {
  TFCODE code;
  std::string flat;  // flt::FlattenToken of the token
  std::string text;  // the first text of the data, for readable checks
  uintptr_t length;
  // With WriterState::keepPayloads: a copy of the payload whose pointers
  // all lead into store, so that the token can be sent again (status
  // reports, object properties and data of codes without a fixed payload
  // are not kept: null).
  void* copiedData = nullptr;
  uintptr_t copiedLength = 0;
  std::shared_ptr<std::deque<std::string>> store;
};

// The recording writer. Options: "InitResult", "CloseResult", "Tag".
struct WriterState {
  std::function<void(TFCODE code, uintptr_t length)> onToken;  // called first for every token
  // When set, what the writer answers to each token it keeps (else 0).
  std::function<int16_t(TFCODE code)> answer;
  bool keepPayloads = false;
  std::vector<Recorded> tokens;
  std::vector<std::string> opens;
  int closes = 0;
  int inits = 0;
  int cleanups = 0;
  int16_t closeResult = 0;
  int16_t openResult = 0;
  uint16_t infoSizeAtInit = 0;
  std::string tag;
};

// The identity chain filter: hands every token on unchanged. Options: "Tag"
// (kept in the order the filters were made), "InitResult".
struct ChainState {
  int inits = 0;
  int cleanups = 0;
  long tokens = 0;
  std::vector<std::string> tags;
  uint16_t infoSizeAtInit = 0;
};

using ReaderProbe = ReaderState* (*)();
using WriterProbe = WriterState* (*)();
using ChainProbe = ChainState* (*)();

}  // namespace convtest
