// A field map drawn as text, for tests: one string a row, the top row first,
// one character a cell:
//   .  may develop        *  may develop, a seed
//   x  excluded           +  excluded, marked as a seed
//   #  outside            @  outside, marked as a seed
#pragma once

#include "FieldMap.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvanta::testing {

inline TFieldMap MapOfText(std::initializer_list<std::string_view> rows, TEdges edges = TEdges::Bounded) {
    TFieldMap map(static_cast<std::int32_t>(rows.begin()->size()), static_cast<std::int32_t>(rows.size()), edges);
    std::int32_t row = 0;
    for (const std::string_view text : rows) {
        if (static_cast<std::int32_t>(text.size()) != map.ColCount) throw std::invalid_argument("rows differ in length");
        for (std::int32_t column = 0; column < map.ColCount; ++column) {
            const char cell = text[static_cast<std::size_t>(column)];
            const std::string_view roles = ".x#", seeds = "*+@";
            const std::size_t role = roles.find(cell) != std::string_view::npos ? roles.find(cell) : seeds.find(cell);
            if (role == std::string_view::npos) throw std::invalid_argument(std::string("no cell is drawn as ") + cell);
            map.SetRole(column, row, static_cast<TCellRole>(role));
            map.SetSeed(column, row, seeds.find(cell) != std::string_view::npos);
        }
        ++row;
    }
    return map;
}

}  // namespace orvanta::testing
