// What orvanta-batch prints on stderr as it goes, told apart from what it
// has to say: a test of a sweep that ends well expects nothing else.
#pragma once

#include <regex>
#include <sstream>
#include <string>

// `errors` without the plan, progress and closing lines.
inline std::string WithoutProgress(const std::string& errors) {
    static const std::regex told(
        "orvanta-batch: ("
        "\\d+ runs, \\d+ rows; .*"                            // the plan
        "|.*: \\d+ × \\d+ cells: \\d+ outside.*"              // the plan on a map
        "|runs( merged)? \\d+/\\d+ \\(\\d+ %\\)(,| in) .*"    // progress, and the closing line
        "|merged \\d+ shards into .*"
        "|.* is complete already)");
    std::istringstream lines(errors);
    std::string line, rest;
    while (std::getline(lines, line))
        if (!std::regex_match(line, told)) rest += line + "\n";
    return rest;
}
