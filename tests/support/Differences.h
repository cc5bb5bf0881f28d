// Where two pictures or two states of the model differ, in a line for a failing
// test: how many pixels or cells differ and where the first of them lies.
// Empty when they are equal. Shared by the tests and the model fuzzer.
#pragma once

#include "ModelStandIns.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orvanta::testing {

// Two pictures of width x height pixels, `stride` pixels from one row to the
// next in each, compared row by row without the alpha byte.
inline std::string PixelDifference(const std::uint32_t* a, std::size_t strideA, const std::uint32_t* b,
                                   std::size_t strideB, int width, int height) {
    std::size_t count = 0;
    int firstX = 0, firstY = 0;
    std::uint32_t firstA = 0, firstB = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* const rowA = a + static_cast<std::size_t>(y) * strideA;
        const std::uint32_t* const rowB = b + static_cast<std::size_t>(y) * strideB;
        for (int x = 0; x < width; ++x) {
            if (((rowA[x] ^ rowB[x]) & 0xFFFFFFu) == 0) continue;
            if (count++ == 0) {
                firstX = x;
                firstY = y;
                firstA = rowA[x] & 0xFFFFFFu;
                firstB = rowB[x] & 0xFFFFFFu;
            }
        }
    }
    if (count == 0) return {};
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %d pixels differ, the first at (%d, %d): %06X against %06X", count,
                  width * height, firstX, firstY, static_cast<unsigned>(firstA), static_cast<unsigned>(firstB));
    return text;
}

// Two lists compared item by item: how many items differ and which is the
// first (`show` describes the item at an index), and the lengths where they
// differ. `name` says what the items are.
template <class T, class Show>
std::string ListDifference(const std::vector<T>& a, const std::vector<T>& b, const char* name, Show show) {
    std::size_t count = 0, first = 0;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!(a[i] == b[i]) && count++ == 0) first = i;
    if (count == 0 && a.size() == b.size()) return {};
    std::string text = std::string(name) + ": ";
    if (a.size() != b.size()) text += std::to_string(a.size()) + " against " + std::to_string(b.size()) + " of them";
    if (count == 0) return text + ", one list begins the other";
    if (a.size() != b.size()) text += "; ";
    return text + std::to_string(count) + " of the first " + std::to_string(common) + " differ, the first " + show(first);
}

// Everything a snapshot holds, in the order of the snapshot's fields; one line
// for each part that differs.
inline std::string SnapshotDifference(const TModelSnapshot& a, const TModelSnapshot& b) {
    std::string text;
    const auto add = [&text](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += "\n";
        text += part;
    };
    const auto cell = [&a](std::size_t i) {
        const auto columns = static_cast<std::size_t>(a.Columns > 0 ? a.Columns : 1);
        return "cell [" + std::to_string(i % columns) + "][" + std::to_string(i / columns) + "]";
    };
    add(ListDifference(a.Cells, b.Cells, "cells", [&](std::size_t i) {
        const TModelSnapshot::TCellFields &x = a.Cells[i], &y = b.Cells[i];
        std::string fields;
        for (const auto& [name, same] : {std::pair{"Potential", x.Potential == y.Potential}, {"Birth", x.Birth == y.Birth},
                                         {"Age", x.Age == y.Age}, {"Gray", x.Gray == y.Gray}, {"State", x.State == y.State}})
            if (!same) fields += std::string(fields.empty() ? " " : ", ") + name;
        return cell(i) + " in" + fields;
    }));
    add(ListDifference(a.Influence, b.Influence, "influence", cell));
    if (a.StepCount != b.StepCount)
        add("StepCount: " + std::to_string(a.StepCount) + " against " + std::to_string(b.StepCount));
    if (a.LastDeveloped != b.LastDeveloped)
        add("LastDeveloped: " + std::to_string(a.LastDeveloped) + " against " + std::to_string(b.LastDeveloped));
    if (a.Pixels.size() == b.Pixels.size() && a.PictureWidth == b.PictureWidth && a.PictureWidth > 0) {
        const auto width = static_cast<std::size_t>(a.PictureWidth);
        add(PixelDifference(a.Pixels.data(), width, b.Pixels.data(), width, a.PictureWidth,
                            static_cast<int>(a.Pixels.size() / width)));
    } else {
        add(ListDifference(a.Pixels, b.Pixels, "pixels", [](std::size_t i) { return "number " + std::to_string(i); }));
    }
    add(ListDifference(a.ChartCalls, b.ChartCalls, "chart calls", [&](std::size_t i) {
        return "number " + std::to_string(i) + ", \"" + a.ChartCalls[i] + "\" against \"" + b.ChartCalls[i] + "\"";
    }));
    add(ListDifference(a.Shown, b.Shown, "steps shown", [&](std::size_t i) {
        return "number " + std::to_string(i) + ", " + std::to_string(a.Shown[i]) + " against " + std::to_string(b.Shown[i]);
    }));
    if (a.Disables != b.Disables)
        add("timer disabled " + std::to_string(a.Disables) + " against " + std::to_string(b.Disables) + " times");
    return text;
}

}  // namespace orvanta::testing
