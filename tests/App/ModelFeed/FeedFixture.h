#pragma once

// The maker's download host as the feed tests play it: a server on 127.0.0.1 with a signing
// key, publishing model lists and detector files.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "App/ModelFeed/ModelFeed.h"
#include "Platform/Base/Paths.h"
#include "Platform/Crypto/Crypto.h"
#include "support/HttpServer.h"
#include "support/SigningKey.h"
#include "support/TestSupport.h"

namespace FeedFixture {

namespace fs = std::filesystem;
using nlohmann::json;
using TestSupport::HttpServer;

using Manner = HttpServer::Manner;
inline HttpServer::Reply reply(int status, std::string body = {}, Manner manner = Manner::whole, size_t cutAfter = 0) {
    return HttpServer::reply(status, std::move(body), manner, cutAfter);
}

// The test networks: the shipped detector answers 0.5 on red, the update 0.125.
inline fs::path shippedFolder() { return TestSupport::fixture("models"); }
inline std::string updateBytes() { return TestSupport::readText(TestSupport::fixture("models/DustDetectorDigital.onnx")); }
inline std::string shippedHash() { return *Crypto::sha256(shippedFolder() / "DustDetector.onnx"); }

class Maker {
public:
    HttpServer server;
    TestSupport::SigningKey key;

    ModelFeed::Feed feed() const { return ModelFeed::Feed{server.host(), key.publicKeyBase64(), shippedFolder()}; }

    // An entry of `version` served at "/model/<version>/DustDetector.onnx" with `bytes`.
    json publishModel(const std::string& version, const std::string& bytes) {
        server.on("/model/" + version + "/DustDetector.onnx", reply(200, bytes));
        return json{{"version", version},
                    {"onnx_file", "DustDetector.onnx"},
                    {"onnx_sha256", Crypto::sha256(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))},
                    {"onnx_size", bytes.size()}};
    }

    // Serves `manifest` (as text) with a signature over exactly those bytes.
    void publishList(const std::string& manifest) {
        server.on("/model/manifest.json", reply(200, manifest));
        server.on("/model/manifest.json.sig", reply(200, key.sign(manifest) + "\n"));
    }
    void publishList(const json& manifest) { publishList(manifest.dump(2)); }
};

// Every file under the model folder, relative to it, for "nothing changed" checks.
inline std::vector<std::string> modelFiles() {
    std::vector<std::string> out;
    const fs::path root = ModelFeed::modelFolder();
    for (const auto& item : fs::recursive_directory_iterator(root))
        out.push_back(fs::relative(item.path(), root).string() + (item.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// A fresh data folder and process-wide feed state for each test.
class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(Paths::dataDir());
        ModelFeed::setBundledVersion(std::nullopt);
        ModelFeed::takePendingNotice();
    }
    Maker maker;
};

}  // namespace FeedFixture
