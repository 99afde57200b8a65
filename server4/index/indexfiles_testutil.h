// Helpers of the index files' tests and fuzz target: byte strings, and a
// spill replay sink that records what it is told as lines of text. Test
// code only.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "server4/index/indexfiles.h"
#include "shared/options.h"

namespace indextest {

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// An id as "part3.part2.part1.part0".
inline std::string IDText(const tagCRPID& id) {
  char text[64];
  snprintf(text, sizeof text, "%u.%u.%u.%u", id.part[3], id.part[2], id.part[1], id.part[0]);
  return text;
}

// The fuzz target and its seed generator: the registry and the temporary
// files in a folder of the run's own, made once and removed at exit.
inline void StartFuzzOnce() {
  static bool started = false;
  if (started) return;
  started = true;
  static char dir[] = "/tmp/arbor-ndxfuzz-XXXXXX";
  if (!mkdtemp(dir)) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  });
  setenv("ARBOR_REGISTRY", (std::string(dir) + "/registry").c_str(), 1);
  WriteOption(3, "SOFTWARE\\Arbor\\4s\\Server\\Index", "TempPath", dir);
}

class RecordingSink : public CSpillSink {
 public:
  void Record(const uint32_t* values, uint16_t depth) override {
    std::string line = "record ";
    for (uint16_t i = 0; i < depth; ++i) {
      if (i) line += '.';
      line += std::to_string(values[i]);
    }
    ++records;
    Add(line);
  }
  void Term(bool repeat, const tagCRPID& field, const char* key, uint16_t length,
            uint32_t wordPosition) override {
    Add("term " + IDText(field) + " " + std::string(key, length) + "@" +
        std::to_string(wordPosition) + (repeat ? " repeat" : ""));
  }
  void ID(const tagCRPID& id, uint16_t type) override {
    Add("id" + std::to_string(type) + " " + IDText(id));
  }
  void Long(const tagCRPID& field, int32_t value) override {
    Add("long " + IDText(field) + " " + std::to_string(value));
  }
  void Double(const tagCRPID& field, double value) override {
    char text[64];
    snprintf(text, sizeof text, "%g", value);
    Add("double " + IDText(field) + " " + text);
  }
  void User(const tagCRPID& field, const void* bytes, uint16_t length) override {
    std::string hex;
    char two[3];
    for (uint16_t i = 0; i < length; ++i) {
      snprintf(two, sizeof two, "%02x", static_cast<const uint8_t*>(bytes)[i]);
      hex += two;
    }
    Add("user " + IDText(field) + " " + hex);
  }
  void Progress(uint32_t entries) override { progress.push_back(entries); }

  // Every line, or only a count when `keep` is cleared (the fuzz target).
  const std::string& Text() const { return m_text; }
  bool keep = true;
  uint32_t records = 0;
  std::vector<uint32_t> progress;

 private:
  void Add(const std::string& line) {
    if (keep) m_text += line + "\n";
  }
  std::string m_text;
};

}  // namespace indextest
