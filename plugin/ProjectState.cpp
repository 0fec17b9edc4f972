// What a saved project keeps of the looper and the sequencer, and the loads
// of every folder the project names.
//
//   <LooperPads count="4">                    the number of pad cards
//     <Pad index="0" name="Kit A" loopMode="1"/>   each pad with a folder
//   </LooperPads>
//   <Sequencer loopLength="8">
//     <Track name="kick" folder="Drums" start="0.5" duration="1.2" volume="1"
//            muted="0" colour="ff808080" midiNote="60" midiChannel="1"/>
//   </Sequencer>                              every track, in lane order
//
// A folder that is not under the samples root when the project opens is kept
// by name: its emitter, pad or track plays nothing, the next save writes it
// again, and it loads once it is there (the project reopened, or the library
// folder chosen again).

#include "plugin/PluginProcessor.h"

#include "plugin/SavedState.h"

#include <cmath>
#include <optional>

namespace
{
constexpr double maxLoopSeconds = 60.0;

bool readNumber (const juce::XmlElement& element, const char* attribute, double& value)
{
    double read = 0.0;

    if (! element.hasAttribute (attribute)
        || ! SavedState::parseNumber (element.getStringAttribute (attribute), read)
        || ! std::isfinite (read))
        return false;

    value = read;
    return true;
}

bool readInteger (const juce::XmlElement& element, const char* attribute, int& value)
{
    return element.hasAttribute (attribute) && SavedState::parseInteger (element.getStringAttribute (attribute), value);
}

// Eight hex digits or fewer, nothing else.
bool readColour (const juce::XmlElement& element, juce::uint32& colour)
{
    const auto& text = element.getStringAttribute ("colour");

    if (text.isEmpty() || text.length() > 8 || ! text.containsOnly ("0123456789abcdefABCDEF"))
        return false;

    colour = (juce::uint32) text.getHexValue32();
    return true;
}

// A Folder or Pad element's index, -1 when it has none; false when the
// attribute is there and is not a whole number.
bool readIndex (const juce::XmlElement& element, int& index)
{
    index = -1;
    return ! element.hasAttribute ("index") || SavedState::parseInteger (element.getStringAttribute ("index"), index);
}

// The folder of a sample folder that holds the audio files.
juce::File audioFolderOf (const juce::File& folder)
{
    const auto samples = folder.getChildFile ("samples");
    return samples.isDirectory() ? samples : folder;
}
}

//==============================================================================
void KOVRAAudioProcessor::writeLooperPads (juce::XmlElement& root) const
{
    auto* pads = root.createNewChildElement ("LooperPads");
    pads->setAttribute ("count", looperPadCount.load (std::memory_order_relaxed));

    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
    {
        const auto name = looperEngine.getAssignedFolder (pad);

        if (name.isEmpty() || ! SavedState::isValidText (name))
            continue;

        auto* element = pads->createNewChildElement ("Pad");
        element->setAttribute ("index", pad);
        element->setAttribute ("name", name);
        element->setAttribute ("loopMode", looperEngine.pads[(size_t) pad].loopMode.load());
    }
}

void KOVRAAudioProcessor::writeSequencer (juce::XmlElement& root)
{
    auto& engine = sequencerEngine;
    auto* sequencer = root.createNewChildElement ("Sequencer");
    sequencer->setAttribute ("loopLength", SavedState::formatNumber (engine.loopLength.load()));

    // The tracks that can sound: those at the engine's limit or above never do.
    auto tracks = engine.getTracks();

    if (tracks.size() > (size_t) SequencerEngine::maxTriggeredTracks)
        tracks.resize ((size_t) SequencerEngine::maxTriggeredTracks);

    for (const auto& track : tracks)
    {
        auto folder = track.folder;

        // A track made without its folder key: the key its sample was loaded under.
        if (folder.isEmpty())
        {
            const juce::SpinLock::ScopedLockType held (sampleLibrary.lock);

            if (const auto found = sampleLibrary.samples.find (track.name); found != sampleLibrary.samples.end())
                folder = found->second->folder;
        }

        if (track.name.isEmpty() || ! SavedState::isValidText (track.name)
            || ! SavedState::isPlainFolderName (folder) || ! SavedState::isValidText (folder))
            continue;

        auto* element = sequencer->createNewChildElement ("Track");
        element->setAttribute ("name", track.name);
        element->setAttribute ("folder", folder);
        element->setAttribute ("start", SavedState::formatNumber (track.start));
        element->setAttribute ("duration", SavedState::formatNumber (track.duration));
        element->setAttribute ("volume", SavedState::formatNumber (track.volume));
        element->setAttribute ("muted", track.muted ? 1 : 0);
        element->setAttribute ("colour", juce::String::toHexString ((juce::int64) track.colour).paddedLeft ('0', 8));
        element->setAttribute ("midiNote", track.midiNote);
        element->setAttribute ("midiChannel", track.midiChannel);
    }
}

//==============================================================================
void KOVRAAudioProcessor::restoreLooperPads (const juce::XmlElement& root)
{
    const auto* pads = SavedState::findChildIgnoringCase (root, "LooperPads");

    if (pads == nullptr)
        return;

    if (int count = 0; readInteger (*pads, "count", count) && count >= 1 && count <= LooperEngine::numPads)
        looperPadCount.store (count, std::memory_order_relaxed);

    // The settings are read when the first folder needs them.
    std::optional<juce::File> samplesRoot;

    for (const auto* element : pads->getChildIterator())
    {
        if (! element->getTagName().equalsIgnoreCase ("Pad"))
            continue;

        int index = -1;
        const auto name = element->getStringAttribute ("name");

        if (! readIndex (*element, index) || index < 0 || index >= LooperEngine::numPads
            || ! SavedState::isPlainFolderName (name))
            continue;

        if (int mode = 0; readInteger (*element, "loopMode", mode)
                          && (mode == (int) LoopMode::Repeat || mode == (int) LoopMode::Iterate))
            looperEngine.pads[(size_t) index].loopMode.store (mode);

        if (! samplesRoot.has_value())
            samplesRoot = getSamplesRoot();

        const auto directory = SavedState::childFolder (*samplesRoot, name);
        const bool isThere = directory.isDirectory();

        // A folder that fails to load still becomes the pad's folder.
        if (isThere)
            sampleLibrary.loadFolder (directory, name);

        givePadItsFolder (index, name, isThere);
    }
}

void KOVRAAudioProcessor::givePadItsFolder (int pad, const juce::String& folderName, bool folderIsThere)
{
    // The assignment stops the pad and drops the start that the routing asked
    // for when it met the saved switch: a pad whose switch is on starts again
    // once its folder is there.
    looperEngine.assignFolder (pad, folderName);

    const auto* playing = padPlayingSwitches()[pad];
    const bool start = folderIsThere && playing != nullptr && playing->getValue() > 0.5f;

    // What the routing compares the next switch change with: the pad's state.
    padPlayRequested[(size_t) pad].store (start);

    if (start)
        looperEngine.play (pad);
}

void KOVRAAudioProcessor::restoreSequencer (const juce::XmlElement& root)
{
    const auto* sequencer = SavedState::findChildIgnoringCase (root, "Sequencer");

    if (sequencer == nullptr)
        return;

    auto& engine = sequencerEngine;

    if (double length = 0.0; readNumber (*sequencer, "loopLength", length))
        engine.setLoopLength (juce::jlimit (1.0, maxLoopSeconds, length));

    std::vector<SequencerTrack> restored;
    restored.reserve ((size_t) SequencerEngine::maxTriggeredTracks);

    for (const auto* element : sequencer->getChildIterator())
    {
        if ((int) restored.size() >= SequencerEngine::maxTriggeredTracks)
            break;

        if (! element->getTagName().equalsIgnoreCase ("Track"))
            continue;

        SequencerTrack track (element->getStringAttribute ("name"));
        track.folder = element->getStringAttribute ("folder");

        if (track.name.isEmpty() || ! SavedState::isPlainFolderName (track.folder))
            continue;

        // A value that cannot be used leaves the field as a new track has it.
        if (double start = 0.0; readNumber (*element, "start", start) && start >= 0.0)
            track.start = start;

        if (double duration = 0.0; readNumber (*element, "duration", duration) && duration >= 0.0)
            track.duration = duration;

        if (double volume = 0.0; readNumber (*element, "volume", volume) && volume >= 0.0 && volume <= 16.0)
            track.volume = (float) volume;

        if (int muted = 0; readInteger (*element, "muted", muted))
            track.muted = muted != 0;

        if (juce::uint32 colour = 0; readColour (*element, colour))
            track.colour = colour;

        if (int note = 0; readInteger (*element, "midiNote", note))
            track.midiNote = juce::jlimit (0, 127, note);

        if (int channel = 0; readInteger (*element, "midiChannel", channel))
            track.midiChannel = juce::jlimit (1, 16, channel);

        restored.push_back (std::move (track));
    }

    if (! restored.empty())
    {
        const auto samplesRoot = getSamplesRoot();

        for (const auto& track : restored)
            loadTrackSample (samplesRoot, track);
    }

    // Every track of the project replaces what was there; the playhead goes
    // back to the start of the loop.
    engine.replaceAllTracks (restored);

    // Each track's shift as the current sets give it.
    engine.setUseChord (engine.useChord.load() != 0);
}

bool KOVRAAudioProcessor::loadTrackSample (const juce::File& samplesRoot, const SequencerTrack& track)
{
    const auto directory = SavedState::childFolder (samplesRoot, track.folder);

    if (! directory.isDirectory())
        return false;

    const auto audioFolder = audioFolderOf (directory);
    auto file = SampleLibrary::findAudioFile (audioFolder, track.name);

    // A file of another ending (or one in upper case), as a drop may add it.
    if (file == juce::File())
        for (const auto& entry : juce::RangedDirectoryIterator (audioFolder, false, "*", juce::File::findFiles))
            if (entry.getFile().getFileNameWithoutExtension() == track.name
                && SampleLibrary::isAudioFileName (entry.getFile().getFileName()))
            {
                file = entry.getFile();
                break;
            }

    return file != juce::File() && sampleLibrary.loadSample (file, {}, track.folder);
}

//==============================================================================
void KOVRAAudioProcessor::loadNamedFolders()
{
    const auto samplesRoot = getSamplesRoot();

    auto isLoaded = [this] (const juce::String& folder) { return ! sampleLibrary.getSampleNames (folder).isEmpty(); };

    // Loads a folder that is under the root and not in the library yet;
    // whether it is under the root.
    auto loadIfThere = [this, &samplesRoot, &isLoaded] (const juce::String& folder) {
        const auto directory = SavedState::childFolder (samplesRoot, folder);

        if (! directory.isDirectory())
            return false;

        if (! isLoaded (folder))
            sampleLibrary.loadFolder (directory, folder);

        return true;
    };

    for (int emitter = 0; emitter < KovraParameterIDs::numEmitters; ++emitter)
    {
        const auto name = getEmitterFolder (emitter);

        if (! SavedState::isPlainFolderName (name))
            continue;

        const bool wasLoaded = isLoaded (name);

        if (loadIfThere (name))
        {
            if (! wasLoaded)
                setEmitterFolder (emitter, name);

            resumeRestoredEmitter (emitter);
        }
    }

    for (int pad = 0; pad < LooperEngine::numPads; ++pad)
    {
        const auto name = looperEngine.getAssignedFolder (pad);

        if (! SavedState::isPlainFolderName (name))
            continue;

        // A pad whose sample names are not the folder's as the library holds
        // it now (none while it was missing, or another root's) takes them.
        const bool isThere = loadIfThere (name);

        if (looperEngine.getSampleNames (pad) != sampleLibrary.getSampleNames (name))
            givePadItsFolder (pad, name, isThere);
    }

    // The tracks' samples; a track's fields stay as they are.
    const auto tracks = sequencerEngine.getTracks();

    bool loadedAny = false;

    for (const auto& track : tracks)
    {
        bool known = false;
        {
            const juce::SpinLock::ScopedLockType held (sampleLibrary.lock);
            known = sampleLibrary.samples.count (track.name) != 0;
        }

        if (! known && SavedState::isPlainFolderName (track.folder))
            loadedAny = loadTrackSample (samplesRoot, track) || loadedAny;
    }

    if (loadedAny)
        sequencerEngine.setUseChord (sequencerEngine.useChord.load() != 0);
}
