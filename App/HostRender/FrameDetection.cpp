// The per-frame detection driver: which picture of a frame is detected (the frame itself, or a
// raw positive read inverted, both ways, or unchanged), then one fixed look on each picture
// (map, catchlight guard, verifier gate) through `Pipeline::detect`. Reading a slide both ways
// joins the two maps and keeps the skipped marks that stand after the join, from both
// readings. No state but the slide mode, which is read once per process.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

#include "App/Runs/RunsSide.h"
#include "App/Pipeline/Pipeline.h"
#include "App/Pipeline/Models.h"
#include "QuenbyEngine/Detection/DetectionEngine.h"
#include "NativeShim/ImageFiles.h"
#include "Platform/Base/Format.h"
#include "Platform/Log/DebugLog.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Switches/Switches.h"
#include "QuenbyEngine/Imaging/Imaging.h"

namespace fs = std::filesystem;

namespace {

// Turns the verifier's parallel lists into one mark per entry. The shortest list sets the count,
// so uneven lists lose their tail and nothing is read past an end.
std::vector<VetoedMark> marksOf(const Verifier::Stats& stats) {
    std::vector<VetoedMark> marks;
    const size_t n = std::min({stats.vetoedBoxes.size(), stats.vetoedPixels.size(), stats.vetoedScores.size()});
    for (size_t k = 0; k < n; ++k) {
        VetoedMark m;
        m.box.assign(stats.vetoedBoxes[k].begin(), stats.vetoedBoxes[k].end());
        m.px = stats.vetoedPixels[k];
        // Scores are kept as bytes: 0.5 gives 127.5, which rounds to 128. The clamp holds values
        // outside 0 to 1 within a byte.
        for (float score : stats.vetoedScores[k])
            m.sc.push_back(uint8_t(std::clamp(std::lround(double(score) * 255.0), 0L, 255L)));
        marks.push_back(std::move(m));
    }
    return marks;
}

// The result of one reading. `vetoes` stays empty when the gate did not run, so an empty list does
// not prove that the verifier looked.
struct OneLook {
    FloatPlane map;
    std::vector<VetoedMark> vetoes;
};

// One look at one picture: the map of its sRGB form, the catchlight guard and the verifier.
OneLook lookAt(const Pipeline::Models& models, std::span<const uint8_t> rgba, int64_t w, int64_t h,
            std::optional<std::span<const uint8_t>> icc, std::optional<bool> fine, bool cameraScan,
            const ShouldContinue& shouldContinue, const RunsSide::Progress& progress) {
    Pipeline::logCardMemory("before detect");
    Pipeline::DetectOptions o;
    o.cameraScan = cameraScan;
    o.fine = fine;
    o.icc = icc;
    o.shouldContinue = shouldContinue;
    o.progress = progress;
    // The gate asks the job too, so that a cancel is felt within a network call.
    o.gateContinue = shouldContinue;
    // Needs loaded models: the detector is dereferenced without a test.
    Pipeline::Detected detected = Pipeline::detect(*models.detector(), rgba, w, h, o);
    dlog(Text::format("detection: %.1fs", detected.mapSeconds));
    OneLook look{std::move(detected.map), {}};
    if (detected.gated) {
        dlog(detected.gated->line());
        look.vetoes = marksOf(*detected.gated);
    }
    return look;
}

// Inverts the three colour bytes and leaves the fourth alone: 200 becomes 55. The bound `i + 4`
// keeps a short tail from being read as a pixel; it is copied unchanged.
std::vector<uint8_t> inverted(std::span<const uint8_t> rgba) {
    std::vector<uint8_t> out(rgba.begin(), rgba.end());
    for (size_t i = 0; i + 4 <= out.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) out[i + c] = uint8_t(255 - out[i + c]);
    return out;
}

// Turns a cancel into an exception. An empty callback means that the work cannot be cancelled.
void check(const ShouldContinue& shouldContinue) {
    if (shouldContinue && !shouldContinue()) throw DetectionEngine::Cancelled();
}

// The slide route: the inverted reading, and in mode 2 the plain one joined with it by the
// larger value per pixel, with the skipped marks of both readings that stand on the join.
OneLook slideLooks(const Pipeline::Models& models, const std::string& path, std::span<const uint8_t> rgba, int64_t w,
                int64_t h, std::optional<std::span<const uint8_t>> icc, std::optional<bool> fine, bool cameraScan,
                int mode, const ShouldContinue& shouldContinue, const RunsSide::Progress& progress) {
    // In mode 2 the first reading fills the progress from 0 to 0.5 and the second from 0.5 to 1; a
    // single reading takes the whole range.
    const double share = mode == 2 ? 0.5 : 1.0;
    const std::vector<uint8_t> negative = inverted(rgba);
    OneLook first = lookAt(models, negative, w, h, icc, fine, cameraScan, shouldContinue, [&](double p) {
        if (progress) progress(p * share);
    });
    if (mode != 2) return first;
    check(shouldContinue);
    OneLook second = lookAt(models, rgba, w, h, icc, fine, cameraScan, shouldContinue, [&](double p) {
        if (progress) progress(0.5 + 0.5 * p);
    });
    // The join goes pixel by pixel, so maps of different sizes would be read out of range or
    // paired wrongly.
    if (second.map.size() != first.map.size()) throw Failure("detect: the two readings differ in size");
    // What either reading sees survives: 0.2 and 0.7 give 0.7. This can also bring back a mark
    // that the other reading's verifier had skipped.
    for (size_t i = 0; i < first.map.size(); ++i) first.map[i] = std::max(first.map[i], second.map[i]);
    // Both readings' skipped marks, kept where the join still holds them down.
    const std::string name = fs::path(path).filename().string();
    // Has to follow the join, since marks are judged against the joined map. The second reading's
    // marks go in as a list and the first's as a score plane; the result replaces the first's
    // list.
    first.vetoes = RunsSide::standingVetoes(first.map, w, h, second.vetoes,
                                       RunsSide::vetoScores(first.vetoes, size_t(w * h)), name);
    return first;
}

}  // namespace

// Mode 0 detects the picture as it is, 1 inverted, 2 both ways. The environment comes first, then
// the join setting, then the invert setting, and 1 when none decides.
int RunsSide::slideDetectMode() {
    static Switches::Once<int> mode([] {
        if (const auto text = Switches::env("QUENBY_SLIDE_INVERT")) {
            int value = 0;
            // from_chars takes no leading plus, so one is skipped by hand: "+2" gives 2. A lone
            // "+", "2x" or "3" is not accepted, and the stored settings decide.
            const char* begin = text->data() + (!text->empty() && text->front() == '+' ? 1 : 0);
            const char* end = text->data() + text->size();
            const auto [at, ec] = std::from_chars(begin, end, value);
            if (begin != end && ec == std::errc() && at == end && value >= 0 && value <= 2) return value;
        }
        Defaults& store = Switches::store();
        // Only a true value decides here; a stored false does not mean mode 0 but leaves the
        // choice to the next setting.
        if (store.holds("slideJoinDetection") && store.boolean("slideJoinDetection")) return 2;
        if (const auto stored = store.object("slideInvertDetection"); stored && stored->is_boolean())
            return stored->get<bool>() ? 1 : 0;
        return 1;
    });
    return mode.get();
}

// Detects one picture and hands its skipped marks to `vetoes`, the map being the return value. If
// the look throws, the callback still gets a list, an empty one, before the error goes on.
FloatPlane RunsSide::detectPicture(const Pipeline::Models& models, const std::string& path, std::span<const uint8_t> rgba,
                              int64_t w, int64_t h, std::optional<std::span<const uint8_t>> icc,
                              std::optional<bool> fine, bool cameraScan, int slideMode,
                              const ShouldContinue& shouldContinue, const Progress& progress,
                              const std::function<void(std::vector<VetoedMark>)>& vetoes) {
    std::vector<VetoedMark> found;
    try {
        OneLook look = slideMode == 0
                        ? lookAt(models, rgba, w, h, icc, fine, cameraScan, shouldContinue, progress)
                        : slideLooks(models, path, rgba, w, h, icc, fine, cameraScan, slideMode, shouldContinue, progress);
        found = std::move(look.vetoes);
        if (vetoes) vetoes(std::move(found));
        return std::move(look.map);
    } catch (...) {
        if (vetoes) vetoes(std::move(found));
        throw;
    }
}

// Tries the routes in order: kept render view, host's render, slide reading, plain look. Only the
// host's render can decline and let the later ones have their turn; a cancel leaves as Cancelled.
RunsSide::FrameDetection RunsSide::detectForFrame(const Pipeline::Models& models, const std::string& path,
                                        std::span<const uint8_t> rgba, int64_t w, int64_t h,
                                        std::optional<std::span<const uint8_t>> icc, std::optional<bool> fine,
                                        const std::optional<PortableImage::RawInfo>& raw,
                                        const ShouldContinue& shouldContinue, const Progress& progress) {
    const bool isRaw = PortableImage::isRaw(path);
    FrameDetection out;
    // A frame opened as its host's render: its kept render view, when made for this size.
    if (isRaw && PortableImage::renderViewFile)
        if (const auto view = PortableImage::RenderView::read(path); view && view->map.renderW == w && view->map.renderH == h)
            return detectOnRenderView(models, *view, path, rgba, w, h, icc, fine, shouldContinue, progress);
    // The host's render handed over with the frame.
    if (isRaw && raw && PortableImage::hostRender)
        if (const auto render = PortableImage::hostRender(path)) {
            if (auto found = detectOnRender(models, *render, path, rgba, w, h, fine, *raw, shouldContinue, progress))
                return std::move(*found);
            // An empty result means either a cancel or a render that could not be used. This check
            // throws for the first, so only the second goes on to the positive.
            check(shouldContinue);
        }
    if (isRaw && raw && raw->positive && slideDetectMode() != 0) {
        const int mode = slideDetectMode();
        OneLook look = slideLooks(models, path, rgba, w, h, icc, fine, isCameraScan(path), mode, shouldContinue, progress);
        dlog(std::string("slide: detected ") + (mode == 1 ? "on the inverted picture" : "on both readings, joined"));
        // A cancel that came in after the last test inside the look still discards the result.
        check(shouldContinue);
        out.prob = std::move(look.map);
        out.vetoes = std::move(look.vetoes);
        return out;
    }
    OneLook look = lookAt(models, rgba, w, h, icc, fine, isCameraScan(path), shouldContinue, progress);
    check(shouldContinue);
    out.prob = std::move(look.map);
    out.vetoes = std::move(look.vetoes);
    return out;
}

// Spreads the marks over a plane of `count` pixels, 0 where there is none; a byte of 128 becomes
// about 0.502. Where marks overlap the later one wins, and indices outside the plane are skipped.
std::optional<FloatPlane> RunsSide::vetoScores(const std::vector<VetoedMark>& marks, size_t count) {
    if (marks.empty()) return std::nullopt;
    FloatPlane plane(count, 0.0f);
    for (const VetoedMark& m : marks)
        for (size_t j = 0; j < m.px.size() && j < m.sc.size(); ++j)
            if (m.px[j] >= 0 && size_t(m.px[j]) < count) plane[size_t(m.px[j])] = float(m.sc[j]) / 255.0f;
    return plane;
}

// Finds the skipped marks that the joined map `final` still holds down. `here` and `there` must be
// on the same w by h grid as `final`; if the sizes disagree, the result is empty.
std::vector<VetoedMark> RunsSide::standingVetoes(std::span<const float> final, int64_t w, int64_t h,
                                            const std::vector<VetoedMark>& here, const std::optional<FloatPlane>& there,
                                            const std::string& name) {
    const size_t n = final.size();
    if ((!there && here.empty()) || size_t(w * h) != n || (there && there->size() != n)) return {};
    FloatPlane scores = there ? *there : FloatPlane(n, 0.0f);
    for (const VetoedMark& m : here)
        for (size_t j = 0; j < m.px.size() && j < m.sc.size(); ++j)
            if (m.px[j] >= 0 && size_t(m.px[j]) < n) {
                // Where both readings skipped the same pixel, the higher score counts.
                float& s = scores[size_t(m.px[j])];
                s = std::max(s, float(m.sc[j]) / 255.0f);
            }
    std::vector<uint8_t> mask(n, 0);
    bool any = false;
    // Very faint scores do not start a region: a byte of 12 is 0.047 and stays out, 13 is 0.051
    // and goes in.
    for (size_t i = 0; i < n; ++i)
        if (scores[i] > 0.05f) mask[i] = 1, any = true;
    if (!any) return {};
    std::vector<VetoedMark> standing;
    int64_t putBack = 0;
    // Regions are formed from both readings' pixels together, so touching marks from the two
    // become one mark.
    for (const PixelList& component : Imaging::components(mask, w, h)) {
        PixelList suppressed;
        // A pixel is held down when the joined value is under half its skipped score: for a score
        // of 0.8, a final 0.3 counts and 0.5 does not.
        for (PixelIndex p : component)
            if (final[size_t(p)] < scores[size_t(p)] / 2) suppressed.push_back(p);
        // A mark stands with at least six held-down pixels that make up at least half of its
        // region: 10 of 20 stand, 9 of 20 do not, and 5 of 5 are too few.
        if (suppressed.size() > 5 && 2 * suppressed.size() >= component.size()) {
            VetoedMark m;
            // The box starts inside out, so the first pixel sets all four sides. Both corners are
            // inclusive; with w = 100, index 250 is x 50, y 2.
            int64_t x0 = w, y0 = h, x1 = -1, y1 = -1;
            for (PixelIndex p : suppressed) {
                const int64_t x = p % w, y = p / w;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                m.sc.push_back(uint8_t(std::clamp(std::lround(double(scores[size_t(p)]) * 255.0), 0L, 255L)));
            }
            m.box = {x0, y0, x1, y1};
            // Moved only after the loop, which fills `sc` in this same order; entry j of one
            // belongs to entry j of the other.
            m.px = std::move(suppressed);
            m.whole = true;
            standing.push_back(std::move(m));
        } else {
            ++putBack;
        }
    }
    dlog("verifier: " + name + ": " + std::to_string(standing.size()) +
         " skipped mark(s) stand on the frame after its two looks were joined; " + std::to_string(putBack) +
         " put back by the other look or too slight");
    return standing;
}

// The answer is remembered per path together with the file's modification time, so a rewritten
// file is asked about again. A file that cannot be stat'ed has no time and matches only an entry
// without one.
bool RunsSide::isCameraScan(const std::string& path) {
    struct Entry {
        std::optional<int64_t> modified;
        bool camera = false;
    };
    static std::mutex lock;
    // Allocated once and never freed, so no destructor takes the map away at process exit while a
    // worker may still look something up.
    static auto* cache = new std::map<std::string, Entry>;
    std::optional<int64_t> modified;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) modified = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    {
        std::lock_guard guard(lock);
        if (const auto found = cache->find(path); found != cache->end() && found->second.modified == modified)
            return found->second.camera;
    }
    // Asked outside the lock, so that reading one file does not hold up lookups for others. Two
    // threads may ask about the same path at once; the later one then overwrites the entry.
    const int answer = qbimg_camera_scan(path.c_str());
    if (answer != 0) {
        dlog("camerascan: " + fs::path(path).filename().string() + " is a camera scan (" +
             (answer == 1 ? "camera EXIF" : "Morva dock XMP") + ")");
    }
    std::lock_guard guard(lock);
    (*cache)[path] = Entry{modified, answer != 0};
    return answer != 0;
}
