/*
 * Reads point clouds in two ways, both spread over several threads. Records of a fixed size are
 * counted against the bytes present, then handed out as index ranges. Text is parsed into separate
 * pieces, which one thread joins in file order, so the parsers share no output. Failures leave as
 * TMeshError, and the caller's cloud may by then hold the earlier points of a text.
 */
#include "formats/CloudRead.h"

#include "formats/TextScan.h"

#include <algorithm>
#include <string>

std::uint64_t PointsHeld(std::uint64_t points, std::uint64_t bytes, std::uint64_t record,
                         const TReadOptions& options) {
    // Dividing the bytes avoids points * record, which could overflow. A part record at the end is
    // dropped: 100 bytes of 12-byte records hold 8. A record size of 0 counts as none held, and is
    // refused unless points is 0 too.
    const std::uint64_t held = record == 0 ? 0 : bytes / record;
    if (held >= points)
        return points;
    if (held == 0)
        throw TMeshError("cut short: 0 of " + std::to_string(points) + " points present");
    if (options.Warnings != nullptr)
        options.Warnings->push_back("it ends after " + std::to_string(held) + " of its " +
                                    std::to_string(points) + " points");
    return held;
}

void ForEachPointRun(std::uint64_t points, TMeshInput& input, const TReadOptions& options,
                     const std::function<std::uint64_t(std::uint64_t)>& bytesBefore,
                     const std::function<void(std::uint64_t, std::uint64_t)>& work) {
    // Small enough that a stop request is seen within a tenth of a second or so.
    constexpr std::uint64_t block = std::uint64_t(1) << 20;
    const unsigned threads = TextScan::threadsFor(options.Threads);
    for (std::uint64_t start = 0; start < points; start += block) {
        const std::uint64_t count = std::min(block, points - start);
        // Rounded up, so the shares cover the block: 5 points on 4 threads give shares of 2, 2, 1
        // and an empty one, which is skipped. The runs go on at once, so work must not write to
        // anything shared between ranges.
        const std::uint64_t share = (count + threads - 1) / threads;
        TextScan::forEachPiece(threads, [&](std::size_t k) {
            const std::uint64_t first = std::min(count, k * share);
            const std::uint64_t last = std::min(count, (k + 1) * share);
            if (last > first)
                work(start + first, last - first);
        });
        // Only after the block's runs are done may its bytes be let go.
        const std::uint64_t done = bytesBefore(start + count);
        input.Release(done);
        if (options.Progress != nullptr)
            *options.Progress = done;
        if (options.Stop.stop_requested())
            throw TMeshError("stopped");
    }
}

TFaceArray ReadAsCloud(TPointCloud (*read)(TMeshInput&, const TReadOptions&), TMeshInput& input,
                       const TReadOptions& options) {
    // Checked before reading, so a refusal costs no parsing.
    if (options.Cloud == nullptr)
        throw TMeshError("it holds points and no faces: a point cloud, which only the viewer "
                         "opens");
    *options.Cloud = read(input, options);
    return {};
}

void ReadTextCloud(TMeshInput& input, const char* start, std::uint64_t linesBefore,
                   const TReadOptions& options,
                   const std::function<void(std::span<const char>, TCloudPiece&)>& parse,
                   TPointCloud& cloud) {
    std::vector<TCloudPiece> pieces;
    TextScan::forEachBlock(input, start, options, false, [&](auto texts) {
        pieces.assign(texts.size(), {});
        TextScan::forEachPiece(texts.size(), [&](std::size_t k) { parse(texts[k], pieces[k]); });
        for (const TCloudPiece& piece : pieces) {
            if (piece.Fault != nullptr)
                throw TMeshError(
                    "line " +
                    std::to_string(linesBefore + 1 +
                                   TextScan::countLines(texts.front().data(), piece.Fault)) +
                    ": " + piece.Why);
            cloud.Positions.append(piece.Positions.data(), piece.Positions.size());
            cloud.Colours.append(piece.Colours.data(), piece.Colours.size());
            cloud.Normals.append(piece.Normals.data(), piece.Normals.size());
        }
        // Added after the joining, as a fault's line number needs the count before this block.
        linesBefore +=
            TextScan::countLines(texts.front().data(), texts.back().data() + texts.back().size());
        return true;
    });
}
