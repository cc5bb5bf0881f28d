// Where an axis of the chart gets its ticks and what their labels say.
#pragma once

#include <QFontMetricsF>
#include <QString>

#include <cmath>
#include <limits>
#include <vector>

namespace orvanta {

// A value so large that differences and products of it could overflow. The
// chart works on halves of such values: rounding toward zero, an overflow would
// not even show as infinity, only as the largest real.
inline bool IsHuge(double value) { return !(std::fabs(value) < std::numeric_limits<double>::max() / 65536); }

struct TAxisTick {
    double Value;
    QString Label;
};

// The ticks of an axis from low to high (either order) that is `pixels` long:
// the smallest step of 1, 2 or 5 times a power of ten whose ticks lie at least
// minSpacing pixels apart and whose labels, written with `metrics`, keep a gap
// between them (side by side on a horizontal axis, one above the other on a
// vertical one). Labels never overlap on any range; where even the largest
// step would crowd them, the axis gets no ticks.
std::vector<TAxisTick> ChooseAxisTicks(double low, double high, double pixels, double minSpacing, bool horizontal,
                                       const QFontMetricsF& metrics);

// A tick's label: the decimals the step needs and no trailing zeros; very large
// and very small values in exponent form ("2e299", "-5e-11").
QString AxisTickLabel(double value, double step);

}  // namespace orvanta
