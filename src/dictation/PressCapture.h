#pragma once

// What the microphone is doing for the shortcut or button being pressed, as one value, and the
// transitions between values in one place: which presses, releases and recorder events each state
// accepts. It starts and stops nothing itself; the coordinator does what a transition says.
//
//   Idle ──press being decided──▶ Deciding ──recorder started──▶ Listening
//     │                              │ came to nothing              │ came to nothing: dropped now
//     │                              ▼                              ▼
//     │                        DecidingDropped ──started: dropped──▶ Idle
//     │   (a decided press claims Deciding/DecidingDropped as Starting, Listening as Held)
//     └──decided press──▶ Starting ──started──▶ Held ──minimum hold──▶ Recording ──release: sent──▶ Idle
//                            │ released                │ release: dropped as a tap
//                            ▼                         ▼
//          StartingReleased / StartingTapped          Idle
//          (once started: stopped and sent / dropped; a failed start: told / silent)
class PressCapture {
public:
    enum class State {
        Idle,             // the recorder is not in use for a press
        Deciding,         // the recorder is starting for a press still being decided
        DecidingDropped,  // ... and that press came to nothing: dropped once the start completes
        Listening,        // the recorder runs for a press still being decided
        Starting,         // the recorder is starting for a recording
        StartingReleased, // ... let go after the minimum hold: stopped and sent once the start completes
        StartingTapped,   // ... let go before it: dropped once the start completes
        Held,             // recording, not yet held the minimum time: a release drops it as a tap
        Recording,        // recording, held long enough: a release stops it and sends it
    };

    State state() const { return m_state; }

    // The recorder is starting or running for a press (being decided or decided).
    bool busy() const { return m_state != State::Idle; }
    // ... for a press still being decided (no recording has claimed the capture).
    bool deciding() const {
        return m_state == State::Deciding || m_state == State::DecidingDropped || m_state == State::Listening;
    }
    // ... for a recording: a new press and Retry are refused.
    bool recordingOrStarting() const { return busy() && !deciding(); }
    // The recorder's start is being awaited.
    bool starting() const {
        return m_state == State::Deciding || m_state == State::DecidingDropped ||
               m_state == State::Starting || m_state == State::StartingReleased ||
               m_state == State::StartingTapped;
    }
    // A recording whose hold was confirmed: its overlay and status belong to it.
    bool recordingConfirmed() const { return m_state == State::Recording; }

    // Idle: the recorder opens for a press, decided (a recording) or not.
    void open(bool decided) { m_state = decided ? State::Starting : State::Deciding; }

    // A decided press claims the capture of the press being decided. True when the recorder runs already
    // (Held); false when its start is still awaited (Starting).
    bool claim() {
        const bool running = m_state == State::Listening;
        m_state = running ? State::Held : State::Starting;
        return running;
    }

    // The press being decided came to nothing. True when the recorder runs and is to be stopped now
    // (Idle); while it starts it is dropped once started.
    bool dropUndecided() {
        if (m_state == State::Deciding) {
            m_state = State::DecidingDropped;
        } else if (m_state == State::Listening) {
            m_state = State::Idle;
            return true;
        }
        return false;
    }

    // A release while the recorder starts for a recording: `tap` when before the minimum hold.
    void releasedWhileStarting(bool tap) { m_state = tap ? State::StartingTapped : State::StartingReleased; }

    // The recorder's start completed (`failed`: it threw). The state before it is returned: it says what
    // is to happen now (a dropped press stopped, a release carried out).
    State started(bool failed) {
        const State before = m_state;
        switch (before) {
        case State::Deciding:
            m_state = failed ? State::Idle : State::Listening;
            break;
        case State::DecidingDropped:
            m_state = failed ? State::Idle : State::Listening; // dropped by the caller at once
            break;
        case State::Starting:
        case State::StartingReleased:
        case State::StartingTapped:
            m_state = failed ? State::Idle : State::Held;
            break;
        default:
            break;
        }
        return before;
    }

    // Held long enough: the press is a recording.
    void confirmHold() { m_state = State::Recording; }
    // The recorder stopped: for a recording sent, a tap dropped, or a press that came to nothing.
    void stopped() { m_state = State::Idle; }

private:
    State m_state = State::Idle;
};
