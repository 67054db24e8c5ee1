#include "frontends/desktop/Sounds.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace frontends {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Note {
    double hertz;     // 0: a rest
    double seconds;
    double loudness;  // 0 to 1
};

// Each note: a sine with a little of its octave for brightness, 5 ms in, then an exponential fall.
void addNotes(std::vector<double>& out, const std::vector<Note>& notes, int rate) {
    for (const Note& n : notes) {
        const auto count = static_cast<std::size_t>(n.seconds * rate);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double attack = std::min(1.0, t / 0.005);
            const double decay = std::exp(-t * 7.0 / n.seconds);
            const double wave = n.hertz > 0 ? std::sin(2 * kPi * n.hertz * t) + 0.25 * std::sin(4 * kPi * n.hertz * t)
                                            : 0.0;
            out.push_back(wave * attack * decay * n.loudness);
        }
    }
}

}  // namespace

std::vector<int16_t> SynthesizeCue(const std::string& cue, int sampleRate) {
    std::vector<Note> notes;
    if (cue == "win")  // a rising major arpeggio
        notes = {{523.25, 0.09, 0.7}, {659.25, 0.09, 0.7}, {783.99, 0.09, 0.7}, {1046.5, 0.30, 0.8}};
    else if (cue == "coin")  // a short bright blip
        notes = {{1318.5, 0.05, 0.5}, {1760.0, 0.12, 0.5}};
    else if (cue == "loss")  // two soft falling notes, not a buzzer
        notes = {{392.0, 0.14, 0.45}, {329.63, 0.30, 0.45}};
    else if (cue == "purchase")  // a two-note chime
        notes = {{880.0, 0.10, 0.6}, {1174.66, 0.28, 0.6}};
    else if (cue == "notice")  // one gentle ping
        notes = {{987.77, 0.25, 0.45}};
    else
        return {};
    std::vector<double> wave;
    addNotes(wave, notes, sampleRate);
    std::vector<int16_t> samples;
    samples.reserve(wave.size());
    // Headroom: the octave adds up to a quarter above the sine.
    for (double v : wave)
        samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v / 1.25, -1.0, 1.0) * 0.85 * 32767)));
    return samples;
}

SoundPlayer::~SoundPlayer() {
    if (_device != 0) {
        SDL_CloseAudioDevice(_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool SoundPlayer::open() {
    if (_device != 0)
        return true;
    if (_failed)
        return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        _failed = true;
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = kSoundRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    SDL_AudioSpec have{};
    _device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (_device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        _failed = true;
        return false;
    }
    SDL_PauseAudioDevice(_device, 0);
    return true;
}

void SoundPlayer::Play(const std::string& cue) {
    const std::vector<int16_t> samples = SynthesizeCue(cue);
    if (samples.empty() || !open())
        return;
    // A new cue replaces what is still queued, so sounds never pile up behind each other.
    SDL_ClearQueuedAudio(_device);
    SDL_QueueAudio(_device, samples.data(), static_cast<Uint32>(samples.size() * sizeof(int16_t)));
}

}  // namespace frontends
