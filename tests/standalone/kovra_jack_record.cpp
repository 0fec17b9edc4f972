// A JACK client that records what other clients play, as the Standalone test
// listens to the Standalone: it connects its inputs to the given output
// ports, takes SECONDS of audio and writes it as a 32-bit float WAV (the
// samples as the server passed them, NaNs and infinities included).
//
//     kovra_jack_record OUT.wav SECONDS PORT...
//
// The server is the one that JACK_DEFAULT_SERVER names; none is started.

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
// State shared by main and the JACK process callback. `frames` holds totalFrames × channels
// samples, frame by frame with the channels side by side. It is sized before the client is
// activated and read only after the client is deactivated.
struct Recording
{
    std::vector<jack_port_t*> ports;
    std::vector<float> frames; // interleaved
    size_t totalFrames = 0;
    // Written only by the callback and read by main to tell when the recording is full.
    std::atomic<size_t> framesTaken { 0 };
    std::atomic<bool> connected { false }; // recording starts once every port is connected
};

// Copies up to `count` frames from every input port into `frames`, starting at `framesTaken`.
// Example with 2 channels, totalFrames 48000, start 47800 and count 512: 200 frames are copied,
// into indices (47800 + i) × 2 + channel. Once the recording is full it copies nothing.
int process (jack_nframes_t count, void* arg)
{
    auto& recording = *static_cast<Recording*> (arg);
    // Blocks that arrive before the ports are connected are skipped, so the recording starts from
    // the first block after every connection. Returning 0 keeps the client running.
    if (! recording.connected.load (std::memory_order_acquire))
        return 0;

    const size_t channels = recording.ports.size();
    // Relaxed is enough because only this callback stores the counter.
    const size_t start = recording.framesTaken.load (std::memory_order_relaxed);
    // Clamps to the room left; `start` never exceeds totalFrames, so the subtraction cannot wrap.
    const size_t frames = std::min<size_t> (count, recording.totalFrames - start);

    for (size_t channel = 0; channel < channels; ++channel)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (recording.ports[channel], count));
        for (size_t i = 0; i < frames; ++i)
            recording.frames[(start + i) * channels + channel] = in[i];
    }

    // The release store pairs with main's acquire load in its wait loop.
    recording.framesTaken.store (start + frames, std::memory_order_release);
    return 0;
}

void put32 (std::FILE* file, std::uint32_t value) { std::fwrite (&value, 4, 1, file); }
void put16 (std::FILE* file, std::uint16_t value) { std::fwrite (&value, 2, 1, file); }

// Writes a 44-byte RIFF/WAVE header with one "fmt " chunk for 32-bit IEEE float, then every sample
// of `frames` in one write.
bool writeWav (const char* path, const Recording& recording, std::uint32_t rate)
{
    std::FILE* file = std::fopen (path, "wb");
    if (file == nullptr)
        return false;

    const auto channels = static_cast<std::uint16_t> (recording.ports.size());
    const auto dataBytes = static_cast<std::uint32_t> (recording.frames.size() * sizeof (float));
    std::fwrite ("RIFF", 1, 4, file);
    // 36 is "WAVE" (4) plus the 24-byte fmt chunk plus the 8-byte data chunk header. For 1 s of
    // stereo at 48000 this gives dataBytes 384000 and a RIFF size of 384036.
    put32 (file, 36 + dataBytes);
    std::fwrite ("WAVEfmt ", 1, 8, file);
    put32 (file, 16);
    put16 (file, 3); // IEEE float
    put16 (file, channels);
    put32 (file, rate);
    // Byte rate and block align: 48000 × 2 × 4 = 384000 bytes/s and 8 bytes per frame for stereo.
    put32 (file, rate * channels * 4);
    put16 (file, static_cast<std::uint16_t> (channels * 4));
    put16 (file, 32);
    std::fwrite ("data", 1, 4, file);
    put32 (file, dataBytes);
    const bool written = std::fwrite (recording.frames.data(), sizeof (float), recording.frames.size(), file) == recording.frames.size();
    // The file is closed even after a short write, and a failing close also counts as failure.
    return std::fclose (file) == 0 && written;
}
}

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: kovra_jack_record OUT.wav SECONDS PORT...\n");
        return 2;
    }

    jack_status_t status {};
    // With JackNoStartServer the client fails when no server is running, instead of spawning one.
    jack_client_t* client = jack_client_open ("kovra_jack_record", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "kovra_jack_record: no JACK server (status 0x%x)\n", (unsigned) status);
        return 1;
    }

    Recording recording;
    const auto rate = jack_get_sample_rate (client);
    for (int i = 3; i < argc; ++i)
        recording.ports.push_back (jack_port_register (client, ("in_" + std::to_string (i - 2)).c_str(),
                                                       JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    // Seconds times the server rate, truncated: 2.5 s at 48000 gives 120000 frames.
    recording.totalFrames = static_cast<size_t> (std::atof (argv[2]) * rate);
    // Allocated and zeroed before activation, so the callback only stores into existing memory.
    recording.frames.assign (recording.totalFrames * recording.ports.size(), 0.0f);

    int result = 0;
    // The callback must be set before jack_activate. The `||` skips activation once setting the
    // callback fails.
    if (jack_set_process_callback (client, process, &recording) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "kovra_jack_record: cannot activate the client\n");
        result = 1;
    }

    // Port argv[i] goes to input in_(i−2). The loop ends at the first failed connection.
    for (int i = 3; result == 0 && i < argc; ++i)
        if (jack_connect (client, argv[i], jack_port_name (recording.ports[(size_t) (i - 3)])) != 0)
        {
            std::fprintf (stderr, "kovra_jack_record: cannot connect %s\n", argv[i]);
            result = 1;
        }

    // Stays false after any failure, so the callback never records.
    recording.connected.store (result == 0, std::memory_order_release);

    // At most twice the length, for a server that runs slower than real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (2.0 * std::atof (argv[2]) + 5.0);
    // Polls every 20 ms until the recording is full. The deadline is 2 × SECONDS + 5 s (11 s for 3
    // s).
    while (result == 0 && recording.framesTaken.load (std::memory_order_acquire) < recording.totalFrames)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "kovra_jack_record: the server stopped passing audio\n");
            result = 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    // Deactivating first ensures the callback no longer writes `frames` when writeWav reads it.
    jack_deactivate (client);
    jack_client_close (client);

    // No file is written when any earlier step failed.
    if (result == 0 && ! writeWav (argv[1], recording, rate))
    {
        std::fprintf (stderr, "kovra_jack_record: cannot write %s\n", argv[1]);
        result = 1;
    }

    return result;
}
