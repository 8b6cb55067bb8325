// What a filmstrip cell shows, worked out apart from drawing it: the picture box that follows
// the image's shape, the badges, the texts, and the signature by which an unchanged cell is
// reused.

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "App/App/App.h"
#include "App/L10n/L10n.h"
#include "Platform/Base/Format.h"

namespace fs = std::filesystem;

namespace {

// Halves move away from zero: 52.5 gives 53 and -2.5 gives -3.
int64_t roundedHalfAway(double v) { return int64_t(std::round(v)); }

}  // namespace

// Takes the middle of the sorted width-to-height ratios, which a few odd frames hardly move. With
// an even number it is the upper of the middle two: of four ratios, the third. Images without a
// thumbnail are skipped, and with none at all the present stripAspect stays in force.
double App::medianThumbAspect() const {
    std::vector<double> ratios;
    for (const StripEntry& e : filmstrip.strip)
        if (const auto t = thumbs.find(e.path); t != thumbs.end())
            ratios.push_back(double(t->second.w) / double(std::max<int64_t>(t->second.h, 1)));
    if (ratios.empty()) return stripAspect;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

const fs::path& App::repairFileOf(const std::string& path) const {
    // A rebuild asks this of every image; working the name out (the path made canonical, the
    // data folder found) costs many times the one look at the disk, and it does not change.
    auto known = cellRepairFiles.find(path);
    // Only the name is remembered. Whether the file exists is asked afresh by cellLook, so a
    // repair that appears or vanishes is still noticed.
    if (known == cellRepairFiles.end()) known = cellRepairFiles.emplace(path, SavedEdits::payloadURL(path, "repair")).first;
    return known->second;
}

// Gathers a cell's state from the open document, the strip entry and the thumbnail maps. With
// files false the checks that go to the disk are skipped, and missing, reRepair, repaired and
// returned keep their defaults.
App::CellLook App::cellLook(const StripEntry& e, bool files) const {
    CellLook c;
    c.path = e.path;
    std::error_code ec;
    c.open = doc && doc->path == e.path;
    // A selection of one is not marked; the mark appears only from two images on.
    c.selected = filmstrip.selection.size() >= 2 && filmstrip.selection.contains(e.path);
    c.detection = e.hasDetection;
    c.edits = e.hasEdits;
    if (files) {
        c.missing = !fs::exists(e.path, ec);
        const std::vector<std::string>& listed = filmstrip.reRepair;
        c.reRepair = std::find(listed.begin(), listed.end(), e.path) != listed.end() && !reRepairDone(e.path);
        // A repair waiting to be redone is never also shown as repaired, even though its old file
        // may still exist.
        c.repaired = !c.reRepair && fs::exists(repairFileOf(e.path), ec);
        // The cheap test for an empty set comes first, so the path is made canonical only when
        // something has been handed over.
        c.returned = !exporter.handedOver.empty() && exporter.handedOver.contains(SavedEdits::canonicalPath(e.path)) && exporter.isReturned(e.path);
    }
    // The open image is described by its live document, not by its strip entry, which may lag
    // behind. An open image without a crop therefore shows none, even if the entry still holds
    // one.
    if (c.open && doc->crop) c.crop = doc->crop->normalized(doc->w, doc->h);
    else if (!c.open && e.crop) c.crop = *e.crop;
    const auto t = thumbs.find(e.path);
    // -1 stands for no known rotation; the shape below then uses the turn noted with the
    // thumbnail.
    c.rotation = c.open ? doc->rotation : e.rotation ? *e.rotation : -1;
    c.generation = -1;
    if (t != thumbs.end()) {
        const auto g = thumbGen.find(e.path);
        // -1 means no thumbnail and 0 one without a counted change, so the arrival of a first
        // thumbnail already alters the signature.
        c.generation = g == thumbGen.end() ? 0 : g->second;
    }
    // The shape: the thumbnail's, cut and turned as the cell shows it, else the roll's typical one.
    double a = stripAspect;
    if (t != thumbs.end()) {
        const Thumb& th = t->second;
        if (th.preTurned) {
            a = double(th.w) / double(std::max<int64_t>(th.h, 1));
        } else {
            // The crop is applied before the turn, its third and fourth values scaling width and
            // height. A 300 by 200 thumbnail with a crop of half the width is 150 by 200, or 0.75;
            // turned by 90 degrees it becomes 200 / 150, about 1.33.
            double w = double(th.w), h = double(th.h);
            if (c.crop.size() >= 4) {
                w *= c.crop[2];
                h *= c.crop[3];
            }
            const int64_t r = c.rotation >= 0 ? c.rotation : th.exifTurn;
            a = r % 180 == 0 ? w / std::max(h, 1.0) : h / std::max(w, 1.0);
        }
    }
    // Written as a negated comparison because a NaN fails every comparison and so lands here too;
    // a plain a >= 5 would let it through to the rounding below.
    if (!(a < 5)) a = 5;  // also a NaN from a damaged crop
    a = std::max(a, 0.2);
    c.aspect = a;
    const double S = prefs.filmstripSize;
    const std::string& side = prefs.filmstripPosition;
    // In a horizontal strip the height is fixed and the width follows: size 200 and aspect 1.5
    // give 130 by 195. In a vertical one the width leads: size 174 gives 150 by 100.
    if (side == "top" || side == "bottom") {
        c.boxH = S < 130 ? 60 : std::max<int64_t>(roundedHalfAway(S - 70), 40);
        c.boxW = roundedHalfAway(double(c.boxH) * a);
    } else {
        c.boxW = roundedHalfAway(S - 24);
        c.boxH = roundedHalfAway(double(c.boxW) / a);
    }
    return c;
}

// A cell is reused while this text stays the same, so a new field that affects the drawing must be
// added here or its change will not show. The path is not included, and the aspect counts only
// through the box size. Seventeen digits tell any two different crop values apart.
std::string App::CellLook::signature() const {
    const auto b = [](bool v) { return v ? " true" : " false"; };
    std::string s = std::to_string(boxW) + " " + std::to_string(boxH);
    for (bool v : {open, selected, missing, detection, edits, repaired, reRepair, returned}) s += b(v);
    s += " " + std::to_string(generation) + " [";
    for (size_t i = 0; i < crop.size(); ++i) s += (i ? ", " : "") + Text::format("%.17g", crop[i]);
    return s + "] " + std::to_string(rotation);
}

std::string App::CellLook::toolTip() const {
    std::string s = fs::path(path).filename().string();
    // The file's name, then one translated line for each state.
    const auto line = [&s](const std::string& shown) { s += "\n• " + shown; };
    if (detection) line(L10n::tr("Dust detected (threshold live)"));
    if (edits) line(L10n::tr("Has brush edits"));
    if (reRepair) line(L10n::tr("Its saved repair can't be used; repair it again"));
    if (repaired) line(L10n::tr("Repaired (P compares before/after)"));
    if (returned) line(L10n::tr("Returned to the editor (Save & Return)"));
    if (missing) line(L10n::tr("FILE MISSING—not at " + path));
    return s;
}

// States follow the file name in a fixed order, with the open state last: "a.tif, has brush edits,
// currently open".
std::string App::CellLook::accessibleName() const {
    std::string s = fs::path(path).filename().string();
    const std::pair<bool, const char*> phrases[] = {{missing, "file missing"},       {detection, "dust detected"},
                                                    {edits, "has brush edits"},     {reRepair, "needs repairing again"},
                                                    {repaired, "repaired"},         {returned, "returned to the editor"},
                                                    {open, "currently open"}};
    for (const auto& [on, phrase] : phrases)
        if (on) s += std::string(", ") + phrase;
    return s;
}

// For the open document a repair held in memory is enough, even before a file exists. Otherwise
// the saved repair must exist and savedRepairProblem must find nothing against it; that check runs
// only when the file is there.
bool App::reRepairDone(const std::string& path) const {
    if (doc && doc->path == path && (doc->repairedInMemory || !doc->touch8->empty())) return true;
    std::error_code ec;
    return fs::exists(SavedEdits::payloadURL(path, "repair"), ec) && !Export::savedRepairProblem(path);
}
