/*
 * Turns a finished run's cells into one self-checking record and reads such records back,
 * accepting one only when its checks hold. FinalStateRecord scans the model, compresses a bit a
 * cell and closes the record with a CRC. ReadFinalState takes a record from a stream and
 * UnpackFinalState one from memory; both put its bytes in state.Record and leave the checking to
 * Unpack. Records carry no marker between them, so the header has to be read first and the records
 * in the order they were written.
 */
#include "FinalStates.h"

#include <zlib.h>

#include <bit>
#include <stdexcept>

namespace orvanta::batch {
namespace {

constexpr std::string_view Magic = "ORVANTA FINAL STATES 1\n";
// A record's offsets follow from this: run at 0, developed at 8, length at 16, the zlib stream at
// 20.
constexpr std::size_t RecordHead = 8 + 8 + 4;  // run, developed, length

void PutLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

std::uint64_t GetLittle(std::string_view in, int bytes) {
    std::uint64_t value = 0;
    // The step through unsigned char matters: a byte of 0x80 or more in a signed char would be
    // sign-extended and set every higher bit.
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    return value;
}

std::uint32_t Crc(std::string_view bytes) {
    return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Whether the stream holds exactly `count` more bytes; they go into `out`.
bool ReadExactly(std::istream& in, std::string& out, std::size_t count) {
    const std::size_t start = out.size();
    // After a short read `out` keeps this full size, padded with zero bytes, so its content means
    // nothing when the result is false.
    out.resize(start + count);
    in.read(out.data() + start, static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}

// Checks and unpacks the record in state.Record.
bool Unpack(std::int64_t run, std::size_t cells, TFinalState& state) {
    const std::string_view record = state.Record;
    const std::size_t bytes = (cells + 7) / 8;
    // The size comes first: GetLittle checks no bounds, and 24 bytes are the least that hold the
    // head and the CRC.
    if (record.size() < RecordHead + 4 || static_cast<std::int64_t>(GetLittle(record, 8)) != run) return false;
    const std::uint64_t length = GetLittle(record.substr(16), 4);
    if (record.size() != RecordHead + length + 4) return false;
    const std::string_view body = record.substr(0, record.size() - 4);
    if (GetLittle(record.substr(body.size()), 4) != Crc(body)) return false;

    state.Bits.assign(bytes, 0);
    uLongf unpacked = static_cast<uLongf>(bytes);
    uLong used = static_cast<uLong>(length);
    // Exactly the field's bytes, from exactly the stream's.
    if (::uncompress2(state.Bits.data(), &unpacked, reinterpret_cast<const Bytef*>(record.data() + RecordHead), &used) != Z_OK ||
        unpacked != bytes || used != length)
        return false;
    // Ten cells take two bytes, and 10 % 8 = 2, so the last byte shifted right by 2 must be zero.
    // With a multiple of 8 no bit is left over.
    if (cells % 8 != 0 && (state.Bits.back() >> (cells % 8)) != 0) return false;
    std::int64_t developed = 0;
    for (const std::uint8_t byte : state.Bits) developed += std::popcount(byte);
    state.Developed = developed;
    return developed == static_cast<std::int64_t>(GetLittle(record.substr(8), 8));
}

}  // namespace

std::filesystem::path FinalStatesFile(const std::filesystem::path& folder) { return folder / "final-states.bin"; }

std::string FinalStatesHeader(std::int32_t columns, std::int32_t rows) {
    std::string header(Magic);
    PutLittle(header, static_cast<std::uint32_t>(columns), 4);
    PutLittle(header, static_cast<std::uint32_t>(rows), 4);
    return header;
}

std::string FinalStateRecord(std::int64_t run, const TCellModel& model) {
    const std::size_t cells = static_cast<std::size_t>(model.ColCount) * static_cast<std::size_t>(model.RowCount);
    std::vector<std::uint8_t> bits((cells + 7) / 8);
    std::int64_t developed = 0;
    std::size_t cell = 0;
    for (std::int32_t row = 0; row < model.RowCount; ++row)
        for (std::int32_t column = 0; column < model.ColCount; ++column, ++cell)
            if (model.Cells[column][row].State() != 0) {
                // The model is indexed column first, the bits run row by row: with 10 columns, row
                // 1 and column 3 are cell 13, bit 5 of byte 1.
                bits[cell / 8] = static_cast<std::uint8_t>(bits[cell / 8] | 1u << (cell % 8));
                ++developed;
            }
    // The worst case sizes the buffer; compress2 then sets `length` to what it used, and the
    // record is cut to that.
    uLongf length = ::compressBound(static_cast<uLong>(bits.size()));
    std::string record;
    PutLittle(record, static_cast<std::uint64_t>(run), 8);
    PutLittle(record, static_cast<std::uint64_t>(developed), 8);
    record.resize(RecordHead + length);
    if (::compress2(reinterpret_cast<Bytef*>(record.data() + RecordHead), &length, bits.data(),
                    static_cast<uLong>(bits.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress a run's final state");
    record.resize(RecordHead + length);
    // The length is known only after compressing, so it is filled in here, over the zeros that
    // resize left.
    for (int i = 0; i < 4; ++i) record[16 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
    PutLittle(record, Crc(record), 4);
    return record;
}

bool ReadFinalStatesHeader(std::istream& in, std::int32_t columns, std::int32_t rows) {
    std::string header;
    return ReadExactly(in, header, Magic.size() + 8) && header == FinalStatesHeader(columns, rows);
}

bool ReadFinalState(std::istream& in, std::int64_t run, std::size_t cells, TFinalState& state) {
    std::string& record = state.Record;
    record.clear();
    if (!ReadExactly(in, record, RecordHead)) return false;
    const std::uint64_t length = GetLittle(std::string_view(record).substr(16), 4);
    // The bound is tested before the buffer grows, so a damaged length cannot ask for gigabytes.
    if (length > ::compressBound(static_cast<uLong>((cells + 7) / 8)) || !ReadExactly(in, record, length + 4)) return false;
    return Unpack(run, cells, state);
}

bool UnpackFinalState(std::string_view record, std::int64_t run, std::size_t cells, TFinalState& state) {
    state.Record.assign(record);
    return Unpack(run, cells, state);
}

}  // namespace orvanta::batch
