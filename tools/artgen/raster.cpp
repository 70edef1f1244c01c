#include "raster.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace artgen {

namespace {

// Light from the upper left, in front of the picture (y grows downwards).
constexpr Vec3 kLight{-0.55, -0.68, 0.48};
constexpr double kAmbient = 0.12;
constexpr double kDiffuse = 0.9;
constexpr double kShininess = 18.0;

int RoundToInt(double v) { return static_cast<int>(std::lround(v)); }

// Brightness 0..1 to an entry of a run of alike tones, darkest first.
int Tone(double v, int darkest, int brightest) {
    return darkest + RoundToInt(std::clamp(v, 0.0, 1.0) * (brightest - darkest));
}

constexpr std::size_t kMaterials = static_cast<std::size_t>(Material::Cream) + 1;

}  // namespace

Canvas::Canvas(int width, int height, int supersample)
    : width_(width),
      height_(height),
      ss_(supersample),
      samples_(static_cast<std::size_t>(width * height * supersample * supersample)) {}

double Canvas::Light(const Surface& s, double angle) const {
    const double ca = std::cos(angle);
    const double sa = std::sin(angle);
    const Vec3 n = Normalize({s.normal.x * ca - s.normal.y * sa, s.normal.x * sa + s.normal.y * ca, s.normal.z});
    const Vec3 l = Normalize(kLight);
    const double nl = Dot(n, l);
    const double diffuse = std::max(0.0, nl);
    // Reflection of the light direction, compared with the viewer at +z.
    const double rz = 2.0 * nl * n.z - l.z;
    const double highlight = std::pow(std::max(0.0, rz), kShininess);
    return s.emissive + s.albedo * (kAmbient + kDiffuse * diffuse) + s.shine * highlight;
}

void Canvas::Paint(const Shape& shape, Material material, const Shader& shader, const Frame& frame) {
    const double ca = std::cos(frame.angle);
    const double sa = std::sin(frame.angle);
    const auto toLocal = [&](Vec2 p) {
        const Vec2 rel = (p - frame.origin) * (1.0 / frame.scale);
        return Vec2{rel.x * ca + rel.y * sa, -rel.x * sa + rel.y * ca};
    };
    const int sw = width_ * ss_;
    // Tiles of kTile x kTile pixels whose centre lies well outside the shape
    // are skipped; the distance is never more than the true one, so nothing
    // inside is lost.
    constexpr int kTile = 4;
    const double reach = kTile * 0.75 + 1.0;
    for (int ty = 0; ty < height_; ty += kTile) {
        for (int tx = 0; tx < width_; tx += kTile) {
            const Vec2 centre{tx + kTile * 0.5, ty + kTile * 0.5};
            if (shape(toLocal(centre)).d * frame.scale > reach) {
                continue;
            }
            const int sy1 = std::min(ty + kTile, height_) * ss_;
            const int sx1 = std::min(tx + kTile, width_) * ss_;
            for (int sy = ty * ss_; sy < sy1; ++sy) {
                for (int sx = tx * ss_; sx < sx1; ++sx) {
                    const Vec2 q = toLocal({(sx + 0.5) / ss_, (sy + 0.5) / ss_});
                    const Dist d = shape(q);
                    if (d.d >= 0.0) {
                        continue;
                    }
                    Sample& s = samples_[static_cast<std::size_t>(sy * sw + sx)];
                    s.material = material;
                    s.value = static_cast<float>(Light(shader(q, d), frame.angle));
                }
            }
        }
    }
}

std::vector<std::uint8_t> Canvas::Resolve(const IndexMap& map) const {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width_ * height_), 0);
    const int sw = width_ * ss_;
    const int total = ss_ * ss_;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            std::array<int, kMaterials> count{};
            std::array<double, kMaterials> sum{};
            for (int j = 0; j < ss_; ++j) {
                for (int i = 0; i < ss_; ++i) {
                    const Sample& s = samples_[static_cast<std::size_t>((y * ss_ + j) * sw + x * ss_ + i)];
                    const auto m = static_cast<std::size_t>(s.material);
                    ++count[m];
                    sum[m] += s.value;
                }
            }
            const int covered = total - count[0];
            if (covered * 16 < total * 3) {
                continue;
            }
            const auto major =
                static_cast<std::size_t>(std::max_element(count.begin() + 1, count.end()) - count.begin());
            const double coverage = static_cast<double>(covered) / total;
            const double v = sum[major] / count[major];
            int index = 0;
            switch (static_cast<Material>(major)) {
                case Material::Green: {
                    const double lit = v * coverage;
                    if (map.glow && lit > 1.0) {
                        index = std::min(40, 32 + RoundToInt((lit - 1.0) * 20.0));
                    } else {
                        index = map.greenLow + RoundToInt(std::clamp(lit, 0.0, 1.0) * (map.greenHigh - map.greenLow));
                    }
                    break;
                }
                case Material::Flame:
                    index = v <= 1.0 ? 176 + RoundToInt(std::clamp(v, 0.0, 1.0) * 15.0)
                                     : 192 + RoundToInt(std::clamp(v - 1.0, 0.0, 1.0) * 31.0);
                    break;
                case Material::Glass:
                    index = v <= 1.0 ? 63 - RoundToInt(std::clamp(v, 0.0, 1.0) * 15.0) : 255;
                    break;
                case Material::White:
                    index = 255;
                    break;
                // Deep blue (0, 0, 63) to blue violet (23, 0, 63).
                case Material::Ink:
                    index = Tone(v, 63, 69);
                    break;
                // Cyan green (0, 63, 15) to yellow green (19, 63, 0).
                case Material::Neon:
                    index = 232 - Tone(v, 113, 119);
                    break;
                // Yellow (63, 63, 5) to cream white (63, 63, 41).
                case Material::Cream:
                    index = Tone(v, 194, 212);
                    break;
                case Material::None:
                    break;
            }
            out[static_cast<std::size_t>(y * width_ + x)] = static_cast<std::uint8_t>(index);
        }
    }
    return out;
}

Surface Pillow(const Dist& dist, double r, double albedo, double shine) {
    const double depth = -dist.d;
    Surface s{{0.0, 0.0, 1.0}, albedo, 0.0, shine};
    if (depth < r) {
        const double k = (r - depth) / r;
        s.normal = {dist.out.x * k, dist.out.y * k, std::sqrt(std::max(0.0, 1.0 - k * k))};
    }
    return s;
}

Surface Bevel(const Dist& dist, double w, double slope, double albedo, double shine) {
    Surface s{{0.0, 0.0, 1.0}, albedo, 0.0, shine};
    if (-dist.d < w) {
        s.normal = Normalize(Vec3{dist.out.x * slope, dist.out.y * slope, 1.0});
    }
    return s;
}

Shader Flat(double brightness) {
    return [brightness](Vec2, const Dist&) { return Surface{{0.0, 0.0, 1.0}, 0.0, brightness, 0.0}; };
}

}  // namespace artgen
