// The per-user settings file: where it is, what a read gives (the stored
// folder or the Music folder) and what choosing a folder writes. Every test
// has a HOME of its own and reads through a separate KOVRASettings, so the
// process-wide instance and the user's real settings are never involved.

#include "PluginTestSupport.h"

#include "plugin/KOVRASettings.h"
#include "tests/support/SampleFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace
{
class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousHome = std::getenv ("HOME");
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (library.createDirectory());
    }

    void TearDown() override
    {
        setenv ("HOME", previousHome.toRawUTF8(), 1);
    }

    juce::File settingsFile() const { return home.getFile().getChildFile (".config/Quorvane/KOVRA.settings"); }
    juce::File musicFolder() const { return home.getFile().getChildFile ("Music"); }

    void writeSettings (const std::string& bytes) const
    {
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile().replaceWithData (bytes.data(), bytes.size()));
    }

    static std::string propertiesWithRoot (const juce::String& path)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"samplesRoot\" val=\""
               + path.toStdString() + "\"/>\n</PROPERTIES>\n";
    }

    std::string contentOfSettingsFile() const
    {
        juce::MemoryBlock bytes;
        settingsFile().loadFileAsData (bytes);
        return { static_cast<const char*> (bytes.getData()), bytes.getSize() };
    }

    // The stored samplesRoot, read from the file on disk.
    juce::String storedRoot() const { return KovraTest::storedSamplesRoot (settingsFile()); }

    SampleFixtures::TempDir home;
    juce::File library { home.getFile().getChildFile ("Samples") };
    juce::String previousHome;
};

TEST_F (SettingsFile, LivesInTheUsersConfigFolder)
{
    EXPECT_EQ (KOVRASettings::getOptions().getDefaultFile(), settingsFile());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userMusicDirectory), musicFolder());
}

TEST_F (SettingsFile, WithoutAFileTheSamplesRootIsTheMusicFolderAndNothingIsCreated)
{
    KOVRASettings settings;
    EXPECT_EQ (settings.getSamplesRoot(), musicFolder());
    EXPECT_EQ (settings.getSamplesRoot(), musicFolder());

    EXPECT_FALSE (settingsFile().exists());
    EXPECT_FALSE (settingsFile().getParentDirectory().exists());
}

TEST_F (SettingsFile, ChoosingAFolderWritesItsValueElementAtOnce)
{
    {
        KOVRASettings settings;
        settings.setSamplesRoot (library);
        EXPECT_EQ (settings.getSamplesRoot(), library);

        // On disk before the call returned, not only when the instance goes.
        const auto xml = juce::parseXML (settingsFile());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PROPERTIES");
        ASSERT_EQ (xml->getNumChildElements(), 1);
        const auto* value = xml->getChildElement (0);
        EXPECT_EQ (value->getTagName(), "VALUE");
        EXPECT_EQ (value->getStringAttribute ("name"), "samplesRoot");
        EXPECT_EQ (value->getStringAttribute ("val"), library.getFullPathName());
    }

    // A settings object that reads the file later sees the folder.
    KOVRASettings later;
    EXPECT_EQ (later.getSamplesRoot(), library);
}

TEST_F (SettingsFile, ADeletedFolderFallsBackAndChoosingItAgainWritesNothing)
{
    KOVRASettings settings;
    settings.setSamplesRoot (library);
    ASSERT_TRUE (library.deleteRecursively());

    EXPECT_EQ (settings.getSamplesRoot(), musicFolder());
    EXPECT_EQ (KOVRASettings().getSamplesRoot(), musicFolder());
    EXPECT_EQ (storedRoot(), library.getFullPathName()); // a read never changes the file

    // Mark the file: a write would replace it with the framework's own text.
    const auto marked = propertiesWithRoot (library.getFullPathName()) + "<!-- marked -->\n";
    writeSettings (marked);

    ASSERT_TRUE (library.createDirectory());
    EXPECT_EQ (settings.getSamplesRoot(), library);
    settings.setSamplesRoot (library);
    EXPECT_EQ (contentOfSettingsFile(), marked);

    // Another folder is written.
    const auto other = home.getFile().getChildFile ("Other");
    ASSERT_TRUE (other.createDirectory());
    settings.setSamplesRoot (other);
    EXPECT_EQ (storedRoot(), other.getFullPathName());
}

TEST_F (SettingsFile, OnlyExistingDirectoriesAreStored)
{
    const auto file = home.getFile().getChildFile ("a file");
    ASSERT_TRUE (file.replaceWithText ("x"));

    KOVRASettings settings;

    for (const auto& notAFolder : { file, home.getFile().getChildFile ("missing"), juce::File() })
    {
        settings.setSamplesRoot (notAFolder);
        EXPECT_EQ (settings.getSamplesRoot(), musicFolder()) << notAFolder.getFullPathName();
    }

    EXPECT_FALSE (settingsFile().exists());

    settings.setSamplesRoot (library);
    settings.setSamplesRoot (file);
    EXPECT_EQ (settings.getSamplesRoot(), library);
    EXPECT_EQ (storedRoot(), library.getFullPathName());
}

TEST_F (SettingsFile, UnusableFilesOrValuesGiveTheMusicFolder)
{
    const auto aFile = home.getFile().getChildFile ("a file");
    ASSERT_TRUE (aFile.replaceWithText ("x"));

    std::string nested = "<PROPERTIES>";
    for (int i = 0; i < 40; ++i) nested += "<x>";
    for (int i = 0; i < 40; ++i) nested += "</x>";
    nested += "<VALUE name=\"samplesRoot\" val=\"" + library.getFullPathName().toStdString() + "\"/></PROPERTIES>";

    struct Case
    {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        { "empty", "" },
        { "not XML", "samplesRoot = /somewhere\n" },
        { "another root", "<OTHER><VALUE name=\"samplesRoot\" val=\"" + library.getFullPathName().toStdString() + "\"/></OTHER>" },
        { "cut off", propertiesWithRoot (library.getFullPathName()).substr (0, 60) },
        { "invalid UTF-8", propertiesWithRoot (library.getFullPathName() + "\xc3\x28") },
        { "UTF-8 cut off at the end", propertiesWithRoot (library.getFullPathName()) + "\xe2\x82" },
        { "entity of a DOCTYPE", "<!DOCTYPE P [ <!ENTITY e \"<a>&e;</a>\" > ]><PROPERTIES>&e;</PROPERTIES>" },
        { "nested too deeply", nested },
        { "binary properties", std::string ("PROP\x01\x00\x00\x00", 8) },
        { "larger than the limit", propertiesWithRoot (library.getFullPathName()) + "<!--" + std::string ((size_t) KOVRASettings::maxFileBytes, ' ') + "-->" },
        { "no samplesRoot", "<PROPERTIES><VALUE name=\"other\" val=\"1\"/></PROPERTIES>" },
        { "empty value", propertiesWithRoot ("") },
        { "a file, not a folder", propertiesWithRoot (aFile.getFullPathName()) },
        { "a missing folder", propertiesWithRoot (home.getFile().getChildFile ("gone").getFullPathName()) },
        { "a relative path", propertiesWithRoot ("Samples") },
        { "key in another case", "<PROPERTIES><VALUE name=\"samplesroot\" val=\"" + library.getFullPathName().toStdString() + "\"/></PROPERTIES>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings (c.content);

        KOVRASettings settings;
        EXPECT_EQ (settings.getSamplesRoot(), musicFolder());
        EXPECT_TRUE (contentOfSettingsFile() == c.content); // left as it was

        // Choosing a folder then writes a good file in its place.
        settings.setSamplesRoot (library);
        EXPECT_EQ (settings.getSamplesRoot(), library);
        EXPECT_EQ (storedRoot(), library.getFullPathName());
        EXPECT_EQ (KOVRASettings().getSamplesRoot(), library);
    }
}

// A device or a FIFO in place of the file is never read (/dev/zero and
// /dev/urandom never end, a FIFO without a writer waits for one for good):
// the Music folder, the special file left in place until a folder is chosen,
// which then replaces it with a regular file.
TEST_F (SettingsFile, ADeviceOrAFifoInPlaceOfTheFileIsNotRead)
{
    struct Case
    {
        const char* what;
        const char* linkTo;
    };
    const Case cases[] = {
        { "a link to /dev/zero", "/dev/zero" },
        { "a link to /dev/urandom", "/dev/urandom" },
        { "a FIFO", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        settingsFile().deleteFile();

        if (c.linkTo != nullptr)
            ASSERT_TRUE (juce::File (c.linkTo).createSymbolicLink (settingsFile(), true));
        else
            ASSERT_EQ (mkfifo (settingsFile().getFullPathName().toRawUTF8(), 0600), 0);

        {
            KOVRASettings settings;
            EXPECT_EQ (settings.getSamplesRoot(), musicFolder());
            EXPECT_TRUE (c.linkTo == nullptr || settingsFile().isSymbolicLink());

            settings.setSamplesRoot (library);
            EXPECT_EQ (settings.getSamplesRoot(), library);
        }

        EXPECT_FALSE (settingsFile().isSymbolicLink());
        EXPECT_EQ (storedRoot(), library.getFullPathName());
        EXPECT_EQ (KOVRASettings().getSamplesRoot(), library);
    }
}

TEST_F (SettingsFile, AFolderInPlaceOfTheFileKeepsTheChoiceForThisProcess)
{
    ASSERT_TRUE (settingsFile().createDirectory());

    KOVRASettings settings;
    EXPECT_EQ (settings.getSamplesRoot(), musicFolder());

    settings.setSamplesRoot (library);
    EXPECT_EQ (settings.getSamplesRoot(), library);
    EXPECT_TRUE (settingsFile().isDirectory());
}

TEST_F (SettingsFile, FilesAsPeopleEditThemAreRead)
{
    const auto path = library.getFullPathName().toStdString();
    const std::string cases[] = {
        propertiesWithRoot (library.getFullPathName()),
        "\xef\xbb\xbf" + propertiesWithRoot (library.getFullPathName()),
        "<!-- my samples -->\n<PROPERTIES>\n\t<VALUE name='samplesRoot' val='" + path + "' />\n</PROPERTIES>\n",
        "<PROPERTIES><VALUE name=\"other\" val=\"&lt;&amp;&gt;&#233;\"/><VALUE name=\"samplesRoot\" val=\"" + path + "\"/></PROPERTIES>",
    };

    for (const auto& content : cases)
    {
        SCOPED_TRACE (content);
        writeSettings (content);
        EXPECT_EQ (KOVRASettings().getSamplesRoot(), library);
    }

    // A folder with a name that needs escaping survives a write and a read.
    const auto odd = home.getFile().getChildFile ("Drums & \"Loops\" <caf\xc3\xa9>");
    ASSERT_TRUE (odd.createDirectory());
    KOVRASettings().setSamplesRoot (odd);
    EXPECT_EQ (KOVRASettings().getSamplesRoot(), odd);
}

//==============================================================================
// The process-wide instance, as the processors reach it: what one instance of
// the plug-in chooses, every other one reads.
TEST (SettingsSingleton, IsSharedByEveryProcessor)
{
    SampleFixtures::TempDir folder;
    KOVRAAudioProcessor first, second;

    KOVRASettings::getInstance().setSamplesRoot (folder.getFile());
    EXPECT_EQ (first.getSamplesRoot(), folder.getFile());
    EXPECT_EQ (second.getSamplesRoot(), folder.getFile());
    EXPECT_EQ (&KOVRASettings::getInstance(), &KOVRASettings::getInstance());
}
}
