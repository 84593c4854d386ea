// The renderer's lifetime, its pictures and its dispatch to the views. The
// views themselves are drawn in ProgramView.cpp and Multiview.cpp.
#include "render/Renderer.h"

#include "render/PictureStore.h"

#include <GL/glew.h>

namespace render {
namespace {

const SlotPicture kNoPicture{};

void DeleteTexture(GLuint& name) {
    if (name != 0) {
        glDeleteTextures(1, &name);
        name = 0;
    }
}

void DeleteFramebuffer(GLuint& name) {
    if (name != 0) {
        glDeleteFramebuffers(1, &name);
        name = 0;
    }
}

} // namespace

bool Renderer::InitGL() {
    // The context's programs are built once, by its first renderer.
    CompositePrograms& programs = JoinStore().Programs();
    if (!programs.IsReady() && !programs.Compile(kScreenVertexShader)) {
        DeInitGL();
        return false;
    }
    ready_ = true;
    return true;
}

void Renderer::DeInitGL() {
    for (std::size_t i = 0; i < 2; ++i) {
        DeleteFramebuffer(stills_.fbo[i]);
        DeleteTexture(stills_.texture[i]);
        stills_.width[i] = 0;
        stills_.height[i] = 0;
    }

    // Pictures and programs (freed with the store's last user in this
    // context); the next
    // frame after a new InitGL uploads afresh.
    for (SlotPicture& picture : pictures_) {
        if (store_ != nullptr) {
            store_->Release(picture.entry);
        }
        picture = SlotPicture{};
    }
    for (SourcePicture*& waiting : waiting_) {
        if (store_ != nullptr) {
            store_->Release(waiting);
        }
        waiting = nullptr;
    }
    if (store_ != nullptr) {
        store_->RemoveUser(this);
        store_ = nullptr;
    }
    drawnGeneration_ = 0;
    shareHostFrame_ = false;

    DeleteSlateTexture(slate_);
    for (LabelTexture& label : labels_) {
        DeleteLabelTexture(label);
    }
    DeleteLabelTexture(stats_);
    DeleteGpuTimer(timer_);
    ready_ = false;
}

CompositePrograms& Renderer::Programs() {
    return store_->Programs();
}

PictureStore& Renderer::JoinStore() {
    if (store_ == nullptr) {
        store_ = &PictureStore::ForCurrentContext();
        store_->AddUser();
    }
    return *store_;
}

bool Renderer::TakeFrame(int k, const std::shared_ptr<zelvane::CaptureSource>& source,
                         const zelvane::CaptureFrame& frame) {
    if (k < 0 || k >= kMaxSlots || !source) {
        return false;
    }
    SlotPicture& picture = pictures_[static_cast<std::size_t>(k)];
    if (frame.seq == picture.seq) {
        // No new frame, but the picture is this host frame's for the other
        // renderers of the context too, even if a newer frame arrives before
        // they draw.
        if (picture.entry != nullptr && picture.isCurrent && picture.entry->seq == picture.seq) {
            JoinStore().NoteShown(*picture.entry, this);
        }
        return false;
    }
    const bool changed = UploadFrame(JoinStore(), picture, source, frame, this, shareHostFrame_);
    SourcePicture*& waiting = waiting_[static_cast<std::size_t>(k)];
    if (waiting != nullptr && PictureStore::Holds(picture.entry, source)) {
        store_->Release(waiting); // the slot holds the entry itself now
        waiting = nullptr;
    }
    return changed;
}

void Renderer::NoFrame(int k, const std::shared_ptr<zelvane::CaptureSource>& source) {
    if (k < 0 || k >= kMaxSlots || !source) {
        return;
    }
    PictureStore& store = JoinStore();
    const SlotPicture& picture = pictures_[static_cast<std::size_t>(k)];
    if (PictureStore::Holds(picture.entry, source)) {
        // The source's picture, shown while it publishes afresh (a restart).
        if (picture.isCurrent) {
            store.NoteShown(*picture.entry, this);
        }
        return;
    }
    SourcePicture*& waiting = waiting_[static_cast<std::size_t>(k)];
    if (!PictureStore::Holds(waiting, source)) {
        store.Release(waiting);
        waiting = store.Acquire(source);
    }
    if (waiting != nullptr) {
        store.NoteNoFrame(*waiting, this);
    }
}

void Renderer::BeginFrame() {
    // A renderer's first frame too shows what the others showed in the host
    // frame it joins: taking a newer frame there would show the audience two
    // camera frames in one host frame.
    shareHostFrame_ = true;
    JoinStore().BeginFrame(this, drawnGeneration_);
}

std::int32_t Renderer::HostFrameState(int k, const std::shared_ptr<zelvane::CaptureSource>& source,
                                      std::int32_t observed) {
    if (k < 0 || k >= kMaxSlots || store_ == nullptr) {
        return observed;
    }
    SourcePicture* entry = pictures_[static_cast<std::size_t>(k)].entry;
    if (!PictureStore::Holds(entry, source)) {
        entry = store_->Find(source);
    }
    return entry != nullptr ? store_->HostFrameState(*entry, observed) : observed;
}

std::uint64_t Renderer::HostFrame() const {
    return store_ != nullptr ? store_->HostFrame() : 0;
}

void Renderer::SourceChanged(int k, bool newDevice, bool keepPicture) {
    if (k < 0 || k >= kMaxSlots) {
        return;
    }
    SlotPicture& picture = pictures_[static_cast<std::size_t>(k)];
    SourcePicture*& waiting = waiting_[static_cast<std::size_t>(k)];
    if (store_ != nullptr) {
        store_->Release(waiting);
    }
    waiting = nullptr;
    picture.seq = 0;
    if (newDevice) {
        picture.hasPicture = picture.hasPicture && keepPicture;
        picture.isCurrent = false;
    }
}

const SlotPicture& Renderer::Picture(int k) const {
    if (k < 0 || k >= kMaxSlots) {
        return kNoPicture;
    }
    return pictures_[static_cast<std::size_t>(k)];
}

void Renderer::Draw(const FrameDescription& frame, int x, int y, int w, int h) {
    if (store_ == nullptr) {
        glViewport(x, y, w, h);
        return;
    }
    // One lean build per host frame of the context, whichever renderer draws.
    store_->Programs().NewFrame(store_->HostFrame());
    if (frame.view == ViewKind::Program) {
        DrawProgram(frame, x, y, w, h);
    } else {
        DrawMultiview(frame, x, y, w, h);
    }
}

void Renderer::DrawStats(const StatsDescription& values) {
    // Outside InitGL ... DeInitGL the line is laid out but drawn with a
    // program that is never built, which draws nothing. Immutable, so sharing
    // it between renderers and threads is safe.
    static const CompositeProgram kUnbuilt;
    const CompositeProgram& program = store_ != nullptr ? store_->Programs().Generic() : kUnbuilt;
    DrawStatsLine(stats_, values, timer_.gpuMs, program);
}

} // namespace render
