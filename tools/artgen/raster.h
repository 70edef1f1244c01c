// Supersampled canvas: shapes are painted with lit surfaces, then every pixel
// is resolved to a palette index from the coverage and brightness of its
// sub-samples.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "geometry.h"

namespace artgen {

// What a painted sub-sample is made of; each kind maps to its own palette run.
// Ink, Neon and Cream are the tones of the pictures that rest under the
// painter: each steps through entries whose neighbours on either side look
// alike, so a pixel the painter nudges a few entries away keeps its look.
enum class Material : std::uint8_t { None, Green, Flame, Glass, White, Ink, Neon, Cream };

// Surface seen by the light: a normal facing the viewer is (0, 0, 1).
struct Surface {
    Vec3 normal{0.0, 0.0, 1.0};
    double albedo = 0.0;    // share of the diffuse light reflected
    double emissive = 0.0;  // brightness independent of the light
    double shine = 0.0;     // strength of the shiny highlight
};

using Shader = std::function<Surface(Vec2 local, const Dist& dist)>;

// Placement of a drawing's own coordinates on the canvas: the local point q
// lands at origin + scale * rotate(angle) * q.
struct Frame {
    Vec2 origin{0.0, 0.0};
    double angle = 0.0;
    double scale = 1.0;
};

// Palette runs used when resolving; green brightness 0..1 spans
// greenLow..greenHigh, and brighter highlights go to greenGlow on when allowed.
struct IndexMap {
    int greenLow = 1;
    int greenHigh = 31;
    bool glow = true;
};

class Canvas {
public:
    Canvas(int width, int height, int supersample = 4);

    // Paints every sub-sample inside `shape` (placed by `frame`) with the
    // lit surface the shader gives there.
    void Paint(const Shape& shape, Material material, const Shader& shader, const Frame& frame = {});

    std::vector<std::uint8_t> Resolve(const IndexMap& map) const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    struct Sample {
        Material material = Material::None;
        float value = 0.0f;
    };

    double Light(const Surface& s, double angle) const;

    int width_;
    int height_;
    int ss_;
    std::vector<Sample> samples_;
};

// Common shaders.
// Rounded edge of radius r: the surface curves down to the outline like a
// pillow, flat in the middle.
Surface Pillow(const Dist& dist, double r, double albedo, double shine);
// Straight chamfer of width w and slope: a flat face with bevelled sides.
Surface Bevel(const Dist& dist, double w, double slope, double albedo, double shine);
Shader Flat(double brightness);

}  // namespace artgen
