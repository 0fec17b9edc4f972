// The folder selector: the popup's list, controls, layout and rows; the
// button's text, warning dot and popup; a choice reaching the button and its
// owner; and a popup that outlives its button and the editor.

#include "EditorTestSupport.h"
#include "FolderTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "ui/FolderSelectorButton.h"
#include "ui/KOVRALookAndFeel.h"

#include <gtest/gtest.h>

using namespace KovraUiTest;
using FolderTest::jsonWithSizes;
using FolderTest::writeJsonFolder;

namespace
{
const juce::Colour surface (0xff1a1a24);

// The six folders of the filter cases (see FolderSummaryTest.cpp), on
// disk under `root`; returns root.
juce::File writeBrowserLibrary (const juce::File& root)
{
    writeJsonFolder (root, "amb", jsonWithSizes ("oneshot", { 1, 2 }));
    writeJsonFolder (root, "Bass", jsonWithSizes ("phrase", { 4 }));
    writeJsonFolder (root, "Choir", jsonWithSizes ("loop", { 8, 12 }));
    FolderTest::writeLooseFolder (root, "drumkit", { "kick.wav", "snare.wav" });
    writeJsonFolder (root, "Kit 2", jsonWithSizes ("", { 3, 9 }));
    writeJsonFolder (root, "Kit 10", jsonWithSizes ("loop", { 5, 7 }));
    return root;
}

// A folder the library can load: samples named `names`, each with note C.
juce::File writeLoadableFolder (const juce::File& root, const juce::String& name, const juce::StringArray& names,
                                const juce::String& libraryType = {})
{
    SampleFixtures::Folder folder;
    folder.libraryType = libraryType;

    for (const auto& sample : names)
        folder.samples.emplace_back (sample, std::vector<juce::String> { "C" });

    return SampleFixtures::writeSampleFolder (root, name, folder);
}

// The pixel of `area` that differs most from `background`: the core of
// the text drawn there.
juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Colour ink = background;
    int best = -1;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const int distance = std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                                 + std::abs (c.getBlue() - background.getBlue());

            if (distance > best)
            {
                best = distance;
                ink = c;
            }
        }
    }

    return ink;
}

// The centre of a row of the popup's list, in the popup's coordinates.
juce::Point<int> rowCentre (FolderSelectorPopup& popup, int row)
{
    return popup.list.getPosition() + juce::Point<int> (popup.list.getWidth() / 2, row * FolderSelectorPopup::rowHeight + 12);
}

// The double click that ends a double click gesture, at `position` in
// `root`'s coordinates.
void doubleClick (juce::Component& root, juce::Point<int> position)
{
    auto* target = componentAt (root, position);
    ASSERT_NE (target, nullptr);
    const auto local = target->getLocalPoint (&root, position).toFloat();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), local,
                              juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                              target, target, now, local, now, 2, false);
    target->mouseDoubleClick (e);
}

// Points the settings' samples root at a folder of the test's own, and
// back at the Music folder (the other tests' root) afterwards.
struct ScopedSamplesRoot
{
    explicit ScopedSamplesRoot (const juce::File& root) { KOVRASettings::getInstance().setSamplesRoot (root); }
    ~ScopedSamplesRoot() { KOVRASettings::getInstance().setSamplesRoot (sampleLibrary()); }
};

// Built for its side effect: the default look and feel draws with the
// embedded Inter, as in the plug-in.
KOVRALookAndFeel& editorLookAndFeel()
{
    static KOVRALookAndFeel lookAndFeel;
    return lookAndFeel;
}
}

namespace
{
// A popup over the six folders of writeBrowserLibrary, laid out at its
// largest size.
struct BrowserPopup
{
    BrowserPopup() { popup.setSize (300, 396); }

    SampleFixtures::TempDir dir;
    SampleLibrary library;
    FolderSelectorPopup popup { library, writeBrowserLibrary (dir.getFile()) };
};
}

TEST (FolderSelectorPopup, ListsEveryFolderAndFiltersThroughItsControls)
{
    BrowserPopup browser;
    auto& popup = browser.popup;

    EXPECT_EQ (popup.allFolders, juce::StringArray ({ "amb", "Bass", "Choir", "drumkit", "Kit 2", "Kit 10" }));
    EXPECT_EQ (popup.filteredFolders, juce::StringArray ({ "amb", "Bass", "Choir", "drumkit", "Kit 10", "Kit 2" }));
    EXPECT_EQ (popup.getNumRows(), 6);
    EXPECT_EQ (popup.countLabel.getText(), "6 folders");
    ASSERT_EQ (popup.folderInfo.count ("drumkit"), 1u);
    EXPECT_EQ (popup.folderInfo["drumkit"].sampleCount, 0) << "loose audio files load nothing";
    EXPECT_EQ (popup.folderInfo["Kit 2"].maxPitchClasses, 9);

    EXPECT_EQ (popup.searchBox.getBounds(), juce::Rectangle<int> (4, 4, 100, 24));
    EXPECT_EQ (popup.pcFilterBox.getBounds(), juce::Rectangle<int> (108, 4, 70, 24));
    EXPECT_EQ (popup.sortBox.getBounds(), juce::Rectangle<int> (182, 4, 65, 24));
    EXPECT_EQ (popup.countLabel.getBounds(), juce::Rectangle<int> (251, 4, 45, 24));
    EXPECT_EQ (popup.list.getBounds(), juce::Rectangle<int> (4, 32, 292, 360));
    EXPECT_EQ (popup.list.getRowHeight(), 24);

    ASSERT_EQ (popup.pcFilterBox.getNumItems(), 9);
    EXPECT_EQ (popup.pcFilterBox.getItemText (0), "All PCs");
    EXPECT_EQ (popup.pcFilterBox.getItemText (1), "1 PC");
    EXPECT_EQ (popup.pcFilterBox.getItemText (4), "4 PCs");
    EXPECT_EQ (popup.pcFilterBox.getItemText (8), "8+ PCs");

    popup.pcFilterBox.setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (popup.filteredFolders, juce::StringArray ({ "Choir", "Kit 2" }));
    EXPECT_EQ (popup.countLabel.getText(), "2/6");

    popup.pcFilterBox.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (popup.filteredFolders, juce::StringArray ({ "Bass", "Kit 2" }));

    popup.pcFilterBox.setSelectedId (1, juce::sendNotificationSync);
    popup.sortBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (popup.filteredFolders, juce::StringArray ({ "drumkit", "Kit 2", "Choir", "Kit 10", "Bass", "amb" }));
    EXPECT_EQ (popup.countLabel.getText(), "6 folders");

    popup.sortBox.setSelectedId (1, juce::sendNotificationSync);
    popup.searchBox.setText ("KIT", true);
    ASSERT_TRUE (pumpUntil ([&] { return popup.filterText == "KIT"; }));
    EXPECT_EQ (popup.filteredFolders, juce::StringArray ({ "drumkit", "Kit 10", "Kit 2" }));
    EXPECT_EQ (popup.countLabel.getText(), "3/6");
    EXPECT_EQ (popup.getNumRows(), 3);
}

TEST (FolderSelectorPopup, ReturnChoosesTheSelectedRow)
{
    BrowserPopup browser;
    auto& popup = browser.popup;
    juce::StringArray chosen;
    popup.onFolderSelected = [&chosen] (const juce::String& name) { chosen.add (name); };

    popup.list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (chosen.isEmpty()) << "no row selected";

    popup.list.selectRow (0);
    popup.list.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    popup.list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (chosen, juce::StringArray ({ "Bass" }));
}

TEST (FolderSelectorPopup, EmptyOrMissingRootListsNothing)
{
    SampleFixtures::TempDir dir;
    SampleLibrary library;

    for (const auto& root : { dir.getFile(), dir.getFile().getChildFile ("Missing") })
    {
        FolderSelectorPopup popup (library, root);
        EXPECT_EQ (popup.getNumRows(), 0);
        EXPECT_EQ (popup.countLabel.getText(), "0 folders");
    }
}

TEST (FolderSelectorPopup, RowsShowCountBadgeAndTheCurrentFolder)
{
    editorLookAndFeel();
    BrowserPopup browser;
    auto& popup = browser.popup;
    popup.currentFolder = "Kit 10";

    const int w = 292, h = 24;
    const auto row = [&] (const juce::String& name, bool selected) {
        const int index = popup.filteredFolders.indexOf (name);
        EXPECT_GE (index, 0) << name;
        return drawInto (w, h, surface, [&] (juce::Graphics& g) { popup.paintListBoxItem (index, g, w, h, selected); });
    };

    // The current folder, a loop folder: tinted, a tick and its name in
    // purple, the badge in the loop colour, the count dimmed.
    {
        const auto image = row ("Kit 10", false);
        const auto tint = surface.overlaidWith (juce::Colour (0x4c222222));
        EXPECT_TRUE (near (pixel (image, w / 2, 1), tint)) << pixel (image, w / 2, 1).toString();
        EXPECT_TRUE (near (strongestInk (image, { 2, 0, 14, h }, tint), juce::Colour (0xff6d5fbf), 40));
        EXPECT_TRUE (near (strongestInk (image, { 18, 0, w - 18 - 82 - 50, h }, tint), juce::Colour (0xff6d5fbf), 40));
        EXPECT_TRUE (near (strongestInk (image, { w - 128, 0, 50, h }, tint), juce::Colour (0xffaa66ff), 40))
            << strongestInk (image, { w - 128, 0, 50, h }, tint).toString();
        EXPECT_TRUE (near (strongestInk (image, { w - 74, 0, 70, h }, tint), tint.overlaidWith (juce::Colour (0x80ffffff)), 40));
    }

    // Another untyped folder: nothing behind it, its name white from x = 4,
    // no badge.
    {
        const auto image = row ("Kit 2", false);
        EXPECT_EQ (pixel (image, w / 2, 1), surface);
        EXPECT_TRUE (near (strongestInk (image, { 4, 0, 40, h }, surface), juce::Colours::white, 40));
        EXPECT_EQ (countPixelsNotOf (image, { 0, 0, 3, h }, surface), 0);
        EXPECT_EQ (countPixelsNotOf (image, { w - 128, 0, 50, h }, surface), 0);
        EXPECT_GT (countPixelsNotOf (image, { w - 74, 0, 70, h }, surface), 0);
    }

    // Selected rows are filled; rows beyond the list paint nothing.
    EXPECT_EQ (pixel (row ("Kit 2", true), w / 2, 1), juce::Colour (0xff222222));
    EXPECT_EQ (pixel (row ("Kit 10", true), w / 2, 1), juce::Colour (0xff222222));

    const auto beyond = drawInto (w, h, surface, [&] (juce::Graphics& g) { popup.paintListBoxItem (6, g, w, h, true); });
    EXPECT_EQ (countPixelsNotOf (beyond, beyond.getBounds(), surface), 0);
}

namespace
{
class FolderSelector : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setLookAndFeel (&editorLookAndFeel());
        window.setSize (700, 600);
        window.addAndMakeVisible (button);
        button.popupInsideWindow = true; // no windows, even where a display is open
        button.setBounds (20, 20, 220, 24);
    }

    void TearDown() override
    {
        // No box stays behind for the next test.
        juce::Component::SafePointer<juce::Component> box (openBox());
        button.dismissPopup();
        pumpUntil ([&] { return box == nullptr; });
        window.setLookAndFeel (nullptr);
    }

    juce::CallOutBox* openBox()
    {
        auto* popup = button.getOpenPopup();
        return popup != nullptr ? popup->findParentComponentOfClass<juce::CallOutBox>() : nullptr;
    }

    // Clicks the button; returns the popup it opened.
    FolderSelectorPopup* openPopup()
    {
        click (button, button.getLocalBounds().getCentre());
        return button.getOpenPopup();
    }

    SampleFixtures::TempDir dir;
    ScopedSamplesRoot samplesRoot { dir.getFile() };
    SampleLibrary library;
    juce::Component window;
    FolderSelectorButton button { library };
};
}

TEST_F (FolderSelector, ButtonTextNamesTheFolderAndCountsItsLoadedSamples)
{
    const auto plain = writeLoadableFolder (dir.getFile(), "Plain", { "kick", "snare" });
    ASSERT_TRUE (library.loadFolder (plain, "Plain"));

    struct Case
    {
        const char* folder;
        const char* text;
        int count;
    };

    const Case cases[] = {
        { "", "Select folder...", 0 },
        { "Plain", "Plain (2)", 2 },
        { "Ghost", "Ghost (missing)", 0 },       // neither on disk nor loaded
        { "../Plain", "../Plain (missing)", 0 }, // not a folder of the root
    };

    for (const auto& c : cases)
    {
        button.currentFolder = c.folder;
        button.updateSampleInfo();
        EXPECT_EQ (button.getButtonText(), c.text);
        EXPECT_EQ (button.sampleCount, c.count) << c.folder;
        EXPECT_FALSE (button.hasUnpitchedSample) << c.folder;
    }

    // Counts are those of the last update: emptying the library changes
    // nothing until the owner updates again.
    button.currentFolder = "Plain";
    button.updateSampleInfo();
    library.clear();
    EXPECT_EQ (button.getButtonText(), "Plain (2)");
    button.updateSampleInfo();
    EXPECT_EQ (button.getButtonText(), "Plain");
    EXPECT_EQ (button.sampleCount, 0);
}

// A folder that is neither loaded nor under the root (a project opened while
// its library is away) shows its name, dimmed, as missing; once the library
// holds its samples, the owner's next showFolder on its timer counts them.
TEST_F (FolderSelector, AMissingFolderShowsDimmedUntilItLoads)
{
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    const auto drawnText = [this] {
        // The text's brightest pixel in the middle of the button.
        const auto image = button.createComponentSnapshot (button.getLocalBounds(), false);
        float brightest = 0.0f;
        for (int x = 0; x < image.getWidth(); ++x)
            brightest = juce::jmax (brightest, image.getPixelAt (x, image.getHeight() / 2).getBrightness());
        return brightest;
    };

    button.showFolder ("Kit");
    EXPECT_EQ (button.getButtonText(), "Kit (missing)");
    EXPECT_TRUE (button.missing);
    const float dimmed = drawnText();

    const auto kit = writeLoadableFolder (dir.getFile(), "Kit", { "kick" });
    button.showFolder ("Kit");
    EXPECT_EQ (button.getButtonText(), "Kit (missing)") << "nothing changed in the library yet";

    ASSERT_TRUE (library.loadFolder (kit, "Kit"));
    button.showFolder ("Kit");
    EXPECT_EQ (button.getButtonText(), "Kit (1)");
    EXPECT_FALSE (button.missing);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_GT (drawnText(), dimmed + 0.3f);

    // On disk but not loaded: not missing, just not counted.
    library.clear();
    button.showFolder ("Kit");
    EXPECT_EQ (button.getButtonText(), "Kit");
    EXPECT_FALSE (button.missing);
}

TEST_F (FolderSelector, ButtonSuffixComesFromTheFoldersTagOnly)
{
    KOVRA_SKIP_WITHOUT_USER_ATTRIBUTES (dir.getFile());

    // Its JSON says phrase; the button shows the tag's type.
    const auto drums = writeLoadableFolder (dir.getFile(), "Drums", { "kick", "snare", "hat" }, "phrase");
    ASSERT_TRUE (FolderTest::setAttribute (drums, FolderTest::xdgTags, "Purple"));

    button.currentFolder = "Drums";
    button.updateSampleInfo();
    EXPECT_EQ (button.getButtonText(), "Drums (loop)");

    ASSERT_TRUE (library.loadFolder (drums, "Drums"));
    button.updateSampleInfo();
    EXPECT_EQ (button.getButtonText(), "Drums (loop) (3)");
}

TEST_F (FolderSelector, PopupHeightFollowsTheListedFolders)
{
    const std::pair<int, int> heights[] = { { 0, 180 }, { 3, 180 }, { 6, 180 }, { 7, 204 }, { 14, 372 }, { 15, 396 }, { 40, 396 } };

    for (const auto& [rows, height] : heights)
        EXPECT_EQ (FolderSelectorButton::popupHeightFor (rows), height) << rows << " rows";

    for (int i = 0; i < 3; ++i)
        writeJsonFolder (dir.getFile(), "Kit " + juce::String (i), jsonWithSizes ("", { 2 }));

    auto* popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getNumRows(), 3);
    EXPECT_EQ (popup->getBounds().getWidth(), 300);
    EXPECT_EQ (popup->getHeight(), 180);
    EXPECT_EQ (popup->rootFolder, dir.getFile());

    // Each click reads the root again.
    for (int i = 3; i < 40; ++i)
        writeJsonFolder (dir.getFile(), "Kit " + juce::String (i), jsonWithSizes ("", { 2 }));

    library.clearFolderCache();
    juce::Component::SafePointer<juce::Component> firstBox (openBox());
    button.dismissPopup();
    ASSERT_TRUE (pumpUntil ([&] { return firstBox == nullptr; }));
    popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getNumRows(), 40);
    EXPECT_EQ (popup->getHeight(), 396);
}

// A folder put into the library while the plug-in runs is listed at the next
// opening of the popup, and a folder removed is gone from it.
TEST_F (FolderSelector, APopupOpenedAgainListsFoldersAddedSinceTheFirst)
{
    writeJsonFolder (dir.getFile(), "Kit A", jsonWithSizes ("", { 2 }));

    auto* popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->allFolders, juce::StringArray ({ "Kit A" }));
    juce::Component::SafePointer<juce::Component> firstBox (openBox());
    button.dismissPopup();
    ASSERT_TRUE (pumpUntil ([&] { return firstBox == nullptr; }));

    writeJsonFolder (dir.getFile(), "Kit B", jsonWithSizes ("", { 3 }));
    FolderTest::writeLooseFolder (dir.getFile(), "Loose", { "hit.wav" });

    popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->allFolders, juce::StringArray ({ "Kit A", "Kit B", "Loose" }));
    EXPECT_EQ (popup->countLabel.getText(), "3 folders");
    juce::Component::SafePointer<juce::Component> secondBox (openBox());
    button.dismissPopup();
    ASSERT_TRUE (pumpUntil ([&] { return secondBox == nullptr; }));

    ASSERT_TRUE (dir.getFile().getChildFile ("Kit A").deleteRecursively());
    popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->allFolders, juce::StringArray ({ "Kit B", "Loose" }));
}

TEST_F (FolderSelector, ChoosingARowUpdatesTheButtonThenTellsItsOwnerAndCloses)
{
    const auto plain = writeLoadableFolder (dir.getFile(), "Plain", { "kick", "snare" });
    writeLoadableFolder (dir.getFile(), "Other", { "tom" });

    juce::StringArray chosen;
    juce::String textWhenTold;
    button.onFolderSelected = [&] (const juce::String& name) {
        chosen.add (name);
        textWhenTold = button.getButtonText();
        library.loadFolder (plain, name);
        button.updateSampleInfo();
    };

    button.currentFolder = "Other";
    button.updateSampleInfo();

    auto* popup = openPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->currentFolder, "Other");
    ASSERT_EQ (popup->filteredFolders, juce::StringArray ({ "Other", "Plain" }));

    juce::Component::SafePointer<juce::Component> box (openBox());
    ASSERT_NE (box, nullptr);

    // A press chooses; the release and the double click of the same gesture
    // choose nothing more.
    click (*popup, rowCentre (*popup, 1));
    doubleClick (*popup, rowCentre (*popup, 1));
    click (*popup, rowCentre (*popup, 0));

    EXPECT_EQ (chosen, juce::StringArray ({ "Plain" }));
    EXPECT_EQ (textWhenTold, "Plain") << "the button shows the choice before its owner loads it";
    EXPECT_EQ (button.currentFolder, "Plain");
    EXPECT_EQ (button.getButtonText(), "Plain (2)");

    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; })) << "the box closes after a choice";
    EXPECT_EQ (button.getOpenPopup(), nullptr);
}

TEST_F (FolderSelector, OrangeDotMarksAFolderWithAnUnpitchedLoadedSample)
{
    // "hiss" has no entry in the folder's JSON: loaded on its own, it has no
    // pitch classes (as a file dropped on a pad).
    SampleFixtures::Folder hits;
    hits.samples.emplace_back ("kick", std::vector<juce::String> { "C" });
    auto& hiss = hits.samples.emplace_back ("hiss");
    hiss.listed = false;
    const auto folder = SampleFixtures::writeSampleFolder (dir.getFile(), "Hits", hits);
    ASSERT_TRUE (folder.isDirectory());

    button.onFolderSelected = [&] (const juce::String& name) {
        library.loadFolder (folder, name);
        library.loadSample (folder.getChildFile ("hiss.wav"), {}, name);
        button.updateSampleInfo();
    };

    const juce::Point<int> dot (button.getRight() - 8, button.getY() + 8);
    const juce::Colour orange (FolderSelectorButton::unpitchedDotColour);

    button.updateSampleInfo();
    EXPECT_EQ (button.getButtonText(), "Select folder...");
    EXPECT_FALSE (button.hasUnpitchedSample);
    EXPECT_NE (pixel (snapshot (window), dot.x, dot.y), orange);

    auto* popup = openPopup();
    ASSERT_NE (popup, nullptr);
    juce::Component::SafePointer<juce::Component> box (openBox());
    click (*popup, rowCentre (*popup, 0));
    ASSERT_TRUE (pumpUntil ([&] { return box == nullptr; }));

    EXPECT_EQ (button.getButtonText(), "Hits (2)");
    EXPECT_TRUE (button.hasUnpitchedSample);

    const auto image = snapshot (window);
    EXPECT_EQ (pixel (image, dot.x, dot.y), orange);
    EXPECT_EQ (pixel (image, dot.x - 2, dot.y), orange);
    EXPECT_NE (pixel (image, dot.x, dot.y + 8), orange) << "a dot of 8 pixels, not more";

    // The same folder with pitched samples only shows no dot.
    library.clear();
    library.loadFolder (folder, "Hits");
    button.updateSampleInfo();
    EXPECT_FALSE (button.hasUnpitchedSample);
    EXPECT_NE (pixel (snapshot (window), dot.x, dot.y), orange);
}

TEST (FolderSelectorInEditor, ClosingTheWindowWithThePopupOpenChangesNoFolder)
{
    sampleLibrary();
    KOVRAAudioProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (editor, nullptr);

    // A button as an emitter row holds it, assigning the emitter's folder.
    auto button = std::make_unique<FolderSelectorButton> (processor.sampleLibrary);
    int calls = 0;
    button->onFolderSelected = [&processor, &calls] (const juce::String& name) {
        ++calls;
        processor.setEmitterFolder (0, name);
    };
    button->popupInsideWindow = true; // no windows, even where a display is open
    editor->emitterPanel->addAndMakeVisible (*button);
    button->setBounds (10, 40, 200, 24);

    click (*button, button->getLocalBounds().getCentre());
    auto* popup = button->getOpenPopup();
    ASSERT_NE (popup, nullptr);
    ASSERT_GT (popup->getNumRows(), 0);

    juce::Component::SafePointer<FolderSelectorPopup> safePopup (popup);
    juce::Component::SafePointer<juce::Component> box (popup->findParentComponentOfClass<juce::CallOutBox>());
    ASSERT_NE (box, nullptr);

    // The window closes: the row and the button go with it.
    button.reset();
    editor.reset();

    ASSERT_NE (safePopup, nullptr) << "the box closes on the next message, not at once";
    click (*safePopup, rowCentre (*safePopup, 0));

    EXPECT_EQ (calls, 0);
    EXPECT_EQ (processor.getEmitterFolder (0), "");
    EXPECT_TRUE (pumpUntil ([&] { return box == nullptr; })) << "the box closes";
    EXPECT_EQ (processor.getEmitterFolder (0), "");

    // The window's deferred hide of its overlay comes due: JUCE leaks a
    // deferred call that is still waiting when it shuts down.
    pumpFor (KOVRAAudioProcessorEditor::overlayDurationMs + 100);
}
