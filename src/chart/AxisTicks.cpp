/*
 * Chooses an axis's ticks by trying steps from fine to coarse and keeping the first whose labels
 * fit. ChooseAxisTicks() writes the labels of each candidate step with AxisTickLabel(), because
 * the room needed depends on the widest of them. AxisTickLabel() derives the digits to show from
 * that same step and passes very large and very small numbers through TidyExponentForm().
 */
#include "AxisTicks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta {
namespace {

constexpr int MostTicks = 200;
constexpr double LabelGap = 6.0;  // pixels between neighbouring labels

// "2.50000e+299" -> "2.5e299", "-5.0e-05" -> "-5e-5".
QString TidyExponentForm(QString text) {
    const qsizetype e = text.indexOf(QLatin1Char('e'));
    QString mantissa = text.left(e);
    QString exponent = text.mid(e + 1);
    if (mantissa.contains(QLatin1Char('.'))) {
        while (mantissa.endsWith(QLatin1Char('0'))) mantissa.chop(1);
        if (mantissa.endsWith(QLatin1Char('.'))) mantissa.chop(1);
    }
    const bool negative = exponent.startsWith(QLatin1Char('-'));
    // The sign is set aside so that leading zeros can go: "-05" becomes "5". One digit always
    // stays, so "+00" becomes "0".
    if (exponent.startsWith(QLatin1Char('+')) || negative) exponent.remove(0, 1);
    while (exponent.size() > 1 && exponent.startsWith(QLatin1Char('0'))) exponent.remove(0, 1);
    return mantissa + QLatin1Char('e') + (negative ? QStringLiteral("-") : QString()) + exponent;
}

}  // namespace

QString AxisTickLabel(double value, double step) {
    if (value == 0.0) return QStringLiteral("0");
    // Step 0.05 gives 1.30, rounded up to 2 decimals; step 20 gives 0. The 1e-9 keeps a rounding
    // error in the logarithm of an exact power of ten from adding a decimal.
    const int decimals = std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
    if (decimals <= 6 && std::fabs(value) < 1e9) {
        QString text = QString::number(value, 'f', decimals);
        // Without a point the zeros belong to the number: "100" must not become "1".
        if (text.contains(QLatin1Char('.'))) {
            while (text.endsWith(QLatin1Char('0'))) text.chop(1);
            if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        }
        return text == QLatin1String("-0") ? QStringLiteral("0") : text;
    }
    // As many significant digits as tell the value apart from its neighbours.
    const int digits = static_cast<int>(std::floor(std::log10(std::fabs(value))) - std::floor(std::log10(step)));
    // Value 2.5e10 at step 5e8 gives 10 - 8 = 2 digits after the point: "2.50e+10", tidied to
    // "2.5e10".
    return TidyExponentForm(QString::number(value, 'e', std::clamp(digits, 0, 16)));
}

std::vector<TAxisTick> ChooseAxisTicks(double low, double high, double pixels, double minSpacing, bool horizontal,
                                       const QFontMetricsF& metrics) {
    if (low > high) std::swap(low, high);
    if (!std::isfinite(low) || !std::isfinite(high) || !(pixels > 0.0)) return {};
    // Huge ranges are measured in halves.
    const double spanUnit = IsHuge(low) || IsHuge(high) ? 2.0 : 1.0;
    const double span = spanUnit == 1.0 ? high - low : high / 2 - low / 2;
    if (!(span > 0.0)) return {};
    const double magnitude = std::max(std::fabs(low), std::fabs(high));

    // Starts at or just below the finest step that could pass MostTicks. For 0 to 100, 100 / 200 =
    // 0.5 gives exponent -1; steps 0.1, 0.2 and 0.5 make 1001, 501 and 201 ticks and are skipped,
    // and 1 is the first one tried.
    const int smallest = static_cast<int>(std::floor(std::log10(span / MostTicks) + std::log10(spanUnit)));
    for (int exponent = smallest; exponent <= smallest + 40; ++exponent) {
        for (const double mantissa : {1.0, 2.0, 5.0}) {
            const double step = mantissa * std::pow(10.0, exponent);
            if (!(step > 0.0) || !std::isfinite(step)) continue;
            // Ticks closer than the reals can tell apart would share values.
            if (step < magnitude * (64 * std::numeric_limits<double>::epsilon())) continue;
            const double first = std::ceil(low / step), last = std::floor(high / step);
            const double count = last - first + 1.0;
            if (count > MostTicks) continue;

            std::vector<TAxisTick> ticks;
            double widest = 0.0;
            // Each value comes from its index, so errors do not add up along the axis: 3 * 1 / 10
            // gives 0.3, while 3 * 0.1 gives 0.30000000000000004.
            for (double index = first; index <= last; index += 1.0) {
                // Divided by a power of ten where that is exact: one rounding.
                const double value = exponent < 0 && exponent >= -22 ? index * mantissa / std::pow(10.0, -exponent)
                                                                     : index * step;
                if (value < low || value > high) continue;  // off the axis by a rounding
                ticks.push_back({value, AxisTickLabel(value, step)});
                widest = std::max(widest, metrics.horizontalAdvance(ticks.back().Label));
            }
            const double needed = horizontal ? widest + LabelGap : metrics.height() + LabelGap / 3;
            const double spacing = step / span / spanUnit * pixels;  // in this order: no overflow
            // A single tick has no neighbour to crowd, so it is accepted whatever the spacing; the
            // list may even be empty.
            if (ticks.size() <= 1 || spacing >= std::max(minSpacing, needed)) return ticks;
        }
    }
    // Reached when coarser steps stop being finite while the ticks are still crowded, as on a
    // short axis near the largest real.
    return {};
}

}  // namespace orvanta
