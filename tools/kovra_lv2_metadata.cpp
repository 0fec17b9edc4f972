// Rewrites the Turtle files that JUCE's LV2 wrapper writes into the LV2
// bundle, after every build of the bundle:
//
// - every parameter becomes a control input port (plugin/Lv2ControlPorts.cpp
//   adds the ports to the plug-in), after JUCE's own ports and in the
//   processor's order, with the parameter ID as its symbol, its name, its
//   range and default in the parameter's own units, switches as toggles,
//   whole numbers as integers and choices as integers with a labelled scale
//   point per choice. JUCE declares the parameters as patch properties
//   instead, which Ardour, for one, shows without their values.
// - the maker has no empty e-mail address (JUCE writes foaf:mbox <> when the
//   plug-in names none, which hosts read as a link to the bundle's own file).
// - no preset without a name: JUCE turns each program into a preset, and the
//   instrument's one program has no name and holds nothing.
//
// What each port describes comes from the processor's own parameters, so the
// files always match the parameter layout. Every edit is checked: when
// JUCE's output no longer has the expected shape the tool fails, and so does
// the build. Running it again over rewritten files changes nothing.
//
// Usage: kovra_lv2_metadata <folder of the LV2 bundle>

#include "plugin/Lv2ControlPorts.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <set>

namespace
{
// A port symbol as LV2 allows it: a C identifier.
bool isSymbol (const juce::String& id)
{
    return id.isNotEmpty() && ! juce::CharacterFunctions::isDigit (id[0])
           && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

juce::String number (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", value);
    return text;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// The lines of the control port of `parameter` at `index`, without the
// brackets around them.
juce::StringArray describePort (juce::AudioProcessorParameter& parameter, uint32_t index)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter);
    const auto range = ranged != nullptr ? ranged->getNormalisableRange() : juce::NormalisableRange<float>();
    const float defaultValue = ranged != nullptr ? ranged->convertFrom0to1 (parameter.getDefaultValue()) : parameter.getDefaultValue();

    juce::StringArray lines { "\t\ta lv2:InputPort , lv2:ControlPort ;",
                              "\t\tlv2:index " + juce::String (index) + " ;",
                              "\t\tlv2:symbol " + quoted (ranged != nullptr ? ranged->getParameterID() : juce::String()) + " ;",
                              "\t\tlv2:name " + quoted (parameter.getName (1024)) + " ;",
                              "\t\tlv2:default " + number (defaultValue) + " ;",
                              "\t\tlv2:minimum " + number (range.start) + " ;",
                              "\t\tlv2:maximum " + number (range.end) + " ;" };

    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        lines.add ("\t\tlv2:portProperty lv2:toggled ;");
    }
    else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        lines.add ("\t\tlv2:portProperty lv2:integer , lv2:enumeration ;");
        juce::String points = "\t\tlv2:scalePoint";

        for (int i = 0; i < choice->choices.size(); ++i)
            points << (i == 0 ? " " : " , ") << "[ rdfs:label " << quoted (choice->choices[i]) << " ; rdf:value " << i << " ]";

        lines.add (points + " ;");
    }
    else if (dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr)
    {
        lines.add ("\t\tlv2:portProperty lv2:integer ;");
    }

    return lines;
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

// Removes JUCE's description of a parameter: from "plug:<id>" to the line
// that ends it with " .", and the empty line after it.
bool removeParameterDescription (juce::StringArray& lines, const juce::String& id)
{
    for (int i = 0; i + 1 < lines.size(); ++i)
    {
        if (lines[i] != "plug:" + id || lines[i + 1].trim() != "a lv2:Parameter ;")
            continue;

        for (int end = i + 1; end < lines.size(); ++end)
        {
            if (lines[end].trimEnd().endsWith (" ."))
            {
                const bool emptyAfter = end + 1 < lines.size() && lines[end + 1].trim().isEmpty();
                lines.removeRange (i, end + 1 - i + (emptyAfter ? 1 : 0));
                return true;
            }
        }

        break;
    }

    return false;
}

// Removes the statement "\tpatch:<name>" with its list of parameters, up
// to the line that ends it with " ;".
bool removeStatement (juce::StringArray& lines, const juce::String& name)
{
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].trim() != name)
            continue;

        for (int end = i + 1; end < lines.size(); ++end)
        {
            if (lines[end].trimEnd().endsWith (" ;"))
            {
                lines.removeRange (i, end + 1 - i);
                return true;
            }
        }

        break;
    }

    return false;
}

// The values of the statements "<key> <value> ;" in the file.
juce::StringArray valuesOf (const juce::StringArray& lines, const juce::String& key)
{
    juce::StringArray values;

    for (const auto& line : lines)
        if (line.trimStart().startsWith (key + " "))
            values.add (line.trim().fromFirstOccurrenceOf (key + " ", false, false).upToLastOccurrenceOf (" ;", false, false).trim());

    return values;
}

juce::Result declareControlPorts (juce::StringArray& lines, juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();
    auto symbolOf = [] (juce::AudioProcessorParameter* p) {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        return ranged != nullptr ? ranged->getParameterID() : juce::String();
    };

    // Already rewritten: no parameter descriptions left, the ports there.
    if (! lines.contains ("\ta lv2:Parameter ;") && ! parameters.isEmpty()
        && valuesOf (lines, "lv2:symbol").contains (quoted (symbolOf (parameters[0]))))
        return juce::Result::ok();

    std::set<juce::String> symbols;

    for (const auto& symbol : valuesOf (lines, "lv2:symbol"))
        symbols.insert (symbol.unquoted());

    int lastIndex = -1;

    for (const auto& index : valuesOf (lines, "lv2:index"))
        lastIndex = juce::jmax (lastIndex, index.getIntValue());

    const auto firstPort = KovraLv2::firstParameterPort (processor);

    if ((uint32_t) (lastIndex + 1) != firstPort)
        return juce::Result::fail ("JUCE's last port is " + juce::String (lastIndex) + ", the parameters' ports start at "
                                   + juce::String (firstPort));

    for (auto* parameter : parameters)
    {
        const auto symbol = symbolOf (parameter);

        if (! isSymbol (symbol) || ! symbols.insert (symbol).second)
            return juce::Result::fail ("the parameter ID \"" + symbol + "\" is not a port symbol of its own");

        if (! removeParameterDescription (lines, symbol))
            return juce::Result::fail ("no description of the parameter " + symbol);
    }

    if (! parameters.isEmpty() && (! removeStatement (lines, "patch:writable") || ! removeStatement (lines, "patch:readable")))
        return juce::Result::fail ("no patch:writable or patch:readable list of the parameters");

    // JUCE's last port ends the list of ports before the options.
    const int options = lines.indexOf ("\topts:supportedOption");

    if (options < 1 || lines[options - 1] != "\t] ;")
        return juce::Result::fail ("no end of the list of ports before opts:supportedOption");

    juce::StringArray ports;

    for (int i = 0; i < parameters.size(); ++i)
    {
        ports.add ("\t] , [");
        ports.addArray (describePort (*parameters[i], firstPort + (uint32_t) i));
    }

    lines.remove (options - 1);
    ports.add ("\t] ;");

    for (int i = ports.size(); --i >= 0;)
        lines.insert (options - 1, ports[i]);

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
    processor.enableAllBuses(); // as JUCE's wrapper makes its instances
    TurtleFile dsp (bundle.getChildFile ("dsp.ttl"));
    TurtleFile manifest (bundle.getChildFile ("manifest.ttl"));

    if (! dsp.exists() || ! manifest.exists())
        return juce::Result::fail ("no dsp.ttl or manifest.ttl in " + bundle.getFullPathName());

    if (auto result = declareControlPorts (dsp.lines, processor); result.failed())
        return result;

    removeEmptyMailbox (dsp.lines);
    removeUnnamedPresets (manifest.lines);

    if (! dsp.save() || ! manifest.save())
        return juce::Result::fail ("cannot write the rewritten files into " + bundle.getFullPathName());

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
