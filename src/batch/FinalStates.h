// final-states.bin: the cells each run of a sweep on a map ended with, one
// record a run in run order, as runs.csv holds their rows. The probability
// maps are counted from it, so a resumed sweep and a merge of shards make
// them again exactly as an undisturbed sweep does.
//
// The file: "ORVANTA FINAL STATES 1\n", the field's columns and rows (each a
// 32-bit little-endian integer), then a record a run:
//   run number          64-bit little-endian
//   developed cells     64-bit little-endian (how many bits are set)
//   length              32-bit little-endian, of the bits that follow
//   bits                zlib stream of a bit a cell, row by row from the top
//                       row (cell r × columns + c is bit (i mod 8) of byte
//                       i div 8, the lowest bit first): 1 developed
//   CRC-32              32-bit little-endian, of the record's bytes before it
#pragma once

#include "CellModel.h"
#include "Digest.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::batch {

std::filesystem::path FinalStatesFile(const std::filesystem::path& folder);

// The file's first bytes, for a field of columns × rows.
std::string FinalStatesHeader(std::int32_t columns, std::int32_t rows);

// The record of run `run` whose model has just taken its last step.
std::string FinalStateRecord(std::int64_t run, const TCellModel& model);

// A record read back: its bytes as written and its cells unpacked.
struct TFinalState {
    std::string Record;
    std::vector<std::uint8_t> Bits;  // (cells + 7) / 8 bytes, as in the file
    std::int64_t Developed = 0;

    bool IsDeveloped(std::size_t cell) const { return (Bits[cell / 8] >> (cell % 8) & 1) != 0; }
};

// Reads the record of run `run` of a field of `cells` cells. False, with the
// stream where it stopped, unless the record is whole: its run, its CRC, a
// zlib stream of exactly the field's bits, no bit set past the last cell, as
// many set as it says. `bits` keeps its buffer from call to call.
bool ReadFinalState(std::istream& in, std::int64_t run, std::size_t cells, TFinalState& state);

// The same for a record already in memory (as a worker hands it on).
bool UnpackFinalState(std::string_view record, std::int64_t run, std::size_t cells, TFinalState& state);

// Reads the header of a file of a columns × rows field; false when it is not.
bool ReadFinalStatesHeader(std::istream& in, std::int32_t columns, std::int32_t rows);

}  // namespace orvanta::batch
