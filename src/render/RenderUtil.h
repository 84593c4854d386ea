// Small helpers shared by the render sources: floor division, scoped
// save/restore of the GL pixel-unpack state and unpack buffer, RGBA texture
// upload. Internal to
// src/render.
#pragma once

#include <GL/glew.h>

#include <cstdint>

namespace render {

// Floor of a / b for b > 0 (C++ division truncates toward zero).
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) {
        --q;
    }
    return q;
}

// Sets GL_UNPACK_ALIGNMENT and GL_UNPACK_ROW_LENGTH for one upload and puts
// the previous values back (row length first, then alignment) when it ends.
class ScopedUnpackState {
public:
    ScopedUnpackState(GLint alignment, GLint rowLength) {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &savedAlignment_);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &savedRowLength_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    }
    ~ScopedUnpackState() {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, savedRowLength_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, savedAlignment_);
    }
    ScopedUnpackState(const ScopedUnpackState&) = delete;
    ScopedUnpackState& operator=(const ScopedUnpackState&) = delete;

private:
    GLint savedAlignment_ = 4;
    GLint savedRowLength_ = 0;
};

// Binds `buffer` (0: none, so pointers are client memory) to
// GL_PIXEL_UNPACK_BUFFER and puts the previous binding back when it ends.
class ScopedUnpackBuffer {
public:
    explicit ScopedUnpackBuffer(GLuint buffer) {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved_);
        if (static_cast<GLuint>(saved_) != buffer) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
        }
    }
    ~ScopedUnpackBuffer() {
        GLint now = 0;
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &now);
        if (now != saved_) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved_));
        }
    }
    ScopedUnpackBuffer(const ScopedUnpackBuffer&) = delete;
    ScopedUnpackBuffer& operator=(const ScopedUnpackBuffer&) = delete;

private:
    GLint saved_ = 0;
};

// Uploads an RGBA image (row 0 at the top) into `texture` (created when 0):
// GL_TEXTURE_2D, GL_RGBA8, reallocated, linear sampling, unbound afterwards.
void UploadRgbaTexture(GLuint& texture, const std::uint8_t* pixels, int width, int height);

// Puts a text image into its texture: in place with glTexSubImage2D when the
// texture (capacityWidth x capacityHeight) has the image's size, otherwise
// through UploadRgbaTexture, which sets the capacity to the image's size.
// Callers pad images to the capacity while the text fits, so a texture is
// reallocated only when its text grows past it.
void UpdateTextTexture(GLuint& texture, std::int32_t& capacityWidth, std::int32_t& capacityHeight,
                       const std::uint8_t* pixels, int width, int height);

} // namespace render
