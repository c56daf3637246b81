// Outer border following in a label image.
#include "TqBorderFollow.h"

#include <cstddef>

namespace tqkit {

namespace {

// Neighbour directions, counter-clockwise on screen (rows grow downward) from east:
// E, NE, N, NW, W, SW, S, SE. Direction d + 4 (mod 8) is the way back.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

}  // namespace

bool FollowOuterBorder(const CLabelRows& image, std::uint32_t id, CPoint start, std::size_t maxPoints,
                       std::vector<CPoint>& chain) {
    const int width = image.width;
    const int height = image.height;
    const auto stride = static_cast<std::ptrdiff_t>(width);
    // Offsets of the neighbours in the packed label image.
    std::ptrdiff_t offset[8];
    for (int d = 0; d < 8; ++d) offset[d] = kDy[d] * stride + kDx[d];
    auto inSet = [&](int x, int y) {
        return static_cast<unsigned>(x) < static_cast<unsigned>(width) &&
               static_cast<unsigned>(y) < static_cast<unsigned>(height) &&
               image.labels[y * stride + x] == id;
    };
    chain.clear();
    if (maxPoints == 0) return false;
    chain.push_back(start);

    // The last pixel before the walk closes: the first set pixel met turning clockwise round the
    // start from its west neighbour. West, north-west, north and north-east lie before the start
    // in raster order, so the turn has only east, south-east, south and south-west to look at.
    int back = -1;
    for (int d : {0, 7, 6, 5}) {
        if (inSet(start.x + kDx[d], start.y + kDy[d])) {
            back = d;
            break;
        }
    }
    if (back < 0) return true;  // a single pixel
    const CPoint last(start.x + kDx[back], start.y + kDy[back]);

    CPoint here = start;
    for (;;) {
        // Turn counter-clockwise from the pixel we came from to the next set pixel. The pixel we
        // came from is in the set, so the turn ends within eight directions. Away from the image
        // edge every neighbour is inside, which spares the bounds tests.
        int d = back;
        if (here.x > 0 && here.y > 0 && here.x < width - 1 && here.y < height - 1) {
            const std::uint32_t* p = image.labels + here.y * stride + here.x;
            do d = (d + 1) & 7;
            while (p[offset[d]] != id);
        } else {
            do d = (d + 1) & 7;
            while (!inSet(here.x + kDx[d], here.y + kDy[d]));
        }
        const CPoint next(here.x + kDx[d], here.y + kDy[d]);
        // Stepping from `last` onto the start repeats the first step: the border is closed. The
        // start alone is no stop, since the border may pass through it more than once.
        if (next == start && here == last) break;
        if (chain.size() >= maxPoints) return false;
        chain.push_back(next);
        here = next;
        back = (d + 4) & 7;
    }
    if (chain.size() >= maxPoints) return false;
    chain.push_back(start);
    return true;
}

}  // namespace tqkit
