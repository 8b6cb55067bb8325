// Feeds arbitrary bytes to the decoders of the program's own records, all outside input: the
// saved edits (repair patch, run-length masks, probability map, skipped marks), the session file,
// the preferences, the hot folder's settings, lists and reopen records, the model list and its
// notice, the appcast, a render view and XMP packets (the crop, the look's questions and the
// packet written into exports). The first byte picks the decoder; the rest is its input. Every
// input must end in a value or a refusal: a decoder that is documented to throw `Failure` may,
// anything else (another exception, a crash, a leak) is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "App/Document/VetoedMark.h"
#include "App/HotFolder/HotFolder.h"
#include "App/ModelFeed/ModelFeed.h"
#include "App/PictureModel/PortableImage.h"
#include "App/Prefs/Prefs.h"
#include "App/Strip/SessionFile.h"
#include "Platform/Base/Failure.h"
#include "App/Updater/Appcast.h"
#include "QuenbyEngine/DNGRepair/DNGRepair.h"
#include "QuenbyEngine/EditsPayload/EditsPayload.h"

namespace {

enum Decoder : uint8_t { patch, mask, map, vetoed, session, prefs, hotFolder, modelList, appcast, xmp, renderView, count };

// A frame size of 1..256 x 1..256 from two bytes, taken off the front.
std::pair<int64_t, int64_t> frameOf(std::span<const uint8_t>& bytes) {
    if (bytes.size() < 2) return {1, 1};
    const std::pair<int64_t, int64_t> size{int64_t(bytes[0]) + 1, int64_t(bytes[1]) + 1};
    bytes = bytes.subspan(2);
    return size;
}

nlohmann::json jsonOf(std::string_view text) { return nlohmann::json::parse(text, nullptr, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (Decoder(data[0] % Decoder::count)) {
        case patch: {
            // What decodes must encode again: the encoder refuses nothing the decoder takes.
            if (const auto decoded = EditsPayload::decodePatch(bytes))
                EditsPayload::encodePatch(decoded->patch, !decoded->patch.p16.empty(), decoded->width, decoded->height);
            break;
        }
        case mask: {
            const auto [w, h] = frameOf(bytes);
            EditsPayload::rleDecode(bytes, w * h);
            break;
        }
        case map: {
            const auto [w, h] = frameOf(bytes);
            EditsPayload::probDecode(bytes, w, h);
            break;
        }
        case vetoed:
            VetoedFile::decode(bytes);
            break;
        case session:
            SessionFile::decode(text);
            break;
        case prefs:
            try {
                Prefs::decode(text).encodedText();
            } catch (const Failure&) {
            }
            break;
        case hotFolder: {
            const nlohmann::json value = jsonOf(text);
            HotFolder::Settings::decode(value).encode();
            HotFolder::Lists::decode(value);
            HotFolder::AutoRecord::decode(value);
            break;
        }
        case modelList: {
            ModelFeed::Manifest::decode(text);
            FeedNotice::decode(jsonOf(text));
            break;
        }
        case appcast:
            if (const auto items = Appcast::items(text)) Appcast::newestForThisSystem(*items);
            break;
        case xmp: {
            DNGRepair::Crop::fromXMP(bytes);
            DNGRepair::hasCameraRawSettings(text);
            DNGRepair::usesUpright(text);
            try {
                PortableImage::exportXMP(std::string(text), PortableImage::Stamp{"1.0", "bundled"}, true, 300);
            } catch (const Failure&) {
            }
            break;
        }
        case renderView:
            PortableImage::RenderView::fromJSON(jsonOf(text));
            break;
        case count:
            break;
    }
    return 0;
}
