#pragma once

#include <cstdint>
#include <vector>

// What a frame works out for each corner of the faces it draws with the
// corner index (where the corner projects), worked out once for a corner
// the index names again: the index names a corner at most 1024 corners
// back, whose value the ring still holds. A corner of the same bits has
// the same value, so one named from further back, or from before the faces
// looked through, is worked out again.
template <class T> class TCornerRing {
public:
    // The value of `corner` (counted from its batch's first corner, as the
    // index counts), which the index names `named`, of faces looked through
    // from `firstCorner` on: `make()` where the ring does not hold it.
    template <class Make>
    T Of(std::uint32_t corner, std::uint32_t named, std::uint32_t firstCorner, Make make) {
        if (named >= corner || named < firstCorner || corner - named >= Size)
            return Slots_[corner % Size] = make();
        return Slots_[named % Size];
    }

private:
    static constexpr std::uint32_t Size = 2048;
    std::vector<T> Slots_ = std::vector<T>(Size);
};
