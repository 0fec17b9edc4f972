#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#ifndef KOVRA_LV2_URI
 #error "KOVRA_LV2_URI must hold the plug-in's LV2 URI"
#endif

namespace KovraTest
{
// The plug-in's own state blob inside a host's state. JUCE's VST3 host keeps
// the component's state in base64 under "IComponent" (the blob, then the
// wrapper's private data); JUCE's LV2 wrapper keeps the blob in base64 as the
// "StateString" property of the state's Turtle text, which LV2 hosts store as
// it is (JUCE's LV2 host in memory, Ardour in the session's state.ttl).
struct HostState
{
    HostState (const juce::MemoryBlock& state, bool isVst3) : vst3 (isVst3)
    {
        if (vst3)
        {
            hostXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

            if (hostXml == nullptr || hostXml->getChildByName ("IComponent") == nullptr)
                return;

            juce::MemoryBlock component;
            component.fromBase64Encoding (hostXml->getChildByName ("IComponent")->getAllSubText());

            if (component.getSize() < 9)
                return;

            const auto ownSize = 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 1;

            if (ownSize > component.getSize())
                return;

            ownBlob = juce::MemoryBlock (component.getData(), ownSize);
            trailer = juce::MemoryBlock (static_cast<const char*> (component.getData()) + ownSize, component.getSize() - ownSize);
        }
        else
        {
            turtle = juce::String::fromUTF8 (static_cast<const char*> (state.getData()), (int) state.getSize());
            const juce::String marker = juce::String (KOVRA_LV2_URI) + ":StateString> \"";
            valueStart = turtle.indexOf (marker);

            if (valueStart < 0)
                return;

            valueStart += marker.length();
            valueEnd = turtle.indexOfChar (valueStart, '"');

            if (valueEnd < 0)
                return;

            ownBlob.fromBase64Encoding (turtle.substring (valueStart, valueEnd));
        }
    }

    // The host's state with another blob of the plug-in's own in its place.
    juce::MemoryBlock withOwnBlob (const juce::MemoryBlock& blob) const
    {
        juce::MemoryBlock result;

        if (vst3)
        {
            auto component = blob;
            component.append (trailer.getData(), trailer.getSize());
            juce::XmlElement xml (*hostXml);
            xml.getChildByName ("IComponent")->deleteAllTextElements();
            xml.getChildByName ("IComponent")->addTextElement (component.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (xml, result);
        }
        else
        {
            const auto text = turtle.substring (0, valueStart) + blob.toBase64Encoding() + turtle.substring (valueEnd);
            result.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        return result;
    }

    std::unique_ptr<juce::XmlElement> ownXml() const
    {
        return juce::AudioProcessor::getXmlFromBinary (ownBlob.getData(), (int) ownBlob.getSize());
    }

    bool vst3;
    juce::MemoryBlock ownBlob, trailer;
    std::unique_ptr<juce::XmlElement> hostXml;
    juce::String turtle;
    int valueStart = -1, valueEnd = -1;
};
}
