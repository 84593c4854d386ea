#include "capture/mf/MFSourceState.h"

#include "common/Clock.h"

#include <cstring>
#include <exception>
#include <utility>

namespace zelvane {
namespace {

// A connection that is configured but has not delivered its first frame
// after this long reports NoSignal (a camera may take a second or two).
constexpr std::int64_t kFirstFrameNs = 3'000'000'000;

constexpr std::int32_t AsInt(InputState s) {
    return static_cast<std::int32_t>(s);
}

} // namespace

void MFSourceState::Open(std::uint64_t session) {
    {
        MutexLock lock(frameMutex);
        currentSession = session;
        state.store(AsInt(InputState::Connecting));
    }
    MutexLock lock(memoryMutex);
    lendingSession = session;
}

void MFSourceState::Switch(std::uint64_t from, std::uint64_t to) {
    bool switched = false;
    {
        MutexLock lock(frameMutex);
        if (CurrentLocked(from)) {
            currentSession = to;
            switched = true;
        }
    }
    if (switched) {
        MutexLock lock(memoryMutex);
        lendingSession = to;
    }
}

void MFSourceState::Close() {
    CaptureFrame cleared;
    {
        MutexLock lock(frameMutex);
        currentSession = 0;
        std::swap(latest, cleared);
        hasFrame = false;
        lastFrameAt = 0;
        awaitingFirstFrameSince.store(0);
        state.store(AsInt(InputState::Idle));
        latestLent = nullptr;
        latestBytes = 0;
    }
    // No run writes into lent memory after Close: a write under way (a
    // thread Stop gave up waiting for may be in one) ends first.
    UniqueMutexLock lock(memoryMutex);
    lendingSession = 0;
    while (lentWrites > 0) {
        writesEnded.wait(lock);
    }
    // `cleared` drops the last frame's buffer reference outside the lock.
}

std::shared_ptr<FrameMemory> MFSourceState::BeginLentWrite(std::uint64_t session) {
    MutexLock lock(memoryMutex);
    if (!lent || session == 0 || session != lendingSession) {
        return nullptr;
    }
    ++lentWrites;
    return lent;
}

void MFSourceState::EndLentWrite() {
    MutexLock lock(memoryMutex);
    if (--lentWrites == 0) {
        writesEnded.notify_all();
    }
}

void MFSourceState::SetFrameMemory(const std::shared_ptr<FrameMemory>& memory) {
    std::shared_ptr<FrameMemory> previous;
    {
        UniqueMutexLock lock(memoryMutex);
        while (lentWrites > 0) {
            writesEnded.wait(lock);
        }
        previous = std::exchange(lent, memory);
    }
    if (!previous) {
        return;
    }
    // Every write into the previous memory has ended and none begins again;
    // only the latest frame may still lie in it. It moves into a pool
    // buffer, so no frame handed out from now on refers to that memory.
    CaptureFrame moving;
    std::size_t bytes = 0;
    {
        MutexLock lock(frameMutex);
        if (!hasFrame || latestLent != previous.get()) {
            return;
        }
        moving = latest;
        bytes = latestBytes;
    }
    std::shared_ptr<FramePool::Buffer> copy;
    try {
        copy = pool.Acquire(bytes);
    } catch (const std::exception&) {
        copy = nullptr; // no memory: the frame is dropped below
    }
    if (copy) {
        std::memcpy(copy->data(), moving.pixels, bytes);
    }
    CaptureFrame replaced;
    {
        MutexLock lock(frameMutex);
        if (hasFrame && latest.seq == moving.seq && latestLent == previous.get()) {
            replaced = latest;
            if (copy) {
                const std::ptrdiff_t chromaOffset =
                    latest.chroma != nullptr ? latest.chroma - latest.pixels : 0;
                latest.pixels = copy->data();
                latest.chroma = latest.chroma != nullptr ? latest.pixels + chromaOffset : nullptr;
                latest.owner = std::shared_ptr<const std::uint8_t>(copy, latest.pixels);
            } else {
                latest = CaptureFrame{};
                hasFrame = false;
            }
            latestLent = nullptr;
        }
    }
    // `moving` and `replaced` drop their region references outside the lock.
}

void MFSourceState::PublishFrame(std::uint64_t session, const CopiedPicture& picture,
                                 const PictureFormat& format, std::int64_t captureTime) {
    const OutputShape& output = format.output;
    CaptureFrame frame;
    frame.layout = static_cast<std::int32_t>(output.layout);
    frame.width = static_cast<std::int32_t>(output.width);
    frame.height = static_cast<std::int32_t>(output.height);
    frame.rowBytes = picture.rowBytes;
    frame.bottomUp = picture.bottomUp ? 1 : 0;
    if (output.layout != PixelLayout::Bgra32) {
        frame.rec601 = format.rec601 ? 1 : 0;
        frame.fullRange = format.fullRange ? 1 : 0;
    }
    frame.pixelAspect = format.pixelAspect;
    frame.pixels = picture.Data();
    if (output.layout == PixelLayout::Nv12) {
        frame.chroma = frame.pixels + std::size_t{output.height} * std::size_t(picture.rowBytes);
        frame.chromaRowBytes = picture.rowBytes;
    }
    if (picture.lent.bytes != nullptr) {
        frame.owner = std::shared_ptr<const std::uint8_t>(picture.lent.token, frame.pixels);
    } else {
        frame.owner = std::shared_ptr<const std::uint8_t>(picture.pixels, frame.pixels);
    }
    frame.arrivalTime = captureTime;
    {
        MutexLock lock(frameMutex);
        if (!CurrentLocked(session)) {
            return; // `frame` drops its buffer reference outside... after the lock
        }
        frame.seq = ++frameCounter;
        std::swap(latest, frame);
        hasFrame = true;
        latestLent = picture.lentFrom;
        latestBytes = picture.bytes;
        lastFrameAt = SteadyNowNs();
        awaitingFirstFrameSince.store(0);
        // Under the lock: whoever sees this frame also sees Live.
        state.store(AsInt(InputState::Live));
    }
    // `frame` now holds the previous record; its buffer reference is dropped
    // here, outside the lock.
}

void MFSourceState::SetFailure(std::uint64_t session, InputState failure, const char* text) {
    MutexLock lock(frameMutex);
    if (!CurrentLocked(session)) {
        return;
    }
    state.store(AsInt(failure));
    if (text != nullptr) {
        statusText = text;
    }
}

void MFSourceState::SetStatusText(std::uint64_t session, std::string text) {
    MutexLock lock(frameMutex);
    if (CurrentLocked(session)) {
        statusText = std::move(text);
    }
}

void MFSourceState::PublishFormats(std::uint64_t session, std::vector<FormatEntry> collected) {
    std::vector<FormatEntry> previous;
    {
        MutexLock lock(frameMutex);
        if (!CurrentLocked(session)) {
            return;
        }
        // Any difference counts, not only another length: a card whose input
        // switched to other modes of the same count must not keep showing the
        // old list while an index picks a different mode than its label says.
        const bool changed = !SameFormats(collected, formats);
        previous = std::exchange(formats, std::move(collected));
        autoLabel = "Auto (match camera)";
        if (changed || formatsVersion.load() == 0) {
            formatsVersion.fetch_add(1);
        }
    }
}

void MFSourceState::SetAwaitingFirstFrame(std::uint64_t session, bool awaiting) {
    MutexLock lock(frameMutex);
    if (CurrentLocked(session)) {
        awaitingFirstFrameSince.store(awaiting ? SteadyNowNs() : 0);
    }
}

std::optional<std::uint32_t> MFSourceState::NativeIndexOf(std::int32_t format) {
    MutexLock lock(frameMutex);
    if (format >= 1 && static_cast<std::size_t>(format) <= formats.size()) {
        return formats[static_cast<std::size_t>(format) - 1].nativeIndex;
    }
    return std::nullopt;
}

bool MFSourceState::GetFrame(CaptureFrame& out) {
    MutexLock lock(frameMutex);
    if (!hasFrame) {
        return false;
    }
    out = latest;
    return true;
}

std::int32_t MFSourceState::GetState() {
    const std::int32_t stored = state.load();
    if (stored != AsInt(InputState::Live)) {
        // A connection that waits too long for its first frame has no signal,
        // unless a failure already says what is wrong: a device in use, access
        // blocked, gone, or failing says so, whatever the wait.
        const bool waiting =
            stored == AsInt(InputState::Connecting) || stored == AsInt(InputState::NoSignal);
        const std::int64_t since = awaitingFirstFrameSince.load();
        if (waiting && since != 0 && SteadyNowNs() - since > kFirstFrameNs) {
            return AsInt(InputState::NoSignal);
        }
        return stored;
    }
    MutexLock lock(frameMutex);
    if (SteadyNowNs() - lastFrameAt > kNoSignalAfterNs) {
        return AsInt(InputState::NoSignal);
    }
    return stored;
}

std::string MFSourceState::GetStatusText() {
    MutexLock lock(frameMutex);
    return statusText;
}

std::vector<std::string> MFSourceState::GetFormats() {
    MutexLock lock(frameMutex);
    std::vector<std::string> labels;
    labels.reserve(formats.size() + 1);
    labels.push_back(autoLabel);
    for (const FormatEntry& entry : formats) {
        labels.push_back(entry.label);
    }
    return labels;
}

std::int64_t MFSourceState::LastFrameAt() {
    MutexLock lock(frameMutex);
    return lastFrameAt;
}

} // namespace zelvane
