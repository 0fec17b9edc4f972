#include "plugin/ParameterRouting.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <string_view>

// The parameter listener: how each routed parameter (a row of KovraParameters
// with a rule) reaches the engines. It runs on the thread that changed the
// parameter (the message thread for the editor, the host's thread for
// automation and restores, often the audio thread), so it finds the ID's row
// in place, sets parameters through pointers looked up at construction, and
// reaches the engines only through their atomics and request queues.

namespace
{
using Text = std::string_view;

Text textOf (const juce::String& s) noexcept
{
    // The string's own UTF-8 bytes: nothing is converted or copied.
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

bool startsWith (Text s, Text prefix) noexcept
{
    return s.size() >= prefix.size() && s.compare (0, prefix.size(), prefix) == 0;
}

bool endsWith (Text s, Text suffix) noexcept
{
    return s.size() >= suffix.size() && s.compare (s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

// The leading decimal number of `s`: an optional minus sign, then digits.
// Without digits it is 0; very long numbers stay far outside any index.
int leadingNumber (Text s) noexcept
{
    size_t i = 0;
    const bool negative = ! s.empty() && s[0] == '-';

    if (negative)
        ++i;

    int value = 0;

    for (; i < s.size() && isDigit (s[i]); ++i)
        value = value < 100000 ? value * 10 + (s[i] - '0') : value;

    return negative ? -value : value;
}

// The text after the first underscore of `s`; empty when there is none.
Text afterFirstUnderscore (Text s) noexcept
{
    const auto underscore = s.find ('_');
    return underscore == Text::npos ? Text {} : s.substr (underscore + 1);
}

ParameterRouting::EmitterKey emitterKeyOf (Text key) noexcept
{
    using Key = ParameterRouting::EmitterKey;

    if (key == "volume") return Key::volume;
    if (key == "humanize") return Key::humanize;
    if (key == "maxParticles") return Key::maxParticles;
    if (key == "mode") return Key::mode;
    if (key == "rhythm") return Key::rhythm;
    if (key == "glide") return Key::glide;
    if (key == "midiNote") return Key::midiNote;
    return Key::other;
}

ParameterRouting::PadKey padKeyOf (Text key) noexcept
{
    using Key = ParameterRouting::PadKey;

    if (key == "volume") return Key::volume;
    if (key == "noteSource") return Key::noteSource;
    return Key::other;
}

bool isOn (float value) noexcept { return value > 0.5f; }

// ms -> s for the exit duration and the fade-in.
float secondsFromMilliseconds (float ms) noexcept { return ms / 1000.0f; }
} // namespace

//==============================================================================
ParameterRouting::EmitterKey ParameterRouting::emitterKeyFor (const juce::String& key) noexcept
{
    return emitterKeyOf (textOf (key));
}

ParameterRouting::Route ParameterRouting::routeFor (const juce::String& parameterID) noexcept
{
    const Text id = textOf (parameterID);
    Route route;

    auto simple = [&route] (Rule rule) { route.rule = rule; return route; };

    if (id == "syncToCorvisle") return simple (Rule::syncToCorvisle);
    if (id == "gracefulStop") return simple (Rule::gracefulStop);
    if (id == "masterVolume") return simple (Rule::masterVolume);
    if (id == "globalTranspose") return simple (Rule::globalTranspose);
    if (id == "emitter_rhythmKnob") return simple (Rule::rhythmKnob);
    if (id == "looper_glide") return simple (Rule::looperGlide);
    if (id == "seq_volume") return simple (Rule::sequencerVolume);
    if (id == "seq_portamento") return simple (Rule::sequencerPortamento);
    if (id == "looper_masterVolume") return simple (Rule::looperMasterVolume);

    constexpr Text padSwitchPrefix = "looper_pad_";
    constexpr Text emitterPrefix = "emitter_";
    constexpr Text playingSuffix = "_playing";

    // The number between a prefix and "_playing" (which may overlap).
    auto numberBetween = [id, playingSuffix] (Text prefix) noexcept {
        const size_t both = prefix.size() + playingSuffix.size();
        return leadingNumber (id.size() > both ? id.substr (prefix.size(), id.size() - both) : Text {});
    };

    if (startsWith (id, padSwitchPrefix) && endsWith (id, playingSuffix))
    {
        route.rule = Rule::padPlaying;
        route.index = numberBetween (padSwitchPrefix);
        return route;
    }

    if (id == "looper_allPlaying")
        return simple (Rule::allPadsPlaying);

    if (startsWith (id, emitterPrefix) && endsWith (id, playingSuffix))
    {
        route.rule = Rule::emitterPlaying;
        route.index = numberBetween (emitterPrefix);
        return route;
    }

    if (id == "emitter_allPlaying")
        return simple (Rule::allEmittersPlaying);

    // "looper_pad" itself holds an underscore, so every such ID qualifies.
    constexpr Text padSettingPrefix = "looper_pad";

    if (startsWith (id, padSettingPrefix))
    {
        const Text rest = id.substr (padSettingPrefix.size());
        route.rule = Rule::padSetting;
        route.index = leadingNumber (rest);
        route.padKey = padKeyOf (afterFirstUnderscore (rest));
        return route;
    }

    if (startsWith (id, emitterPrefix))
    {
        const Text rest = id.substr (emitterPrefix.size());
        route.rule = Rule::emitterSetting;

        if (! rest.empty() && isDigit (rest[0]))
        {
            route.index = leadingNumber (rest);
            route.emitterKey = emitterKeyOf (afterFirstUnderscore (rest));
        }

        return route;
    }

    if (startsWith (id, "exit_")) return simple (Rule::exitMode);
    if (id == "fade_in") return simple (Rule::fadeIn);
    if (id == "glide_type") return simple (Rule::glideType);
    if (id == "sequencer_playing") return simple (Rule::sequencerPlaying);

    return route;
}

//==============================================================================
void KOVRAAudioProcessor::findParameters()
{
    for (int p = 0; p < KovraParameters::count; ++p)
    {
        const auto& id = KovraParameters::row (p).id;
        parameterCells[(size_t) p] = parameters.getRawParameterValue (id);
        parameterObjects[(size_t) p] = parameters.getParameter (id);

        // The tree is built from the same rows.
        jassert (parameterCells[(size_t) p] != nullptr && parameterObjects[(size_t) p] != nullptr);
    }
}

void KOVRAAudioProcessor::addRoutedParameterListeners()
{
    for (int p = 0; p < KovraParameters::count; ++p)
        if (const auto& row = KovraParameters::row (p); row.isRouted())
            parameters.addParameterListener (row.id, this);
}

void KOVRAAudioProcessor::removeRoutedParameterListeners()
{
    for (int p = 0; p < KovraParameters::count; ++p)
        if (const auto& row = KovraParameters::row (p); row.isRouted())
            parameters.removeParameterListener (row.id, this);
}

//==============================================================================
void KOVRAAudioProcessor::parameterChanged (const juce::String& parameterID, float value)
{
    using ParameterRouting::Rule;

    if (reportingThread.load() == juce::Thread::getCurrentThreadId())
        return;

    // An ID that no row has (the framework never passes one) does nothing.
    const int row = KovraParameters::find (parameterID);

    if (row < 0)
        return;

    const auto& route = KovraParameters::row (row).route;

    switch (route.rule)
    {
        case Rule::syncToCorvisle:
            syncToCorvisle.store (isOn (value), std::memory_order_relaxed);
            break;

        case Rule::gracefulStop:
        {
            const int graceful = isOn (value) ? 1 : 0;
            emitterEngine.gracefulStop.store (graceful);
            looperEngine.gracefulStop.store (graceful);
            sequencerEngine.gracefulStop.store (graceful);
            break;
        }

        case Rule::masterVolume:
            emitterEngine.setMasterVolume (value);
            looperEngine.masterVolume.store (value);
            sequencerEngine.setMasterVolume (value);
            break;

        case Rule::globalTranspose:
        {
            const int semitones = (int) value;
            emitterEngine.voicePool.setGlobalTranspose (semitones);
            looperEngine.setGlobalTranspose (semitones);
            sequencerEngine.globalTranspose.store (semitones);
            sequencerEngine.voicePool.setGlobalTranspose (semitones);
            break;
        }

        case Rule::rhythmKnob:
            emitterEngine.setRhythmKnobPosition (value);
            break;

        case Rule::looperGlide:
            for (auto& pad : looperEngine.pads)
                pad.glideMs.store (value);
            break;

        case Rule::sequencerVolume:
            sequencerEngine.setMasterVolume (value);
            break;

        case Rule::sequencerPortamento:
            sequencerEngine.setPortamento (value);
            break;

        case Rule::looperMasterVolume:
            looperEngine.masterVolume.store (value);
            break;

        case Rule::padPlaying:
            setPadPlaying (route.index, isOn (value));
            break;

        case Rule::allPadsPlaying:
            setAllSwitches (padPlayingSwitches(), KovraParameters::numPads, 0, isOn (value));
            break;

        case Rule::emitterPlaying:
            setEmitterPlaying (route.index, isOn (value));
            break;

        case Rule::allEmittersPlaying:
            setAllSwitches (emitterPlayingSwitches(), KovraParameters::numEmitters, emitterReportBit, isOn (value));
            break;

        case Rule::padSetting:
        {
            if (route.index < 0 || route.index >= LooperEngine::numPads)
                break;

            auto& pad = looperEngine.pads[(size_t) route.index];

            if (route.padKey == ParameterRouting::PadKey::volume)
            {
                pad.volume.store (value);
            }
            else if (route.padKey == ParameterRouting::PadKey::noteSource)
            {
                pad.noteSource.store ((int) value);

                if (pad.isPlaying.load())
                    looperEngine.updatePadTransposition (route.index);
            }
            break;
        }

        case Rule::emitterSetting:
            if (route.index >= 0 && route.index < EmitterEngine::numEmitters)
                applyEmitterKey (route.index, route.emitterKey, value);
            break;

        case Rule::exitMode:
            syncExitModesToEngines();
            break;

        case Rule::fadeIn:
            applyFadeIn (secondsFromMilliseconds (value));
            break;

        case Rule::glideType:
            applyGlideType ((int) value);
            break;

        case Rule::sequencerPlaying:
            setSequencerPlaying (isOn (value));
            break;

        case Rule::none:
            break;
    }
}

void KOVRAAudioProcessor::setPadPlaying (int pad, bool on) noexcept
{
    if (pad < 0 || pad >= LooperEngine::numPads)
        return;

    // Compared with the last request rather than with isPlaying, which lags
    // until the next block: otherwise a switch turned on and off again before
    // that block would leave the pad playing with its switch off.
    if (padPlayRequested[(size_t) pad].exchange (on) == on)
        return;

    if (on)
        looperEngine.play (pad);
    else
        looperEngine.stop (pad);
}

void KOVRAAudioProcessor::setEmitterPlaying (int emitter, bool on) noexcept
{
    if (emitter < 0 || emitter >= EmitterEngine::numEmitters)
        return;

    // start() and stop() set the switch at once, so it never lags.
    if (on == emitterEngine.settings[emitter].playing.load())
        return;

    // Without a folder the emitter stays stopped, and its parameter on.
    if (on)
    {
        if (emitterEngine.hasFolder (emitter))
            emitterEngine.start (emitter);
    }
    else
    {
        emitterEngine.stop (emitter);
    }
}

void KOVRAAudioProcessor::setSequencerPlaying (bool on) noexcept
{
    // start() and stop() set isPlaying at once.
    if (on == sequencerEngine.isPlaying.load())
        return;

    if (on)
        sequencerEngine.start();
    else
        sequencerEngine.stop();
}

void KOVRAAudioProcessor::setAllSwitches (juce::RangedAudioParameter* const* switches, int count, int firstReportBit, bool on)
{
    // A restore brings the single switches' own saved values.
    if (restoringThread.load() == juce::Thread::getCurrentThreadId())
        return;

    const float target = on ? 1.0f : 0.0f;

    // Each switch that changes runs its own rule at once, inside this call.
    for (int i = 0; i < count; ++i)
    {
        if (auto* parameter = switches[i]; parameter != nullptr && std::abs (parameter->getValue() - target) > 0.01f)
        {
            parameter->setValueNotifyingHost (target);
            switchesToReport.fetch_or (1u << (firstReportBit + i));
        }
    }
}

void KOVRAAudioProcessor::reportSwitchesToHost()
{
    const auto bits = switchesToReport.exchange (0);

    auto report = [bits] (juce::RangedAudioParameter* const* switches, int count, int firstBit) {
        for (int i = 0; i < count; ++i)
            if (auto* parameter = switches[i]; parameter != nullptr && (bits & (1u << (firstBit + i))) != 0)
                parameter->sendValueChangedMessageToListeners (parameter->getValue());
    };

    // The value is unchanged for the parameter tree, so the routing does not run again.
    report (padPlayingSwitches(), KovraParameters::numPads, 0);
    report (emitterPlayingSwitches(), KovraParameters::numEmitters, emitterReportBit);
}

//==============================================================================
void KOVRAAudioProcessor::applyEmitterParameter (int emitter, const juce::String& key, float value)
{
    if (emitter >= 0 && emitter < EmitterEngine::numEmitters)
        applyEmitterKey (emitter, ParameterRouting::emitterKeyFor (key), value);
}

void KOVRAAudioProcessor::applyEmitterKey (int emitter, ParameterRouting::EmitterKey key, float value) noexcept
{
    using Key = ParameterRouting::EmitterKey;
    auto& settings = emitterEngine.settings[emitter];

    switch (key)
    {
        case Key::volume: emitterEngine.setVolume (emitter, value); break;
        case Key::humanize: settings.humanizeMs.store (value); break;
        case Key::maxParticles: settings.maxParticles.store ((int) value); break;
        case Key::mode: emitterEngine.setMode (emitter, (int) value); break; // the sample cursor restarts too
        case Key::rhythm: emitterEngine.setRhythmIndex (emitter, (int) value); break;
        case Key::glide: emitterEngine.setGlide (emitter, value); break;
        case Key::midiNote: settings.midiNote.store ((int) value - 1); break; // index 0 ("Off") gives -1
        case Key::other: break;
    }
}

void KOVRAAudioProcessor::syncEmitterParamsToEngine()
{
    using namespace KovraParameters;

    emitterEngine.setRhythmKnobPosition (valueOf (emitterRhythmKnob));

    // The glide is not copied: every change of it arrives through the listener.
    for (int e = 0; e < numEmitters; ++e)
    {
        for (int key = 0; key < numEmitterSettings; ++key)
        {
            const auto parameter = emitterSetting (e, (EmitterSetting) key);

            if ((EmitterSetting) key != EmitterSetting::glide)
                applyEmitterKey (e, row (parameter).route.emitterKey, valueOf (parameter));
        }
    }
}

void KOVRAAudioProcessor::syncExitModesToEngines()
{
    using namespace KovraParameters;

    ExitModes modes;
    modes.stutter = isOn (valueOf (exitStutter));
    modes.filterSweep = isOn (valueOf (exitFilter));
    modes.dopplerDrop = isOn (valueOf (exitDoppler));

    // Voices already in a creative exit keep the modes they were given.
    emitterEngine.exitModes.store (modes);
    emitterEngine.voicePool.exitModes.store (modes);
    looperEngine.exitModes.store (modes);
    sequencerEngine.voicePool.exitModes.store (modes);

    const float seconds = secondsFromMilliseconds (valueOf (exitDuration));
    emitterEngine.exitDuration.store (seconds);
    emitterEngine.voicePool.exitDuration.store (seconds);
    looperEngine.exitDuration.store (seconds);
    sequencerEngine.voicePool.exitDuration.store (seconds);

    applyGlideType ((int) valueOf (glideType));
    applyFadeIn (secondsFromMilliseconds (valueOf (fadeIn)));
}

void KOVRAAudioProcessor::applyFadeIn (float seconds) noexcept
{
    emitterEngine.voicePool.setFadeInTime (seconds);
    looperEngine.setFadeInTime (seconds);
    sequencerEngine.voicePool.setFadeInTime (seconds);
}

void KOVRAAudioProcessor::applyGlideType (int type) noexcept
{
    emitterEngine.voicePool.setGlideType (type);
    looperEngine.setGlideType (type);
    sequencerEngine.voicePool.setGlideType (type);
}
