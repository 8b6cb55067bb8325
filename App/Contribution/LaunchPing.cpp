// The launch ping: one sealed record of which version runs on what kind of computer, sent once
// for each ping schema after the terms of use were accepted.

#include <unistd.h>

#include <chrono>

#include "App/App/App.h"
#include "App/App/Build.h"
#include "App/Contribution/Contribution.h"
#include "App/Services/Services.h"
#include "NativeShim/Http.h"
#include "NativeShim/System.h"
#include "Platform/Log/DebugLog.h"

namespace {

int64_t physicalMemoryGiB() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || size <= 0) return 0;
    return int64_t((uint64_t(pages) * uint64_t(size)) >> 30);
}

}  // namespace

std::string Contribution::windowsVersion(std::string_view systemInfo) {
    size_t start = 0;
    while (start <= systemInfo.size()) {
        size_t end = systemInfo.find(';', start);
        if (end == std::string_view::npos) end = systemInfo.size();
        std::string segment(systemInfo.substr(start, end - start));
        if (!segment.empty()) {
            for (size_t at; (at = segment.find("(10.0 ")) != std::string::npos;) segment.replace(at, 6, "(");
            return segment;
        }
        start = end + 1;
    }
    return "Linux";
}

nlohmann::json Contribution::gpuEntry(std::string_view systemInfo) {
    const size_t at = systemInfo.find("GPU ");
    if (at == std::string::npos) return nlohmann::json::object();
    const size_t end = systemInfo.find(';', at + 4);
    const auto gpu = end == std::string::npos ? systemInfo.substr(at + 4, 300) : systemInfo.substr(at + 4, end - at - 4);
    return {{"gpu", std::string(gpu)}};
}

void Contribution::sendLaunchPing() {
    if (needs.prefs.pingSentSchema >= pingSchema || pingInFlight || needs.prefs.acceptedTermsAt <= 0) return;
    const char* info = qb_system_info();
    const std::string_view systemInfo = info ? info : "";
    nlohmann::json ping = {
        {"machine", installID()},
        {"app", std::string(Build::version) + " (Linux)"},
        {"model", SavedEdits::currentModelVersion()},
        {"os", windowsVersion(systemInfo)},
        {"memory_gb", std::to_string(physicalMemoryGiB())},
        {"locale", userLocale()},
        {"platform", "linux"},
        {"hw", machineID()},
    };
    if (const std::string contact = cleanedContact(needs.prefs.contributorContact); !contact.empty()) ping["contact"] = contact;
    char chip[256] = {};
    if (qb_cpu_name(chip, int(sizeof chip)) == 1) ping["chip"] = std::string(chip);
    if (const std::string pc = pcName(); !pc.empty()) ping["host"] = pc;
    ping.update(gpuEntry(systemInfo));
    using namespace std::chrono;
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const std::string name = "quenby-ping-" + installID() + "-" + versionTag() + "-" + std::to_string(now) + ".json.enc";
    pingInFlight = true;

    std::weak_ptr<Contribution> weak = needs.self();
    Dispatch::global(Dispatch::QoS::background).async([weak, ping = std::move(ping), name]() mutable {
        bool sent = false;
        if (const auto address = edgeSeenAddress()) ping["address"] = *address;
        const std::string text = ping.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::vector<uint8_t> sealed;
        try {
            sealed = sealForDrop(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        } catch (const std::exception&) {
            dlog("launch ping: skipped, payload could not be sealed");
        }
        if (!sealed.empty()) {
            const int status = qb_http_put(Services::downloadHost().c_str(), ("/drop/" + name).c_str(), sealed.data(),
                                           int(sealed.size()));
            sent = status >= 200 && status <= 299;
            if (sent) dlog("launch ping: sent " + name);
            else dlog("launch ping: failed (" + (status == 0 ? std::string("no answer") : "HTTP " + std::to_string(status)) +
                      ") " + name);
        }
        auto self = weak.lock();
        if (!self) return;
        self->needs.post([weak, sent] {
            auto self = weak.lock();
            if (!self) return;
            if (sent) {
                self->needs.prefs.pingSentSchema = pingSchema;
                self->needs.savePrefs();
            }
            self->pingInFlight = false;
        });
    });
}
