// Plane geometry for the artwork: points, signed distance shapes and curves.
//
// Every shape is a signed distance function: negative inside, positive
// outside, together with the unit direction pointing out of the shape at the
// nearest edge. The renderer uses the sign for coverage and the distance and
// direction for bevels, rounded edges and outlines.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

namespace artgen {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
inline double Dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
inline double Cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline double Length(Vec2 a) { return std::sqrt(Dot(a, a)); }
inline Vec2 Normalize(Vec2 a) {
    const double len = Length(a);
    return len > 1e-12 ? a * (1.0 / len) : Vec2{0.0, -1.0};
}

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Normalize(Vec3 a) {
    const double len = std::sqrt(Dot(a, a));
    return len > 1e-12 ? Vec3{a.x / len, a.y / len, a.z / len} : Vec3{0.0, 0.0, 1.0};
}

// Distance to a shape and the outward direction at the nearest edge.
struct Dist {
    double d = 1e9;
    Vec2 out{0.0, -1.0};
};

using Shape = std::function<Dist(Vec2)>;
using Contour = std::vector<Vec2>;

// Closed polygon made of one or more contours, filled by the even-odd rule
// (so a second contour inside the first is a hole).
Shape Polygon(std::vector<Contour> contours);
Shape Polygon(Contour contour);
// Axis-aligned box with its corners cut off by `chamfer`.
Contour ChamferBox(double x0, double y0, double x1, double y1, double chamfer);
Shape Ellipse(Vec2 centre, double rx, double ry, double angle = 0.0);
Shape Circle(Vec2 centre, double r);
Shape Capsule(Vec2 a, Vec2 b, double r);

// A pen stroke along a polyline; each point carries its own pen radius.
struct PenPoint {
    Vec2 p;
    double r = 1.0;
};
Shape Stroke(std::vector<PenPoint> points);

Shape Union(std::vector<Shape> shapes);
Shape Intersect(Shape a, Shape b);
// Grows (positive) or shrinks (negative) a shape by `amount`.
Shape Offset(Shape s, double amount);
Shape Translate(Shape s, Vec2 by);

// Smooth curve through the given points (centripetal-free uniform
// Catmull-Rom), sampled with about `perUnit` points per unit of length.
std::vector<Vec2> CatmullRom(const std::vector<Vec2>& through, double perUnit);

}  // namespace artgen
