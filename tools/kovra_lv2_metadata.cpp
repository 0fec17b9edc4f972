// Corrects the Turtle files that JUCE's LV2 wrapper writes into the LV2
// bundle, after every build of the bundle:
//
// - each parameter's value type follows its kind: switches are atom:Bool,
//   whole numbers and choices atom:Int (with whole-number bounds and
//   default), continuous values stay atom:Float. JUCE declares every
//   parameter as atom:Float, so hosts offer switches and choices as sliders.
// - a choice's scale points carry the choice's index, in the parameter's own
//   range (JUCE writes normalised values against a range in plain units, so
//   a host that maps them reads every choice but the first as the last).
// - the maker has no empty e-mail address (JUCE writes foaf:mbox <> when the
//   plug-in names none, which hosts read as a link to the bundle's own file).
// - no preset without a name: JUCE turns each program into a preset, and the
//   instrument's one program has no name and holds nothing.
//
// What kind each parameter is comes from the processor's own parameters, so
// the files always match the parameter layout. Every edit is checked: when
// JUCE's output no longer has the expected shape the tool fails, and so does
// the build. Running it again over corrected files changes nothing.
//
// Usage: kovra_lv2_metadata <folder of the LV2 bundle>

#include "plugin/PluginProcessor.h"

#include <cstdio>

namespace
{
    enum class Kind { Float, Bool, Int, Choice };

    struct Correction
    {
        juce::String iri;
        Kind kind = Kind::Float;
        int minimum = 0, maximum = 0, defaultValue = 0;
    };

    Correction correctionFor (juce::AudioProcessorParameter& parameter)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
        Correction c;
        c.iri = ranged != nullptr ? ranged->getParameterID() : juce::String();

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        {
            c.kind = Kind::Bool;
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        {
            c.kind = Kind::Choice;
            c.maximum = choice->choices.size() - 1;
            c.defaultValue = juce::roundToInt (choice->convertFrom0to1 (parameter.getDefaultValue()));
        }
        else if (auto* integer = dynamic_cast<juce::AudioParameterInt*> (&parameter))
        {
            c.kind = Kind::Int;
            c.minimum = integer->getRange().getStart();
            c.maximum = integer->getRange().getEnd();
            c.defaultValue = juce::roundToInt (integer->convertFrom0to1 (parameter.getDefaultValue()));
        }

        return c;
    }

    // A parameter ID that JUCE writes into the Turtle text as it is.
    bool isPlainName (const juce::String& id)
    {
        return id.isNotEmpty() && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    // Replaces the value after `key` on the line ("\tlv2:maximum 1 ;" or
    // "\tlv2:maximum 1 ."), keeping what follows it.
    bool replaceValue (juce::String& line, const juce::String& key, const juce::String& value)
    {
        const int at = line.indexOf (key);

        if (at < 0)
            return false;

        const int start = at + key.length();
        int end = start;

        while (end < line.length() && ! juce::CharacterFunctions::isWhitespace (line[end]) && line[end] != ';')
            ++end;

        if (end == start)
            return false;

        line = line.substring (0, start) + value + line.substring (end);
        return true;
    }

    class TurtleFile
    {
    public:
        explicit TurtleFile (juce::File f) : file (std::move (f))
        {
            lines.addLines (file.loadFileAsString());
        }

        bool exists() const { return file.existsAsFile(); }

        bool save()
        {
            while (! lines.isEmpty() && lines[lines.size() - 1].trim().isEmpty())
                lines.remove (lines.size() - 1);

            return file.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n");
        }

        juce::File file;
        juce::StringArray lines;
    };

    // The lines of a parameter's description: from "plug:<iri>" to the line
    // that ends it with " .".
    juce::Range<int> findParameterBlock (const juce::StringArray& lines, const juce::String& iri)
    {
        for (int i = 0; i + 1 < lines.size(); ++i)
        {
            if (lines[i] != "plug:" + iri || lines[i + 1].trim() != "a lv2:Parameter ;")
                continue;

            for (int end = i + 1; end < lines.size(); ++end)
                if (lines[end].trimEnd().endsWith (" ."))
                    return { i, end + 1 };

            break;
        }

        return {};
    }

    juce::Result correctParameter (juce::StringArray& lines, const Correction& c)
    {
        const auto block = findParameterBlock (lines, c.iri);

        if (block.isEmpty())
            return juce::Result::fail ("no description of the parameter " + c.iri);

        auto edit = [&] (const juce::String& key, const juce::String& value)
        {
            for (int i = block.getStart(); i < block.getEnd(); ++i)
                if (lines[i].trimStart().startsWith (key) && replaceValue (lines.getReference (i), key, value))
                    return true;

            return false;
        };

        if (c.kind == Kind::Float)
            return juce::Result::ok();

        const bool edited = edit ("rdfs:range ", c.kind == Kind::Bool ? "atom:Bool" : "atom:Int")
                         && (c.kind == Kind::Bool
                             || (edit ("lv2:default ", juce::String (c.defaultValue))
                                 && edit ("lv2:minimum ", juce::String (c.minimum))
                                 && edit ("lv2:maximum ", juce::String (c.maximum))));

        if (! edited)
            return juce::Result::fail ("the description of " + c.iri + " lacks its range, default or bounds");

        if (c.kind != Kind::Choice)
            return juce::Result::ok();

        // JUCE writes one scale point per choice, in index order.
        int index = 0;

        for (int i = block.getStart(); i < block.getEnd(); ++i)
            if (lines[i].trimStart().startsWith ("rdf:value ") && replaceValue (lines.getReference (i), "rdf:value ", juce::String (index)))
                ++index;

        if (index != c.maximum + 1)
            return juce::Result::fail (c.iri + " has " + juce::String (index) + " scale points for "
                                       + juce::String (c.maximum + 1) + " choices");

        return juce::Result::ok();
    }

    void removeEmptyMailbox (juce::StringArray& lines)
    {
        for (int i = lines.size(); --i >= 0;)
            if (lines[i].trim() == "foaf:mbox <> ;")
                lines.remove (i);
    }

    // Removes each paragraph (lines up to an empty line) that describes a
    // preset with an empty label.
    void removeUnnamedPresets (juce::StringArray& lines)
    {
        int start = 0;

        while (start < lines.size())
        {
            int end = start;

            while (end < lines.size() && lines[end].trim().isNotEmpty())
                ++end;

            bool isPreset = false, isUnnamed = false;

            for (int i = start; i < end; ++i)
            {
                isPreset = isPreset || lines[i].trim() == "a pset:Preset ;";
                isUnnamed = isUnnamed || lines[i].trim() == "rdfs:label \"\" ;";
            }

            if (isPreset && isUnnamed)
            {
                // The paragraph and the empty line after it.
                lines.removeRange (start, end - start + (end < lines.size() ? 1 : 0));
                continue;
            }

            start = end + 1;
        }
    }

    juce::Result correctBundle (const juce::File& bundle)
    {
        KOVRAAudioProcessor processor;
        TurtleFile dsp (bundle.getChildFile ("dsp.ttl"));
        TurtleFile manifest (bundle.getChildFile ("manifest.ttl"));

        if (! dsp.exists() || ! manifest.exists())
            return juce::Result::fail ("no dsp.ttl or manifest.ttl in " + bundle.getFullPathName());

        for (auto* parameter : processor.getParameters())
        {
            const auto correction = correctionFor (*parameter);

            if (! isPlainName (correction.iri))
                return juce::Result::fail ("the parameter ID \"" + correction.iri + "\" is not a plain name");

            if (const auto result = correctParameter (dsp.lines, correction); result.failed())
                return result;
        }

        removeEmptyMailbox (dsp.lines);
        removeUnnamedPresets (manifest.lines);

        if (! dsp.save() || ! manifest.save())
            return juce::Result::fail ("cannot write the corrected files into " + bundle.getFullPathName());

        return juce::Result::ok();
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "Usage: kovra_lv2_metadata <folder of the LV2 bundle>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRunning;
    const auto result = correctBundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (result.failed())
    {
        std::fprintf (stderr, "kovra_lv2_metadata: %s\n", result.getErrorMessage().toRawUTF8());
        return 1;
    }

    return 0;
}
