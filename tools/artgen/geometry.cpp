#include "geometry.h"

#include <algorithm>
#include <utility>

namespace artgen {

namespace {

// Nearest point to p on segment ab, and its parameter along ab.
std::pair<Vec2, double> NearestOnSegment(Vec2 p, Vec2 a, Vec2 b) {
    const Vec2 ab = b - a;
    const double len2 = Dot(ab, ab);
    const double t = len2 > 0.0 ? std::clamp(Dot(p - a, ab) / len2, 0.0, 1.0) : 0.0;
    return {a + ab * t, t};
}

Dist PolygonDistance(const std::vector<Contour>& contours, Vec2 p) {
    double best = 1e18;
    Vec2 nearest = p;
    bool inside = false;
    for (const Contour& c : contours) {
        const std::size_t n = c.size();
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const Vec2 a = c[j];
            const Vec2 b = c[i];
            const auto [q, t] = NearestOnSegment(p, a, b);
            (void)t;
            const Vec2 dq = p - q;
            const double d2 = Dot(dq, dq);
            if (d2 < best) {
                best = d2;
                nearest = q;
            }
            if ((a.y > p.y) != (b.y > p.y)) {
                const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (p.x < x) {
                    inside = !inside;
                }
            }
        }
    }
    const double sign = inside ? -1.0 : 1.0;
    const double dist = std::sqrt(best);
    Vec2 out = Normalize(p - nearest) * sign;
    if (dist < 1e-9) {
        out = {0.0, -1.0};
    }
    return {dist * sign, out};
}

// Distance from p to an axis-aligned box, with the direction away from it;
// zero inside. Never more than the distance to anything inside the box.
Dist BoxDistance(Vec2 p, Vec2 lo, Vec2 hi) {
    const Vec2 below{std::max(lo.x - p.x, 0.0), std::max(lo.y - p.y, 0.0)};
    const Vec2 above{std::max(p.x - hi.x, 0.0), std::max(p.y - hi.y, 0.0)};
    const Vec2 away = above - below;
    return {Length(away), Normalize(away)};
}

struct Bounds {
    Vec2 lo{1e18, 1e18};
    Vec2 hi{-1e18, -1e18};

    void Add(Vec2 p, double grow) {
        lo = {std::min(lo.x, p.x - grow), std::min(lo.y, p.y - grow)};
        hi = {std::max(hi.x, p.x + grow), std::max(hi.y, p.y + grow)};
    }
};

// Points this far outside the bounds get the cheap box distance instead.
constexpr double kFarFromBounds = 1.0;

}  // namespace

Shape Polygon(std::vector<Contour> contours) {
    Bounds b;
    for (const Contour& c : contours) {
        for (Vec2 p : c) {
            b.Add(p, 0.0);
        }
    }
    return [contours = std::move(contours), b](Vec2 p) {
        const Dist box = BoxDistance(p, b.lo, b.hi);
        return box.d > kFarFromBounds ? box : PolygonDistance(contours, p);
    };
}

Shape Polygon(Contour contour) { return Polygon(std::vector<Contour>{std::move(contour)}); }

Contour ChamferBox(double x0, double y0, double x1, double y1, double chamfer) {
    const double c = chamfer;
    return {{x0 + c, y0}, {x1 - c, y0}, {x1, y0 + c}, {x1, y1 - c},
            {x1 - c, y1}, {x0 + c, y1}, {x0, y1 - c}, {x0, y0 + c}};
}

Shape Ellipse(Vec2 centre, double rx, double ry, double angle) {
    const double ca = std::cos(angle);
    const double sa = std::sin(angle);
    return [=](Vec2 p) {
        const Vec2 rel = p - centre;
        const Vec2 q{rel.x * ca + rel.y * sa, -rel.x * sa + rel.y * ca};
        const double k0 = std::sqrt((q.x / rx) * (q.x / rx) + (q.y / ry) * (q.y / ry));
        const Vec2 g{q.x / (rx * rx), q.y / (ry * ry)};
        const double k1 = Length(g);
        const double d = k1 > 1e-12 ? k0 * (k0 - 1.0) / k1 : -std::min(rx, ry);
        const Vec2 gl = Normalize(g);
        return Dist{d, {gl.x * ca - gl.y * sa, gl.x * sa + gl.y * ca}};
    };
}

Shape Circle(Vec2 centre, double r) { return Ellipse(centre, r, r); }

Shape Capsule(Vec2 a, Vec2 b, double r) { return Stroke({{a, r}, {b, r}}); }

Shape Stroke(std::vector<PenPoint> points) {
    Bounds b;
    for (const PenPoint& pp : points) {
        b.Add(pp.p, pp.r);
    }
    return [points = std::move(points), b](Vec2 p) {
        const Dist box = BoxDistance(p, b.lo, b.hi);
        if (box.d > kFarFromBounds) {
            return box;
        }
        Dist best;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const auto [q, t] = NearestOnSegment(p, points[i].p, points[i + 1].p);
            const double r = points[i].r + (points[i + 1].r - points[i].r) * t;
            const double d = Length(p - q) - r;
            if (d < best.d) {
                best = {d, Normalize(p - q)};
            }
        }
        return best;
    };
}

Shape Union(std::vector<Shape> shapes) {
    return [shapes = std::move(shapes)](Vec2 p) {
        Dist best;
        for (const Shape& s : shapes) {
            const Dist d = s(p);
            if (d.d < best.d) {
                best = d;
            }
        }
        return best;
    };
}

Shape Intersect(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](Vec2 p) {
        const Dist da = a(p);
        const Dist db = b(p);
        return da.d > db.d ? da : db;
    };
}

Shape Offset(Shape s, double amount) {
    return [s = std::move(s), amount](Vec2 p) {
        Dist d = s(p);
        d.d -= amount;
        return d;
    };
}

Shape Translate(Shape s, Vec2 by) {
    return [s = std::move(s), by](Vec2 p) { return s(p - by); };
}

std::vector<Vec2> CatmullRom(const std::vector<Vec2>& through, double perUnit) {
    std::vector<Vec2> out;
    if (through.size() < 2) {
        return through;
    }
    const std::size_t n = through.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Vec2 p0 = through[i == 0 ? 0 : i - 1];
        const Vec2 p1 = through[i];
        const Vec2 p2 = through[i + 1];
        const Vec2 p3 = through[std::min(i + 2, n - 1)];
        const int steps = std::max(2, static_cast<int>(Length(p2 - p1) * perUnit));
        for (int s = 0; s < steps; ++s) {
            const double t = static_cast<double>(s) / steps;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const Vec2 v = (p1 * 2.0 + (p2 - p0) * t + (p0 * 2.0 - p1 * 5.0 + p2 * 4.0 - p3) * t2 +
                            (p1 * 3.0 - p0 - p2 * 3.0 + p3) * t3) *
                           0.5;
            out.push_back(v);
        }
    }
    out.push_back(through.back());
    return out;
}

}  // namespace artgen
