// The Media Foundation backend: lists the video capture devices Windows knows
// and opens an MFSource for a listed one. No platform type appears in this
// header, so the hub's factory list can include it.
//
// Threads: created, called and destroyed by the CaptureHub only. Enumerate
// runs under the hub's backend lock and does its work on a short-lived thread
// of its own (a fresh COM multithreaded apartment whatever the caller's
// apartment) that it waits for. Open runs under the hub's main lock and only
// allocates. The backend owns a ThreadLauncher (its thread lives from the
// backend's construction until the backend and every source it opened are
// gone) that creates the sources' capture threads, so a Start on a render
// thread does not wait for a thread's creation. The launcher thread runs
// while the hub has users (StartThreads to EndThreads; a source started
// outside those times starts it again) and ends with the backend at the
// latest, also when sources it opened are still held. It also holds whether
// Media Foundation was missing at the last enumeration (atomic).
#pragma once

#include "capture/CaptureModel.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace zelvane {

class ThreadLauncher;

class MFBackend final : public Backend {
public:
    // Starts no thread.
    MFBackend();
    // Ends the launcher thread, then (the library is being unloaded: the hub
    // drops its backends only in its Shutdown, at FF_DEINITIALISE) waits a
    // bounded time for capture threads that Stop handed to the reaper, so
    // that as few as possible still run the library's code afterwards.
    ~MFBackend() override;

    // The devices Media Foundation lists now, in its order, backendIndex -1.
    // Binds Media Foundation first when it is not bound (MFLibrary.h); while
    // it cannot be bound the list is empty. Blocks until the listing thread
    // has finished; an enumeration failure gives an empty list.
    std::vector<DeviceInfo> Enumerate() override;
    // A new, not yet started MFSource when `id` begins with exactly "mf:"
    // (the rest, possibly empty, is the symbolic link); otherwise empty.
    // Touches no Media Foundation object and does not check the listing.
    std::shared_ptr<CaptureSource> Open(const DeviceInfo& device) override;
    // Media Foundation reports no arrivals or removals to this backend.
    bool NeedsPolling() override { return true; }
    // Start and end the launcher thread.
    void StartThreads() override;
    void EndThreads() override;
    // What to install while the last Enumerate found Media Foundation's
    // libraries missing (a Windows N edition without the Media Feature Pack).
    std::string MissingPlatformHint() override;

private:
    std::shared_ptr<ThreadLauncher> launcher; // shared with every source opened
    std::atomic<bool> platformMissing{false}; // written by Enumerate
};

// The production factory: the callback is not needed and is ignored.
std::unique_ptr<Backend> CreateMFBackend(const DevicesChangedCallback& devicesChanged);

} // namespace zelvane
