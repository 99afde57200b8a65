// The version-3 host of the information, schema, object and iteration
// tests, with the periphery corpus of a page-file version written into its
// folder and opened.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "absrv3sb.h"
#include "platform/testing/loaded.h"
#include "server3/fixture/periphery.h"
#include "server3/service/host_testutil.h"
#include "shared/coding.h"

namespace periphery {

namespace fs = std::filesystem;

class Host : public v3host::Host {
 protected:
  Host() : v3host::Host("arbor-v3per") {}
  std::string Write(std::unique_ptr<v3fixture::FixtureCorpus> corpus, const std::string& name) {
    const std::string path = Path(name);
    corpus->Write(path);
    return path;
  }
  // The periphery corpus of `version` written as `name` and opened.
  HSRV3CORPUS OpenPeriphery(uint16_t version = 16, const std::string& name = "P.CRP",
                            bool shortTitlePage = false,
                            const v3fixture::CorpusOptions& options = {}) {
    const std::string path =
        Write(v3fixture::PeripheryCorpus(version, &ids, shortTitlePage, options), name);
    return OpenPath(path);
  }
  HSRV3CORPUS OpenPath(const std::string& path) {
    HSRV3CORPUS corpus = nullptr;
    uint32_t access = 0, revision = 0;
    EXPECT_EQ(
        open(session, path.c_str(), nullptr, 0, nullptr, 0, &access, &corpus, &revision, error), 0)
        << error;
    return corpus;
  }
  v3fixture::PeripheryIds ids;
};

}  // namespace periphery
