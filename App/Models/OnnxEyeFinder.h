#pragma once

// Faces and eyes through a five-landmark face network ("face_detection_yunet_2023mar.onnx").
//
// Network contract: input "input" [1, 3, 640, 640], planes blue, green, red, values 0..255;
// for each stride s of 8, 16, 32 (n = 640 / s cells a side) the outputs "cls_s" (n*n), "obj_s"
// (n*n), "bbox_s" (4*n*n) and "kps_s" (10*n*n).
//
// A failed network run is not reported: the answer is nullopt. So is a picture with no pixels
// or fewer bytes than its size needs. Calls from several threads run independently.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "App/Models/OnnxNet.h"
#include "QuenbyEngine/Detection/CatchlightGuard.h"

class OnnxEyeFinder {
public:
    struct Point {
        float x = 0;
        float y = 0;
    };
    struct Face {
        float score = 0;
        float x = 0, y = 0, w = 0, h = 0;  // top-left corner and size, in pixels of the picture given
        std::array<Point, 5> lm;           // eyes first, then nose and mouth corners
    };

    OnnxEyeFinder(std::shared_ptr<OnnxNet> net, float scoreBar, float nmsBar)
        : net_(std::move(net)), scoreBar_(scoreBar), nmsBar_(nmsBar) {}

    // Faces of score `bar` or more in one orientation of an 8-bit RGBA picture, strongest first.
    // The picture is scaled (up or down) to fit 640 on its longer side.
    std::optional<std::vector<Face>> faces(std::span<const uint8_t> rgba, int width, int height, float bar) const;

    // The faces found in any of the four quarter turns whose eyes sit where eyes belong, and two
    // eye boxes for each whose eyes are more than 2 pixels apart, in pixels of the picture.
    // A picture over 640 on its longer side is shrunk first; a smaller one is not enlarged.
    std::optional<CatchlightGuard::EyeFinding> eyes(std::span<const uint8_t> rgba, int width, int height) const;

    const std::shared_ptr<OnnxNet>& net() const { return net_; }
    float scoreBar() const { return scoreBar_; }
    float nmsBar() const { return nmsBar_; }

private:
    std::shared_ptr<OnnxNet> net_;
    float scoreBar_;
    float nmsBar_;
};
