#include "render/PictureStore.h"

#include "render/FrameUpload.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <EGL/egl.h>
#endif

#include <algorithm>
#include <map>
#include <mutex>

namespace render {
namespace {

using zelvane::CaptureFrame;
using zelvane::PixelLayout;

// The handle of the context current on this thread (null when none can be
// told, which gives all such callers one store).
const void* CurrentContextHandle() {
#ifdef _WIN32
    return wglGetCurrentContext();
#else
    return eglGetCurrentContext();
#endif
}

// Stores by context. registryMutex guards the map; a store's contents belong
// to its context's thread.
std::mutex registryMutex;
std::map<const void*, std::unique_ptr<PictureStore>>& Registry() {
    static std::map<const void*, std::unique_ptr<PictureStore>> stores;
    return stores;
}

bool SizeAccepted(std::int32_t width, std::int32_t height) {
    return width >= 1 && width <= zelvane::kMaxFrameDimension && height >= 1 &&
           height <= zelvane::kMaxFrameDimension;
}

void DeleteTexture(GLuint& name) {
    if (name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
}

} // namespace

PictureStore& PictureStore::ForCurrentContext() {
    const void* context = CurrentContextHandle();
    std::lock_guard<std::mutex> lock(registryMutex);
    std::unique_ptr<PictureStore>& store = Registry()[context];
    if (!store) {
        store = std::make_unique<PictureStore>();
    }
    return *store;
}

void PictureStore::RemoveUser(const void* user) {
    order_.erase(std::remove(order_.begin(), order_.end(), user), order_.end());
    if (lastDrawer_ == user) {
        lastDrawer_ = nullptr;
    }
    if (--users_ > 0) {
        return;
    }
    for (const std::unique_ptr<SourcePicture>& picture : pictures_) {
        FreeBuffers(*picture);
    }
    pictures_.clear();
    programs_.FreeGLResources();
    const void* context = CurrentContextHandle();
    std::unique_ptr<PictureStore> self;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto& stores = Registry();
        auto it = stores.find(context);
        if (it == stores.end() || it->second.get() != this) {
            // Called from another context than the store's: find it by address.
            it = std::find_if(stores.begin(), stores.end(),
                              [this](const auto& entry) { return entry.second.get() == this; });
        }
        if (it != stores.end()) {
            self = std::move(it->second);
            stores.erase(it);
        }
    }
    // `self` deletes this store on return.
}

bool PictureStore::Holds(const SourcePicture* picture,
                         const std::shared_ptr<zelvane::CaptureSource>& source) {
    if (picture == nullptr || !source) {
        return false;
    }
    return !picture->source.owner_before(source) && !source.owner_before(picture->source);
}

SourcePicture* PictureStore::Acquire(const std::shared_ptr<zelvane::CaptureSource>& source) {
    if (!source) {
        return nullptr;
    }
    SourcePicture* freeEntry = nullptr;
    for (const std::unique_ptr<SourcePicture>& picture : pictures_) {
        if (picture->users > 0 && Holds(picture.get(), source)) {
            ++picture->users;
            return picture.get();
        }
        if (picture->users == 0 && freeEntry == nullptr) {
            freeEntry = picture.get();
        }
    }
    if (freeEntry == nullptr) {
        pictures_.push_back(std::make_unique<SourcePicture>());
        freeEntry = pictures_.back().get();
    }
    *freeEntry = SourcePicture{};
    freeEntry->source = source;
    freeEntry->users = 1;
    return freeEntry;
}

void PictureStore::Release(SourcePicture* picture) {
    if (picture == nullptr || picture->users <= 0) {
        return;
    }
    if (--picture->users == 0) {
        FreeBuffers(*picture);
        *picture = SourcePicture{};
    }
}

void PictureStore::FreeBuffers(SourcePicture& picture) {
    for (PictureBuffer& buffer : picture.buffers) {
        DeleteTexture(buffer.pictureTexture);
        DeleteTexture(buffer.packedTexture);
        DeleteTexture(buffer.chromaTexture);
        buffer = PictureBuffer{};
    }
}

GLenum PictureStore::BgraClientFormat() {
    switch (format_) {
    case UploadFormat::Bgra:
        return GL_BGRA;
    case UploadFormat::Rgba:
        return GL_RGBA;
    case UploadFormat::Preferred:
        break;
    }
    if (preferred_ == 0) {
        preferred_ = GL_BGRA;
        if (GLEW_VERSION_4_3 || GLEW_ARB_internalformat_query2) {
            GLint format = 0;
            glGetInternalformativ(GL_TEXTURE_2D, GL_RGBA8, GL_TEXTURE_IMAGE_FORMAT, 1, &format);
            if (format == GL_RGBA) {
                preferred_ = GL_RGBA;
            }
            // A query the driver does not answer leaves an error behind.
            while (glGetError() != GL_NO_ERROR) {
            }
        }
    }
    return preferred_;
}

void PictureStore::BeginFrame(const void* user, std::uint64_t& drawnGeneration) {
    // The instances of a host frame each draw once, in the host's order; the
    // first to draw again starts the next host frame. Drawing again alone
    // misses an instance that skipped host frames (its clip was stopped) and
    // comes back first: taken into the running host frame, it would show the
    // picture of the frame before while the others move on, and from then on
    // every host frame would pair its draw with theirs of the frame before.
    // Its place in the order tells: it comes before one that drew already.
    // A host that draws an instance twice in one of its frames costs an
    // upload, never a stale picture.
    const auto place = std::find(order_.begin(), order_.end(), user);
    const auto last = std::find(order_.begin(), order_.end(), lastDrawer_);
    const bool known = place != order_.end();
    const bool afterLast = !known || last == order_.end() || place > last;
    if (!known) {
        // A newcomer: drawn after the user that drew last, as far as the
        // store can tell (the first draw of the next host frame looks the
        // same), so it shows the running host frame's pictures.
        order_.insert(last == order_.end() ? order_.end() : last + 1, user);
    }
    if (drawnGeneration == generation_ || !afterLast) {
        ++generation_;
    }
    drawnGeneration = generation_;
    lastDrawer_ = user;
}

void PictureStore::NoteShown(SourcePicture& picture, const void* user) {
    // The first user of a host frame to show the picture marks it for that
    // host frame; an upload in it marks the new picture the same way.
    if (picture.hasPicture && picture.generation != generation_) {
        picture.generation = generation_;
        picture.uploader = user;
    }
}

void PictureStore::NoteNoFrame(SourcePicture& picture, const void* user) {
    if (!picture.hasPicture && picture.generation != generation_) {
        picture.generation = generation_;
        picture.uploader = user;
    }
}

SourcePicture* PictureStore::Find(const std::shared_ptr<zelvane::CaptureSource>& source) {
    for (const std::unique_ptr<SourcePicture>& picture : pictures_) {
        if (picture->users > 0 && Holds(picture.get(), source)) {
            return picture.get();
        }
    }
    return nullptr;
}

std::int32_t PictureStore::HostFrameState(SourcePicture& picture, std::int32_t observed) {
    if (picture.stateGeneration != generation_) {
        picture.stateGeneration = generation_;
        picture.state = observed;
    }
    return picture.state;
}

bool PictureStore::Update(SourcePicture& picture, const CaptureFrame& frame, const void* user,
                          bool shareHostFrame) {
    if (picture.hasPicture && picture.seq == frame.seq) {
        NoteShown(picture, user);
        return true; // uploaded by another user of the entry
    }
    if (shareHostFrame && picture.generation == generation_ && picture.uploader != user) {
        // This host frame's picture, uploaded by an instance before this one,
        // or none: that instance found no frame yet.
        return picture.hasPicture;
    }
    if (!SizeAccepted(frame.width, frame.height)) {
        return false;
    }
    // The spare buffer: the current one may still be read by queued draws.
    const std::int32_t next = picture.hasPicture ? 1 - picture.current : 0;
    PictureBuffer& buffer = picture.buffers[static_cast<std::size_t>(next)];
    bool uploaded = false;
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Bgra32)) {
        uploaded = UploadBgraFrame(buffer, frame, BgraClientFormat());
    } else if (zelvane::IsYCbCrLayout(frame.layout)) {
        uploaded = UploadYCbCrFrame(buffer, frame);
    }
    if (!uploaded) {
        return false;
    }
    ++uploads_;
    picture.generation = generation_;
    picture.uploader = user;
    picture.current = next;
    picture.seq = frame.seq;
    picture.hasPicture = true;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.interlaced = frame.interlaced;
    picture.bottomUp = frame.bottomUp != 0;
    // Written as a negated range test so NaN fails it too.
    const float aspect = frame.pixelAspect;
    picture.aspect = (aspect > 0.1f && aspect < 10.0f) ? aspect : 1.0f;
    return true;
}

} // namespace render
