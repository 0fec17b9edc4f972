/*
 * Checks how a root, a scale class and a chord mask become scale and chord pitch classes, and how
 * the processor carries changes of them from its audio callback to the engines and, later, to the
 * editor's two callbacks on the message thread. The pure CurrentScale functions are tested first
 * with tables. Then the test publishes into a record that the processor reads in processBlock, and
 * delivers pending notifications as the message thread would. The ScaleNotifications fixture
 * counts both callbacks, so each step can state how many calls its change causes. Roots and
 * classes outside their ranges are kept as published but must sound like their reduced values.
 */
#include "plugin/CurrentScale.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using KovraTest::deliverNotifications;
using KovraTest::dispatchPendingMessages;
using KovraTest::ProcessorWithRecord;
using KovraTest::publish;
using KovraTest::TemporaryObjectName;
using Set = std::vector<int>;

TEST (CurrentScale, ScalesAndChordsFromRootClassAndMask)
{
    // One row holds the inputs and the expected scale and chord lists. The lists are compared as
    // vectors, so their order matters as well as their contents.
    struct Case
    {
        int root;
        int scaleClass;
        std::uint16_t mask;
        Set scale;
        Set chord;
    };
    // With mask 0 the chord is every second scale member from the root: diatonic 0 2 4 5 7 9 11
    // gives 0 4 7 11, hexatonic 2 3 6 7 10 11 gives 2 6 10. A non-zero mask gives its set bits
    // ascending from 0, whatever the root: 0x91 has bits 0, 4 and 7, so {0, 4, 7}. Mask 0x1000
    // gives an empty chord, not the scale's chord, because only bits 0..11 count.
    const Case cases[] = {
        { 0, 1, 0, { 0, 2, 4, 5, 7, 9, 11 }, { 0, 4, 7, 11 } },         // C Diatonic
        { 9, 1, 0, { 9, 11, 1, 2, 4, 6, 8 }, { 9, 1, 4, 8 } },          // table order from the root
        { 0, 0, 0, { 0, 2, 4, 6, 7, 9, 11 }, { 0, 4, 7, 11 } },         // Acoustic ends in 11
        { 0, 2, 0, { 0, 2, 4, 5, 8, 9, 11 }, { 0, 4, 8, 11 } },         // Harmonic Major
        { 0, 3, 0, { 0, 2, 3, 5, 7, 8, 11 }, { 0, 3, 7, 11 } },         // Harmonic Minor
        { 0, 4, 0, { 0, 1, 3, 4, 6, 7, 9, 10 }, { 0, 3, 6, 9 } },       // Octatonic
        { 2, 5, 0, { 2, 3, 6, 7, 10, 11 }, { 2, 6, 10 } },              // Hexatonic
        { 0, 6, 0, { 0, 2, 4, 6, 8, 10 }, { 0, 4, 8 } },                // Whole Tone
        { 0, 9, 0, { 0, 2, 4, 6, 8, 10 }, { 0, 4, 8 } },                // class above 6 reads as 6
        { 0, -1, 0, { 0, 2, 4, 6, 7, 9, 11 }, { 0, 4, 7, 11 } },        // class below 0 reads as 0
        { 13, 1, 0, { 1, 3, 5, 6, 8, 10, 0 }, { 1, 5, 8, 0 } },         // root 13 reads as 1
        { -1, 1, 0, { 11, 1, 3, 4, 6, 8, 10 }, { 11, 3, 6, 10 } },      // root -1 reads as 11
        { 5, 1, 0x0091, { 5, 7, 9, 10, 0, 2, 4 }, { 0, 4, 7 } },        // a mask wins over the scale
        { 0, 4, 0x0891, { 0, 1, 3, 4, 6, 7, 9, 10 }, { 0, 4, 7, 11 } }, // ascending from the mask
        { 0, 1, 0x1000, { 0, 2, 4, 5, 7, 9, 11 }, {} },                 // bits 12..15 are ignored
        { 0, 1, 0xf000, { 0, 2, 4, 5, 7, 9, 11 }, {} },
        { 0, 1, 0xffff, { 0, 2, 4, 5, 7, 9, 11 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };

    // Rows have no names, so root, class and mask are streamed after each expectation to tell a
    // failing row apart.
    for (const auto& c : cases)
    {
        EXPECT_EQ (CurrentScale::scalePitchClasses (c.root, c.scaleClass), c.scale) << c.root << "/" << c.scaleClass;
        EXPECT_EQ (CurrentScale::chordPitchClasses (c.root, c.scaleClass, c.mask), c.chord)
            << c.root << "/" << c.scaleClass << "/" << c.mask;
    }
}

// A default processor reads as root 0, class 1 and mask 0, the C diatonic row above. The getters
// follow the public fields with no block in between.
TEST (CurrentScale, ProcessorReadsItsOwnFields)
{
    KOVRAAudioProcessor processor;
    EXPECT_EQ (processor.getCurrentScalePitchClasses(), (Set { 0, 2, 4, 5, 7, 9, 11 }));
    EXPECT_EQ (processor.getCurrentChordPitchClasses(), (Set { 0, 4, 7, 11 }));

    // The fields are written directly, as the audio callback would write them. The next getter
    // call already reflects them.
    processor.currentRoot = 2;
    processor.currentScaleClass = 5;
    EXPECT_EQ (processor.getCurrentScalePitchClasses(), (Set { 2, 3, 6, 7, 10, 11 }));
    EXPECT_EQ (processor.getCurrentChordPitchClasses(), (Set { 2, 6, 10 }));

    // The mask's chord replaces the scale's chord even though root 2 is not in it.
    processor.currentChordMask = 0x0091;
    EXPECT_EQ (processor.getCurrentChordPitchClasses(), (Set { 0, 4, 7 }));
}

// dispatchFor compares two selections and reports which engine updates and which editor notice are
// due.
TEST (CurrentScale, DispatchByWhatChanged)
{
    using S = CurrentScale::Selection;
    // The table shows these rules. chordFromScale is set only when the sounding scale changes and
    // the mask is 0 afterwards. chord is set whenever the mask changes. notifyScale is set
    // whenever the raw root or class changes, even if it sounds the same. Neither the chord root
    // nor the chord name is part of a selection.
    struct Case
    {
        const char* what;
        // A Selection is built in the order root, scale class, mask.
        S before;
        S after;
        bool scale;
        bool chordFromScale;
        bool chord;
        bool notifyScale;
    };
    // Out-of-range values are compared as reduced: class 9 and class 10 both sound as 6, root 14
    // sounds as 2. So only notifyScale is set between them. From class 9 to class 5, the sound
    // really changes.
    const Case cases[] = {
        { "nothing changed (chord root or name only)", { 0, 1, 0 }, { 0, 1, 0 }, false, false, false, false },
        { "nothing changed, with a chord", { 4, 3, 0x91 }, { 4, 3, 0x91 }, false, false, false, false },
        { "root, mask stays 0", { 0, 1, 0 }, { 7, 1, 0 }, true, true, false, true },
        { "scale class, mask stays 0", { 0, 1, 0 }, { 0, 4, 0 }, true, true, false, true },
        { "root while a chord stays", { 0, 1, 0x91 }, { 2, 1, 0x91 }, true, false, false, true },
        { "mask from a chord to 0", { 0, 1, 0x91 }, { 0, 1, 0 }, false, false, true, false },
        { "mask from 0 to a chord", { 0, 1, 0 }, { 0, 1, 0x91 }, false, false, true, false },
        { "scale and mask to 0 together", { 0, 1, 0x91 }, { 5, 1, 0 }, true, true, true, true },
        { "scale and a new chord together", { 0, 1, 0x91 }, { 5, 2, 0x224 }, true, false, true, true },
        // Published values outside the ranges sound as their reduced ones:
        // the engines hear nothing new, the editor is told.
        { "class 6 to 9, sounds as 6", { 0, 6, 0 }, { 0, 9, 0 }, false, false, false, true },
        { "class 9 to 10", { 0, 9, 0 }, { 0, 10, 0 }, false, false, false, true },
        { "class -1 to 0", { 3, -1, 0x91 }, { 3, 0, 0x91 }, false, false, false, true },
        { "root 2 to 14, sounds as 2", { 2, 1, 0 }, { 14, 1, 0 }, false, false, false, true },
        { "class 9 to 5", { 0, 9, 0 }, { 0, 5, 0 }, true, true, false, true },
        { "root 14 to 3", { 14, 1, 0x91 }, { 3, 1, 0x91 }, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        // Each row is independent. No state carries over from one comparison to the next.
        const auto dispatch = CurrentScale::dispatchFor (c.before, c.after);
        EXPECT_EQ (dispatch.scale, c.scale) << c.what;
        EXPECT_EQ (dispatch.chordFromScale, c.chordFromScale) << c.what;
        EXPECT_EQ (dispatch.chord, c.chord) << c.what;
        EXPECT_EQ (dispatch.notifyScale, c.notifyScale) << c.what;
    }
}

// The audio callback against a record of the test's own, with the editor's
// two callbacks counted on the message thread.
class ScaleNotifications : public ::testing::Test
{
protected:
    // The callbacks are installed before the first block, so the first publish of a test is
    // already counted. Dispatching after that block drains whatever it queued, so each test starts
    // with nothing pending.
    void SetUp() override
    {
        host.processor.onScaleChangedCallback = [this] { ++scaleCalls; };
        host.processor.onChordChangedCallback = [this] { ++chordCalls; };
        host.processBlock(); // opens (creates) the record
        dispatchPendingMessages();
    }

    // name is declared before host, so it is constructed first and host's initialiser can use
    // name.get().
    TemporaryObjectName name;
    ProcessorWithRecord host { name.get() };
    // These counters are raised only when the message thread runs the processor's callbacks.
    int scaleCalls = 0;
    int chordCalls = 0;
};

TEST_F (ScaleNotifications, EachKindOfRecordNotifiesWhatChanged)
{
    struct Step
    {
        const char* what;
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        const char* name;
        int scaleCalls, chordCalls;
    };
    // Steps run in sequence, each from the state the previous one left. A change to the chord root
    // or name alone is stored but calls nothing. Class 6 to 9 and root 2 to 14 still call the
    // scale callback once, as notifyScale does in the table above.
    const Step steps[] = {
        { "chord root only", 0, 1, 5, 0, "", 0, 0 },
        { "chord name only", 0, 1, 5, 0, "maj7", 0, 0 },
        { "root, mask stays 0", 7, 1, 5, 0, "maj7", 1, 0 },
        { "a chord", 7, 1, 7, 0x91, "maj", 0, 1 },
        { "scale class under it", 7, 3, 7, 0x91, "maj", 1, 0 },
        { "mask back to 0", 7, 3, 7, 0, "", 0, 1 },
        { "scale and mask at once", 2, 5, 2, 0x44, "x", 1, 1 },
        { "whole tone", 2, 6, 2, 0x44, "x", 1, 0 },
        { "class 9, sounds as 6", 2, 9, 2, 0x44, "x", 1, 0 },
        { "root 14, sounds as 2", 14, 9, 14, 0x44, "x", 1, 0 },
    };

    for (const auto& step : steps)
    {
        // The counters are reset per step, so each row states only the calls its own change
        // causes.
        scaleCalls = chordCalls = 0;
        // The order matters: publish writes the record, processBlock lets the audio callback read
        // it and mark what is pending, then deliverNotifications runs the callbacks.
        publish (name.get(), step.root, step.scaleClass, step.chordRoot, step.mask, step.name);
        host.processBlock();
        deliverNotifications (host.processor);

        EXPECT_EQ (scaleCalls, step.scaleCalls) << step.what;
        EXPECT_EQ (chordCalls, step.chordCalls) << step.what;
        // The stored fields keep the published values exactly, including 14 and 9.
        EXPECT_EQ (host.processor.currentRoot.load(), step.root) << step.what;
        EXPECT_EQ (host.processor.currentScaleClass.load(), step.scaleClass) << step.what;
        EXPECT_EQ (host.processor.currentChordRoot.load(), step.chordRoot) << step.what;
        EXPECT_EQ (host.processor.currentChordMask.load(), step.mask) << step.what;
        EXPECT_EQ (host.processor.getCurrentChordName(), step.name) << step.what;
    }
}

// The processor keeps what the companion published, also outside the ranges
// (the editor names a class it does not know "unknown"); the engines hear the
// root reduced to 0..11 and the class clamped to 0..6, exactly as for a record
// holding those values.
TEST (CurrentScale, PublishedValuesOutsideTheRangesSoundAsTheirReducedOnes)
{
    struct Case
    {
        int root, scaleClass, chordRoot;
        std::uint16_t mask;
        int soundingRoot, soundingClass, soundingChordRoot;
    };
    // The reduced values are the root and chord root taken into 0..11 and the class clamped to
    // 0..6. For example, 14 gives 2, -1 and -13 give 11, 25 gives 1, class 9 and 7 give 6, and -3
    // gives 0.
    const Case cases[] = {
        { 14, 9, 14, 0, 2, 6, 2 },
        { 14, 9, 14, 0x0244, 2, 6, 2 },
        { -1, -3, -13, 0, 11, 0, 11 },
        { 25, 7, 1, 0, 1, 6, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.root) + "/" + juce::String (c.scaleClass) + "/" + juce::String (c.mask));
        // Two records and two processors: one is fed the raw values and one the reduced ones, and
        // afterwards they must agree.
        TemporaryObjectName publishedName, reducedName;
        ProcessorWithRecord published (publishedName.get()), reduced (reducedName.get());
        // The first block opens each record before anything is published to it.
        published.processBlock();
        reduced.processBlock();

        publish (publishedName.get(), c.root, c.scaleClass, c.chordRoot, c.mask, "");
        publish (reducedName.get(), c.soundingRoot, c.soundingClass, c.soundingChordRoot, c.mask, "");
        published.processBlock();
        reduced.processBlock();
        dispatchPendingMessages();

        auto& p = published.processor;
        auto& r = reduced.processor;
        // The published processor still holds the raw values, not the reduced ones.
        EXPECT_EQ (p.currentRoot.load(), c.root);
        EXPECT_EQ (p.currentScaleClass.load(), c.scaleClass);
        EXPECT_EQ (p.currentChordRoot.load(), c.chordRoot);
        EXPECT_EQ (p.getCurrentScalePitchClasses(), r.getCurrentScalePitchClasses());
        EXPECT_EQ (p.getCurrentChordPitchClasses(), r.getCurrentChordPitchClasses());

        // What each engine was handed (the test's thread is the audio thread here).
        EXPECT_FALSE (p.emitterEngine.scalePitchClasses.empty());
        // Each engine must have received the same lists from both processors, so the raw values
        // never reach the engines unreduced.
        EXPECT_EQ (p.emitterEngine.scalePitchClasses, r.emitterEngine.scalePitchClasses);
        EXPECT_EQ (p.emitterEngine.chordPitchClasses, r.emitterEngine.chordPitchClasses);
        EXPECT_EQ (p.looperEngine.getScalePitchClasses(), r.looperEngine.getScalePitchClasses());
        EXPECT_EQ (p.looperEngine.getChordPitchClasses(), r.looperEngine.getChordPitchClasses());
        EXPECT_EQ (p.sequencerEngine.scalePitchClasses, r.sequencerEngine.scalePitchClasses);
        EXPECT_EQ (p.sequencerEngine.chordPitchClasses, r.sequencerEngine.chordPitchClasses);
    }
}

// Two scale changes land before any delivery. The pending state collapses them into one callback.
TEST_F (ScaleNotifications, TwoScaleChangesBeforeTheMessageThreadRunsGiveOneCall)
{
    publish (name.get(), 3, 1, 0, 0);
    host.processBlock();
    publish (name.get(), 5, 2, 0, 0);
    host.processBlock();

    EXPECT_EQ (scaleCalls, 0); // never from the audio callback itself
    deliverNotifications (host.processor);

    EXPECT_EQ (scaleCalls, 1);
    EXPECT_EQ (chordCalls, 0);
    // The root is the one from the second publish, so the latest change wins.
    EXPECT_EQ (host.processor.currentRoot.load(), 5);
    // Delivery clears the pending flag.
    EXPECT_FALSE (host.processor.scaleChangePending.load());
}

TEST_F (ScaleNotifications, ClosingTheEditorWithANotificationPendingCallsNothing)
{
    // A new root and a non-zero mask in one block set both pending flags.
    publish (name.get(), 3, 1, 0, 0x91);
    host.processBlock();
    EXPECT_TRUE (host.processor.scaleChangePending.load());
    EXPECT_TRUE (host.processor.chordChangePending.load());

    // What the editor's destructor does.
    host.processor.onScaleChangedCallback = nullptr;
    host.processor.onChordChangedCallback = nullptr;
    // With both callbacks cleared, delivery still clears both flags but has nothing to call.
    deliverNotifications (host.processor);

    EXPECT_EQ (scaleCalls, 0);
    EXPECT_EQ (chordCalls, 0);
    EXPECT_FALSE (host.processor.scaleChangePending.load());
    EXPECT_FALSE (host.processor.chordChangePending.load());
}

TEST_F (ScaleNotifications, ADestroyedProcessorDeliversNothing)
{
    TemporaryObjectName otherName;
    int calls = 0;
    {
        // The processor is destroyed at the end of this scope while a scale notification is still
        // pending.
        ProcessorWithRecord other (otherName.get());
        other.processor.onScaleChangedCallback = [&calls] { ++calls; };
        other.processBlock();
        publish (otherName.get(), 4, 1, 0, 0);
        other.processBlock();
        EXPECT_TRUE (other.processor.scaleChangePending.load());
    }

    // Any message the destroyed processor queued runs only now, and it must not reach the lambda.
    dispatchPendingMessages();
    EXPECT_EQ (calls, 0);
}

TEST_F (ScaleNotifications, ADeliveryReadsTheFieldsAsTheyAreThen)
{
    int rootSeen = -1;
    // The callback reads the field at the moment it runs.
    host.processor.onScaleChangedCallback = [&] { rootSeen = host.processor.currentRoot.load(); };

    publish (name.get(), 3, 1, 0, 0);
    host.processBlock();
    publish (name.get(), 8, 1, 0, 0);
    host.processBlock();
    deliverNotifications (host.processor);

    // The result is 8, not 3: the delivery reads the field when it runs, not the value seen at the
    // first change.
    EXPECT_EQ (rootSeen, 8);
}
}
