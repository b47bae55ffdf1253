/*
 * Works out how many points a file can give, shares the reading among processors and hands the
 * cloud back through the options. Binary points go in fixed blocks: a block's runs are worked,
 * then the input is released, progress told and a stop looked for. Text points go in blocks too,
 * but each piece parses into a buffer of its own, and the buffers are then joined in file order.
 */
#include "formats/CloudRead.h"

#include "formats/ReadLimits.h"
#include "formats/TextScan.h"

#include <algorithm>
#include <string>

std::uint64_t PointsHeld(std::uint64_t points, std::uint64_t bytes, std::uint64_t record,
                         const TReadOptions& options) {
    // The division drops a last record that is only partly there: 100 bytes of 12-byte records
    // hold 8. A record size of zero counts as none held, which also avoids dividing by it.
    const std::uint64_t held = record == 0 ? 0 : bytes / record;
    if (held >= points)
        return points;
    // Zero promised points have already returned above, since 0 held is enough for them; only a
    // promise of at least one point is refused here.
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
        // Rounded up so that the shares cover the block: 10 points on 4 threads give 3, 3, 3 and
        // 1. With 5 points the share is 2 and the fourth run would start past the end, so both
        // bounds are held to the count and an empty run is skipped.
        const std::uint64_t share = (count + threads - 1) / threads;
        TextScan::forEachPiece(threads, [&](std::size_t k) {
            const std::uint64_t first = std::min(count, k * share);
            const std::uint64_t last = std::min(count, (k + 1) * share);
            if (last > first)
                work(start + first, last - first);
        });
        // Comes after the runs, as they may still be reading these bytes until they finish.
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
    if (options.Cloud == nullptr)
        throw TMeshError("it holds points and no faces: a point cloud, which only the viewer "
                         "opens");
    *options.Cloud = read(input, options);
    return {};
}

std::string LongLineReason(std::uint64_t line, std::uint64_t bytes) {
    return "line " + std::to_string(line) + " is " + WithThousands(bytes) +
           " bytes long, more than a line of points can be (1 MB)";
}

void ReadTextCloud(TMeshInput& input, const char* start, std::uint64_t linesBefore,
                   const TReadOptions& options,
                   const std::function<void(std::span<const char>, TCloudPiece&)>& parse,
                   TPointCloud& cloud) {
    std::vector<TCloudPiece> pieces;
    TextScan::forEachBlock(input, start, options, false, [&](auto texts) {
        // A block holds a line longer than MostCloudLineBytes only where it
        // runs on past its size by more than that: only then are its lines
        // looked through for it.
        const char* const first = texts.front().data();
        const char* const last = texts.back().data() + texts.back().size();
        if (std::size_t(last - first) > TextScan::BlockBytes + MostCloudLineBytes)
            for (const char* line = first; line < last;) {
                const char* next = TextScan::nextLine(line, last);
                if (std::size_t(next - line) > MostCloudLineBytes)
                    throw TMeshError(LongLineReason(
                        linesBefore + 1 + TextScan::countLines(first, line), std::uint64_t(next - line)));
                line = next;
            }
        // Emptied for each block, or the points of the block before would be appended again.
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
        linesBefore +=
            TextScan::countLines(texts.front().data(), texts.back().data() + texts.back().size());
        return true;
    });
}
