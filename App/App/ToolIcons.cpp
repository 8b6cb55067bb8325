// The three tool icons the icon font has no glyph for, as figures: a sticking plaster (heal), a
// loop with a tail (lasso) and a curling line (scratch).

#include "App/App/App.h"

// Gives the figures in the order they are pushed, or nothing for a tool that has no case here, so
// the caller needs another icon for those.
std::optional<App::ToolIconFigures> App::drawnToolIcon(Tool tool) {
    using Kind = Figure::Kind;
    ToolIconFigures icon;
    switch (tool) {
        case Tool::heal:
            icon.rotation = -45;
            // Each pair holds a dot's middle in x but its top edge in y: 9.0, 8.4 gives a dot
            // running from 8.4 to 9.6 both ways.
            for (const auto& [x, y] : Path2D{{9.0, 8.4}, {10.6, 8.4}, {9.0, 10.4}, {10.6, 10.4}})
                icon.figures.push_back({Kind::dot, x - 0.6, y, 1.2, 1.2, 0, {}, 0.2});
            // The corner radius 3.75 is half the height 7.5, so both ends are full half circles.
            // The strip runs from 1 to 19 and from 6.25 to 13.75, centred on 10, 10.
            icon.figures.push_back({Kind::roundedRect, 1, 6.25, 18, 7.5, 3.75, {}, 1.3});
            // The pad shares that centre and height, so its upper and lower edges fall on those of
            // the strip.
            icon.figures.push_back({Kind::rect, 7.25, 6.25, 5.5, 7.5, 0, {}, 1.1});
            return icon;
        case Tool::lasso:
            icon.figures.push_back({Kind::ellipse, 2, 2, 16, 10, 0, {}, 1.3});
            // The tail starts just inside the loop's lower left edge, so the two strokes meet
            // without a gap.
            icon.figures.push_back({Kind::polyline, 0, 0, 0, 0, 0, {{6, 11}, {5, 13.5}, {6.5, 15.5}, {5, 18}}, 1.3});
            return icon;
        case Tool::scratch:
            // The curve is made of short straight segments, hence the close points.
            icon.figures.push_back(
                {Kind::polyline, 0, 0, 0, 0, 0,
                 {{3.0, 6.0},    {3.27, 5.74},  {3.66, 5.34},  {4.1, 4.92},   {4.57, 4.6},   {5.0, 4.5},
                  {5.45, 4.65},  {5.94, 4.98},  {6.42, 5.42},  {6.79, 5.95},  {7.0, 6.5},    {7.0, 7.1},
                  {6.84, 7.77},  {6.58, 8.49},  {6.28, 9.24},  {6.0, 10.0},   {5.68, 10.79}, {5.29, 11.64},
                  {4.91, 12.48}, {4.62, 13.29}, {4.5, 14.0},   {4.58, 14.66}, {4.81, 15.3},  {5.15, 15.86},
                  {5.56, 16.28}, {6.0, 16.5},   {6.53, 16.5},  {7.16, 16.31}, {7.84, 15.97}, {8.47, 15.52},
                  {9.0, 15.0},   {9.44, 14.33}, {9.83, 13.48}, {10.15, 12.58}, {10.38, 11.71}, {10.5, 11.0},
                  {10.46, 10.41}, {10.28, 9.86}, {10.02, 9.42}, {9.74, 9.11},  {9.5, 9.0},    {9.26, 9.11},
                  {8.98, 9.42},  {8.72, 9.86},  {8.54, 10.41}, {8.5, 11.0},   {8.62, 11.72}, {8.85, 12.6},
                  {9.17, 13.52}, {9.56, 14.36}, {10.0, 15.0},  {10.51, 15.47}, {11.12, 15.86}, {11.76, 16.1},
                  {12.41, 16.17}, {13.0, 16.0},  {13.55, 15.52}, {14.08, 14.76}, {14.6, 13.84}, {15.07, 12.88},
                  {15.5, 12.0},  {15.89, 11.14}, {16.24, 10.21}, {16.56, 9.31}, {16.81, 8.54}, {17.0, 8.0}},
                 1.3, true});
            return icon;
        default: return std::nullopt;
    }
}
