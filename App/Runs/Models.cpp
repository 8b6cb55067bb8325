// The networks of detection and repair, loaded once per process: warmed in the background at
// launch so that the first Detect finds them ready, or loaded on the spot by the first command
// that needs them when no warm-up runs. A command asking while the warm-up runs is told to
// wait; one continuation may wait for the landing (a newer one replaces it).

#include <chrono>

#include "App/L10n/L10n.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/Pipeline/Models.h"
#include "App/Runs/RunsSide.h"
#include "Platform/Log/DebugLog.h"

namespace {

constexpr const char* loadingMessage = L10n::mark("Loading the detection and repair models…");

}  // namespace

std::filesystem::path RunsSide::networksFolder() const {
    return modelFolder.empty() ? ModelFeed::shippedFolder() : modelFolder;
}

void RunsSide::warmModels() {
    if (models || modelsWarming) return;
    modelsWarming = true;
    if (needs.statusSaid.empty()) needs.say(loadingMessage);  // l10n: marked
    const std::filesystem::path folder = networksFolder();
    std::weak_ptr<RunsSide> weak = needs.self();
    const int64_t generation = ModelFeed::generation();
    Dispatch::global(Dispatch::QoS::utility).async([weak, folder, generation] {
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<Pipeline::Models> loaded;
        std::string failure;
        try {
            loaded = ModelFeed::loadModels(folder, Pipeline::Models::threadsFor());
        } catch (const std::exception& error) {
            failure = error.what();
            if (failure.empty()) failure = "unknown error";
        }
        const int64_t ms = int64_t(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        auto runs = weak.lock();
        if (!runs) return;
        runs->needs.post([weak, loaded, failure, ms, generation] {
            auto a = weak.lock();
            if (!a) return;
            a->modelsWarming = false;
            // an update installed meanwhile: the next command opens it instead
            if (!a->models && generation == ModelFeed::generation()) a->models = loaded;
            dlog("models: loaded at launch in " + std::to_string(ms) + " ms" +
                 (loaded ? std::string() : " (FAILED: " + failure + "; the next Detect retries)"));
            const std::string& said = a->needs.statusSaid;
            if (said == loadingMessage || said.rfind("Loading the detection model", 0) == 0) a->needs.say("");
            if (a->afterWarm) {
                auto then = std::move(a->afterWarm);
                a->afterWarm = nullptr;
                then();
            }
        });
    });
}

std::shared_ptr<Pipeline::Models> RunsSide::ensureModels(std::function<void()> then) {
    if (models) return models;
    if (modelsWarming) {
        if (then) {
            afterWarm = std::move(then);
            needs.say("Loading the detection model… It starts as soon as it's ready.");
        } else {
            needs.say("Loading the detection model… Try again in a moment.");
        }
        return nullptr;
    }
    const std::filesystem::path folder = networksFolder();
    try {
        models = ModelFeed::loadModels(folder, Pipeline::Models::threadsFor());
        return models;
    } catch (const std::exception& error) {
        needs.say(std::string("Models failed to load: ") + error.what());
        return nullptr;
    }
}
