// The camera-change transition of the Program view, in one state machine:
// a change either cuts, or fades from the old camera's live picture, or
// fades from a still of the output as it stood (when a fade is already
// running, or when the old camera gives up its source or has nothing to
// show). A fade ends when it is complete, when its old camera is the program
// camera again, or at once when its length is not a positive finite number.
// Multiviews never fade.
//
// A value type without locks, used by the instance on the render thread.
// Time is steady nanoseconds of the project clock, given by the caller.
#pragma once

#include <cstdint>

namespace plugin {

// Kind values 0, 1, 2 are those diagnostics and tests print.
enum class TransitionKind : std::int32_t {
    None = 0,
    FromCamera = 1, // from the live picture of the old camera
    FromStill = 2,  // from the still the renderer last took
};

// What the instance knows when the program camera changes.
struct TransitionRequest {
    float transitionValue = 0.0f; // "Transition": 1 fades, anything else cuts
    float fadeTime = 0.0f;        // "Fade Time" in seconds
    bool programView = true;      // the frame shows the Program view
    bool settled = true;          // not the first frame (a restored camera cuts)
    std::int32_t oldSlot = 0;
    bool oldStaysBound = false;  // the old camera keeps its source this frame
    bool oldCameraShown = false; // the old camera's picture is on air under the rules
};

// How a camera change starts.
enum class TransitionStart : std::int32_t {
    Cut,
    FromCamera, // fades from the old camera's live picture
    FromStill,  // fades from a still of the output as it stands
};

// Where a running fade stands.
struct TransitionProgress {
    bool running = false;
    TransitionKind kind = TransitionKind::None;
    std::int32_t from = -1; // FromCamera: the old camera's slot
    float mix = 0.0f;       // share of the new picture, smoothstep of the elapsed fraction
};

class Transition {
public:
    // A fade is wanted only above this length (seconds); shorter ones cut.
    static constexpr float kShortestFade = 0.01f;
    // Longer fade times are shortened to this.
    static constexpr float kLongestFade = 2.0f;

    // The program camera changes at `now`, in two halves for a caller that
    // takes the still itself: how the change would start, and then the start,
    // with whether the still was taken (FromStill only; false cuts). A still
    // shows the output as it stands, drawn from the progress at `now`, before
    // the change.
    TransitionStart Plan(const TransitionRequest& request) const;
    void Start(TransitionStart start, const TransitionRequest& request, std::int64_t now,
               bool stillTaken);

    // The fade at `now` with `programSlot` on air; ends it when it is over.
    TransitionProgress Advance(std::int32_t programSlot, std::int64_t now);
    // Whether Advance at `now` would find the fade still running.
    bool RunsAt(std::int32_t programSlot, std::int64_t now) const;

    // No fade (multiviews, DeInitGL).
    void Reset() { kind_ = TransitionKind::None; }

    TransitionKind Kind() const { return kind_; }
    std::int32_t From() const { return from_; }
    std::int64_t StartTime() const { return start_; }
    float Duration() const { return duration_; }

private:
    static float FadeSeconds(float fadeTime);

    TransitionKind kind_ = TransitionKind::None;
    std::int32_t from_ = -1;
    std::int64_t start_ = 0;
    float duration_ = 0.0f;
};

} // namespace plugin
