#include "render/PictureStore.h"

#include "render/FrameUpload.h"
#include "render/RenderUtil.h"
#include "common/ThreadSafety.h"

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

// Which contexts' stores hold an entry for each source, and the memory lent
// to it. `mutex` guards the list; it is taken only when an entry is made or
// freed, and a source's SetFrameMemory runs under it (which takes only the
// source's own locks), so two contexts never lend one source at once.
struct Lending {
    std::weak_ptr<zelvane::CaptureSource> source; // identity only
    std::int32_t contexts = 0;                    // stores with an entry for it
    std::shared_ptr<zelvane::FrameMemory> lent;   // lent to it now; null: none
};
struct Lendings {
    zelvane::Mutex mutex;
    std::vector<Lending> list ZELVANE_GUARDED_BY(mutex);
};
Lendings& TheLendings() {
    static Lendings lendings;
    return lendings;
}

bool SameSource(const std::weak_ptr<zelvane::CaptureSource>& a,
                const std::weak_ptr<zelvane::CaptureSource>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// Bytes of memory from `pixels` a frame's picture spans (0: not one block).
std::size_t SpanBytes(const CaptureFrame& frame) {
    const std::int64_t rows = frame.height;
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        if (frame.chroma == nullptr || frame.chroma < frame.pixels) {
            return 0;
        }
        return static_cast<std::size_t>(frame.chroma - frame.pixels) +
               static_cast<std::size_t>(std::int64_t{frame.chromaRowBytes} * ((rows + 1) / 2));
    }
    return static_cast<std::size_t>(std::int64_t{frame.rowBytes} * rows);
}

// Bytes of picture the driver reads for an upload of `frame`: its texels.
std::uint64_t TexelBytes(const CaptureFrame& frame) {
    const std::uint64_t w = static_cast<std::uint64_t>(frame.width);
    const std::uint64_t h = static_cast<std::uint64_t>(frame.height);
    if (frame.layout == static_cast<std::int32_t>(PixelLayout::Nv12)) {
        return w * h + (w + 1) / 2 * 2 * ((h + 1) / 2);
    }
    if (zelvane::IsYCbCrLayout(frame.layout)) {
        return w / 2 * 4 * h;
    }
    return w * 4 * h;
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

void PictureStore::AddUser() {
    if (users_++ == 0) {
        mapped_ = CurrentContextSupportsMappedUploads();
    }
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
    Lend(*freeEntry, source);
    return freeEntry;
}

void PictureStore::Lend(SourcePicture& picture,
                        const std::shared_ptr<zelvane::CaptureSource>& source) {
    Lendings& lendings = TheLendings();
    zelvane::MutexLock lock(lendings.mutex);
    Lending* lending = nullptr;
    for (Lending& candidate : lendings.list) {
        if (SameSource(candidate.source, source)) {
            lending = &candidate;
            break;
        }
    }
    if (lending == nullptr) {
        lendings.list.push_back(Lending{source, 0, nullptr});
        lending = &lendings.list.back();
    }
    ++lending->contexts;
    picture.lending = true;
    if (lending->contexts == 1) {
        if (mapped_) {
            auto ring = std::make_unique<PixelBufferRing>();
            if (source->SetFrameMemory(ring->Memory())) {
                lending->lent = ring->Memory();
                picture.ring = std::move(ring);
            }
        }
    } else if (lending->lent) {
        // A second context: the source goes up from client memory in both.
        source->SetFrameMemory(nullptr);
        lending->lent = nullptr;
    }
}

void PictureStore::EndLending(SourcePicture& picture) {
    Lendings& lendings = TheLendings();
    zelvane::MutexLock lock(lendings.mutex);
    for (auto it = lendings.list.begin(); it != lendings.list.end(); ++it) {
        if (!SameSource(it->source, picture.source)) {
            continue;
        }
        if (picture.ring && it->lent == picture.ring->Memory()) {
            // The source moves its latest frame out of the ring before the
            // ring's buffers go. A source already gone was stopped, which
            // ended every write into lent memory.
            if (const std::shared_ptr<zelvane::CaptureSource> source = it->source.lock()) {
                source->SetFrameMemory(nullptr);
            }
            it->lent = nullptr;
        }
        if (--it->contexts <= 0) {
            lendings.list.erase(it);
        }
        return;
    }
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
    if (picture.lending) {
        EndLending(picture);
        picture.lending = false;
    }
    if (picture.ring) {
        picture.ring->Release();
        picture.ring.reset();
    }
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
    if (picture.ring) {
        picture.ring->Reclaim();
    }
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
    // A frame the source wrote into this entry's ring goes up from its
    // buffer: the pointers become offsets into the bound buffer.
    PixelBufferRing::Place place;
    const bool mapped = picture.ring && frame.pixels != nullptr &&
                        picture.ring->Locate(frame.pixels, SpanBytes(frame), place);
    if (!mapped && PixelBufferRing::IsLentRegion(frame.owner)) {
        return false; // another ring's memory: never read (see the header)
    }
    CaptureFrame view = frame;
    if (mapped) {
        view.owner.reset();
        view.pixels = reinterpret_cast<const std::uint8_t*>(place.offset);
        if (frame.chroma != nullptr) {
            view.chroma = reinterpret_cast<const std::uint8_t*>(
                place.offset + static_cast<std::uintptr_t>(frame.chroma - frame.pixels));
        }
    }
    bool uploaded = false;
    {
        ScopedUnpackBuffer unpack(mapped ? place.buffer : 0);
        if (frame.layout == static_cast<std::int32_t>(PixelLayout::Bgra32)) {
            uploaded = UploadBgraFrame(buffer, view, BgraClientFormat(), mapped);
        } else if (zelvane::IsYCbCrLayout(frame.layout)) {
            uploaded = UploadYCbCrFrame(buffer, view, mapped);
        }
    }
    if (!uploaded) {
        return false;
    }
    if (mapped) {
        picture.ring->Fence(place.region);
        mappedBytes_ += TexelBytes(frame);
    } else {
        clientBytes_ += TexelBytes(frame);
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
