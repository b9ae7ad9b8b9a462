// The beeper's way to the loudspeaker: one square-wave note at a time.
#pragma once

#include <functional>
#include <memory>

class ToneService {
public:
    virtual ~ToneService() = default;
    // Sounds frequencyHz for durationMs and returns when the note is over. A frequency of 0
    // is a rest: silence of the same length. Safe to call from any thread.
    virtual void playTone(int frequencyHz, int durationMs) = 0;
    // No note follows for now: lets the output device go. Called on the thread that played.
    virtual void idle() {}
};

// The desktop's speaker. The square waves and the audio stack behind them are in the audio
// module, made on the application's thread when the first note is asked for; a start never
// carries them. Without the module every note still takes its length, in silence.
class QtToneService : public ToneService {
public:
    using Factory = std::function<std::unique_ptr<ToneService>()>;
    // The factory runs at most once, on the application's thread; by default it asks the
    // audio module.
    explicit QtToneService(Factory factory = {});
    ~QtToneService() override;
    QtToneService(const QtToneService &) = delete;
    QtToneService &operator=(const QtToneService &) = delete;

    void playTone(int frequencyHz, int durationMs) override;
    void idle() override;

    // The service the notes go to once made; none before the first note or without one.
    ToneService *loaded() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
