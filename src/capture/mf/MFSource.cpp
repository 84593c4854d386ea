#include "capture/mf/MFSource.h"

#include "capture/mf/CaptureReaper.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace zelvane {

MFSource::MFSource(WString link) : MFSource(std::move(link), nullptr) {}

MFSource::MFSource(WString link, std::shared_ptr<ThreadLauncher> threadLauncher)
    : symbolicLink(std::move(link)), launcher(std::move(threadLauncher)),
      state(std::make_shared<MFSourceState>()) {}

MFSource::~MFSource() {
    Stop();
}

void MFSource::Start() {
    if (session && session->Running()) {
        return;
    }
    // A stop that was requested but not yet waited for is completed first, so
    // that the old thread has ended or been handed over before a new one.
    Stop();
    const std::uint64_t first = state->NextConnectionId();
    auto run = std::make_shared<CaptureRun>(symbolicLink, state, first);
    state->Open(first);
    session = run;
    started = true;
    try {
        if (launcher) {
            launcher->Post(this, [this, run] { Launch(run); });
        } else {
            Launch(run);
            if (!thread.joinable()) {
                throw std::runtime_error("capture thread");
            }
        }
    } catch (...) {
        // No thread means not running: a later Start may try again.
        started = false;
        run->RequestStop();
        session.reset();
        state->Close();
        throw;
    }
}

void MFSource::Launch(const std::shared_ptr<CaptureRun>& run) {
    if (!run->Running()) {
        return; // stopped before the launch came; Stop clears the state
    }
    try {
        thread = std::thread([run] { run->Supervise(); });
    } catch (...) {
        // As a failed Start: not running, and a later Start may try again.
        run->RequestStop();
        state->Close();
    }
}

void MFSource::RequestStop() {
    if (session) {
        session->RequestStop();
    }
}

void MFSource::Stop() {
    RequestStop();
    if (!started) {
        return;
    }
    started = false;
    if (launcher) {
        // Drops a launch that has not run yet, or waits for the one running,
        // so that `thread` is final here and the launcher lets go of `this`.
        launcher->Cancel(this);
    }
    // Nothing of the run publishes from here on, whatever its thread does.
    state->Close();
    std::shared_ptr<CaptureRun> run = std::move(session);
    if (thread.joinable()) {
        if (run->WaitEnded(std::chrono::milliseconds(kStopWaitMs))) {
            thread.join();
        } else {
            ReapCaptureThread(std::move(thread), run);
        }
    }
}

bool MFSource::GetFrame(CaptureFrame& out) {
    return state->GetFrame(out);
}

std::int32_t MFSource::GetState() {
    return state->GetState();
}

std::string MFSource::GetStatusText() {
    return state->GetStatusText();
}

std::vector<std::string> MFSource::GetFormats() {
    return state->GetFormats();
}

void MFSource::SetFormat(std::int32_t index) {
    state->requestedFormat.exchange(index < 0 ? 0 : index);
}

std::int32_t MFSource::GetFormatsVersion() {
    return state->GetFormatsVersion();
}

bool MFSource::SetFrameMemory(const std::shared_ptr<FrameMemory>& memory) {
    state->SetFrameMemory(memory);
    return true;
}

} // namespace zelvane
