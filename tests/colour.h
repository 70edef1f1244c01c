// Colour as a viewer sees it, for the tests of the artwork on the screen:
// palette entries (6-bit components, shown as sRGB) in CIELAB, the CIEDE2000
// difference between two of them, and the luminance contrast of two sets of
// pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace colour {

struct Lab {
    double l = 0.0;
    double a = 0.0;
    double b = 0.0;
};

// sRGB component 0..63 to linear light.
inline double Linear(int component) {
    const double v = component / 63.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Relative luminance (0 black .. 1 white) of a palette entry.
inline double Luminance(const std::uint8_t* palette, int index) {
    const std::uint8_t* c = palette + index * 3;
    return 0.2126 * Linear(c[0]) + 0.7152 * Linear(c[1]) + 0.0722 * Linear(c[2]);
}

inline Lab ToLab(const std::uint8_t* palette, int index) {
    const std::uint8_t* c = palette + index * 3;
    const double r = Linear(c[0]), g = Linear(c[1]), b = Linear(c[2]);
    // D65 white.
    const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
    const auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

// Relative luminance of a CIE lightness L*.
inline double LuminanceOfLightness(double l) {
    const double f = (l + 16.0) / 116.0;
    return f > 6.0 / 29.0 ? f * f * f : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (f - 4.0 / 29.0);
}

// CIEDE2000 colour difference: about 1 is the smallest difference one sees
// side by side.
inline double DeltaE2000(Lab p, Lab q) {
    constexpr double kPi = std::numbers::pi;
    const auto deg = [](double rad) { return rad * 180.0 / kPi; };
    const auto rad = [](double d) { return d * kPi / 180.0; };
    const double c1 = std::hypot(p.a, p.b), c2 = std::hypot(q.a, q.b);
    const double cMean7 = std::pow((c1 + c2) / 2.0, 7.0);
    const double g = 0.5 * (1.0 - std::sqrt(cMean7 / (cMean7 + std::pow(25.0, 7.0))));
    const double a1 = (1.0 + g) * p.a, a2 = (1.0 + g) * q.a;
    const double c1p = std::hypot(a1, p.b), c2p = std::hypot(a2, q.b);
    const auto hue = [&](double b, double a) {
        const double h = deg(std::atan2(b, a));
        return h < 0.0 ? h + 360.0 : h;
    };
    const double h1 = hue(p.b, a1), h2 = hue(q.b, a2);
    const bool grey = c1p * c2p == 0.0;
    double dh = h2 - h1;
    if (dh > 180.0) {
        dh -= 360.0;
    } else if (dh < -180.0) {
        dh += 360.0;
    }
    dh = grey ? 0.0 : dh;
    const double dL = q.l - p.l;
    const double dC = c2p - c1p;
    const double dH = 2.0 * std::sqrt(c1p * c2p) * std::sin(rad(dh / 2.0));
    const double lMean = (p.l + q.l) / 2.0;
    const double cpMean = (c1p + c2p) / 2.0;
    double hMean = h1 + h2;
    if (!grey) {
        hMean = std::abs(h1 - h2) > 180.0 ? (hMean < 360.0 ? hMean + 360.0 : hMean - 360.0) / 2.0 : hMean / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos(rad(hMean - 30.0)) + 0.24 * std::cos(rad(2.0 * hMean)) +
                     0.32 * std::cos(rad(3.0 * hMean + 6.0)) - 0.20 * std::cos(rad(4.0 * hMean - 63.0));
    const double dTheta = 30.0 * std::exp(-std::pow((hMean - 275.0) / 25.0, 2.0));
    const double cp7 = std::pow(cpMean, 7.0);
    const double rc = 2.0 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7.0)));
    const double sl = 1.0 + 0.015 * (lMean - 50.0) * (lMean - 50.0) / std::sqrt(20.0 + (lMean - 50.0) * (lMean - 50.0));
    const double sc = 1.0 + 0.045 * cpMean;
    const double sh = 1.0 + 0.015 * cpMean * t;
    const double rt = -std::sin(rad(2.0 * dTheta)) * rc;
    const double l = dL / sl, c = dC / sc, h = dH / sh;
    return std::sqrt(l * l + c * c + h * h + rt * c * h);
}

// The luminance a set of pixels reads as: the luminance of their mean
// lightness, since the eye averages a speckled area in lightness rather than
// in light.
inline double ReadLuminance(const std::uint8_t* palette, const std::vector<std::uint8_t>& pixels) {
    double sum = 0.0;
    for (const std::uint8_t p : pixels) {
        sum += ToLab(palette, p).l;
    }
    return pixels.empty() ? 0.0 : LuminanceOfLightness(sum / static_cast<double>(pixels.size()));
}

// Luminance contrast ratio, 1 (none) to 21 (black on white).
inline double Contrast(double y1, double y2) { return (std::max(y1, y2) + 0.05) / (std::min(y1, y2) + 0.05); }

}  // namespace colour
