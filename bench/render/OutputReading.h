// Reading the output back after a side's frame (never inside a timed span):
// which camera frame a picture shows, from the frame number the simulated
// devices draw into every frame, and whether two sides drew the same picture.
//
// Render thread, with the GL context current; reads from `framebuffer`
// (bound to GL_READ_FRAMEBUFFER for the read, the previous binding and the
// pack state restored).
#pragma once

#include "Geometry.h"
#include "mfsim/World.h"

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvane::bench {

// RGBA bytes of (x, y, w, h) of the framebuffer, rows bottom first.
void ReadRgba(GLuint framebuffer, int x, int y, int w, int h, std::vector<std::uint8_t>& rgba);

// The frame number in the strip of the devices' fast pattern ("#" and the
// digits, 5 x 7 cells of 18 x 18 camera pixels at 1920 x 1080), read where a
// picture shows it. A cell counts as lit when its centre is nearer white than
// the strip's background (taken between "#" and the first digit), so a
// cross-fade still reads the picture weighted 0.7 or more. The digits' shapes
// are learnt from the stand-in's own picture.
class FrameNumberReader {
public:
    // Learns the digits from a device's expected picture and checks that
    // they read back; false with `error` when the pattern is not as expected.
    bool Learn(mfsim::DeviceId id, std::string* error);
    // The number `picture` shows on the output, or none (not readable).
    std::optional<std::uint64_t> Read(GLuint framebuffer, const PictureRect& picture);

private:
    template <typename SumAt> std::optional<std::uint64_t> Decode(const SumAt& sumAt) const;

    std::uint64_t hash_ = 0;
    std::array<std::uint64_t, 10> digits_{};
    std::vector<std::uint8_t> rgba_;
};

// The two sides' outputs compared pixel by pixel inside the pictures, away
// from edges: not within 7 pixels of a picture's edge (tile borders, the
// letterbox), not in a tile's label band, not in the frame-number strip
// (each side's cameras number their frames on their own), and not where
// either side's picture changes by more than 6 in any channel within 2 pixels
// (the two sides place their anti-aliasing taps on different texel corners).
// The rest must agree within 2 per channel.
struct PictureCompare {
    std::uint64_t compared = 0;
    std::uint64_t differing = 0;
    std::uint64_t inside = 0; // pixels of the pictures, before the exclusions
    int maxDifference = 0;
    int worstX = -1, worstY = -1;
    std::array<int, 4> pluginAt{};
    std::array<int, 4> floorAt{};
    // At least a tenth of the pictures compared, none beyond 2.
    bool Same() const { return differing == 0 && compared * 10 >= inside && inside > 0; }
};

// `tiles`: the drawn tiles (empty for the Program view: the whole output,
// no labels).
PictureCompare ComparePictures(const std::vector<std::uint8_t>& plugin,
                               const std::vector<std::uint8_t>& floor,
                               const std::vector<TileRect>& tiles);

} // namespace zelvane::bench
