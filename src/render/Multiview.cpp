// The multiviews: up to eight camera tiles on black, each with a label and a
// tally border (red around the program camera).
#include "render/Renderer.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>

namespace render {
namespace {

// Smallest tile (after the gap) that is drawn at all, exclusive.
constexpr int kMinTileSide = 7;

// Column c of an m-column layout: x and width.
void Column(int c, int m, int W, std::int32_t& x, std::int32_t& w) {
    const std::int64_t left = static_cast<std::int64_t>(c) * W / m;
    const std::int64_t right = static_cast<std::int64_t>(c + 1) * W / m;
    x = static_cast<std::int32_t>(left);
    w = static_cast<std::int32_t>(right - left);
}

// Row r of a two-row layout (row 0 is the upper half): y upward and height.
void Row(int r, int H, std::int32_t& y, std::int32_t& h) {
    const std::int64_t top = static_cast<std::int64_t>(r) * H / 2;
    const std::int64_t bottom = static_cast<std::int64_t>(r + 1) * H / 2;
    y = static_cast<std::int32_t>(H - bottom);
    h = static_cast<std::int32_t>(bottom - top);
}

} // namespace

std::array<TileRect, 8> LayoutTiles(int layout, int W, int H,
                                    const std::array<std::int32_t, 8>& order, int& tileCount) {
    std::array<TileRect, 8> tiles{};
    int rows = 2;
    int columns = 2;
    switch (layout) {
    case 6: // "Row 4"
        rows = 1;
        columns = 4;
        break;
    case 7: // "Grid 8"
        rows = 2;
        columns = 4;
        break;
    case 8: // "Row 8"
        rows = 1;
        columns = 8;
        break;
    default: // "Quad 4"
        break;
    }
    tileCount = rows * columns;
    for (int i = 0; i < tileCount; ++i) {
        TileRect& tile = tiles[static_cast<std::size_t>(i)];
        tile.slot = order[static_cast<std::size_t>(i)];
        Column(i % columns, columns, W, tile.x, tile.w);
        if (rows == 1) {
            tile.y = 0;
            tile.h = H;
        } else {
            Row(i / columns, H, tile.y, tile.h);
        }
    }
    return tiles;
}

int TileCount(std::int32_t layout) {
    std::array<std::int32_t, 8> order{};
    int tileCount = 0;
    LayoutTiles(layout, 1, 1, order, tileCount);
    return tileCount;
}

CompositeOptions TileOverlay(const LabelTexture* label, bool isProgram, int tileWidth,
                             int tileHeight) {
    CompositeOptions options;
    options.outsideBlack = 1;
    const int m = std::min(tileWidth, tileHeight);
    if (isProgram) {
        options.borderPx = m >= 360 ? static_cast<float>(m / 90) : 3.0f;
        options.borderColor[0] = 0.92f;
        options.borderColor[1] = 0.12f;
        options.borderColor[2] = 0.10f;
        options.borderColor[3] = 1.0f;
    } else {
        options.borderPx = m >= 600 ? static_cast<float>(m / 300) : 1.0f;
        options.borderColor[0] = 0.32f;
        options.borderColor[1] = 0.32f;
        options.borderColor[2] = 0.36f;
        options.borderColor[3] = 1.0f;
    }
    if (label == nullptr || label->texture == 0 || label->width <= 0 || label->height <= 0) {
        return options;
    }
    const float tw = static_cast<float>(tileWidth);
    const float th = static_cast<float>(tileHeight);
    float lh = std::clamp(0.075f * th, 14.0f, 110.0f);
    const float margin = lh / 4.0f;
    float lw = static_cast<float>(label->width) * lh / static_cast<float>(label->height);
    const float o = margin + options.borderPx;
    const float room = tw - 2.0f * o;
    if (lw > room) {
        lh = lh * room / lw;
        lw = room;
    }
    if (lw > 4.0f && lh > 4.0f) {
        options.labelTexture = label->texture;
        options.labelX = o;
        options.labelY = o;
        options.labelW = lw;
        options.labelH = lh;
        options.labelU = label->textureWidth > 0 ? static_cast<float>(label->width) /
                                                       static_cast<float>(label->textureWidth)
                                                 : 1.0f;
    }
    return options;
}

void Renderer::DrawMultiview(const FrameDescription& frame, int x, int y, int w, int h) {
    const int vx = x;
    const int vy = y;
    const int W = w;
    const int H = h;
    // The black background is a scissored clear, not a shaded pass, inside
    // the host's own scissor box when its scissor test is on. It clears with
    // glClearBufferfv, which leaves the clear colour alone; the host's
    // scissor box and test are put back (read once a frame: the tiles' draws
    // need no scissor, and the host's clips them as it clips the clear).
    {
        static constexpr GLfloat kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        GLint box[4] = {0, 0, 0, 0};
        const bool scissorOn = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
        glGetIntegerv(GL_SCISSOR_BOX, box);
        std::int64_t x0 = vx;
        std::int64_t y0 = vy;
        std::int64_t x1 = x0 + std::max(W, 0);
        std::int64_t y1 = y0 + std::max(H, 0);
        if (scissorOn) {
            x0 = std::max<std::int64_t>(x0, box[0]);
            y0 = std::max<std::int64_t>(y0, box[1]);
            x1 = std::min<std::int64_t>(x1, std::int64_t{box[0]} + box[2]);
            y1 = std::min<std::int64_t>(y1, std::int64_t{box[1]} + box[3]);
        }
        if (x1 > x0 && y1 > y0) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(static_cast<GLint>(x0), static_cast<GLint>(y0), static_cast<GLsizei>(x1 - x0),
                      static_cast<GLsizei>(y1 - y0));
            glClearBufferfv(GL_COLOR, 0, kBlack);
            glScissor(box[0], box[1], box[2], box[3]);
            if (!scissorOn) {
                glDisable(GL_SCISSOR_TEST);
            }
        }
    }

    std::array<std::int32_t, 8> order{};
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = frame.tiles[i].slot;
    }
    int tileCount = 0;
    const std::array<TileRect, 8> tiles = LayoutTiles(frame.layout, W, H, order, tileCount);
    const int gap = std::max(std::min(W, H) / 200, 2);
    for (int i = 0; i < tileCount; ++i) {
        const TileRect& tile = tiles[static_cast<std::size_t>(i)];
        const TileDescription& described = frame.tiles[static_cast<std::size_t>(i)];
        const int tw = tile.w - gap;
        const int th = tile.h - gap;
        if (tw <= kMinTileSide || th <= kMinTileSide) {
            continue;
        }
        LayerDesc layer = EmptyLayer();
        CompositeOptions options;
        if (tile.slot >= 0 && tile.slot < kMaxSlots) {
            const SlotPicture& picture = Picture(tile.slot);
            if (described.showPicture && picture.hasPicture) {
                layer = CameraLayer(picture, frame.picture);
            } else {
                layer.mode = 1;
            }
            // Also for a black tile, so its label says why.
            LabelTexture& label = labels_[static_cast<std::size_t>(tile.slot)];
            UpdateTileLabel(label, described.label, described.isProgram);
            options = TileOverlay(&label, described.isProgram, tw, th);
        } else {
            layer.mode = 1;
            options.outsideBlack = 1;
        }
        // The background clear above gave every tile the outside colour.
        options.outsideFilled = 1;
        DrawComposite(Programs(), layer, EmptyLayer(), 0.0f, options, vx + tile.x + gap / 2,
                      vy + tile.y + gap / 2, tw, th, false);
    }
    glViewport(vx, vy, W, H);
}

} // namespace render
