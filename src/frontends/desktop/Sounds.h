// The app's short sounds, made in code (no sound files): each cue is a few notes with a soft attack and
// a decay, as 16-bit mono samples, played through SDL audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontends {

inline constexpr int kSoundRate = 44100;

// The samples of a cue ("win", "loss", "coin", "purchase", "notice"); empty for an unknown one.
std::vector<int16_t> SynthesizeCue(const std::string& cue, int sampleRate = kSoundRate);

// Plays cues on the default output. Opens the device on the first cue; without one it stays silent.
class SoundPlayer {
  public:
    SoundPlayer() = default;
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    void Play(const std::string& cue);

  private:
    bool open();
    unsigned int _device = 0;
    bool _failed = false;
};

}  // namespace frontends
